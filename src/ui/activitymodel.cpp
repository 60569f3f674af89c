#include "activitymodel.h"

#include "nimbrasession.h"
#include "plaintext.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

ActivityModel::ActivityModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

void ActivityModel::setSession(NimbraSession* session)
{
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    beginResetModel();
    m_session = session;
    m_entries.clear();
    if (session) {
        const QList<SyncActivity> entries = session->activity();
        for (auto it = entries.crbegin(); it != entries.crend() && m_entries.size() < MaxLines; ++it)
            m_entries.append(*it);
        connect(session, &NimbraSession::onActivity, this, &ActivityModel::addEntry);
    }
    endResetModel();
}

int ActivityModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    const SyncActivity& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return line(entry);
    case Qt::ToolTipRole:
        return asPlainToolTip(QLocale().toString(entry.time, QLocale::LongFormat) + QLatin1Char('\n')
                              + describe(entry));
    case Qt::ForegroundRole:
        if (entry.kind == SyncActivity::Failure)
            return QBrush(QColor(Qt::red));
        if (entry.kind == SyncActivity::Conflict)
            return QBrush(QColor(0xb0, 0x60, 0x00));
        return QVariant();
    default:
        return QVariant();
    }
}

void ActivityModel::addEntry(const SyncActivity& entry)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_entries.prepend(entry);
    endInsertRows();
    if (m_entries.size() > MaxLines) {
        beginRemoveRows(QModelIndex(), MaxLines, m_entries.size() - 1);
        while (m_entries.size() > MaxLines)
            m_entries.removeLast();
        endRemoveRows();
    }
}

QString ActivityModel::sizeText(qint64 bytes)
{
    const QLocale locale;
    if (bytes == 1)
        return tr("1 byte");
    if (bytes < 1000)
        return tr("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return tr("%1 kB").arg(locale.toString(bytes / 1000.0, 'f', 1));
    if (bytes < qint64(1000) * 1000 * 1000)
        return tr("%1 MB").arg(locale.toString(bytes / 1e6, 'f', 1));
    return tr("%1 GB").arg(locale.toString(bytes / 1e9, 'f', 1));
}

QString ActivityModel::describe(const SyncActivity& entry)
{
    switch (entry.kind) {
    case SyncActivity::Transfer: {
        const QString text = entry.origin ? tr("Uploaded %1").arg(entry.path) : tr("Downloaded %1").arg(entry.path);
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
        return tr("Conflict: %1: %2").arg(entry.path, entry.reason);
    case SyncActivity::Failure:
        return tr("Failed: %1: %2").arg(entry.path, entry.reason);
    }
    return QString();
}

QString ActivityModel::line(const SyncActivity& entry)
{
    return tr("%1  %2").arg(QLocale().toString(entry.time.time(), QLocale::ShortFormat), describe(entry));
}
