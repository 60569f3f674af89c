/*
 * Keeps the identifiers that tie a local folder to its share: a share mark in the share's .sync
 * folder, a folder mark at the local root, and a remembered pair in the local sync directory. An
 * identifier is 1 to 128 lowercase hex characters; anything else read back counts as no
 * identifier. Share marks go through SynchronizableFileSystem, with Record releasing each info it
 * looked up, while the local files use QFile and QSaveFile directly. claimShareMark keeps
 * whichever mark was installed first; replaceShareMark overwrites it.
 */
#include "sharemarker.h"

#include "synchronizablefilesystem.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

const char kSyncDirectory[] = ".sync";
const char kShareMarkName[] = "share-id";
const char kFolderMarkName[] = ".veltaro-folder";
const char kRememberedName[] = "identity";
const int kMaxIdLength = 128;

/** Releases a record of the file system it came from when it goes out of scope. */
struct Record
{
    explicit Record(SynchronizableFileSystem *fs)
        : fs(fs)
    { }
    ~Record() { fs->freeFileInfo(&info); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    SynchronizableFileSystem *fs;
    SyncableFileInfo info;
};

// Uppercase is refused: "abc" passes, "ABC" does not.
bool isId(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > kMaxIdLength)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

/** The share's ".sync" folder into @p dir; with @p make it is made when missing. */
int syncFolder(SynchronizableFileSystem *origin, bool make, Record *dir)
{
    // A default info flagged as a directory stands for the share's root.
    SyncableFileInfo root;
    root.isDirectory = true;
    if (origin->lookup(&root, kSyncDirectory, &dir->info) < 0)
        return -1;
    if (fileInfoExists(&dir->info) && dir->info.isDirectory)
        return 0;
    // A missing folder without make, or a file in its place, still returns 0; callers check the
    // info themselves.
    if (fileInfoExists(&dir->info) || !make)
        return 0; // a file in its place: no mark can be there
    // The failed lookup's info is released before dir->info is reused as makeDirectory's output.
    origin->freeFileInfo(&dir->info);
    SyncableFileInfo source;
    source.name = const_cast<char *>(kSyncDirectory);
    source.isDirectory = true;
    source.modificationTime = QDateTime::currentSecsSinceEpoch();
    if (origin->makeDirectory(&root, &source, &dir->info) < 0) {
        // Another client may have made it meanwhile.
        if (origin->lookup(&root, kSyncDirectory, &dir->info) < 0 || !dir->info.isDirectory)
            return -1;
    }
    return 0;
}

int readFile(SynchronizableFileSystem *fs, const SyncableFileInfo *item, QByteArray *content)
{
    SyncableFileHandle handle;
    if (fs->openRead(item, &handle) < 0)
        return -1;
    // Holds 130 bytes: room for a full 128-character id plus its newline. A 200-character file is
    // cut to 130 and then fails isId.
    char buffer[kMaxIdLength + 2];
    int total = 0;
    int got = 0;
    // Stops when the buffer is full, at end of file (0), or on an error (negative).
    while (total < int(sizeof buffer) && (got = fs->read(&handle, buffer + total, int(sizeof buffer) - total)) > 0)
        total += got;
    fs->close(&handle);
    // Only the last read can be negative, since the loop ends on it.
    if (got < 0)
        return -1;
    *content = QByteArray(buffer, total).trimmed();
    return 0;
}

/** Writes @p id as dir/name through the file system's own safe write (temporary, then rename). */
int writeFile(SynchronizableFileSystem *fs, const SyncableFileInfo *dir, const char *name, const QByteArray &id,
              Record *written)
{
    SyncableFileHandle handle;
    if (fs->createFile(dir, name, &handle) < 0)
        return -1;
    const QByteArray line = id + '\n';
    // A short write counts as failure, and the handle is closed without committing.
    if (fs->write(&handle, line.constData(), line.size()) != line.size()) {
        fs->close(&handle);
        return -1;
    }
    SyncableFileInfo source;
    source.modificationTime = QDateTime::currentSecsSinceEpoch();
    source.size = line.size();
    return fs->commitFile(&handle, &source, &written->info) < 0 ? -1 : 0;
}

} // namespace

namespace ShareMarker {

QByteArray newId()
{
    QByteArray raw(16, '\0');
    // Sixteen bytes are filled as four 32-bit words. toHex gives 32 lowercase characters, which
    // isId accepts.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    return raw.toHex();
}

int readShareMark(SynchronizableFileSystem *origin, QByteArray *id)
{
    id->clear();
    Record dir(origin);
    // Reading never creates the .sync folder.
    if (syncFolder(origin, false, &dir) < 0)
        return -1;
    if (!fileInfoExists(&dir.info) || !dir.info.isDirectory)
        return 0;
    Record mark(origin);
    if (origin->lookup(&dir.info, kShareMarkName, &mark.info) < 0)
        return -1;
    if (!fileInfoExists(&mark.info) || mark.info.isDirectory)
        return 0;
    QByteArray content;
    if (readFile(origin, &mark.info, &content) < 0)
        return -1;
    // Invalid content leaves id empty, the same as having no mark.
    if (isId(content))
        *id = content;
    return 0;
}

int claimShareMark(SynchronizableFileSystem *origin, const QByteArray &proposed, QByteArray *id)
{
    if (readShareMark(origin, id) < 0)
        return -1;
    if (!id->isEmpty())
        return 0;
    Record dir(origin);
    if (syncFolder(origin, true, &dir) < 0 || !fileInfoExists(&dir.info))
        return -1;
    // Written under a name of its own, then moved to the mark's name, which a move never
    // replaces: of two clients starting together, the first mark stays and both read it back.
    const QByteArray own = QByteArray(kShareMarkName) + '.' + proposed;
    Record written(origin);
    if (writeFile(origin, &dir.info, own.constData(), proposed, &written) < 0)
        return -1;
    // When the move fails, for instance because a mark is already there, this client's copy is
    // removed. The reread then returns whichever mark exists, and may be empty.
    if (origin->move(&written.info, &dir.info, kShareMarkName) < 0)
        origin->remove(&written.info);
    return readShareMark(origin, id);
}

int replaceShareMark(SynchronizableFileSystem *origin, const QByteArray &id)
{
    Record dir(origin);
    if (syncFolder(origin, true, &dir) < 0 || !fileInfoExists(&dir.info))
        return -1;
    Record written(origin);
    return writeFile(origin, &dir.info, kShareMarkName, id, &written);
}

const char *folderMarkName()
{
    return kFolderMarkName;
}

QByteArray readFolderMark(const QString &root)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(kFolderMarkName);
    struct stat st;
    // lstat does not follow a link, so a link at the mark's path reads as no mark.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray(); // missing, or a link that is never followed
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Reads at most 130 bytes, the same limit as readFile.
    const QByteArray content = file.read(kMaxIdLength + 2).trimmed();
    return isId(content) ? content : QByteArray();
}

bool writeFolderMark(const QString &root, const QByteArray &id)
{
    // QSaveFile writes to a temporary file and renames it over the target only on commit, which
    // fails if any write failed.
    QSaveFile file(root + QLatin1Char('/') + QLatin1String(kFolderMarkName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(id + '\n');
    return file.commit();
}

Remembered readRemembered(const QString &syncDirectory)
{
    Remembered ids;
    QFile file(syncDirectory + QLatin1Char('/') + QLatin1String(kRememberedName));
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    // At most 4096 bytes are read. The value is what follows the first space, and a later line for
    // the same key overrides an earlier one.
    for (const QByteArray &line : file.read(4096).split('\n')) {
        const QByteArray value = line.mid(line.indexOf(' ') + 1).trimmed();
        if (!isId(value))
            continue;
        if (line.startsWith("share "))
            ids.share = value;
        else if (line.startsWith("folder "))
            ids.folder = value;
    }
    return ids;
}

bool writeRemembered(const QString &syncDirectory, const Remembered &ids)
{
    QSaveFile file(syncDirectory + QLatin1Char('/') + QLatin1String(kRememberedName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner read and write only, applied before commit installs the file.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Same format that readRemembered parses: "share <id>" and "folder <id>", one per line.
    file.write("share " + ids.share + "\nfolder " + ids.folder + '\n');
    return file.commit();
}

} // namespace ShareMarker
