/*
 * Implements the file-system interface on a local folder, passing every path below the root to
 * LocalFileOps together with m_localRoot and reporting failures through setError or refuseTarget.
 * Reads use a stdio stream on a descriptor opened by LocalFileOps. Writes follow createFile,
 * write, then commitFile or close. createFile opens a temporary file in the client directory.
 * commitFile installs it under its final name and looks it up. close without a commit discards it.
 */
#include "defaultfilesystem.h"

#include "localfileops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DefaultFileSystem::DefaultFileSystem(const char *root, const char *clientId)
    : BaseFileSystem(root, clientId)
    , m_localRoot(this->root)
{
    ::mkdir(this->root, 0775);
    // A ".sync" that is a link to somewhere else must not have that place emptied; the sync
    // directory holds the share's private state.
    if (clientDirectory)
        LocalFileOps::prepareClientDirectory(m_localRoot, syncDirectory, clientDirectory, true, 0700, 0775);
}

DefaultFileSystem::~DefaultFileSystem() = default;

bool DefaultFileSystem::prepareDirectories(const char *, const char *, const char *)
{
    return true;
}

int DefaultFileSystem::removeRecursively(const char *path)
{
    struct stat st;
    // lstat rather than stat, so a symbolic link is unlinked itself and never followed into its
    // target.
    if (lstat(path, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path) == 0 ? 0 : -1;
    const int error = LocalFileOps::removeTreeAt(AT_FDCWD, path, true);
    // removeTreeAt returns an error number, which is copied into errno so callers see the usual 0
    // or -1 with errno.
    errno = error;
    return error == 0 ? 0 : -1;
}

int DefaultFileSystem::list(const SyncableFileInfo *directory, FileNameList *names, bool directoriesOnly)
{
    clearError();
    *names = FileNameList();
    // Entry types as the directory gives them, in directory order; symbolic links are never
    // listed (an entry of unknown type is examined to find out).
    const char *path = directoryPath(directory);
    // Links are passed to noteLink with their full path instead of being listed; with
    // directoriesOnly, any entry that is not a directory is dropped.
    const auto keep = [&](const char *name, unsigned char type) {
        if (type == DT_LNK) {
            char *link = joinPath(path, name, '/');
            noteLink(link);
            free(link);
        } else if (!directoriesOnly || type == DT_DIR) {
            appendName(names, name);
        }
    };
    const int error = LocalFileOps::visitEntries(m_localRoot, path, true, keep);
    if (error != 0) {
        refuseTarget(error, path, "Couldn't open directory");
        return -1;
    }
    return 0;
}

int DefaultFileSystem::listDirectories(const SyncableFileInfo *directory, FileNameList *names, bool)
{
    return list(directory, names, true);
}

int DefaultFileSystem::listEntries(const SyncableFileInfo *directory, FileNameList *names)
{
    return list(directory, names, false);
}

int DefaultFileSystem::lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    return describe(directory, name, out, false);
}

int DefaultFileSystem::lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    return describe(directory, name, out, true);
}

int DefaultFileSystem::describe(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out, bool fresh)
{
    clearError();
    const char *dir = directoryPath(directory);
    const int error = LocalFileOps::describe(m_localRoot, dir, name, '/', out, fresh);
    if (error != 0) {
        char *path = joinPath(dir, name, '/');
        refuseTarget(error, path, "Couldn't examine file or folder");
        free(path);
        return -1;
    }
    // A directory always reports size 0, whatever the underlying description held.
    if (out->isDirectory)
        out->size = 0;
    return 0;
}

int DefaultFileSystem::makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source,
                                     SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    const char *dir = directoryPath(parent);
    const int error = LocalFileOps::makeDirectory(m_localRoot, dir, source, 0775);
    if (error != 0) {
        // EXDEV and ELOOP go to refuseTarget against the parent path; any other error is reported
        // as an ordinary creation error.
        if (error == EXDEV || error == ELOOP)
            refuseTarget(error, dir, "Directory creation error");
        else
            setError("Directory creation error", error);
        return -1;
    }
    // The new directory is described afresh, so out carries what is now on disk.
    return lookup(parent, source->name, out);
}

int DefaultFileSystem::remove(SyncableFileInfo *item)
{
    clearError();
    if (!item || !item->path) {
        setError("Couldn't delete file or folder", EINVAL);
        return -1;
    }
    if (refuseTarget(LocalFileOps::removeItem(m_localRoot, item->path, true), item->path,
                     "Couldn't delete file or folder"))
        return -1;
    // The item's info is released only on success, so on failure the caller still holds it.
    freeFileInfo(item);
    return 0;
}

int DefaultFileSystem::openRead(const SyncableFileInfo *item, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    if (!item || !item->path) {
        setError("File opening error", EINVAL);
        return -1;
    }
    const int fd = LocalFileOps::openItem(m_localRoot, item->path, O_RDONLY, 0);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        // errno is saved before the descriptor is closed, since close may change it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        refuseTarget(error, item->path, "File opening error");
        return -1;
    }
    handle->info = *item;
    handle->file = file;
    return 0;
}

int DefaultFileSystem::read(SyncableFileHandle *handle, char *buffer, int length)
{
    clearError();
    auto *file = static_cast<FILE *>(handle->file);
    const size_t n = fread(buffer, 1, size_t(length), file);
    // Only a read that got nothing and hit a stream error fails. At end of file the result is 0,
    // and bytes already read are returned even if an error followed them.
    if (n == 0 && ferror(file)) {
        setError("File reading error", errno);
        return -1;
    }
    return int(n);
}

int DefaultFileSystem::close(SyncableFileHandle *handle)
{
    clearError();
    if (handle->file)
        fclose(static_cast<FILE *>(handle->file));
    handle->file = nullptr;
    // A write handle closed without commitFile still holds its pending save, so the temporary file
    // is discarded here.
    if (handle->pendingSave) {
        LocalFileOps::discardPendingSave(m_localRoot, handle->pendingSave);
        LocalFileOps::releasePendingSave(handle->pendingSave);
        handle->pendingSave = nullptr;
    }
    return 0;
}

int DefaultFileSystem::createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    const char *dir = directoryPath(parent);
    // Without a client directory there is no place for the temporary file, so creation is refused.
    if (!dir || !name || !clientDirectory) {
        setError("File creation error", EINVAL);
        return -1;
    }
    PendingSave *pending = LocalFileOps::newPendingSave(clientDirectory, dir, name, '/');
    const int fd = LocalFileOps::openItem(m_localRoot, pending->temporaryPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        refuseTarget(error, pending->temporaryPath, "File creation error");
        LocalFileOps::releasePendingSave(pending);
        return -1;
    }
    // The parent's info stays in the handle so commitFile can look the new file up in it.
    handle->info = *parent;
    handle->file = file;
    handle->pendingSave = pending;
    return 0;
}

int DefaultFileSystem::write(SyncableFileHandle *handle, const char *buffer, int length)
{
    clearError();
    auto *file = static_cast<FILE *>(handle->file);
    // errno is cleared so that a short write which sets no errno is reported as EIO.
    errno = 0;
    const size_t n = fwrite(buffer, 1, size_t(length), file);
    if (n < size_t(length)) {
        setError("File writing error", errno ? errno : EIO);
        return -1;
    }
    return int(n);
}

int DefaultFileSystem::commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    auto *file = static_cast<FILE *>(handle->file);
    PendingSave *pending = handle->pendingSave;
    // The handle gives up the stream and the pending save together, so a later close neither
    // closes the stream again nor discards the installed file.
    handle->file = nullptr;
    handle->pendingSave = nullptr;
    int result = 0;
    if (!file || !pending) {
        if (file)
            fclose(file);
        setError("Temporary file saving error", EBADF);
        result = -1;
    } else if (fclose(file) != 0) {
        const int error = errno;
        LocalFileOps::discardPendingSave(m_localRoot, pending);
        setError("Temporary file saving error", error);
        result = -1;
    } else if (const int error =
                   LocalFileOps::installPendingSave(m_localRoot, pending, source ? source->modificationTime : 0)) {
        LocalFileOps::discardPendingSave(m_localRoot, pending);
        refuseTarget(error, pending->finalPath, "File saving error");
        result = -1;
    } else {
        result = lookup(&handle->info, pending->name, out);
    }
    // Every branch above leads here, so the pending save is released exactly once whether the
    // commit worked or not.
    LocalFileOps::releasePendingSave(pending);
    return result;
}
