#include "localfileops.h"

#include "basefilesystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace LocalFileOps {

int visitEntries(const char *path, bool resolveUnknownTypes, const EntryVisitor &visit)
{
    DIR *dir = path ? opendir(path) : nullptr;
    if (!dir)
        return path ? errno : EINVAL;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // also "." and ".."
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN && resolveUnknownTypes) {
            struct stat st;
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = IFTODT(st.st_mode);
        }
        visit(entry->d_name, type);
    }
    closedir(dir);
    return 0;
}

int describe(const char *directory, const char *name, char separator, SyncableFileInfo *out)
{
    *out = SyncableFileInfo();
    if (!directory || !name)
        return 0;
    char *path = BaseFileSystem::joinPath(directory, name, separator);
    struct stat st;
    if (::lstat(path, &st) != 0) {
        const int error = errno;
        free(path);
        // Only a positive "no such item" is an absence; anything else is not known.
        return (error == ENOENT || error == ENOTDIR) ? 0 : error;
    }
    if (S_ISLNK(st.st_mode)) {
        free(path);
        return ELOOP;
    }
    out->path = path;
    out->name = strdup(name);
    out->isDirectory = S_ISDIR(st.st_mode);
    out->size = qint64(st.st_size);
    out->modificationTime = qint64(st.st_mtime);
    return 0;
}

int checkInsideRoot(const char *root, const char *path)
{
    if (!root || !path || !*path)
        return EINVAL;
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    // The folder holding path: everything before its last separator ("/" for "/x").
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return EINVAL;
    folder.resize(slash == 0 ? 1 : slash);

    char *resolvedRoot = realpath(root, nullptr);
    if (!resolvedRoot)
        return errno;
    char *resolvedFolder = realpath(folder.c_str(), nullptr);
    if (!resolvedFolder) {
        const int error = errno;
        free(resolvedRoot);
        return error;
    }
    const size_t rootLength = strlen(resolvedRoot);
    const bool inside = strncmp(resolvedFolder, resolvedRoot, rootLength) == 0
                        && (resolvedFolder[rootLength] == '\0' || resolvedFolder[rootLength] == '/'
                            || (rootLength == 1 && resolvedRoot[0] == '/'));
    free(resolvedRoot);
    free(resolvedFolder);
    return inside ? 0 : EXDEV;
}

int openNoFollow(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int makeDirectory(const char *directory, const SyncableFileInfo *source, char separator, mode_t mode)
{
    if (!directory || !source || !source->name)
        return EINVAL;
    char *path = BaseFileSystem::joinPath(directory, source->name, separator);
    if (::mkdir(path, mode) != 0) {
        const int error = errno;
        free(path);
        return error;
    }
    setModificationTime(path, source->modificationTime);
    free(path);
    return 0;
}

bool setModificationTime(const char *path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

PendingSave *newPendingSave(const char *clientDirectory, const char *directory, const char *name, char separator)
{
    auto *pending = new PendingSave;
    pending->temporaryPath = BaseFileSystem::joinPath(clientDirectory, name, separator);
    pending->finalPath = BaseFileSystem::joinPath(directory, name, separator);
    pending->name = strdup(name);
    return pending;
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

int installPendingSave(const PendingSave *pending, qint64 seconds)
{
    setModificationTime(pending->temporaryPath, seconds);
    return ::rename(pending->temporaryPath, pending->finalPath) == 0 ? 0 : errno;
}

} // namespace LocalFileOps
