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
{
    ::mkdir(this->root, 0775);
    if (syncDirectory)
        ::mkdir(syncDirectory, 0775);
    // A ".sync" that is a link to somewhere else must not have that place emptied.
    if (clientDirectory && LocalFileOps::checkInsideRoot(this->root, clientDirectory) == 0) {
        removeRecursively(clientDirectory);
        ::mkdir(clientDirectory, 0775);
    }
}

DefaultFileSystem::~DefaultFileSystem() = default;

bool DefaultFileSystem::prepareDirectories(const char *, const char *, const char *)
{
    return true;
}

int DefaultFileSystem::removeRecursively(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path) == 0 ? 0 : -1;
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    int result = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char *child = joinPath(path, entry->d_name, '/');
        result = removeRecursively(child);
        free(child);
        if (result != 0)
            break;
    }
    const int error = errno;
    closedir(dir);
    if (result != 0) {
        errno = error;
        return -1;
    }
    return ::rmdir(path) == 0 ? 0 : -1;
}

int DefaultFileSystem::list(const SyncableFileInfo *directory, FileNameList *names, bool directoriesOnly)
{
    clearError();
    *names = FileNameList();
    // Entry types as the directory gives them, in directory order; symbolic links are never
    // listed (an entry of unknown type is examined to find out).
    const char *path = directoryPath(directory);
    const auto keep = [&](const char *name, unsigned char type) {
        if (type == DT_LNK) {
            char *link = joinPath(path, name, '/');
            noteLink(link);
            free(link);
        } else if (!directoriesOnly || type == DT_DIR) {
            appendName(names, name);
        }
    };
    const int error = LocalFileOps::visitEntries(path, true, keep);
    if (error != 0) {
        setError("Couldn't open directory", error);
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
    clearError();
    const char *dir = directoryPath(directory);
    const int error = LocalFileOps::describe(dir, name, '/', out);
    if (error != 0) {
        char *path = joinPath(dir, name, '/');
        if (error == ELOOP)
            skipLink(path);
        else
            setError("Couldn't examine file or folder", error);
        free(path);
        return -1;
    }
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
    if (dir && source && source->name) {
        char *path = joinPath(dir, source->name, '/');
        const bool refused = refuseTarget(LocalFileOps::checkInsideRoot(root, path), path, "Directory creation error");
        free(path);
        if (refused)
            return -1;
    }
    const int error = LocalFileOps::makeDirectory(dir, source, '/', 0775);
    if (error != 0) {
        setError("Directory creation error", error);
        return -1;
    }
    return lookup(parent, source->name, out);
}

int DefaultFileSystem::remove(SyncableFileInfo *item)
{
    clearError();
    if (!item || !item->path) {
        setError("Couldn't delete file or folder", EINVAL);
        return -1;
    }
    if (refuseTarget(LocalFileOps::checkInsideRoot(root, item->path), item->path, "Couldn't delete file or folder"))
        return -1;
    if (removeRecursively(item->path) != 0) {
        setError("Couldn't delete file or folder", errno);
        return -1;
    }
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
    if (refuseTarget(LocalFileOps::checkInsideRoot(root, item->path), item->path, "File opening error"))
        return -1;
    const int fd = LocalFileOps::openNoFollow(item->path, O_RDONLY, 0);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (error == ELOOP)
            skipLink(item->path);
        else
            setError("File opening error", error);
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
    if (handle->pendingSave) {
        ::unlink(handle->pendingSave->temporaryPath);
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
    if (!dir || !name || !clientDirectory) {
        setError("File creation error", EINVAL);
        return -1;
    }
    PendingSave *pending = LocalFileOps::newPendingSave(clientDirectory, dir, name, '/');
    if (refuseTarget(LocalFileOps::checkInsideRoot(root, pending->temporaryPath), pending->temporaryPath,
                     "File creation error")) {
        LocalFileOps::releasePendingSave(pending);
        return -1;
    }
    const int fd = LocalFileOps::openNoFollow(pending->temporaryPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        LocalFileOps::releasePendingSave(pending);
        setError("File creation error", error);
        return -1;
    }
    handle->info = *parent;
    handle->file = file;
    handle->pendingSave = pending;
    return 0;
}

int DefaultFileSystem::write(SyncableFileHandle *handle, const char *buffer, int length)
{
    clearError();
    auto *file = static_cast<FILE *>(handle->file);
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
        ::unlink(pending->temporaryPath);
        setError("Temporary file saving error", error);
        result = -1;
    } else if (refuseTarget(LocalFileOps::checkInsideRoot(root, pending->finalPath), pending->finalPath,
                            "File saving error")) {
        ::unlink(pending->temporaryPath); // checked when it was created
        result = -1;
    } else {
        const int error = LocalFileOps::installPendingSave(pending, source ? source->modificationTime : 0);
        if (error != 0) {
            ::unlink(pending->temporaryPath);
            setError("File saving error", error);
            result = -1;
        } else {
            result = lookup(&handle->info, pending->name, out);
        }
    }
    LocalFileOps::releasePendingSave(pending);
    return result;
}
