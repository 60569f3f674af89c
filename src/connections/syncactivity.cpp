#include "syncactivity.h"

#include <QFileInfo>

#include <algorithm>

namespace {

bool isStep(SynchronizationCallback::SyncOperation operation)
{
    return operation == SynchronizationCallback::Update || operation == SynchronizationCallback::Delete
           || operation == SynchronizationCallback::Mkdir || operation == SynchronizationCallback::Move;
}

const int s_registered = [] {
    qRegisterMetaType<SyncActivity>("SyncActivity");
    return 0;
}();

} // namespace

qint64 SyncProgress::bytesPerSecond() const
{
    if (elapsedMs <= 0 || bytesDone <= 0)
        return 0;
    return bytesDone * 1000 / elapsedMs;
}

qint64 SyncProgress::secondsLeft() const
{
    const qint64 speed = bytesPerSecond();
    if (counting || bytesTotal <= 0 || speed <= 0 || bytesDone > bytesTotal)
        return -1;
    return (bytesTotal - bytesDone + speed - 1) / speed;
}

SyncActivityTracker::SyncActivityTracker(QString localFolder, QObject* parent)
    : QObject(parent)
    , m_localFolder(std::move(localFolder))
{
    Q_UNUSED(s_registered)
}

QString SyncActivityTracker::displayPath(const QString& path)
{
    QString shown = path;
    while (shown.startsWith(QLatin1Char('/')))
        shown.remove(0, 1);
    return shown;
}

void SyncActivityTracker::event(SynchronizationCallback::SyncOperation operation, bool origin, const QString& path,
                                int percent)
{
    if (!isStep(operation)) {
        // Checking the next item: the step before it went through.
        finishStep(true);
        return;
    }
    beginPassIfNeeded();
    if (m_step.active && (m_step.path != path || m_step.operation != operation || m_step.origin != origin))
        finishStep(true);
    if (!m_step.active) {
        m_step = Step();
        m_step.active = true;
        m_step.operation = operation;
        m_step.origin = origin;
        m_step.path = path;
        // An upload reads the local file: its size is known before the first byte moves.
        if (operation == SynchronizationCallback::Update && origin) {
            const QFileInfo local(m_localFolder + path);
            if (local.isFile())
                m_step.knownSize = local.size();
        }
    }
    if (operation == SynchronizationCallback::Update) {
        m_step.reachedEnd = m_step.reachedEnd || percent >= 100;
        m_progress.currentPath = path;
        m_progress.currentPercent = qBound(0, percent, 100);
    }
    m_progress.elapsedMs = m_passTimer.elapsed();
    // The start and the end of a step are always told; the chunks in between now and then.
    reportProgress(operation != SynchronizationCallback::Update || percent <= 0 || percent >= 100);
}

void SyncActivityTracker::reportProgress(bool always)
{
    if (!always && m_sinceReport.isValid() && m_sinceReport.elapsed() < ProgressIntervalMs)
        return;
    m_sinceReport.start();
    emit progressChanged();
}

void SyncActivityTracker::error(SynchronizationCallback::SyncOperation operation, bool origin, const QString& path,
                                const QString& message)
{
    // The engine tells a kept conflict copy on its own: it is news, not a failure of the step.
    if (operation == SynchronizationCallback::Conflict) {
        conflict(path, message);
        return;
    }
    // The announced step on this path did not happen.
    if (m_step.active && m_step.path == path)
        m_step.active = false;
    const auto known = m_failures.constFind(path);
    if (known != m_failures.constEnd() && known->reason == message)
        return;
    add(SyncActivity::Failure, origin, path, -1, message);
    m_failures.insert(path, m_entries.constLast());
    emit openFailuresChanged();
}

void SyncActivityTracker::conflict(const QString& path, const QString& copyName)
{
    // The local version is moved aside (a move of the path itself announced just before): the
    // user's version is the copy, and that move is part of the conflict, not a move of its own.
    // Otherwise the server's version came down as the copy.
    bool serverIsCopy = true;
    if (m_step.active && m_step.operation == SynchronizationCallback::Move && m_step.path == path) {
        m_step.active = false;
        serverIsCopy = false;
    } else if (m_step.active && m_step.operation == SynchronizationCallback::Update && m_step.path != path
               && m_step.path.endsWith(QLatin1Char('/') + copyName)) {
        // The copy's own download is told by the conflict.
        m_step.active = false;
    }
    add(SyncActivity::Conflict, serverIsCopy, path, -1, copyName);
}

QList<SyncActivity> SyncActivityTracker::openFailures() const
{
    QList<SyncActivity> open = m_failures.values();
    std::sort(open.begin(), open.end(),
              [](const SyncActivity& a, const SyncActivity& b) { return a.time < b.time; });
    return open;
}

void SyncActivityTracker::passEnded(bool completed)
{
    finishStep(completed);
    if (!m_progress.running) {
        m_plan = Plan();
        return;
    }
    // The ended pass keeps its last totals; the next one counts afresh.
    m_progress = progress();
    m_plan = Plan();
    m_progress.running = false;
    m_progress.counting = false;
    m_progress.currentPath.clear();
    m_progress.currentPercent = 0;
    emit progressChanged();
}

void SyncActivityTracker::setPassTotals(int files, qint64 bytes)
{
    beginPassIfNeeded();
    m_plan = Plan();
    m_plan.files = files;
    m_plan.bytes = bytes;
    emit progressChanged();
}

void SyncActivityTracker::folderPlanned(const QString& path, int files, qint64 bytes, int folders)
{
    // A share's top is listed without a parent having announced it.
    const bool top = !displayPath(path).contains(QLatin1Char('/'));
    const bool wasCounting = m_plan.unlisted > 0;
    m_plan.files += files;
    m_plan.bytes += bytes;
    m_plan.unlisted = (top ? m_plan.unlisted : qMax(0, m_plan.unlisted - 1)) + folders;
    // Copies waiting make the pass begin; a folder with nothing to do does not.
    if (files > 0)
        beginPassIfNeeded();
    if (m_progress.running)
        reportProgress(files > 0 || wasCounting != (m_plan.unlisted > 0));
}

SyncProgress SyncActivityTracker::progress() const
{
    SyncProgress current = m_progress;
    if (!current.running)
        return current;
    current.elapsedMs = m_passTimer.elapsed();
    // The part of an upload already sent counts toward the bytes done.
    if (m_step.active && m_step.operation == SynchronizationCallback::Update && m_step.knownSize > 0)
        current.bytesDone += m_step.knownSize * current.currentPercent / 100;
    // Work the plans did not foresee (a file that changed under way) still counts as done; the
    // totals take it in rather than be passed.
    current.filesTotal = m_plan.files > 0 ? qMax(m_plan.files, current.filesDone) : 0;
    current.bytesTotal = m_plan.bytes > 0 ? qMax(m_plan.bytes, current.bytesDone) : 0;
    current.counting = m_plan.unlisted > 0;
    return current;
}

void SyncActivityTracker::beginPassIfNeeded()
{
    if (m_progress.running)
        return;
    m_progress = SyncProgress();
    m_progress.running = true;
    m_passTimer.start();
}

void SyncActivityTracker::finishStep(bool completed)
{
    if (!m_step.active)
        return;
    const Step step = m_step;
    m_step.active = false;
    if (m_failures.remove(step.path) > 0)
        emit openFailuresChanged();

    switch (step.operation) {
    case SynchronizationCallback::Update: {
        // A stopped pass ends a transfer half-way; only one that reached its end counts.
        if (!completed && !step.reachedEnd)
            return;
        const QFileInfo local(m_localFolder + step.path);
        const qint64 size = local.isFile() ? local.size() : step.knownSize;
        ++m_progress.filesDone;
        m_progress.bytesDone += qMax<qint64>(size, 0);
        m_progress.currentPath.clear();
        m_progress.currentPercent = 0;
        add(SyncActivity::Transfer, step.origin, step.path, size, QString());
        emit progressChanged();
        break;
    }
    case SynchronizationCallback::Delete:
        if (completed)
            add(SyncActivity::Deletion, step.origin, step.path, -1, QString());
        break;
    case SynchronizationCallback::Mkdir:
        if (completed)
            add(SyncActivity::FolderCreation, step.origin, step.path, -1, QString());
        break;
    case SynchronizationCallback::Move:
        if (completed)
            add(SyncActivity::Move, step.origin, step.path, -1, QString());
        break;
    default:
        break;
    }
}

void SyncActivityTracker::add(SyncActivity::Kind kind, bool origin, const QString& path, qint64 size,
                              const QString& reason)
{
    SyncActivity entry;
    entry.time = QDateTime::currentDateTime();
    entry.kind = kind;
    entry.origin = origin;
    entry.path = displayPath(path);
    entry.size = size;
    entry.reason = reason;
    m_entries.append(entry);
    while (m_entries.size() > MaxEntries)
        m_entries.removeFirst();
    emit activityAdded(entry);
}
