#include "defaultfilesystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool setModificationTime(const char *path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

void releasePendingSave(PendingSave *pending)
{
    if (!pending)
        return;
    free(pending->temporaryPath);
    free(pending->finalPath);
    free(pending->name);
    delete pending;
}

} // namespace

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
    const char *path = directoryPath(directory);
    DIR *dir = path ? opendir(path) : nullptr;
    if (!dir) {
        setError("Couldn't open directory", path ? errno : EINVAL);
        return -1;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (directoriesOnly && entry->d_type != DT_DIR)
            continue;
        appendName(names, entry->d_name);
    }
    closedir(dir);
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
    *out = SyncableFileInfo();
    const char *dir = directoryPath(directory);
    if (!dir || !name)
        return 0;
    char *path = joinPath(dir, name, '/');
    struct stat st;
    if (::stat(path, &st) != 0) {
        free(path);
        return 0;
    }
    out->path = path;
    out->name = strdup(name);
    out->isDirectory = S_ISDIR(st.st_mode);
    out->size = out->isDirectory ? 0 : qint64(st.st_size);
    out->modificationTime = qint64(st.st_mtime);
    return 0;
}

int DefaultFileSystem::makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source,
                                     SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    const char *dir = directoryPath(parent);
    if (!dir || !source || !source->name) {
        setError("Directory creation error", EINVAL);
        return -1;
    }
    char *path = joinPath(dir, source->name, '/');
    if (::mkdir(path, 0775) != 0) {
        const int error = errno;
        free(path);
        setError("Directory creation error", error);
        return -1;
    }
    setModificationTime(path, source->modificationTime);
    free(path);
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
        releasePendingSave(handle->pendingSave);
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
    auto *pending = new PendingSave;
    pending->temporaryPath = joinPath(clientDirectory, name, '/');
    pending->finalPath = joinPath(dir, name, '/');
    pending->name = strdup(name);
    FILE *file = fopen(pending->temporaryPath, "wb");
    if (!file) {
        const int error = errno;
        releasePendingSave(pending);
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
        setModificationTime(pending->temporaryPath, source ? source->modificationTime : 0);
        if (::rename(pending->temporaryPath, pending->finalPath) != 0) {
            const int error = errno;
            ::unlink(pending->temporaryPath);
            setError("File saving error", error);
            result = -1;
        } else {
            result = lookup(&handle->info, pending->name, out);
        }
    }
    releasePendingSave(pending);
    return result;
}
