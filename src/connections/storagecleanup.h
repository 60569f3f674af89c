#pragma once

#include <QSet>
#include <QString>

/**
 * @brief Clears a storage folder of what synchronization put there, and of nothing else.
 *
 * A share's local folder is storage/<connection>/<share> with its ".sync" folder. In each one,
 * the files that the share's store knows as synchronized, and that still carry the time they
 * were synchronized with, are removed; then the ".sync" folder itself, then the synchronized
 * folders, share folders and connection folders that are left empty. Every other file stays
 * (a file changed since it was synchronized is the user's newest version), and so does the
 * storage folder itself. Links below the storage folder are never followed.
 */
class StorageCleanup
{
public:
    explicit StorageCleanup(const QString& storageFolder);

    /** Runs the cleanup; false when something that was to go could not be removed. */
    bool run();
    /** Files (anything but folders) left in the storage folder after run(). */
    int keptFiles() const { return m_keptFiles; }

private:
    bool clearShareFolder(const QString& shareFolder);
    bool clearStoredItems(class SQLiteDataStorage& store, const QString& shareFolder, const QByteArray& path);
    void removeEmptyFolders();
    int countFiles() const;

    QString m_storage;
    QSet<QString> m_foldersToDrop; // removed only if empty at the end
    int m_keptFiles = 0;
};
