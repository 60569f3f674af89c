/*
 * Carries out the local sync steps (listing, describing, creating, removing, moving, opening and
 * saving items). Each path is first resolved through a LocalRoot into an open folder descriptor,
 * and the step then acts on the last name relative to that descriptor with the *at system calls.
 * Most entry points go through openFolder or openParent first, so a symbolic link on the way turns
 * into an error instead of being followed, and the item itself is checked with AT_SYMLINK_NOFOLLOW
 * or O_NOFOLLOW. readEntries is the one directory reader behind both visitEntries and the
 * recursive removeTreeAt. A pending save is written under the client directory, then either
 * discarded or stamped and renamed over its final path by installPendingSave.
 */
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
#include <unistd.h>

namespace LocalFileOps {

namespace {

/** @brief An open directory stream, closed when it goes out of scope. */
struct DirectoryStream
{
    explicit DirectoryStream(DIR *dir)
        : dir(dir)
    { }
    ~DirectoryStream()
    {
        if (dir)
            closedir(dir);
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;

    DIR *dir;
};

/** Reads the open folder fd (taken over) entry by entry; 0 or errno. */
int readEntries(int fd, const std::function<void(int folder, const char *name, unsigned char type)> &visit)
{
    // fdopendir takes over fd only when it succeeds, so on failure the descriptor is closed here
    // to keep the promise that fd is always taken over.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    DirectoryStream stream(dir);
    // readdir returns null both at the end and on an error and tells them apart only through
    // errno, so errno is cleared before the first call and again after each visit, since the
    // visitor may set it.
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        visit(dirfd(dir), entry->d_name, entry->d_type);
        errno = 0;
    }
    return errno;
}

bool isDotOrDotDot(const char *name)
{
    // Reads only as far as needed, so "." and ".." match while ".x" or "..x" do not.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void stampAt(int folder, const char *name, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, so only the modification time is set, in whole
    // seconds; AT_SYMLINK_NOFOLLOW stamps a link itself, and the result of utimensat is not
    // reported to callers.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
}

/** Whether name in folder is a symbolic link (false when it cannot be examined). */
bool isLinkAt(int folder, const char *name)
{
    struct stat st;
    // A failed fstatat yields false, so a missing name counts as no link.
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

int visitEntries(LocalRoot &root, const char *path, bool resolveUnknownTypes, const EntryVisitor &visit)
{
    if (!path)
        return EINVAL;
    Descriptor folder;
    // Opened with O_RDONLY rather than O_PATH, because fdopendir needs a descriptor that can be
    // read.
    if (const int error = root.openFolder(path, O_RDONLY, &folder))
        return error;
    // release hands the descriptor to readEntries, which closes it in every case; the lambda gets
    // the stream's own fd, so fstatat resolves names inside the listed folder.
    return readEntries(folder.release(), [&](int fd, const char *name, unsigned char type) {
        if (name[0] == '.')
            return; // also "." and ".."
        // Some file systems report DT_UNKNOWN. With resolveUnknownTypes the entry is examined
        // without following links, and if that fails DT_UNKNOWN is passed on unchanged.
        if (type == DT_UNKNOWN && resolveUnknownTypes) {
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = IFTODT(st.st_mode);
        }
        visit(name, type);
    });
}

int describe(LocalRoot &root, const char *directory, const char *name, char separator, SyncableFileInfo *out,
             bool fresh)
{
    *out = SyncableFileInfo();
    // A null directory or name gives 0 with out left empty, which reports the item as missing
    // rather than as an error.
    if (!directory || !name)
        return 0;
    // name must be a single component: "", "a/b", "." and ".." are refused, so the lookup stays
    // inside directory.
    if (!*name || strchr(name, '/') || isDotOrDotDot(name))
        return EINVAL;
    int folder = -1;
    if (fresh)
        root.forgetRecent();
    // recentFolder reuses the previous O_PATH descriptor when directory is the same path, which
    // saves a walk per entry when one folder's items are described in a row; the descriptor
    // belongs to root and is not closed here.
    int error = root.recentFolder(directory, &folder);
    struct stat st;
    if (error == 0 && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    if (error != 0) {
        // Only a positive "no such item" is an absence; anything else is not known.
        return (error == ENOENT || error == ENOTDIR) ? 0 : error;
    }
    // A link is reported as ELOOP with out still empty, so it cannot be mistaken for a file or
    // folder.
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    out->path = BaseFileSystem::joinPath(directory, name, separator);
    out->name = strdup(name);
    out->isDirectory = S_ISDIR(st.st_mode);
    out->size = qint64(st.st_size);
    out->modificationTime = qint64(st.st_mtime);
    return 0;
}

int makeDirectory(LocalRoot &root, const char *directory, const SyncableFileInfo *source, mode_t mode)
{
    if (!directory || !source || !source->name)
        return EINVAL;
    Descriptor folder;
    // O_PATH is enough here, because the folder serves only as the base for mkdirat and utimensat.
    if (const int error = root.openFolder(directory, O_PATH, &folder))
        return error;
    if (::mkdirat(folder.get(), source->name, mode) != 0)
        return errno;
    // The new folder gets the source's modification time; a failed stamp still leaves the result
    // at 0.
    stampAt(folder.get(), source->name, source->modificationTime);
    return 0;
}

// Works depth first: each child folder is emptied and removed before its parent, and the first
// failure stops further work in this folder.
int removeTreeAt(int parent, const char *name, bool withHidden)
{
    int fd;
    do {
        // O_NOFOLLOW together with O_DIRECTORY makes a link at name fail instead of being entered,
        // so removal never leaves the tree; an interrupted openat is retried.
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    int failure = 0;
    const int read = readEntries(fd, [&](int folder, const char *child, unsigned char type) {
        // Once failure is set, the remaining entries are skipped. Without withHidden, a kept ".x"
        // entry later makes the final AT_REMOVEDIR fail with ENOTEMPTY.
        if (failure || isDotOrDotDot(child) || (child[0] == '.' && !withHidden))
            return;
        struct stat st;
        // An unknown type is resolved without following links, so a link is never DT_DIR and is
        // unlinked itself rather than descended into.
        if (type == DT_UNKNOWN && fstatat(folder, child, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = IFTODT(st.st_mode);
        if (type == DT_DIR)
            failure = removeTreeAt(folder, child, withHidden);
        else if (::unlinkat(folder, child, 0) != 0)
            failure = errno;
    });
    // A failure from the visitor takes precedence over a readdir error; only a folder whose
    // listing completed cleanly is removed.
    if (failure || read)
        return failure ? failure : read;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeItem(LocalRoot &root, const char *path, bool withHidden)
{
    Descriptor folder;
    std::string name;
    if (const int error = root.openParent(path, &folder, &name))
        return error;
    struct stat st;
    // Examined without following links, so a link at path gives ELOOP instead of its target being
    // removed.
    if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    // Folders go through removeTreeAt, and anything else is unlinked.
    if (S_ISDIR(st.st_mode))
        return removeTreeAt(folder.get(), name.c_str(), withHidden);
    return ::unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int moveItem(LocalRoot &root, const char *path, const char *toDirectory, const char *toName)
{
    // toName must be one plain component, so the rename lands directly inside toDirectory.
    if (!toName || !*toName || strchr(toName, '/') || isDotOrDotDot(toName))
        return EINVAL;
    Descriptor from;
    std::string name;
    if (const int error = root.openParent(path, &from, &name))
        return error;
    if (isLinkAt(from.get(), name.c_str()))
        return ELOOP;
    Descriptor to;
    if (const int error = root.openFolder(toDirectory, O_PATH, &to))
        return error;
    // RENAME_NOREPLACE makes the kernel fail with EEXIST rather than overwrite, in one step.
    if (::renameat2(from.get(), name.c_str(), to.get(), toName, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag or the call is not supported here; any other error, EEXIST
    // included, is returned as is.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: look first (nothing but this program renames here).
    struct stat st;
    // Checked without following links, so even a dangling link at toName counts as taken.
    if (fstatat(to.get(), toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(from.get(), name.c_str(), to.get(), toName) == 0 ? 0 : errno;
}

int openItem(LocalRoot &root, const char *path, int flags, mode_t mode)
{
    Descriptor folder;
    std::string name;
    // The error is passed through errno, so callers see the open() convention of -1 plus errno.
    if (const int error = root.openParent(path, &folder, &name)) {
        errno = error;
        return -1;
    }
    int fd;
    do {
        // O_NOFOLLOW makes the open fail on a link at path instead of opening its target; an
        // interrupted openat is retried.
        fd = ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

PendingSave *newPendingSave(const char *clientDirectory, const char *directory, const char *name, char separator)
{
    auto *pending = new PendingSave;
    // The temporary copy has the same name under clientDirectory, so installing it later is a
    // rename between the two folders.
    pending->temporaryPath = BaseFileSystem::joinPath(clientDirectory, name, separator);
    pending->finalPath = BaseFileSystem::joinPath(directory, name, separator);
    pending->name = strdup(name);
    return pending;
}

void releasePendingSave(PendingSave *pending)
{
    if (!pending)
        return;
    // All three strings are released with free, which matches the strdup of name.
    free(pending->temporaryPath);
    free(pending->finalPath);
    free(pending->name);
    delete pending;
}

int discardPendingSave(LocalRoot &root, const PendingSave *pending)
{
    Descriptor folder;
    std::string name;
    if (const int error = root.openParent(pending->temporaryPath, &folder, &name))
        return error;
    // Only the temporary file is unlinked; the final path is left alone.
    return ::unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int installPendingSave(LocalRoot &root, const PendingSave *pending, qint64 seconds)
{
    Descriptor from;
    std::string fromName;
    if (const int error = root.openParent(pending->temporaryPath, &from, &fromName))
        return error;
    Descriptor to;
    std::string toName;
    if (const int error = root.openParent(pending->finalPath, &to, &toName))
        return error;
    // An existing file at the final path is replaced by renameat, but a link there is refused with
    // ELOOP.
    if (isLinkAt(to.get(), toName.c_str()))
        return ELOOP;
    // Stamped before the rename, so the file already carries its modification time when it appears
    // at the final path.
    stampAt(from.get(), fromName.c_str(), seconds);
    return ::renameat(from.get(), fromName.c_str(), to.get(), toName.c_str()) == 0 ? 0 : errno;
}

int prepareClientDirectory(LocalRoot &root, const char *syncDirectory, const char *clientDirectory, bool withHidden,
                           mode_t syncMode, mode_t clientMode)
{
    Descriptor top;
    std::string syncName;
    if (const int error = root.openParent(syncDirectory, &top, &syncName))
        return error;
    // EEXIST is accepted, so a sync directory left by an earlier run is reused.
    if (::mkdirat(top.get(), syncName.c_str(), syncMode) != 0 && errno != EEXIST)
        return errno;
    Descriptor sync;
    if (const int error = root.openFolder(syncDirectory, O_RDONLY, &sync))
        return error;
    // The mode is set again because mkdirat's mode is reduced by the umask, and an existing folder
    // would otherwise keep its old mode.
    if (fchmod(sync.get(), syncMode) != 0)
        return errno;
    Descriptor parent;
    std::string clientName;
    if (const int error = root.openParent(clientDirectory, &parent, &clientName))
        return error;
    // Any leftover client directory is removed first, and a missing one counts as removed, so the
    // mkdirat below does not meet EEXIST; hidden leftovers make this fail unless withHidden is
    // set.
    if (const int error = removeTreeAt(parent.get(), clientName.c_str(), withHidden))
        return error;
    if (::mkdirat(parent.get(), clientName.c_str(), clientMode) != 0)
        return errno;
    return 0;
}

} // namespace LocalFileOps
