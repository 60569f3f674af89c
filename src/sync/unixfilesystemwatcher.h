#pragma once

#include "filesystemwatcher.h"

#include <QHash>
#include <QMap>

class QSocketNotifier;
class QTimer;

/**
 * @brief Watches every non-hidden directory below a root with inotify and pairs the two
 * halves of a rename.
 */
class UnixFileSystemWatcher : public FileSystemWatcher
{
    Q_OBJECT
public:
    UnixFileSystemWatcher(const QString &path, QObject *parent);
    ~UnixFileSystemWatcher() override;

    /** Milliseconds between scans of the folders left unwatched at the watch limit. */
    void setUnwatchedScanInterval(int ms);
    /** Folders scanned instead of watched. */
    int unwatchedFolderCount() const { return unwatchedSnapshots.size(); }

private slots:
    void readChanges();
    void moveTimeout();
    void scanUnwatched();
    void tellWatchLimit();

private:
    void addWatch(const QString &dir);
    void removeWatch(const QString &dir);

    /** What a scan compares of an entry of an unwatched folder. */
    struct EntryStamp
    {
        qint64 modified = 0; // nanoseconds
        qint64 size = 0;
        bool isDirectory = false;
        bool operator==(const EntryStamp &other) const
        {
            return modified == other.modified && size == other.size && isDirectory == other.isDirectory;
        }
    };
    using FolderSnapshot = QHash<QString, EntryStamp>;
    void leaveUnwatched(const QString &key);
    void snapshotTree(const QString &key);
    void compareTree(const QString &key);
    static FolderSnapshot readFolder(const QString &key);

    int inotifyFd;
    QSocketNotifier *notifier;
    QTimer *moveTimer;
    QMap<QString, int> watchDescriptors;
    QHash<int, QString> watchedPaths;
    QHash<quint32, QString> pendingMoves;
    // Folders that could not be watched for lack of watches (each with its subtree), and the
    // last seen entries of every folder in those subtrees.
    QStringList unwatchedRoots;
    QHash<QString, FolderSnapshot> unwatchedSnapshots;
    QTimer *scanTimer;
    bool watchLimitTold = false;

    friend class UnixFileSystemWatcherInspector;
};
