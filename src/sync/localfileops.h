#pragma once

#include "synchronizablefilesystem.h"

#include <functional>
#include <sys/types.h>

/**
 * @brief POSIX steps shared by the local file systems (QtFileSystem, DefaultFileSystem).
 *
 * Plain functions on paths: they return 0 or an errno value and never touch a file system's
 * error text, so each caller keeps its own messages and error numbers.
 */
namespace LocalFileOps {

/** Called with each listed name and its directory-entry type (DT_DIR, DT_REG, ...). */
using EntryVisitor = std::function<void(const char *name, unsigned char type)>;

/**
 * Visits the entries of path whose names do not begin with "." (so never "." or ".."),
 * in directory order. With resolveUnknownTypes an entry whose type the directory does not
 * give is examined without following links (DT_UNKNOWN if that fails); otherwise the type
 * is passed on as read. 0, or the errno of opening the directory (EINVAL without a path).
 */
int visitEntries(const char *path, bool resolveUnknownTypes, const EntryVisitor &visit);

/**
 * Describes directory/name into out after zeroing it: path, name, isDirectory, st_size and
 * st_mtime, examined without following a symbolic link. 0 also when the item does not exist
 * (ENOENT, or ENOTDIR when a parent is no directory) or directory or name is null: out then
 * describes a missing item. ELOOP when the item is a symbolic link, any other errno when it
 * cannot be examined; out describes a missing item then too, which must not be taken for one.
 */
int describe(const char *directory, const char *name, char separator, SyncableFileInfo *out);

/**
 * Whether path may be written, created, renamed or removed by a file system rooted at root:
 * 0 when the folder holding it lies inside root once every link on both is resolved, and path
 * itself is not a symbolic link. ELOOP when path is a link, EXDEV when its folder resolves to a
 * place outside root, else the errno of resolving (ENOENT for a missing folder).
 */
int checkInsideRoot(const char *root, const char *path);

/** Opens path with flags and mode, never through a symbolic link in its last component; fd or -1. */
int openNoFollow(const char *path, int flags, mode_t mode);

/**
 * Creates directory/source->name (not its parents) with mode and gives it source's
 * modification time. 0, or errno (EINVAL without a directory or a source name).
 */
int makeDirectory(const char *directory, const SyncableFileInfo *source, char separator, mode_t mode);

/** Sets the modification time of path, keeping its access time; false when it cannot. */
bool setModificationTime(const char *path, qint64 seconds);

/** New pending save of a file written as clientDirectory/name and installed as directory/name. */
PendingSave *newPendingSave(const char *clientDirectory, const char *directory, const char *name, char separator);

/** Releases a pending save and its strings; null is fine. */
void releasePendingSave(PendingSave *pending);

/**
 * Stamps the finished temporary file with seconds (silently skipped when that fails) and
 * renames it over the final path, replacing an existing file. 0, or the rename's errno;
 * the temporary file is then left for the caller to delete.
 */
int installPendingSave(const PendingSave *pending, qint64 seconds);

} // namespace LocalFileOps
