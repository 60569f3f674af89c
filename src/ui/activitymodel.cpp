/*
 * Builds the activity list shown in a tree view: attention rows (open questions, then open
 * failures) come first, followed by a history of sync actions with the newest first. Consecutive
 * transfers or deletions in one folder, made in one direction and close in time, fold into one
 * line whose entries become its children. The session feeds entries through addEntry and triggers
 * updateAttention on changes. Every top-level row number is offset by the count of attention rows.
 * Child indexes carry a pointer to their Line, and parent() finds that line's current row by
 * searching for the pointer.
 */
#include "activitymodel.h"

#include "nimbrasession.h"
#include "plaintext.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QLocale>
#include <QStyle>

namespace {

// Used by sizeText so that a size's number and unit stay on one line.
const QChar kNoBreak(0x00a0);

// Returns the part of the path before the last slash: "a/b/c.txt" gives "a/b", while "c.txt" gives
// an empty string. Bursts are grouped and named by this value.
QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

ActivityModel::ActivityModel(QObject* parent)
    : QAbstractItemModel(parent)
{ }

void ActivityModel::setSession(NimbraSession* session)
{
    // Disconnects the previous session's signals from this model so that they no longer add
    // entries or rebuild the attention rows.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    beginResetModel();
    m_session = session;
    m_lines.clear();
    m_attention.clear();
    endResetModel();
    if (!session)
        return;
    // The existing history goes through addEntry, one entry at a time, so it folds into bursts
    // exactly as live entries do.
    const QList<SyncActivity> entries = session->activity();
    for (const SyncActivity& entry : entries)
        addEntry(entry);
    updateAttention();
    connect(session, &NimbraSession::onActivity, this, &ActivityModel::addEntry);
    connect(session, &NimbraSession::onOpenFailuresChanged, this, &ActivityModel::updateAttention);
    connect(session, &NimbraSession::onQuestionsChanged, this, &ActivityModel::updateAttention);
}

// A top-level row has no internal pointer; an entry of a folded line points at its line.
const ActivityModel::Line* ActivityModel::lineAt(int row) const
{
    // History rows follow the attention rows. With two attention rows, row 2 maps to m_lines[0],
    // and rows 0 and 1 give null.
    const int line = row - m_attention.size();
    return line >= 0 && line < m_lines.size() ? m_lines.at(line).get() : nullptr;
}

QModelIndex ActivityModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount(parent) is the bound, so only the top level and folded lines accept rows. Any
    // column other than 0 is rejected.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column);
    // The const_cast is needed because createIndex takes a non-const pointer. The pointer is only
    // read back as const in data().
    return createIndex(row, column, const_cast<Line*>(lineAt(parent.row())));
}

QModelIndex ActivityModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !child.internalPointer())
        return QModelIndex();
    // This linear search over at most MaxLines lines makes the parent's row follow the line, even
    // after lines above it were added or attention rows changed. A line that was trimmed away
    // gives an invalid parent.
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).get() == child.internalPointer())
            return createIndex(m_attention.size() + i, 0);
    }
    return QModelIndex();
}

int ActivityModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_attention.size() + m_lines.size();
    // An entry inside a folded line has no children of its own.
    if (parent.internalPointer())
        return 0;
    const Line* line = lineAt(parent.row());
    // A line with a single entry is shown as that entry and cannot be expanded.
    return line && line->entries.size() > 1 ? line->entries.size() : 0;
}

int ActivityModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const bool top = !index.internalPointer();

    if (top && index.row() < m_attention.size()) {
        const Attention& item = m_attention.at(index.row());
        // An attention row is a question exactly when its question text is not empty. Otherwise it
        // shows its failure.
        const bool question = !item.question.isEmpty();
        switch (role) {
        case Qt::DisplayRole:
            return question ? tr("Waiting for your answer: %1").arg(item.question) : line(item.failure);
        case Qt::ToolTipRole:
            return asPlainToolTip(question ? item.question
                                           : QLocale().toString(item.failure.time, QLocale::LongFormat)
                                                 + QLatin1Char('\n') + describe(item.failure));
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(question ? QStyle::SP_MessageBoxQuestion
                                                                : QStyle::SP_MessageBoxCritical);
        case Qt::ForegroundRole:
            return question ? QVariant() : QVariant(QBrush(QColor(Qt::red)));
        case AttentionRole:
            return true;
        case PathsRole:
            return question ? QStringList() : QStringList {item.failure.path};
        default:
            return QVariant();
        }
    }

    // For a child index, index.row() is the entry's position inside the folded line, with the
    // newest at 0.
    const Line* found = top ? lineAt(index.row()) : static_cast<const Line*>(index.internalPointer());
    if (!found)
        return QVariant();
    const Line& historyLine = *found;
    // Only the top row of a line with two or more entries shows the summary. Its children show
    // their own entries through line().
    const bool burst = top && historyLine.entries.size() > 1;
    const SyncActivity& entry = top ? historyLine.entries.constFirst() : historyLine.entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (burst)
            return tr("%1  %2").arg(QLocale().toString(entry.time.time(), QLocale::ShortFormat),
                                    describeBurst(historyLine.entries));
        return line(entry);
    case Qt::ToolTipRole: {
        QString tip = QLocale().toString(entry.time, QLocale::LongFormat) + QLatin1Char('\n')
                      + (burst ? describeBurst(historyLine.entries) : describe(entry));
        // For a conflict, describe() names the kept copy, and this tool-tip line adds which
        // version stayed at the original path.
        if (!burst && entry.kind == SyncActivity::Conflict)
            tip += QLatin1Char('\n')
                   + (entry.origin ? tr("Your version is %1.") : tr("The server's version is %1.")).arg(entry.path);
        return asPlainToolTip(tip);
    }
    case Qt::DecorationRole:
        if (entry.kind == SyncActivity::Conflict)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (entry.kind == SyncActivity::Failure)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
        return QVariant();
    case Qt::ForegroundRole:
        if (entry.kind == SyncActivity::Failure)
            return QBrush(QColor(Qt::red));
        return QVariant();
    case AttentionRole:
        return false;
    case PathsRole:
        // These are the names the delegate may shorten: the folder for a burst, both the path and
        // the kept name for a conflict, and otherwise the path.
        if (burst)
            return QStringList {folderOf(entry.path)};
        if (entry.kind == SyncActivity::Conflict)
            return QStringList {entry.path, entry.reason};
        return QStringList {entry.path};
    default:
        return QVariant();
    }
}

bool ActivityModel::joins(const SyncActivity& entry, const SyncActivity& newest)
{
    // A new entry joins only a transfer or deletion with the same kind, direction and folder, when
    // newest.secsTo(entry) is at most BurstGapSeconds. Entries at 10:00:00, 10:00:50 and 10:01:40
    // all fold together, because each gap is checked against the previous newest entry.
    const bool foldable = entry.kind == SyncActivity::Transfer || entry.kind == SyncActivity::Deletion;
    return foldable && entry.kind == newest.kind && entry.origin == newest.origin
           && folderOf(entry.path) == folderOf(newest.path) && newest.time.secsTo(entry.time) <= BurstGapSeconds;
}

void ActivityModel::addEntry(const SyncActivity& entry)
{
    const int first = m_attention.size();
    // Both lines and entries are prepended, so the newest entry overall is the first entry of the
    // first line.
    if (!m_lines.isEmpty() && joins(entry, m_lines.first()->entries.constFirst())) {
        // The newest line grows: its entries become (or stay) the children of a folded line.
        Line& newest = *m_lines.first();
        const QModelIndex row = index(first, 0);
        // A single-entry line had no child rows, so the second entry makes two children appear, 0
        // and 1. An already-folded line gains just one new child at row 0.
        if (newest.entries.size() == 1) {
            beginInsertRows(row, 0, 1);
            newest.entries.prepend(entry);
            endInsertRows();
        } else {
            beginInsertRows(row, 0, 0);
            newest.entries.prepend(entry);
            endInsertRows();
        }
        // The top row's text changes from a single entry to a summary, or its count and size
        // change.
        emit dataChanged(row, row);
        return;
    }
    beginInsertRows(QModelIndex(), first, first);
    m_lines.prepend(std::make_shared<Line>(Line {{entry}}));
    endInsertRows();
    // With two attention rows and 501 lines, this removes row 502, the oldest line.
    if (m_lines.size() > MaxLines) {
        beginRemoveRows(QModelIndex(), first + MaxLines, first + m_lines.size() - 1);
        while (m_lines.size() > MaxLines)
            m_lines.removeLast();
        endRemoveRows();
    }
}

void ActivityModel::updateAttention()
{
    // The attention rows are rebuilt from the session's current lists, not updated one by one.
    QVector<Attention> now;
    if (m_session) {
        const QList<ShareQuestion> questions = m_session->questions();
        for (const ShareQuestion& question : questions)
            now.append(Attention {question.text, SyncActivity()});
        const QList<SyncActivity> failures = m_session->openFailures();
        // Open failures are listed in the reverse of the session's order.
        for (auto it = failures.crbegin(); it != failures.crend(); ++it)
            now.append(Attention {QString(), *it});
    }
    // All old attention rows are removed before the new ones are inserted. The history rows below
    // shift accordingly, and parent() recomputes their rows.
    if (!m_attention.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_attention.size() - 1);
        m_attention.clear();
        endRemoveRows();
    }
    if (!now.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, now.size() - 1);
        m_attention = now;
        endInsertRows();
    }
}

QString ActivityModel::sizeText(qint64 bytes)
{
    const QLocale locale;
    QString text;
    // Sizes use decimal steps: 999 gives "999 bytes", 1500 gives "1.5 kB", and 2100000 gives "2.1
    // MB".
    if (bytes < 1000)
        text = tr("%n bytes", nullptr, int(bytes));
    else if (bytes < 1000 * 1000)
        text = tr("%1 kB").arg(locale.toString(bytes / 1000.0, 'f', 1));
    else if (bytes < qint64(1000) * 1000 * 1000)
        text = tr("%1 MB").arg(locale.toString(bytes / 1e6, 'f', 1));
    else
        text = tr("%1 GB").arg(locale.toString(bytes / 1e9, 'f', 1));
    // A size is one word: never broken between the number and its unit.
    return text.replace(QLatin1Char(' '), kNoBreak);
}

QString ActivityModel::describe(const SyncActivity& entry)
{
    switch (entry.kind) {
    case SyncActivity::Transfer: {
        const QString text = entry.origin ? tr("Uploaded %1").arg(entry.path) : tr("Downloaded %1").arg(entry.path);
        // A negative size leaves the parenthesised size out.
        return entry.size >= 0 ? tr("%1 (%2)").arg(text, sizeText(entry.size)) : text;
    }
    case SyncActivity::Deletion:
        return entry.origin ? tr("Deleted %1 on the server").arg(entry.path)
                            : tr("Deleted %1 in the local folder").arg(entry.path);
    case SyncActivity::FolderCreation:
        return entry.origin ? tr("Created the folder %1 on the server").arg(entry.path)
                            : tr("Created the folder %1 in the local folder").arg(entry.path);
    case SyncActivity::Move:
        return entry.origin ? tr("Moved %1 on the server").arg(entry.path)
                            : tr("Moved %1 in the local folder").arg(entry.path);
    case SyncActivity::Conflict:
        // Short enough for the list; the tool tip adds where the other version is.
        return entry.origin ? tr("The server's version of %1 was kept as %2").arg(entry.path, entry.reason)
                            : tr("Your version of %1 was kept as %2").arg(entry.path, entry.reason);
    case SyncActivity::Failure:
        return tr("Failed: %1: %2").arg(entry.path, entry.reason);
    }
    // Returns an empty string for any kind not handled by the switch.
    return QString();
}

QString ActivityModel::describeBurst(const QList<SyncActivity>& entries)
{
    if (entries.isEmpty())
        return QString();
    const SyncActivity& newest = entries.constFirst();
    const int count = entries.size();
    QString folder = folderOf(newest.path);
    if (folder.isEmpty())
        folder = tr("the top folder");
    if (newest.kind == SyncActivity::Deletion)
        return newest.origin ? tr("Deleted %n items in %1 on the server", nullptr, count).arg(folder)
                             : tr("Deleted %n items in %1 in the local folder", nullptr, count).arg(folder);
    // Unknown sizes are negative and count as 0, so 120 files of which 20 have no size are summed
    // over 100.
    qint64 bytes = 0;
    for (const SyncActivity& entry : entries)
        bytes += qMax<qint64>(entry.size, 0);
    const QString text = newest.origin ? tr("Uploaded %n files to %1", nullptr, count).arg(folder)
                                       : tr("Downloaded %n files to %1", nullptr, count).arg(folder);
    return tr("%1 (%2)").arg(text, sizeText(bytes));
}

QString ActivityModel::line(const SyncActivity& entry)
{
    return tr("%1  %2").arg(QLocale().toString(entry.time.time(), QLocale::ShortFormat), describe(entry));
}
