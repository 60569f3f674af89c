#include "unixfilesystemwatcher.h"

#include <QDebug>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <iterator>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Directory events and closed writers; IN_MODIFY/IN_ATTRIB are left out on purpose:
// a file counts as changed once its writer closes it.
const uint32_t watchMask =
    IN_ONLYDIR | IN_DELETE_SELF | IN_DELETE | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
const int moveWindowMs = 1000;
const int defaultScanIntervalMs = 60000;
const qint64 stackBufferSize = 4096;
const size_t eventHeaderSize = offsetof(struct inotify_event, name);

QString directoryKey(const QString &dir)
{
    const QString separator = QDir::separator();
    return dir.endsWith(separator) ? dir : dir + separator;
}
// Names of the subdirectories of dir, without "." and "..", unsorted. Read straight from the
// directory stream: the entry type saves a stat per entry, which matters on trees of thousands
// of folders. Symbolic links are not followed: a link back up the tree would otherwise make
// the kernel hand out one descriptor under ever longer paths.
QStringList subdirectories(const QString &dir)
{
    QStringList names;
    const QByteArray encoded = QFile::encodeName(dir);
    DIR *stream = opendir(encoded.constData());
    if (!stream)
        return names;
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = fstatat(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            names.append(QFile::decodeName(name));
    }
    closedir(stream);
    return names;
}

// inotify names a file opened with O_TMPFILE "#<inode>" in its close event, whatever name it
// was later linked in under (QSaveFile and other careful writers create files that way and link
// them in complete). Returns the inode when name has that form and no entry of that name exists.
bool anonymousFileInode(const QString &dir, const QString &name, ino_t *inode)
{
    if (name.size() < 2 || name.at(0) != QLatin1Char('#'))
        return false;
    bool ok = false;
    const qulonglong number = name.midRef(1).toULongLong(&ok);
    if (!ok || !name.at(1).isDigit())
        return false;
    struct stat st;
    if (lstat(QFile::encodeName(dir + name).constData(), &st) == 0 || errno != ENOENT)
        return false;
    *inode = ino_t(number);
    return true;
}

// Names under which dir holds the given inode. The directory entry's inode number is checked
// first; a stat per entry is only spent when that finds nothing (file systems whose listing
// numbers differ from the inode's own).
QStringList namesOfInode(const QString &dir, ino_t inode)
{
    QStringList names;
    const QByteArray encoded = QFile::encodeName(dir);
    for (int pass = 0; pass < 2 && names.isEmpty(); ++pass) {
        DIR *stream = opendir(encoded.constData());
        if (!stream)
            return names;
        while (const dirent *entry = readdir(stream)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool match = entry->d_ino == inode;
            if (pass == 1) {
                struct stat st;
                match = fstatat(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode
                        && S_ISREG(st.st_mode);
            }
            if (match)
                names.append(QFile::decodeName(name));
        }
        closedir(stream);
    }
    return names;
}

} // namespace

UnixFileSystemWatcher::UnixFileSystemWatcher(const QString &path, QObject *parent)
    : FileSystemWatcher(path, parent)
    , inotifyFd(inotify_init())
    , notifier(new QSocketNotifier(inotifyFd, QSocketNotifier::Read, this))
    , moveTimer(new QTimer(this))
    , scanTimer(new QTimer(this))
{
    scanTimer->setInterval(defaultScanIntervalMs);
    connect(scanTimer, &QTimer::timeout, this, &UnixFileSystemWatcher::scanUnwatched);
    QDir().mkpath(path);
    moveTimer->setInterval(moveWindowMs);
    moveTimer->setSingleShot(true);
    connect(moveTimer, &QTimer::timeout, this, &UnixFileSystemWatcher::moveTimeout);
    addWatch(path);
    connect(notifier, &QSocketNotifier::activated, this, &UnixFileSystemWatcher::readChanges);
}

UnixFileSystemWatcher::~UnixFileSystemWatcher()
{
    for (auto it = watchDescriptors.constBegin(); it != watchDescriptors.constEnd(); ++it)
        inotify_rm_watch(inotifyFd, it.value());
    if (inotifyFd >= 0)
        close(inotifyFd);
}

void UnixFileSystemWatcher::addWatch(const QString &dir)
{
    const QString key = directoryKey(dir);
    if (watchDescriptors.contains(key))
        return;
    qDebug().noquote() << "Add to watching:" << key;

    const int wd = inotify_add_watch(inotifyFd, dir.toUtf8().constData(), watchMask);
    if (wd < 0 && errno == ENOSPC) {
        leaveUnwatched(key);
        return;
    }
    if (wd <= 0)
        return;
    watchedPaths.insert(wd, key);
    watchDescriptors.insert(key, wd);

    for (const QString &name : subdirectories(dir)) {
        if (!name.startsWith(QLatin1Char('.')))
            addWatch(key + name);
    }
}

void UnixFileSystemWatcher::removeWatch(const QString &dir)
{
    if (dir.isEmpty())
        return;
    const QString key = directoryKey(dir);
    auto it = watchDescriptors.find(key);
    // Paths below the key sort right after it, so the subtree is one contiguous run.
    while (it != watchDescriptors.end() && it.key().startsWith(key, Qt::CaseSensitive)) {
        qDebug().noquote() << "Remove from watching:" << it.key();
        inotify_rm_watch(inotifyFd, it.value());
        watchedPaths.remove(it.value());
        it = watchDescriptors.erase(it);
    }
}

void UnixFileSystemWatcher::readChanges()
{
    int pending = 0;
    if (ioctl(inotifyFd, FIONREAD, &pending) < 0 || pending <= 0)
        return; // the descriptor is blocking: never read when nothing is queued

    alignas(struct inotify_event) char stackBuffer[stackBufferSize];
    std::unique_ptr<char[]> heapBuffer;
    char *buffer = stackBuffer;
    if (pending > stackBufferSize) {
        heapBuffer.reset(new char[size_t(pending)]);
        buffer = heapBuffer.get();
    }

    const ssize_t got = read(inotifyFd, buffer, size_t(pending));
    size_t offset = 0;
    while (got > 0 && offset + eventHeaderSize <= size_t(got)) {
        struct inotify_event event;
        std::memcpy(&event, buffer + offset, eventHeaderSize);
        const char *rawName = buffer + offset + eventHeaderSize;
        offset += eventHeaderSize + event.len;
        if (offset > size_t(got))
            break;

        uint32_t mask = event.mask;
        if (mask & IN_DELETE_SELF) {
            removeWatch(watchedPaths.value(event.wd));
            mask &= ~uint32_t(IN_DELETE_SELF);
        }
        if (!(mask & IN_ALL_EVENTS))
            continue;
        const auto dirIt = watchedPaths.constFind(event.wd);
        if (dirIt == watchedPaths.constEnd())
            continue;

        const QString name = QString::fromUtf8(rawName, int(strnlen(rawName, event.len)));
        const QString fullPath = dirIt.value() + name;

        if (mask & IN_ISDIR) {
            if (mask & IN_MOVED_FROM)
                removeWatch(fullPath);
            if ((mask & (IN_MOVED_TO | IN_CREATE)) && !name.startsWith(QLatin1Char('.')))
                addWatch(fullPath);
        }

        if (mask & IN_MOVED_FROM) {
            pendingMoves.insert(event.cookie, fullPath);
            moveTimer->stop();
            moveTimer->start();
        } else if (mask & IN_MOVED_TO) {
            const auto moveIt = pendingMoves.find(event.cookie);
            if (moveIt != pendingMoves.end()) {
                const QString from = moveIt.value();
                pendingMoves.erase(moveIt);
                emit onItemMoved(from, fullPath);
            } else {
                emit onItemChanged(fullPath);
            }
        } else if (ino_t inode; (mask & IN_CLOSE_WRITE) && anonymousFileInode(dirIt.value(), name, &inode)) {
            // The writer's close carries no usable name: report the names the file was linked
            // in under (its creation was not reported, waiting for this close). A file that
            // has since been moved on is reported by the rename's own events.
            const QString dir = dirIt.value();
            for (const QString &linked : namesOfInode(dir, inode))
                emit onItemChanged(dir + linked);
        } else if ((mask & (IN_ISDIR | IN_CREATE)) != IN_CREATE) {
            // A new file is reported by the IN_CLOSE_WRITE that follows its creation.
            emit onItemChanged(fullPath);
        }
    }
}

void UnixFileSystemWatcher::moveTimeout()
{
    const QHash<quint32, QString> unpaired = pendingMoves;
    pendingMoves.clear();
    for (const QString &from : unpaired)
        emit onItemChanged(from);
}

// ---- folders beyond the watch limit -----------------------------------------------------------

void UnixFileSystemWatcher::setUnwatchedScanInterval(int ms)
{
    scanTimer->setInterval(ms);
}

void UnixFileSystemWatcher::leaveUnwatched(const QString &key)
{
    for (const QString &root : qAsConst(unwatchedRoots)) {
        if (key.startsWith(root))
            return;
    }
    qDebug().noquote() << "Watch limit reached, scanning instead:" << key;
    unwatchedRoots.append(key);
    snapshotTree(key);
    if (!scanTimer->isActive())
        scanTimer->start();
    if (!watchLimitTold) {
        watchLimitTold = true;
        // Told from the event loop: the first folders fail while the watcher is being made.
        QMetaObject::invokeMethod(this, &UnixFileSystemWatcher::tellWatchLimit, Qt::QueuedConnection);
    }
}

void UnixFileSystemWatcher::tellWatchLimit()
{
    emit onWatchLimitReached(unwatchedFolderCount());
}

UnixFileSystemWatcher::FolderSnapshot UnixFileSystemWatcher::readFolder(const QString &key)
{
    FolderSnapshot entries;
    DIR *stream = opendir(QFile::encodeName(key).constData());
    if (!stream)
        return entries;
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st;
        if (fstatat(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        EntryStamp stamp;
        stamp.isDirectory = S_ISDIR(st.st_mode);
        // A folder's own time changes with its entries, which are compared one by one.
        if (!stamp.isDirectory) {
            stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            stamp.size = qint64(st.st_size);
        }
        entries.insert(QFile::decodeName(name), stamp);
    }
    closedir(stream);
    return entries;
}

void UnixFileSystemWatcher::snapshotTree(const QString &key)
{
    const FolderSnapshot entries = readFolder(key);
    unwatchedSnapshots.insert(key, entries);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (it.value().isDirectory && !it.key().startsWith(QLatin1Char('.')))
            snapshotTree(key + it.key() + QDir::separator());
    }
}

void UnixFileSystemWatcher::compareTree(const QString &key)
{
    const FolderSnapshot before = unwatchedSnapshots.value(key);
    const FolderSnapshot now = readFolder(key);
    unwatchedSnapshots.insert(key, now);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        const QString path = key + it.key();
        const auto old = before.constFind(it.key());
        const bool isNew = old == before.constEnd();
        if (isNew || !(old.value() == it.value()))
            emit onItemChanged(path);
        if (it.value().isDirectory && !it.key().startsWith(QLatin1Char('.'))) {
            if (isNew)
                snapshotTree(path + QDir::separator()); // reported above with all it holds
            else
                compareTree(path + QDir::separator());
        }
    }
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (now.contains(it.key()))
            continue;
        emit onItemChanged(key + it.key());
        const QString gone = key + it.key() + QDir::separator();
        for (auto s = unwatchedSnapshots.begin(); s != unwatchedSnapshots.end();)
            s = s.key().startsWith(gone) ? unwatchedSnapshots.erase(s) : std::next(s);
    }
}

void UnixFileSystemWatcher::scanUnwatched()
{
    for (int i = 0; i < unwatchedRoots.size();) {
        const QString root = unwatchedRoots.at(i);
        if (!QFileInfo(root).isDir()) {
            // Gone or moved: its watched parent has told that already.
            for (auto s = unwatchedSnapshots.begin(); s != unwatchedSnapshots.end();)
                s = s.key().startsWith(root) ? unwatchedSnapshots.erase(s) : std::next(s);
            unwatchedRoots.removeAt(i);
            continue;
        }
        compareTree(root);
        ++i;
    }
    if (unwatchedRoots.isEmpty())
        scanTimer->stop();
}
