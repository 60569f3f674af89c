#include "smbsynchronizer.h"

#include "qtfilesystem.h"
#include "smbclientfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"
#include "unixfilesystemwatcher.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int secondsPerDay = 86400;
const int extraDelayMs = 1000;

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

SmbSynchronizer::SmbSynchronizer(const QString &base, const QString &id, const QStringList &excluded,
                                 int fullInterval, int notifyInterval, QObject *parent)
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
{
    periodicTimer->setSingleShot(true);
    periodicTimer->setInterval((fullSyncInterval + 1) * 1000);
    notifyTimer->setSingleShot(true);
    notifyTimer->setInterval((notificationInterval + 1) * 1000);
    extraTimer->setSingleShot(true);
    connect(periodicTimer, &QTimer::timeout, this, &SmbSynchronizer::periodicUpdateFired);
    connect(notifyTimer, &QTimer::timeout, this, &SmbSynchronizer::notifyUpdateFired);
    connect(extraTimer, &QTimer::timeout, this, &SmbSynchronizer::extraUpdateFired);

    QDir().mkpath(localBase);
    watcher = new UnixFileSystemWatcher(localBase, this);
    connect(watcher, &FileSystemWatcher::onItemChanged, this, &SmbSynchronizer::itemChanged);
    connect(watcher, &FileSystemWatcher::onItemMoved, this, &SmbSynchronizer::itemMoved);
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

bool SmbSynchronizer::isShareSynchronized(const QString &share)
{
    QMutexLocker locker(&listMutex);
    return classifyLocked(separator() + share + separator()) >= 0;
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
    if (!pendingChanges.isEmpty())
        wakeCondition.wakeAll();
}

void SmbSynchronizer::schedulePeriodicUpdate()
{
    periodicTimer->stop();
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
    {
        QMutexLocker locker(&stateMutex);
        pendingChanges.append(qMakePair(from, to));
    }
    // Reported after the lock is released: a receiver may call back into requestStop().
    qDebug() << "File moved from" << from << "to" << to;
    emit onMonitorMessage(QStringLiteral("File moved from ") + from + QStringLiteral(" to ") + to);
    restartExtraTimer();
}

bool SmbSynchronizer::enqueueChange(const QString &path)
{
    QMutexLocker locker(&stateMutex);
    const QPair<QString, QString> change(path, QString());
    if (pendingChanges.contains(change))
        return false;
    pendingChanges.append(change);
    return true;
}

bool SmbSynchronizer::isStopRequested()
{
    QMutexLocker locker(&stateMutex);
    return stopRequested;
}

// ---- engine callbacks (sync thread) -----------------------------------------------------------

QString SmbSynchronizer::fullPath(SyncEngine *engine, const char *path) const
{
    return QStringLiteral("%1%2%3").arg(separator(), engineShares.value(engine), QString::fromUtf8(path ? path : ""));
}

bool SmbSynchronizer::reportEvent(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                                  const char *path, int percent)
{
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
    emit onSyncError(operation, engine && fileSystem == engine->origin(), fullPath(engine, path), hash,
                     QString::fromUtf8(message ? message : ""));
    return !isStopRequested();
}

int SmbSynchronizer::checkPath(SyncEngine *engine, const char *path)
{
    const QString full = fullPath(engine, path);
    QMutexLocker locker(&listMutex);
    return classifyLocked(full);
}

int SmbSynchronizer::classifyLocked(QString path) const
{
    const QString sep = separator();
    if (!path.startsWith(sep))
        path.prepend(sep);
    if (!path.endsWith(sep))
        path.append(sep);
    if (unsyncPaths.contains(path))
        return -1;
    for (const QString &entry : unsyncPaths) {
        if (path.startsWith(entry))
            return -1; // inside an excluded path
        if (entry.startsWith(path))
            return 0; // an ancestor of an excluded path
    }
    return 1;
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
        } tracked{this, &server};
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

void SmbSynchronizer::destroyEngine(ShareEngine &entry)
{
    delete entry.engine;
    delete entry.local;
    delete entry.origin;
    delete entry.storage;
    entry = ShareEngine();
}

void SmbSynchronizer::updateEngines(EngineMap &engines, const QString &host, const QString &user,
                                    const QString &password)
{
    QMutexLocker locker(&listMutex);
    for (auto it = engines.begin(); it != engines.end();) {
        if (!shares.contains(it.key()) || classifyLocked(separator() + it.key() + separator()) < 0) {
            engineShares.remove(it.value().engine);
            untrack(it.value().origin);
            destroyEngine(it.value());
            it = engines.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &share : qAsConst(shares)) {
        if (engines.contains(share) || classifyLocked(separator() + share + separator()) < 0)
            continue;
        const QByteArray id = clientId.toUtf8();
        ShareEngine entry;
        entry.origin = new SmbClientFileSystem(host.toUtf8().constData(), share.toUtf8().constData(), id.constData(),
                                               user.toUtf8().constData(), password.toUtf8().constData());
        track(entry.origin);
        entry.local = new QtFileSystem((localBase + separator() + share).toUtf8().constData(), id.constData());
        entry.local->ensurePrepared();
        const QString metadata = QString::fromUtf8(entry.local->syncDirectoryPath()) + separator()
                                 + QStringLiteral("metadata");
        entry.storage = new SQLiteDataStorage(metadata.toUtf8().constData(),
                                              QStringLiteral("db_%1_%2").arg(clientId, share).toUtf8().constData());
        entry.engine = new SyncEngine(entry.origin, entry.local, entry.storage, this);
        engineShares.insert(entry.engine, share);
        engines.insert(share, entry);
    }
}

void SmbSynchronizer::runChange(EngineMap &engines, const QPair<QString, QString> &change)
{
    const QByteArray from = change.first.toUtf8();
    const QByteArray to = change.second.toUtf8();
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        const char *relativeFrom = it.value().local->relativePath(from.constData());
        if (!relativeFrom)
            continue;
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

void SmbSynchronizer::decideFullSync(EngineMap &engines)
{
    emit onFullScan();
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 sinceCheck = lastFullSyncCheck.secsTo(now);
    if (sinceCheck > secondsPerDay || (sinceCheck >= fullSyncInterval && now.time().hour() >= fullSyncHour)) {
        qDebug() << "Scheduled full sync";
        for (auto it = engines.begin(); it != engines.end(); ++it)
            it.value().engine->fullSync();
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
        if (log->readEvents(&list) == 0) {
            const QString localRoot = QString::fromUtf8(it.value().local->rootPath());
            for (int i = 0; i < list.count; ++i) {
                const QString path = localRoot + QString::fromUtf8(list.items[i]);
                const QString line = (enqueueChange(path) ? QStringLiteral("Notification: ")
                                                          : QStringLiteral("Notification (skip): "))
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
    QDir().mkpath(localBase);

    if (!fetchShares(host, user, password))
        return false;
    if (isStopRequested())
        return true;

    EngineMap engines;
    QPair<QString, QString> current;
    bool haveCurrent = false;
    for (;;) {
        updateEngines(engines, host, user, password);
        if (haveCurrent) {
            runChange(engines, current);
            haveCurrent = false;
        } else if (secondsSince(lastNotificationRead) < notificationInterval) {
            decideFullSync(engines);
        } else {
            readNotifications(engines);
        }

        QMutexLocker locker(&stateMutex);
        // Everything that wakes the worker does so under stateMutex, and the conditions are
        // checked under it right before waiting: no wake-up is lost.
        if (!stopRequested && pendingChanges.isEmpty() && secondsSince(lastFullSyncCheck) < fullSyncInterval
            && secondsSince(lastNotificationRead) < notificationInterval) {
            emit onIdle();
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
        if (!pendingChanges.isEmpty()) {
            current = pendingChanges.takeFirst();
            haveCurrent = true;
        }
    }
}
