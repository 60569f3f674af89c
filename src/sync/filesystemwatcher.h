#pragma once

#include <QObject>
#include <QString>

/** @brief Base of the local folder watchers: reports changed and moved paths below one root. */
class FileSystemWatcher : public QObject
{
    Q_OBJECT
public:
    FileSystemWatcher(const QString &path, QObject *parent);

signals:
    void onItemChanged(const QString &path);
    void onItemMoved(const QString &from, const QString &to);
    /**
     * The system's limit of watches was reached: `unwatchedFolders` folders are not watched and
     * are scanned periodically instead. Emitted once per watcher.
     */
    void onWatchLimitReached(int unwatchedFolders);

protected:
    QString rootPath;
};
