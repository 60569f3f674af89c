/*
 * Performs the sync engine's file operations on the local folder, reaching every path through
 * m_localRoot so that LocalFileOps works relative to the root's descriptor. Each call starts with
 * clearError. On failure, EXDEV and ELOOP go to refuseTarget along with the path involved, and
 * other errors go to setError. Reading wraps an opened descriptor in a QFile kept in the handle.
 * Writing runs createFile, then write, then commitFile: a PendingSave holds the temporary and
 * final paths until commitFile installs them or close discards them.
 */
#include "qtfilesystem.h"

#include "localfileops.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QString fromUtf8(const char *path)
{
    return QString::fromUtf8(path);
}

} // namespace

// this->root belongs to the base class, which is constructed first, so it is set by the time
// m_localRoot is built.
QtFileSystem::QtFileSystem(const char *root, const char *clientId)
    : BaseFileSystem(root, clientId)
    , m_localRoot(this->root)
{ }

QtFileSystem::~QtFileSystem() = default;

char QtFileSystem::separator()
{
    const ushort code = QDir::separator().unicode();
    // A separator above 255 cannot be stored in a char, so NUL is returned instead.
    return code < 256 ? char(code) : '\0';
}

bool QtFileSystem::prepareDirectories(const char *rootPath, const char *syncDirectoryPath,
                                      const char *clientDirectoryPath)
{
    // mkpath makes every missing level of the root, and its result is not consulted.
    QDir().mkpath(fromUtf8(rootPath));
    if (!clientDirectoryPath)
        return true;
    // Below the root only through its descriptor: a ".sync" that is a link to somewhere else
    // must not have that place emptied. The sync directory holds the share's private state.
    return LocalFileOps::prepareClientDirectory(m_localRoot, syncDirectoryPath, clientDirectoryPath, false, 0700, 0777)
           == 0;
}

// Returns all directories first, then all files (only when withFiles is set), each group sorted.
// Links are reported through noteLink rather than listed.
int QtFileSystem::list(const SyncableFileInfo *directory, FileNameList *names, bool withFiles)
{
    clearError();
    *names = FileNameList();
    // Read with the directory calls and the entry types they return: a listing then costs
    // no stat per entry, which dominates a pass that has nothing to do.
    std::vector<std::string> directories;
    std::vector<std::string> files;
    const char *path = directoryPath(directory);
    const auto keep = [&](const char *name, unsigned char type) {
        // Symbolic links, devices, pipes and sockets are never listed.
        if (type == DT_DIR) {
            directories.emplace_back(name);
        } else if (type == DT_REG) {
            if (withFiles)
                files.emplace_back(name);
        } else if (type == DT_LNK) {
            // The link's path is joined under the listed directory; it is freed once noteLink
            // returns.
            char *link = joinPath(path, name, separator());
            noteLink(link);
            free(link);
        }
    };
    const int error = LocalFileOps::visitEntries(m_localRoot, path, true, keep);
    if (error != 0) {
        refuseTarget(error, path, "Couldn't open directory");
        return -1;
    }
    // std::string compares bytes, so the order does not depend on locale: "B" sorts before "a".
    std::sort(directories.begin(), directories.end());
    std::sort(files.begin(), files.end());
    for (const std::string &name : directories)
        appendName(names, name.c_str());
    for (const std::string &name : files)
        appendName(names, name.c_str());
    return 0;
}

// The access-check flag is not used here.
int QtFileSystem::listDirectories(const SyncableFileInfo *directory, FileNameList *names, bool)
{
    return list(directory, names, false);
}

int QtFileSystem::listEntries(const SyncableFileInfo *directory, FileNameList *names)
{
    return list(directory, names, true);
}

int QtFileSystem::lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    return describe(directory, name, out, false);
}

int QtFileSystem::lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    return describe(directory, name, out, true);
}

int QtFileSystem::describe(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out, bool fresh)
{
    clearError();
    const char *dir = directoryPath(directory);
    // With fresh set, LocalFileOps walks to the directory anew instead of reusing anything it
    // holds.
    const int error = LocalFileOps::describe(m_localRoot, dir, name, separator(), out, fresh);
    if (error != 0) {
        char *path = joinPath(dir, name, separator());
        refuseTarget(error, path, "Couldn't examine file or folder");
        free(path);
        return -1;
    }
    // Keeps only the low 32 bits, read as unsigned: 4294967301 becomes 5, and -1 becomes
    // 4294967295.
    out->modificationTime = qint64(quint32(out->modificationTime));
    return 0;
}

int QtFileSystem::makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source, SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    const char *dir = directoryPath(parent);
    const int error = LocalFileOps::makeDirectory(m_localRoot, dir, source, 0777);
    if (error != 0) {
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, dir, "Directory creation error");
        else
            setError("Directory creation error", error);
        return -1;
    }
    // out comes from a lookup of the name just made, so it describes what is actually on disk.
    return lookup(parent, source->name, out);
}

int QtFileSystem::remove(SyncableFileInfo *item)
{
    clearError();
    if (!item || !item->path) {
        setError("Couldn't delete file or folder", 0);
        return -1;
    }
    // The path is resolved below m_localRoot, as for every other item.
    const int error = LocalFileOps::removeItem(m_localRoot, item->path, false);
    if (error != 0) {
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, item->path, "Couldn't delete file or folder");
        else
            setError("Couldn't delete file or folder", 0);
        return -1;
    }
    // The item is released only after a successful removal; on failure the caller still owns it.
    freeFileInfo(item);
    return 0;
}

int QtFileSystem::move(SyncableFileInfo *item, const SyncableFileInfo *newParent, const char *newName)
{
    clearError();
    const char *dir = directoryPath(newParent);
    // Bad arguments return -1 without setting any error text.
    if (!item || !item->path || !dir || !newName)
        return -1;
    const int error = LocalFileOps::moveItem(m_localRoot, item->path, dir, newName);
    if (error == EXDEV || error == ELOOP)
        refuseTarget(error, item->path, "Moving error");
    return error == 0 ? 0 : -1;
}

int QtFileSystem::openRead(const SyncableFileInfo *item, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    if (!item || !item->path) {
        setError("File opening error", 0);
        return -1;
    }
    const int fd = LocalFileOps::openItem(m_localRoot, item->path, O_RDONLY, 0);
    if (fd < 0) {
        // errno is saved at once, before any later call can change it.
        const int error = errno;
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, item->path, "File opening error");
        else
            setError("File opening error", 0);
        return -1;
    }
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle, the QFile closes fd once it owns it. A failed open leaves fd unowned,
    // so it is closed here.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError("File opening error", 0);
        return -1;
    }
    handle->info = *item;
    handle->file = file.release(); // owned by the handle until close()
    return 0;
}

int QtFileSystem::read(SyncableFileHandle *handle, char *buffer, int length)
{
    clearError();
    auto *file = static_cast<QFile *>(handle->file);
    if (!file) {
        setError("File reading error", 0);
        return -1;
    }
    // QFile::read returns -1 on error; at the end of the file that case is reported as 0.
    const qint64 n = file->read(buffer, length);
    if (n < 0) {
        if (file->atEnd())
            return 0;
        setError("File reading error", 0);
        return -1;
    }
    return int(n);
}

int QtFileSystem::close(SyncableFileHandle *handle)
{
    clearError();
    // The unique_ptr takes the QFile back from the handle, so it is deleted when this statement
    // ends; a null file is skipped.
    if (const std::unique_ptr<QFile> file {static_cast<QFile *>(handle->file)})
        file->close();
    handle->file = nullptr;
    // A pending save here belongs to a file created but never committed. Closing abandons it: the
    // temporary is discarded, and the target is left as it was.
    if (handle->pendingSave) {
        LocalFileOps::discardPendingSave(m_localRoot, handle->pendingSave);
        LocalFileOps::releasePendingSave(handle->pendingSave);
        handle->pendingSave = nullptr;
    }
    return 0;
}

int QtFileSystem::createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    // clientDirectory must be prepared before the temporary path under it can be formed.
    ensurePrepared();
    const char *dir = directoryPath(parent);
    if (!dir || !name || !clientDirectory) {
        setError("File opening error", 0);
        return -1;
    }
    PendingSave *pending = LocalFileOps::newPendingSave(clientDirectory, dir, name, separator());
    // Unbuffered: a write that does not fit on the disk fails in write() with the system's
    // reason, not later in a flush whose reason is lost.
    const int fd = LocalFileOps::openItem(m_localRoot, pending->temporaryPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // errno is captured before the QFile is made, since that could change it.
    const int openError = errno;
    auto file = std::make_unique<QFile>();
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const int error = fd < 0 ? openError : errno;
        if (fd >= 0)
            ::close(fd);
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, pending->temporaryPath, "File opening error");
        else
            setError("File opening error", error);
        // Nothing was installed, so only the pending record is released.
        LocalFileOps::releasePendingSave(pending);
        return -1;
    }
    // The parent is stored so that commitFile can look up the new name in it.
    handle->info = *parent;
    handle->file = file.release(); // owned by the handle until close() or commitFile()
    handle->pendingSave = pending;
    return 0;
}

int QtFileSystem::write(SyncableFileHandle *handle, const char *buffer, int length)
{
    clearError();
    auto *file = static_cast<QFile *>(handle->file);
    if (!file) {
        setError("File writing error", EBADF);
        return -1;
    }
    // A short write is a failure too (a full disk part-way through the buffer): write on until
    // the system says why.
    qint64 done = 0;
    // For a length of 1000, a first write of 600 is followed by one of 400. A return of 0 or less
    // stops the loop with the reason.
    while (done < length) {
        // errno is cleared so that a failure leaving errno untouched is reported as EIO rather
        // than a stale code.
        errno = 0;
        const qint64 n = file->write(buffer + done, length - done);
        if (n <= 0) {
            setError("File writing error", errno ? errno : EIO);
            return -1;
        }
        done += n;
    }
    return int(done);
}

int QtFileSystem::commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    // The handle is emptied first, so a later close neither deletes the QFile again nor discards
    // the pending save.
    std::unique_ptr<QFile> file {static_cast<QFile *>(handle->file)};
    PendingSave *pending = handle->pendingSave;
    handle->file = nullptr;
    handle->pendingSave = nullptr;
    if (!file || !pending) {
        LocalFileOps::releasePendingSave(pending);
        setError("File saving error", EBADF);
        return -1;
    }

    // Data still buffered must reach the file before it replaces the target: a full disk
    // here would otherwise install a truncated copy and report success.
    const bool flushed = file->flush();
    const int flushError = errno;
    file->close();
    // The file is closed and destroyed before installing, so the rename moves a complete file.
    file.reset();
    int result = 0;
    if (!flushed) {
        LocalFileOps::discardPendingSave(m_localRoot, pending);
        setError("File saving error", flushError);
        result = -1;
    } else if (const int error =
                   LocalFileOps::installPendingSave(m_localRoot, pending, source ? source->modificationTime : 0)) {
        LocalFileOps::discardPendingSave(m_localRoot, pending);
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, pending->finalPath, "File saving error");
        else
            setError("File saving error", error);
        result = -1;
    } else {
        // handle->info is the parent given to createFile, so this looks up the final name there.
        result = lookup(&handle->info, pending->name, out);
    }
    // Reached on every path after the early return, so the pending record is released exactly
    // once.
    LocalFileOps::releasePendingSave(pending);
    return result;
}
