#pragma once

#include "localroot.h"
#include "synchronizablefilesystem.h"

#include <functional>
#include <sys/types.h>

/**
 * @brief POSIX steps shared by the local file systems (QtFileSystem, DefaultFileSystem).
 *
 * Every path is the full path of an item at or below a LocalRoot, and is acted on relative to
 * descriptors opened below that root, never by name from the top: a link on the way is never
 * followed. Plain functions: they return 0 or an errno value and never touch a file system's
 * error text, so each caller keeps its own messages and error numbers. EXDEV means that the path
 * leads outside the root (or through a link), ELOOP that the item itself is a symbolic link.
 */
namespace LocalFileOps {

/** Called with each listed name and its directory-entry type (DT_DIR, DT_REG, ...). */
using EntryVisitor = std::function<void(const char *name, unsigned char type)>;

/**
 * Visits the entries of the folder at path whose names do not begin with "." (so never "." or
 * ".."), in directory order. With resolveUnknownTypes an entry whose type the directory does not
 * give is examined without following links (DT_UNKNOWN if that fails); otherwise the type is
 * passed on as read. 0, or the errno of opening the folder (EINVAL without a path).
 */
int visitEntries(LocalRoot &root, const char *path, bool resolveUnknownTypes, const EntryVisitor &visit);

/**
 * Describes directory/name into out after zeroing it: path, name, isDirectory, st_size and
 * st_mtime, examined without following a symbolic link. 0 also when the item does not exist
 * (ENOENT, or ENOTDIR when a parent is no directory) or directory or name is null: out then
 * describes a missing item. ELOOP when the item is a symbolic link, EXDEV when the way to it
 * leads outside the root, any other errno when it cannot be examined; out describes a missing
 * item then too, which must not be taken for one. Without fresh the directory may be the one
 * the lookup before this one opened (LocalRoot::recentFolder); with it, it is walked to anew.
 */
int describe(LocalRoot &root, const char *directory, const char *name, char separator, SyncableFileInfo *out,
             bool fresh);

/**
 * Creates directory/source->name (not its parents) with mode and gives it source's
 * modification time. 0, or errno (EINVAL without a directory or a source name).
 */
int makeDirectory(LocalRoot &root, const char *directory, const SyncableFileInfo *source, mode_t mode);

/**
 * Removes the item at path: a file, or a folder with everything below it (entries beginning with
 * "." only withHidden; a folder that keeps one cannot be removed). Links inside are removed
 * themselves, never followed; ELOOP when the item itself is a link. 0, or errno.
 */
int removeItem(LocalRoot &root, const char *path, bool withHidden);

/**
 * Empties and removes the folder name inside the open folder parent, as removeItem does; a
 * missing folder counts as removed. 0, or errno.
 */
int removeTreeAt(int parent, const char *name, bool withHidden);

/** Renames the item at path to toDirectory/toName, never over an existing item (EEXIST). 0, or errno. */
int moveItem(LocalRoot &root, const char *path, const char *toDirectory, const char *toName);

/** Opens the file at path with flags and mode, never through a symbolic link; fd, or -1 with errno. */
int openItem(LocalRoot &root, const char *path, int flags, mode_t mode);

/** New pending save of a file written as clientDirectory/name and installed as directory/name. */
PendingSave *newPendingSave(const char *clientDirectory, const char *directory, const char *name, char separator);

/** Releases a pending save and its strings; null is fine. */
void releasePendingSave(PendingSave *pending);

/** Removes the temporary file of a pending save; 0, or errno. */
int discardPendingSave(LocalRoot &root, const PendingSave *pending);

/**
 * Stamps the finished temporary file with seconds (silently skipped when that fails) and
 * renames it over the final path, replacing an existing file but never a link (ELOOP).
 * 0, or errno; the temporary file is then left for the caller to discard.
 */
int installPendingSave(LocalRoot &root, const PendingSave *pending, qint64 seconds);

/**
 * Makes root/.sync (mode syncMode, set explicitly: it holds the share's private state) and an
 * empty client directory below it with clientMode; what an earlier run left there is removed
 * (entries beginning with "." only withHidden). 0, or errno.
 */
int prepareClientDirectory(LocalRoot &root, const char *syncDirectory, const char *clientDirectory, bool withHidden,
                           mode_t syncMode, mode_t clientMode);

} // namespace LocalFileOps
