#include "storagecleanup.h"

#include "sharemarker.h"
#include "sqlitedatastorage.h"
#include "synchronizablefilesystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSyncFolder[] = ".sync";

bool lstatPath(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

bool isRealFolder(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISDIR(st.st_mode);
}

/** The real (not linked) subfolders of folder, hidden ones included. */
QStringList subfolders(const QString& folder)
{
    QStringList out;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (isRealFolder(path))
            out << path;
    }
    return out;
}

/** The stored value of a synchronized item: its local and origin times. */
struct StoredTimes
{
    qint64 localTime = 0;
    qint64 originTime = 0;
};

} // namespace

StorageCleanup::StorageCleanup(const QString& storageFolder)
    : m_storage(QDir::cleanPath(storageFolder))
{
    // The storage folder itself may be a link (to another disk); below it nothing is followed.
    const QString canonical = QFileInfo(m_storage).canonicalFilePath();
    if (!storageFolder.isEmpty() && !canonical.isEmpty())
        m_storage = canonical;
}

bool StorageCleanup::run()
{
    m_keptFiles = 0;
    m_foldersToDrop.clear();
    if (m_storage.isEmpty() || !isRealFolder(m_storage))
        return true;

    // storage/<connection>/<share>, each share folder with its own ".sync".
    bool ok = true;
    for (const QString& connection : subfolders(m_storage)) {
        bool holdsShares = false;
        for (const QString& share : subfolders(connection)) {
            if (!isRealFolder(share + QLatin1Char('/') + QLatin1String(kSyncFolder)))
                continue;
            holdsShares = true;
            ok = clearShareFolder(share) && ok;
        }
        if (holdsShares)
            m_foldersToDrop.insert(connection);
    }
    removeEmptyFolders();
    m_keptFiles = countFiles();
    return ok;
}

bool StorageCleanup::clearShareFolder(const QString& shareFolder)
{
    bool ok = true;
    const QString syncFolder = shareFolder + QLatin1Char('/') + QLatin1String(kSyncFolder);
    const QString metadata = syncFolder + QStringLiteral("/metadata");
    if (QFileInfo(metadata + QStringLiteral("/metadb.sqlite")).isFile()) {
        static int opened = 0;
        const QByteArray connection = "storage-cleanup-" + QByteArray::number(++opened);
        SQLiteDataStorage store(QFile::encodeName(metadata).constData(), connection.constData());
        if (!store.isOpen())
            ok = false; // without its store nothing in this folder is known to be ours
        else
            ok = clearStoredItems(store, shareFolder, QByteArray()) && ok;
    }
    if (!QDir(syncFolder).removeRecursively())
        ok = false;
    // The folder's identity mark is the program's too.
    const QString mark = shareFolder + QLatin1Char('/') + QLatin1String(ShareMarker::folderMarkName());
    struct stat markStat;
    if (lstatPath(mark, &markStat) && S_ISREG(markStat.st_mode) && ::unlink(QFile::encodeName(mark).constData()) != 0)
        ok = false;
    m_foldersToDrop.insert(shareFolder);
    return ok;
}

bool StorageCleanup::clearStoredItems(SQLiteDataStorage& store, const QString& shareFolder, const QByteArray& path)
{
    FileNameList children;
    if (store.listChildren(path.constData(), &children) < 0) {
        store.freeNameList(&children);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < children.count; ++i) {
        const char* name = children.items[i];
        // The store is read as outside input: a name must not lead out of its folder.
        if (!isSafeItemName(name) || (path.isEmpty() && qstrcmp(name, kSyncFolder) == 0))
            continue;
        const QByteArray child = path + '/' + name;
        const QString local = shareFolder + QString::fromUtf8(child);
        StoredTimes times;
        const bool synchronized = store.loadData(child.constData(), &times, int(sizeof times)) == int(sizeof times);
        struct stat st;
        if (!lstatPath(local, &st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            ok = clearStoredItems(store, shareFolder, child) && ok;
            if (synchronized)
                m_foldersToDrop.insert(local);
        } else if (S_ISREG(st.st_mode) && synchronized && qint64(quint32(st.st_mtime)) == times.localTime) {
            // Still the version that was synchronized; a later edit is the user's and stays.
            if (::unlink(QFile::encodeName(local).constData()) != 0 && errno != ENOENT)
                ok = false;
        }
    }
    store.freeNameList(&children);
    return ok;
}

void StorageCleanup::removeEmptyFolders()
{
    QStringList folders = m_foldersToDrop.values();
    // Deepest first, so that a folder emptied by removing its subfolders goes too.
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString& folder : qAsConst(folders))
        ::rmdir(QFile::encodeName(folder).constData()); // fails, as it should, unless empty
}

int StorageCleanup::countFiles() const
{
    int count = 0;
    QDirIterator it(m_storage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st;
        if (lstatPath(it.next(), &st) && !S_ISDIR(st.st_mode))
            ++count;
    }
    return count;
}
