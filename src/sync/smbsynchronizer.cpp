#include "smbsynchronizer.h"

#include "excludedpaths.h"
#include "qtfilesystem.h"
#include "sharemarker.h"
#include "smbchangenotifier.h"
#include "smbclientfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"
#include "unixfilesystemwatcher.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <iterator>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int secondsPerDay = 86400;
const int extraDelayMs = 1000;

// Server notifications are gathered this long, so that a burst becomes one pass per folder.
const int serverChangeWindowMs = 300;
// A notification for an item this program wrote on the share this recently is its own echo.
const qint64 ownWriteWindowMs = 5000;
// Pauses before a failed item is tried again: from seconds up to minutes.
const qint64 firstRetryMs = 5000;
const qint64 lastRetryMs = 10 * 60 * 1000;
// A failure that did not come back for this long is over; a new one starts from the beginning.
const qint64 failureMemoryMs = 2 * lastRetryMs;
// An item that keeps failing is reported again after this long.
const qint64 reportAgainMs = 60 * 60 * 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The nearest local folder at or above path, not above root: a pass of a folder that is not
// there locally (yet) could be taken for its deletion, a pass of the one above takes it in.
QString existingFolder(QString path, const QString &root)
{
    while (path.size() > root.size() && !QFileInfo(path).isDir())
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    return path.size() < root.size() ? root : path;
}

QString separator()
{
    return QString(QDir::separator());
}

qint64 secondsSince(const QDateTime &then)
{
    return then.secsTo(QDateTime::currentDateTime());
}

bool isSynchronized(SyncDataStorage *storage, const char *path)
{
    char value[16];
    return storage->loadData(path, value, int(sizeof value)) > 0;
}

// A local file that was renamed over another synchronized file carries its own, possibly older
// modification time, so a comparison with what was remembered for the replaced file can take
// the share's copy for the newer one and bring it back over the user's file. Its time is moved
// past both now and the remembered time, so the file counts as the edit it is.
void markReplaced(const QByteArray &localPath, SyncDataStorage *storage, const char *syncPath)
{
    struct stat st;
    if (lstat(localPath.constData(), &st) != 0)
        return;
    qint64 remembered = 0;
    char value[16];
    if (storage->loadData(syncPath, value, int(sizeof value)) == int(sizeof value))
        std::memcpy(&remembered, value, sizeof remembered); // the local time comes first
    if (qint64(st.st_mtime) > remembered)
        return; // already newer than the replaced file: counts as an edit as it is
    const qint64 wanted = qMax(qint64(std::time(nullptr)), remembered + 1);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(wanted);
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, localPath.constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

SmbSynchronizer::SmbSynchronizer(const QString &base, const QString &id, const QStringList &excluded, int fullInterval,
                                 int notifyInterval, QObject *parent, bool watchNow)
    : QObject(parent)
    , localBase(base)
    , clientId(id)
    , watcher(nullptr)
    , lastFullSyncCheck(QDateTime::fromMSecsSinceEpoch(0))
    , lastNotificationRead(QDateTime::fromMSecsSinceEpoch(0))
    , fullSyncInterval(fullInterval)
    , fullSyncHour(24 - (fullInterval + 3599) / 3600)
    , notificationInterval(notifyInterval)
    , periodicTimer(new QTimer(this))
    , notifyTimer(new QTimer(this))
    , extraTimer(new QTimer(this))
    , unsyncPaths(excluded)
    , serverChangeTimer(new QTimer(this))
    , retryTimer(new QTimer(this))
{
    periodicTimer->setSingleShot(true);
    periodicTimer->setInterval((fullSyncInterval + 1) * 1000);
    notifyTimer->setSingleShot(true);
    notifyTimer->setInterval((notificationInterval + 1) * 1000);
    extraTimer->setSingleShot(true);
    connect(periodicTimer, &QTimer::timeout, this, &SmbSynchronizer::periodicUpdateFired);
    connect(notifyTimer, &QTimer::timeout, this, &SmbSynchronizer::notifyUpdateFired);
    connect(extraTimer, &QTimer::timeout, this, &SmbSynchronizer::extraUpdateFired);
    serverChangeTimer->setSingleShot(true);
    serverChangeTimer->setInterval(serverChangeWindowMs);
    connect(serverChangeTimer, &QTimer::timeout, this, &SmbSynchronizer::queueServerChanges);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &SmbSynchronizer::retryTimerFired);

    if (watchNow)
        watchLocalFolder();
}

void SmbSynchronizer::watchLocalFolder()
{
    if (watcher)
        return;
    QDir().mkpath(localBase);
    watcher = new UnixFileSystemWatcher(localBase, this);
    connect(watcher, &FileSystemWatcher::onItemChanged, this, &SmbSynchronizer::itemChanged);
    connect(watcher, &FileSystemWatcher::onItemMoved, this, &SmbSynchronizer::itemMoved);
    connect(watcher, &FileSystemWatcher::onWatchLimitReached, this, &SmbSynchronizer::onWatchLimitReached);
    watcher->setUnwatchedScanInterval(unwatchedScanInterval * 1000);
}

void SmbSynchronizer::setUnwatchedScanInterval(int seconds)
{
    unwatchedScanInterval = seconds;
    if (watcher)
        watcher->setUnwatchedScanInterval(seconds * 1000);
}

SmbSynchronizer::~SmbSynchronizer() = default;

// ---- called from the GUI thread -------------------------------------------------------------

void SmbSynchronizer::requestStop()
{
    // Timers belong to the thread that owns this object; a stop from elsewhere leaves them to
    // their own thread (they check the stop before they start again).
    if (thread() == QThread::currentThread()) {
        periodicTimer->stop();
        extraTimer->stop();
        serverChangeTimer->stop();
        retryTimer->stop();
    }
    {
        QMutexLocker locker(&stateMutex);
        stopRequested = true;
        wakeCondition.wakeAll();
    }
    // After the flag: whatever fails from here on is the stop's doing, and the engine asks
    // for the flag before it acts on anything.
    interruptFileSystems();
}

void SmbSynchronizer::track(SmbClientFileSystem *fileSystem)
{
    QMutexLocker locker(&fileSystemsMutex);
    liveFileSystems.insert(fileSystem);
    // A stop that came before the file system existed reaches it here.
    if (interrupting)
        fileSystem->interrupt();
}

void SmbSynchronizer::untrack(SmbClientFileSystem *fileSystem)
{
    QMutexLocker locker(&fileSystemsMutex);
    liveFileSystems.remove(fileSystem);
}

void SmbSynchronizer::interruptFileSystems()
{
    QMutexLocker locker(&fileSystemsMutex);
    interrupting = true;
    for (SmbClientFileSystem *fileSystem : qAsConst(liveFileSystems))
        fileSystem->interrupt();
}

void SmbSynchronizer::clearStopRequest()
{
    {
        QMutexLocker locker(&stateMutex);
        stopRequested = false;
    }
    QMutexLocker locker(&fileSystemsMutex);
    interrupting = false;
}

void SmbSynchronizer::setUnsyncPaths(const QStringList &paths)
{
    QMutexLocker locker(&listMutex);
    if (unsyncPaths != paths)
        unsyncPaths = paths;
}

void SmbSynchronizer::setMaxPendingChanges(int count)
{
    QMutexLocker locker(&stateMutex);
    maxPendingChanges = count;
}

void SmbSynchronizer::setMassDeletionLimits(double fraction, int count)
{
    QMutexLocker locker(&listMutex);
    massDeletionFraction = fraction;
    massDeletionCount = count;
}

void SmbSynchronizer::answerMassDeletion(const QString &share, bool deleteItems)
{
    {
        QMutexLocker locker(&stateMutex);
        massDeletionQuestions.remove(share);
        massDeletionAnswers.insert(share, deleteItems ? DeleteItems : KeepItems);
    }
    // Any call of the share's engine settles what it holds: a pass of the share's folder.
    itemChanged(localBase + separator() + share);
}

void SmbSynchronizer::answerShareReplaced(const QString &share, bool startOver)
{
    {
        QMutexLocker locker(&stateMutex);
        if (!pausedShares.contains(share))
            return;
        identityAnswers.insert(share, startOver);
    }
    // Wakes the worker, which takes up the answer before anything else.
    itemChanged(localBase + separator() + share);
}

bool SmbSynchronizer::isShareSynchronized(const QString &share)
{
    QMutexLocker locker(&listMutex);
    return classifyLocked(share) >= 0;
}

void SmbSynchronizer::periodicUpdateFired()
{
    QMutexLocker locker(&stateMutex);
    wakeCondition.wakeAll();
}

void SmbSynchronizer::notifyUpdateFired()
{
    QMutexLocker locker(&stateMutex);
    wakeCondition.wakeAll();
}

void SmbSynchronizer::extraUpdateFired()
{
    QMutexLocker locker(&stateMutex);
    if (hasPendingChangesLocked())
        wakeCondition.wakeAll();
}

void SmbSynchronizer::schedulePeriodicUpdate()
{
    periodicTimer->stop();
    int seconds = fullSyncInterval;
    {
        // Without the server's notifications, full passes come every few minutes.
        QMutexLocker locker(&stateMutex);
        if (!sharesWithoutNotifications.isEmpty())
            seconds = qMin(seconds, fallbackFullSyncInterval);
    }
    periodicTimer->setInterval((seconds + 1) * 1000);
    if (!isStopRequested())
        periodicTimer->start();
}

void SmbSynchronizer::scheduleNotifyUpdate()
{
    notifyTimer->stop();
    if (!isStopRequested())
        notifyTimer->start();
}

void SmbSynchronizer::restartExtraTimer()
{
    // Gathers a burst of watcher reports before the worker is woken.
    extraTimer->stop();
    extraTimer->setInterval(extraDelayMs);
    if (!isStopRequested())
        extraTimer->start();
}

void SmbSynchronizer::itemChanged(const QString &path)
{
    // A file an engine has just written reports itself; it is already in step.
    if (ownWrites.takeEcho(QFile::encodeName(path)))
        return;
    if (enqueueChange(path)) {
        const QString line = QStringLiteral("Directory changed (schedule update): ") + path;
        qDebug().noquote() << line;
        emit onMonitorMessage(line);
        restartExtraTimer();
    } else {
        const QString line = QStringLiteral("Directory changed (skip): ") + path;
        qDebug().noquote() << line;
        emit onMonitorMessage(line);
    }
}

void SmbSynchronizer::itemMoved(const QString &from, const QString &to)
{
    // A name that is not UTF-8 cannot be carried by name: both folders are passed instead.
    if (from.contains(QChar::ReplacementCharacter) || to.contains(QChar::ReplacementCharacter)) {
        itemChanged(from);
        itemChanged(to);
        return;
    }
    {
        QMutexLocker locker(&stateMutex);
        dropQueueIfFullLocked();
        pendingMoves.append(qMakePair(from, to));
        countMoveLocked(pendingMoves.last(), 1);
    }
    // Reported after the lock is released: a receiver may call back into requestStop().
    qDebug() << "File moved from" << from << "to" << to;
    emit onMonitorMessage(QStringLiteral("File moved from ") + from + QStringLiteral(" to ") + to);
    restartExtraTimer();
}

bool SmbSynchronizer::enqueueChange(const QString &reported)
{
    // One spelling per path, so that the name after the last '/' is the item's.
    QString path = reported;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // A name that is not UTF-8 came here with replacement characters and names nothing: the
    // pass of the folder above it lists the real name (and tells that the share cannot hold it).
    while (path.contains(QChar::ReplacementCharacter) && path.lastIndexOf(QLatin1Char('/')) > 0)
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    QMutexLocker locker(&stateMutex);
    if (queuedPaths.contains(path))
        return false;
    dropQueueIfFullLocked();
    queuedPaths.insert(path);
    const QString folder = path.left(qMax(path.lastIndexOf(QLatin1Char('/')), 0));
    auto gathered = pendingByFolder.find(folder);
    if (gathered == pendingByFolder.end()) {
        pendingFolders.append(folder);
        gathered = pendingByFolder.insert(folder, QStringList());
    }
    gathered.value().append(path);
    return true;
}

bool SmbSynchronizer::hasPendingChangesLocked() const
{
    return !pendingMoves.isEmpty() || !pendingFolders.isEmpty();
}

void SmbSynchronizer::dropQueueIfFullLocked()
{
    if (pendingMoves.size() + queuedPaths.size() < maxPendingChanges)
        return;
    // A move dropped here arrives as a new file and a deletion, which loses nothing.
    pendingMoves.clear();
    pendingFolders.clear();
    pendingByFolder.clear();
    queuedPaths.clear();
    pendingMovePaths.clear();
    rescanEverything = true;
}

void SmbSynchronizer::countMoveLocked(const QPair<QString, QString> &change, int delta)
{
    if (change.second.isEmpty())
        return;
    for (const QString &path : {change.first, change.second}) {
        const int count = pendingMovePaths.value(path) + delta;
        if (count > 0)
            pendingMovePaths.insert(path, count);
        else
            pendingMovePaths.remove(path);
    }
}

bool SmbSynchronizer::isMovePending(SyncEngine *engine, const char *path)
{
    // The watcher names items by their local path, as the engine's local side was made.
    const QString local = localBase + separator() + engineShares.value(engine) + QString::fromUtf8(path);
    QMutexLocker locker(&stateMutex);
    return pendingMovePaths.contains(local);
}

bool SmbSynchronizer::isStopRequested()
{
    QMutexLocker locker(&stateMutex);
    return stopRequested;
}

// ---- engine callbacks (sync thread) -----------------------------------------------------------

QString SmbSynchronizer::fullPath(SyncEngine *engine, const char *path) const
{
    // A share path: '/' between its parts, whatever the local system uses.
    return QLatin1Char('/') + engineShares.value(engine) + QString::fromUtf8(path ? path : "");
}

bool SmbSynchronizer::reportEvent(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                                  const char *path, int percent)
{
    rememberOwnWrite(engine, fileSystem, operation, path);
    if (operation != Check)
        emit onSyncEvent(operation, engine && fileSystem == engine->origin(), fullPath(engine, path), percent);
    return !isStopRequested();
}

int SmbSynchronizer::reportError(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                                 const char *path, const ItemErrorInfo &info, const char *message)
{
    if (isStopRequested()) {
        // A stop interrupts the calls in progress; their failures are its doing, not news.
        qDebug().noquote() << "Stopped:" << fullPath(engine, path) << QString::fromUtf8(message ? message : "");
        return false;
    }
    QByteArray hash;
    {
        QDataStream out(&hash, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        out << qint32(operation) << qint64(info.localSize) << qint64(info.localTime) << qint64(info.originSize)
            << qint64(info.originTime);
    }
    if (noteFailure(engine, operation, path)) {
        emit onSyncError(operation, engine && fileSystem == engine->origin(), fullPath(engine, path), hash,
                         QString::fromUtf8(message ? message : ""));
    } else {
        qDebug().noquote() << "Failed again (reported within the hour):" << fullPath(engine, path)
                           << QString::fromUtf8(message ? message : "");
    }
    return !isStopRequested();
}

void SmbSynchronizer::reportFolderPlan(SyncEngine *engine, const char *path, int files, qint64 bytes, int folders)
{
    emit onFolderPlanned(fullPath(engine, path), files, bytes, folders);
}

int SmbSynchronizer::checkPath(SyncEngine *engine, const char *path)
{
    const QString full = fullPath(engine, path);
    QMutexLocker locker(&listMutex);
    return classifyLocked(full);
}

SynchronizationCallback::MassDeletionAnswer SmbSynchronizer::confirmMassDeletion(SyncEngine *engine, int deletions,
                                                                                 int synchronizedItems)
{
    const QString share = engineShares.value(engine);
    {
        QMutexLocker locker(&stateMutex);
        if (massDeletionAnswers.contains(share))
            return massDeletionAnswers.take(share);
        if (massDeletionQuestions.contains(share))
            return HoldDeletions;
        massDeletionQuestions.insert(share);
    }
    emit onMassDeletion(share, deletions, synchronizedItems);
    return HoldDeletions;
}

int SmbSynchronizer::classifyLocked(const QString &path) const
{
    return static_cast<int>(exclusionState(unsyncPaths, path));
}

// ---- the run (sync thread) ------------------------------------------------------------------

bool SmbSynchronizer::fetchShares(const QString &host, const QString &user, const QString &password)
{
    if (user.isEmpty()) {
        emit onAuthError();
        return false;
    }
    QStringList listed;
    int result;
    {
        SmbClientFileSystem server(host.toUtf8().constData(), nullptr, nullptr, user.toUtf8().constData(),
                                   password.toUtf8().constData());
        struct Tracked
        {
            SmbSynchronizer *synchronizer;
            SmbClientFileSystem *fileSystem;
            ~Tracked() { synchronizer->untrack(fileSystem); }
        } tracked {this, &server};
        track(&server);
        SyncableFileInfo root;
        root.isDirectory = true;
        FileNameList list;
        result = server.listDirectories(&root, &list, true);
        for (int i = 0; i < list.count; ++i)
            listed << QString::fromUtf8(list.items[i]);
        server.freeNameList(&list);
    }
    {
        QMutexLocker locker(&listMutex);
        shares = listed;
    }
    // Emitted without the lock: the session handles it blocking and may set the exclusions.
    emit onShareListAvailable(listed);
    if (result == EACCES) {
        emit onAuthError();
        return false;
    }
    return true;
}

struct SmbSynchronizer::ShareEngineParts
{
    // Destroyed from the last member up: the notifier's thread is stopped and waited for first,
    // the store goes last.
    std::unique_ptr<SQLiteDataStorage> storage;
    std::unique_ptr<SmbClientFileSystem> origin;
    std::unique_ptr<QtFileSystem> local;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<SmbChangeNotifier> notifier;
};

void SmbSynchronizer::destroyEngine(ShareEngine &entry)
{
    entry = ShareEngine();
}

void SmbSynchronizer::updateEngines(EngineMap &engines, const QString &host, const QString &user,
                                    const QString &password)
{
    // Only the wanted shares are read under the lock: engines are ended and made without it,
    // since closing and opening connections and stores may take long. The engine map and
    // engineShares belong to the sync thread alone.
    QStringList wanted;
    double massFraction;
    int massCount;
    {
        QMutexLocker locker(&listMutex);
        for (const QString &share : qAsConst(shares)) {
            if (classifyLocked(share) >= 0)
                wanted << share;
        }
        massFraction = massDeletionFraction;
        massCount = massDeletionCount;
    }
    for (auto it = engines.begin(); it != engines.end();) {
        if (!wanted.contains(it.key())) {
            engineShares.remove(it.value().engine);
            untrack(it.value().origin);
            destroyEngine(it.value());
            it = engines.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &share : qAsConst(wanted)) {
        if (!engines.contains(share))
            engines.insert(share, makeEngine(share, host, user, password, massFraction, massCount));
    }
}

SmbSynchronizer::ShareEngine SmbSynchronizer::makeEngine(const QString &share, const QString &host, const QString &user,
                                                         const QString &password, double massFraction, int massCount)
{
    const QByteArray id = clientId.toUtf8();
    auto parts = std::make_shared<ShareEngineParts>();
    parts->origin =
        std::make_unique<SmbClientFileSystem>(host.toUtf8().constData(), share.toUtf8().constData(), id.constData(),
                                              user.toUtf8().constData(), password.toUtf8().constData());
    track(parts->origin.get());
    parts->local =
        std::make_unique<QtFileSystem>((localBase + separator() + share).toUtf8().constData(), id.constData());
    parts->local->ensurePrepared();
    const QString metadata =
        QString::fromUtf8(parts->local->syncDirectoryPath()) + separator() + QStringLiteral("metadata");
    parts->storage = std::make_unique<SQLiteDataStorage>(
        metadata.toUtf8().constData(), QStringLiteral("db_%1_%2").arg(clientId, share).toUtf8().constData());
    parts->engine = std::make_unique<SyncEngine>(parts->origin.get(), parts->local.get(), parts->storage.get(), this);
    parts->engine->setOwnWrites(&ownWrites);
    parts->engine->setClientId(id);
    parts->engine->setMassDeletionLimits(massFraction, massCount);

    ShareEngine entry;
    entry.origin = parts->origin.get();
    entry.local = parts->local.get();
    entry.storage = parts->storage.get();
    entry.engine = parts->engine.get();
    entry.parts = std::move(parts);
    engineShares.insert(entry.engine, share);
    startServerNotifier(entry, share, host, user, password);
    return entry;
}

void SmbSynchronizer::runChange(EngineMap &engines, const QPair<QString, QString> &change)
{
    const QByteArray from = change.first.toUtf8();
    const QByteArray to = change.second.toUtf8();
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        const char *relativeFrom = it.value().local->relativePath(from.constData());
        if (!relativeFrom)
            continue;
        if (!identityHolds(it.key(), it.value(), false))
            return;
        if (to.isEmpty()) {
            it.value().engine->syncPath(relativeFrom);
        } else if (const char *relativeTo = it.value().local->relativePath(to.constData())) {
            const QByteArray fromPath(relativeFrom);
            const QByteArray toPath(relativeTo);
            SyncDataStorage *storage = it.value().storage;
            struct stat target;
            if (lstat(to.constData(), &target) == 0 && S_ISREG(target.st_mode)
                && isSynchronized(storage, fromPath.constData()) && isSynchronized(storage, toPath.constData())) {
                // Renamed over a file that is on the share too (a plain mv, or an editor's
                // temporary that was uploaded before its rename). The share refuses to replace
                // on rename: remove the old name there and send the new content.
                markReplaced(to, storage, toPath.constData());
                it.value().engine->syncPath(fromPath.constData());
                it.value().engine->syncPath(toPath.constData());
            } else {
                it.value().engine->movePath(fromPath.constData(), toPath.constData());
            }
        }
        // A move into another share's folder waits for the next full pass.
        return;
    }
}

void SmbSynchronizer::runFolderChanges(EngineMap &engines, const QString &folder, const QStringList &paths)
{
    if (paths.size() == 1) {
        runChange(engines, qMakePair(paths.first(), QString()));
        return;
    }
    const QByteArray local = folder.toUtf8();
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        const char *relative = it.value().local->relativePath(local.constData());
        if (!relative)
            continue;
        if (!identityHolds(it.key(), it.value(), false))
            return;
        QVector<QByteArray> names;
        names.reserve(paths.size());
        for (const QString &path : paths)
            names << path.mid(folder.size() + 1).toUtf8();
        const QString line = QStringLiteral("Changes gathered (%1): %2").arg(paths.size()).arg(folder);
        qDebug().noquote() << line;
        emit onMonitorMessage(line);
        if (!it.value().engine->syncChildren(relative, names) && !isStopRequested())
            retryUnfinished(folder, paths, QString::fromUtf8(it.value().local->rootPath()));
        return;
    }
    // Share folders themselves (their parent is no share's): each has its own engine.
    for (const QString &path : paths)
        runChange(engines, qMakePair(path, QString()));
}

void SmbSynchronizer::retryUnfinished(const QString &folder, const QStringList &paths, const QString &root)
{
    // The share stopped answering part way: the changes not reached come back as the retries
    // each would have had on its own, with a pause that grows while the share stays away.
    const qint64 now = nowMs();
    {
        QMutexLocker locker(&retryMutex);
        Failure &failure = failures[QStringLiteral("gathered/") + folder];
        if (failure.attempts > 0 && now - failure.lastFailureMs > failureMemoryMs)
            failure = Failure();
        ++failure.attempts;
        failure.lastFailureMs = now;
        const qint64 due = now + qMin(firstRetryMs << qMin(failure.attempts - 1, 20), lastRetryMs);
        for (const QString &path : paths) {
            const QString retried = existingFolder(path, root);
            const auto found = retryDue.constFind(retried);
            if (found == retryDue.constEnd() || found.value() > due)
                retryDue.insert(retried, due);
        }
    }
    QMetaObject::invokeMethod(this, &SmbSynchronizer::scheduleRetries, Qt::QueuedConnection);
}

void SmbSynchronizer::decideFullSync(EngineMap &engines)
{
    emit onFullScan();
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 sinceCheck = lastFullSyncCheck.secsTo(now);
    if (isFullSyncDue(now, sinceCheck)) {
        qDebug() << "Scheduled full sync";
        lastFullPass = now;
        {
            QMutexLocker locker(&stateMutex);
            fullPassBegun = true;
        }
        for (auto it = engines.begin(); it != engines.end(); ++it) {
            if (identityHolds(it.key(), it.value(), true))
                it.value().engine->fullSync();
        }
    } else {
        qDebug() << "Skip full sync (" << now.time().hour() << "hours)";
    }
    lastFullSyncCheck = now;
    QMetaObject::invokeMethod(this, &SmbSynchronizer::schedulePeriodicUpdate, Qt::QueuedConnection);
}

void SmbSynchronizer::readNotifications(EngineMap &engines)
{
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        auto *log = dynamic_cast<NotifiableFileSystem *>(it.value().origin);
        if (!log)
            continue;
        FileNameList list;
        const int read = log->readEvents(&list);
        if (read > 0) {
            // Records since the last read may be gone: only a full pass finds what they named.
            const QString line = QStringLiteral("Change log lost records: full pass of %1").arg(it.key());
            qDebug().noquote() << line;
            emit onMonitorMessage(line);
            QMutexLocker locker(&stateMutex);
            sharesToRescan.insert(it.key());
        } else if (read == 0) {
            const QString localRoot = QString::fromUtf8(it.value().local->rootPath());
            for (int i = 0; i < list.count; ++i) {
                const QString path = localRoot + QString::fromUtf8(list.items[i]);
                const QString line =
                    (enqueueChange(path) ? QStringLiteral("Notification: ") : QStringLiteral("Notification (skip): "))
                    + path;
                qDebug().noquote() << line;
                emit onMonitorMessage(line);
            }
        }
        it.value().origin->freeNameList(&list);
    }
    emit onReadNotifications();
    lastNotificationRead = QDateTime::currentDateTime();
    QMetaObject::invokeMethod(this, &SmbSynchronizer::scheduleNotifyUpdate, Qt::QueuedConnection);
}

bool SmbSynchronizer::synchronize(const QString &host, const QString &user, const QString &password)
{
    // The stop request is not cleared here: a stop sent between the thread's start and this
    // point would be lost, and a stop for good would then never end the thread. Whoever starts
    // a run clears it first (clearStopRequest).
    lastFullSyncCheck = QDateTime::fromMSecsSinceEpoch(0);
    lastNotificationRead = QDateTime::fromMSecsSinceEpoch(0);
    lastFullPass = QDateTime::fromMSecsSinceEpoch(0);
    QDir().mkpath(localBase);
    {
        // Held deletions end with the engines of the last run; the new ones ask again.
        QMutexLocker locker(&stateMutex);
        massDeletionQuestions.clear();
        massDeletionAnswers.clear();
        // So does a pause for a replaced share: the new run looks at the marks again.
        pausedShares.clear();
        identityAnswers.clear();
        sharesWithoutNotifications.clear();
        sharesWithNotifications.clear();
        sharesToRescan.clear();
        fullPassBegun = false;
    }
    identityChecked.clear();

    if (!fetchShares(host, user, password))
        return false;
    if (isStopRequested())
        return true;

    EngineMap engines;
    QPair<QString, QString> current;
    bool haveCurrent = false;
    QString currentFolder;
    QStringList currentPaths; // changed paths of currentFolder, taken together
    for (;;) {
        updateEngines(engines, host, user, password);
        applyIdentityAnswers(engines);
        if (haveCurrent) {
            runChange(engines, current);
            haveCurrent = false;
        } else if (!currentPaths.isEmpty()) {
            // The watcher may report an engine's write before the engine has recorded it; by now
            // it has, and a file still exactly as committed needs no pass.
            QStringList paths;
            for (const QString &path : qAsConst(currentPaths)) {
                if (!ownWrites.takeEcho(QFile::encodeName(path)))
                    paths << path;
            }
            currentPaths.clear();
            if (!paths.isEmpty())
                runFolderChanges(engines, currentFolder, paths);
        } else if (fullPassesRequested(engines)) {
            // a share whose notifications came back after a gap was passed in full
        } else if (secondsSince(lastNotificationRead) < notificationInterval) {
            decideFullSync(engines);
        } else {
            readNotifications(engines);
        }

        QMutexLocker locker(&stateMutex);
        // Everything that wakes the worker does so under stateMutex, and the conditions are
        // checked under it right before waiting: no wake-up is lost. The signal goes out with
        // the lock released, so the conditions are looked at again afterwards.
        const auto nothingToDo = [this] {
            return !stopRequested && !hasPendingChangesLocked() && sharesToRescan.isEmpty() && !rescanEverything
                   && secondsSince(lastFullSyncCheck) < fullSyncInterval
                   && (sharesWithoutNotifications.isEmpty() || secondsSince(lastFullPass) < fallbackFullSyncInterval)
                   && secondsSince(lastNotificationRead) < notificationInterval;
        };
        if (nothingToDo()) {
            locker.unlock();
            emit onIdle();
            locker.relock();
            if (nothingToDo())
                wakeCondition.wait(&stateMutex);
        }
        if (stopRequested) {
            locker.unlock();
            {
                QMutexLocker lists(&listMutex);
                shares.clear();
            }
            updateEngines(engines, host, user, password);
            return true;
        }
        if (!pendingMoves.isEmpty()) {
            // A local rename goes before the folder passes queued ahead of it: a pass of its
            // folder would find the new name unknown and the old one gone, and send an upload and
            // a deletion instead of the rename.
            current = pendingMoves.takeFirst();
            countMoveLocked(current, -1);
            haveCurrent = true;
        } else if (!pendingFolders.isEmpty()) {
            currentFolder = pendingFolders.takeFirst();
            currentPaths = pendingByFolder.take(currentFolder);
            for (const QString &path : qAsConst(currentPaths))
                queuedPaths.remove(path);
        }
    }
}

// ---- share identity (sync thread) -------------------------------------------------------------

bool SmbSynchronizer::identityHolds(const QString &share, ShareEngine &entry, bool fullPass)
{
    {
        QMutexLocker locker(&stateMutex);
        if (pausedShares.contains(share))
            return false;
    }
    if (!fullPass && identityChecked.contains(share))
        return true;
    const QString root = QString::fromUtf8(entry.local->rootPath());
    const QString syncDirectory = QString::fromUtf8(entry.local->syncDirectoryPath());
    ShareMarker::Remembered ids = ShareMarker::readRemembered(syncDirectory);
    QByteArray shareMark;
    if (ShareMarker::readShareMark(entry.origin, &shareMark) < 0) {
        // Not reachable: no pass now, and nothing is concluded from it.
        emit onMonitorMessage(QStringLiteral("Share mark not readable (%1): %2")
                                  .arg(share, QString::fromUtf8(entry.origin->lastError())));
        return false;
    }
    QByteArray folderMark = ShareMarker::readFolderMark(root);

    FileNameList stored;
    const bool holdsItems = entry.storage->listChildren("", &stored) == 0 && stored.count > 0;
    entry.storage->freeNameList(&stored);
    if (holdsItems && !ids.share.isEmpty()) {
        const bool serverReplaced = shareMark != ids.share;
        const bool localReplaced = folderMark != ids.folder;
        if (serverReplaced || localReplaced) {
            pauseReplacedShare(share, serverReplaced);
            return false;
        }
        identityChecked.insert(share);
        return true;
    }

    // Synchronized for the first time (or by a version that left no marks): the marks are made,
    // or the share's is taken over when another client made it first.
    // A share that takes no mark (read only) is still synchronized; the next full pass tries again.
    identityChecked.insert(share);
    if (ShareMarker::claimShareMark(entry.origin, ids.share.isEmpty() ? ShareMarker::newId() : ids.share, &shareMark)
            < 0
        || shareMark.isEmpty()) {
        emit onMonitorMessage(
            QStringLiteral("Share mark not written (%1): %2").arg(share, QString::fromUtf8(entry.origin->lastError())));
        return true;
    }
    if (folderMark.isEmpty()) {
        folderMark = ShareMarker::newId();
        if (!ShareMarker::writeFolderMark(root, folderMark))
            return true;
    }
    ids.share = shareMark;
    ids.folder = folderMark;
    ShareMarker::writeRemembered(syncDirectory, ids);
    return true;
}

void SmbSynchronizer::pauseReplacedShare(const QString &share, bool serverSide)
{
    {
        QMutexLocker locker(&stateMutex);
        if (pausedShares.contains(share))
            return;
        pausedShares.insert(share);
    }
    const QString line = QStringLiteral("Share paused, %1 folder replaced or not mounted: %2")
                             .arg(serverSide ? QStringLiteral("server") : QStringLiteral("local"), share);
    qWarning().noquote() << line;
    emit onMonitorMessage(line);
    emit onShareReplaced(share, serverSide);
}

void SmbSynchronizer::forgetStoredState(SQLiteDataStorage *storage)
{
    FileNameList children;
    if (storage->listChildren("", &children) == 0) {
        for (int i = 0; i < children.count; ++i)
            storage->saveData((QByteArray("/") + QByteArray(children.items[i])).constData(), nullptr, 0);
    }
    storage->freeNameList(&children);
    storage->flush();
}

void SmbSynchronizer::applyIdentityAnswers(EngineMap &engines)
{
    QHash<QString, bool> answers;
    {
        QMutexLocker locker(&stateMutex);
        answers.swap(identityAnswers);
    }
    for (auto answer = answers.constBegin(); answer != answers.constEnd(); ++answer) {
        const QString &share = answer.key();
        const auto found = engines.find(share);
        if (found == engines.end())
            continue; // no longer synchronized: the pause ends with the run
        ShareEngine &entry = found.value();
        const QString root = QString::fromUtf8(entry.local->rootPath());
        const QString syncDirectory = QString::fromUtf8(entry.local->syncDirectoryPath());
        ShareMarker::Remembered ids = ShareMarker::readRemembered(syncDirectory);
        const bool startOver = answer.value() || ids.share.isEmpty();
        QDir().mkpath(root);
        if (startOver) {
            // What the share holds is taken as it is: both sides are merged, nothing deleted.
            forgetStoredState(entry.storage);
            QByteArray shareMark;
            if (ShareMarker::claimShareMark(entry.origin, ShareMarker::newId(), &shareMark) < 0)
                continue; // asked again at the next full pass
            ids.share = shareMark;
            ids.folder = ShareMarker::newId();
        } else if (ShareMarker::replaceShareMark(entry.origin, ids.share) < 0) {
            continue;
        }
        if (!ShareMarker::writeFolderMark(root, ids.folder) || !ShareMarker::writeRemembered(syncDirectory, ids))
            continue;
        {
            QMutexLocker locker(&stateMutex);
            pausedShares.remove(share);
            if (!startOver) {
                // Every deletion of this pass is answered "keep": the missing side is filled again.
                massDeletionQuestions.remove(share);
                massDeletionAnswers.insert(share, KeepItems);
            }
        }
        identityChecked.insert(share);
        if (startOver) {
            entry.engine->fullSync();
            continue;
        }
        entry.engine->setMassDeletionLimits(0.0, 0);
        entry.engine->fullSync();
        QMutexLocker lists(&listMutex);
        entry.engine->setMassDeletionLimits(massDeletionFraction, massDeletionCount);
        lists.unlock();
        QMutexLocker locker(&stateMutex);
        massDeletionAnswers.remove(share);
    }
}

// ---- server change notifications --------------------------------------------------------------

void SmbSynchronizer::setFallbackFullSyncInterval(int seconds)
{
    QMutexLocker locker(&stateMutex);
    fallbackFullSyncInterval = seconds;
}

void SmbSynchronizer::startServerNotifier(ShareEngine &entry, const QString &share, const QString &host,
                                          const QString &user, const QString &password)
{
    // Made and owned by the sync thread (destroyEngine stops and waits for it); it reports to
    // this object in the GUI thread.
    entry.parts->notifier = std::make_unique<SmbChangeNotifier>(host, share, user, password);
    entry.notifier = entry.parts->notifier.get();
    connect(entry.notifier, &SmbChangeNotifier::changed, this, &SmbSynchronizer::serverChanged, Qt::QueuedConnection);
    connect(entry.notifier, &SmbChangeNotifier::availabilityChanged, this,
            &SmbSynchronizer::serverNotificationsAvailable, Qt::QueuedConnection);
    entry.notifier->start();
}

void SmbSynchronizer::serverNotificationsAvailable(const QString &share, bool available)
{
    bool rescan = false;
    bool restored = false;
    int fallbackSeconds;
    {
        QMutexLocker locker(&stateMutex);
        fallbackSeconds = fallbackFullSyncInterval;
        if (available) {
            // Changes made while notifications were away, or before they first came while the
            // run's first full pass was already listing the share, are found by a full pass.
            const bool first = !sharesWithNotifications.contains(share);
            sharesWithNotifications.insert(share);
            restored = sharesWithoutNotifications.remove(share);
            rescan = restored || (first && fullPassBegun);
            if (rescan)
                sharesToRescan.insert(share);
        } else if (sharesWithoutNotifications.contains(share)) {
            return;
        } else {
            sharesWithoutNotifications.insert(share);
        }
        wakeCondition.wakeAll();
    }
    QString line;
    if (!available)
        line = QStringLiteral("Server change notifications unavailable for %1: full pass every %2 s")
                   .arg(share)
                   .arg(fallbackSeconds);
    else if (restored)
        line = QStringLiteral("Server change notifications restored for %1: full pass").arg(share);
    else
        line = QStringLiteral("Server change notifications on for %1").arg(share);
    qDebug().noquote() << line;
    emit onMonitorMessage(line);
    schedulePeriodicUpdate();
}

void SmbSynchronizer::serverChanged(const QString &share, const QStringList &paths)
{
    const QString root = localBase + separator() + share;
    for (const QString &path : paths) {
        if (isOwnWrite(share, path))
            continue;
        // A pass of the folder that holds the item (its direct entries) takes it in.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = existingFolder(root + path.left(qMax(slash, 0)), root);
        if (!serverChangeBatch.contains(folder))
            serverChangeBatch.append(folder);
    }
    if (!serverChangeBatch.isEmpty() && !serverChangeTimer->isActive() && !isStopRequested())
        serverChangeTimer->start();
}

void SmbSynchronizer::queueServerChanges()
{
    const QStringList folders = serverChangeBatch;
    serverChangeBatch.clear();
    for (const QString &folder : folders) {
        const QString line =
            (enqueueChange(folder) ? QStringLiteral("Server change: ") : QStringLiteral("Server change (skip): "))
            + folder;
        qDebug().noquote() << line;
        emit onMonitorMessage(line);
    }
    QMutexLocker locker(&stateMutex);
    wakeCondition.wakeAll();
}

void SmbSynchronizer::rememberOwnWrite(SyncEngine *engine, SynchronizableFileSystem *fileSystem,
                                       SyncOperation operation, const char *path)
{
    if (!engine || fileSystem != engine->origin() || !path)
        return;
    if (operation != Update && operation != Delete && operation != Mkdir && operation != Move)
        return;
    const qint64 now = nowMs();
    QMutexLocker locker(&ownWritesMutex);
    if (recentOwnWrites.size() > 1000) {
        for (auto it = recentOwnWrites.begin(); it != recentOwnWrites.end();)
            it = now - it.value() > ownWriteWindowMs ? recentOwnWrites.erase(it) : std::next(it);
    }
    recentOwnWrites.insert(engineShares.value(engine) + QString::fromUtf8(path), now);
}

bool SmbSynchronizer::isOwnWrite(const QString &share, const QString &path)
{
    // The item itself or a folder above it (a folder this program removed takes its entries).
    const qint64 now = nowMs();
    QMutexLocker locker(&ownWritesMutex);
    QString key = share + path;
    while (key.size() > share.size()) {
        const auto it = recentOwnWrites.constFind(key);
        if (it != recentOwnWrites.constEnd() && now - it.value() <= ownWriteWindowMs)
            return true;
        key.truncate(qMax(key.lastIndexOf(QLatin1Char('/')), share.size()));
    }
    return false;
}

bool SmbSynchronizer::fullPassesRequested(EngineMap &engines)
{
    QSet<QString> requested;
    bool everything = false;
    {
        QMutexLocker locker(&stateMutex);
        requested.swap(sharesToRescan);
        std::swap(everything, rescanEverything);
    }
    if (everything)
        emit onMonitorMessage(QStringLiteral("Change queue full: every share is passed in full instead"));
    bool ran = false;
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        if (!everything && !requested.contains(it.key()))
            continue;
        if (!identityHolds(it.key(), it.value(), true))
            continue;
        qDebug().noquote() << "Full pass of" << it.key()
                           << (everything ? "for the dropped changes" : "for changes that may have gone unseen");
        it.value().engine->fullSync();
        ran = true;
    }
    return ran;
}

bool SmbSynchronizer::isFullSyncDue(const QDateTime &now, qint64 sinceCheck)
{
    if (sinceCheck > secondsPerDay || (sinceCheck >= fullSyncInterval && now.time().hour() >= fullSyncHour))
        return true;
    QMutexLocker locker(&stateMutex);
    return !sharesWithoutNotifications.isEmpty() && lastFullPass.secsTo(now) >= fallbackFullSyncInterval;
}

// ---- retries of failed items ------------------------------------------------------------------

bool SmbSynchronizer::noteFailure(SyncEngine *engine, SyncOperation operation, const char *path)
{
    if (operation == Conflict || !engine)
        return true; // not a failure: told once by the engine
    // A name the share cannot hold stays so until the user renames the item, which brings it
    // back by itself: no retry, only the hourly reminder.
    const bool retry = operation != NameRefused && operation != CaseClash;
    const QString share = engineShares.value(engine);
    const QString item = QString::fromUtf8(path ? path : "");
    const QString key = QStringLiteral("%1/%2%3").arg(int(operation)).arg(share, item);
    const qint64 now = nowMs();

    // The folder whose pass takes the item in again: the item itself when it is a local folder.
    const QString root = localBase + separator() + share;
    const QString folder = existingFolder(root + item, root);

    bool report;
    {
        QMutexLocker locker(&retryMutex);
        if (failures.size() > 1000) {
            for (auto it = failures.begin(); it != failures.end();)
                it = now - it.value().lastFailureMs > failureMemoryMs ? failures.erase(it) : std::next(it);
        }
        Failure &failure = failures[key];
        if (failure.attempts > 0 && now - failure.lastFailureMs > failureMemoryMs)
            failure = Failure(); // an earlier failure that is over
        ++failure.attempts;
        failure.lastFailureMs = now;
        report = failure.lastReportMs == 0 || now - failure.lastReportMs >= reportAgainMs;
        if (report)
            failure.lastReportMs = now;
        if (!retry)
            return report;
        const qint64 pause = qMin(firstRetryMs << qMin(failure.attempts - 1, 20), lastRetryMs);
        const auto due = retryDue.constFind(folder);
        if (due == retryDue.constEnd() || due.value() > now + pause)
            retryDue.insert(folder, now + pause);
    }
    QMetaObject::invokeMethod(this, &SmbSynchronizer::scheduleRetries, Qt::QueuedConnection);
    return report;
}

void SmbSynchronizer::scheduleRetries()
{
    qint64 first = -1;
    {
        QMutexLocker locker(&retryMutex);
        for (const qint64 due : qAsConst(retryDue))
            first = first < 0 ? due : qMin(first, due);
    }
    retryTimer->stop();
    if (first < 0 || isStopRequested())
        return;
    retryTimer->setInterval(int(qBound<qint64>(0, first - nowMs(), lastRetryMs)));
    retryTimer->start();
}

void SmbSynchronizer::retryTimerFired()
{
    QStringList folders;
    {
        const qint64 now = nowMs();
        QMutexLocker locker(&retryMutex);
        for (auto it = retryDue.begin(); it != retryDue.end();) {
            if (it.value() <= now) {
                folders << it.key();
                it = retryDue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QString &folder : qAsConst(folders)) {
        const QString line =
            (enqueueChange(folder) ? QStringLiteral("Retry: ") : QStringLiteral("Retry (skip): ")) + folder;
        qDebug().noquote() << line;
        emit onMonitorMessage(line);
    }
    {
        QMutexLocker locker(&stateMutex);
        if (!folders.isEmpty())
            wakeCondition.wakeAll();
    }
    scheduleRetries();
}
