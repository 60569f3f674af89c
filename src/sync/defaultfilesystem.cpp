#include "defaultfilesystem.h"

#include "localfileops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

DefaultFileSystem::DefaultFileSystem(const char *root, const char *clientId)
    : BaseFileSystem(root, clientId)
{
    ::mkdir(this->root, 0775);
    if (syncDirectory)
        ::mkdir(syncDirectory, 0775);
    if (clientDirectory) {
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
    // Entry types as the directory gives them (no stat), in directory order.
    const auto keep = [&](const char *name, unsigned char type) {
        if (!directoriesOnly || type == DT_DIR)
            appendName(names, name);
    };
    const int error = LocalFileOps::visitEntries(directoryPath(directory), false, keep);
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
    LocalFileOps::describe(directoryPath(directory), name, '/', out);
    if (out->isDirectory)
        out->size = 0;
    return 0;
}

int DefaultFileSystem::makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source,
                                     SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    const int error = LocalFileOps::makeDirectory(directoryPath(parent), source, '/', 0775);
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
    FILE *file = item && item->path ? fopen(item->path, "rb") : nullptr;
    if (!file) {
        setError("File opening error", errno);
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
    FILE *file = fopen(pending->temporaryPath, "wb");
    if (!file) {
        const int error = errno;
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
    const size_t n = fwrite(buffer, 1, size_t(length), file);
    if (n < size_t(length) && ferror(file)) {
        setError("File writing error", errno);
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
