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

private slots:
    void readChanges();
    void moveTimeout();

private:
    void addWatch(const QString &dir);
    void removeWatch(const QString &dir);

    int inotifyFd;
    QSocketNotifier *notifier;
    QTimer *moveTimer;
    QMap<QString, int> watchDescriptors;
    QHash<int, QString> watchedPaths;
    QHash<quint32, QString> pendingMoves;

    friend class UnixFileSystemWatcherInspector;
};
