/*
 * Keeps each item's value in a file named by ValueFileName inside a directory that mirrors the
 * item's path below a root. Moving or deleting an item therefore moves or deletes its whole
 * subtree of child items at once. Paths are joined with '/', and every joined string is
 * heap-allocated and freed right after use.
 */
#include "defaultdatastorage.h"

#include "basefilesystem.h"
#include "defaultfilesystem.h"
#include "synchronizablefilesystem.h"
#include "syncpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

const char ValueFileName[] = ".syncmetadata";

// A null path means the root itself.
char *itemDirectory(const char *root, const char *path)
{
    return BaseFileSystem::joinPath(root, path ? path : "", '/');
}

char *valueFile(const char *root, const char *path)
{
    char *directory = itemDirectory(root, path);
    char *file = BaseFileSystem::joinPath(directory, ValueFileName, '/');
    free(directory);
    return file;
}

} // namespace

DefaultDataStorage::DefaultDataStorage(const char *rootDirectory)
    : m_root(strdup(rootDirectory ? rootDirectory : ""))
{
    // Everything below is private through the root; its mode is set, not left to the umask.
    ::mkdir(m_root, 0700);
    ::chmod(m_root, 0700);
}

DefaultDataStorage::~DefaultDataStorage()
{
    free(m_root);
}

int DefaultDataStorage::loadData(const char *path, void *buffer, int capacity)
{
    char *file = valueFile(m_root, path);
    FILE *stream = fopen(file, "rb");
    free(file);
    // A missing value reads as length 0, the same as an empty one.
    if (!stream)
        return 0;
    int result = 0;
    // With no buffer the size comes from seeking to the end; with a buffer at most capacity bytes
    // are read, so a longer value is cut short.
    if (!buffer) {
        if (fseek(stream, 0, SEEK_END) == 0)
            result = int(ftell(stream));
    } else if (capacity > 0) {
        result = int(fread(buffer, 1, size_t(capacity), stream));
    }
    fclose(stream);
    return result;
}

int DefaultDataStorage::saveData(const char *path, const void *data, int length)
{
    // Saving nothing deletes the item's directory, and with it every child item stored below it.
    if (length <= 0) {
        char *directory = itemDirectory(m_root, path);
        DefaultFileSystem::removeRecursively(directory);
        free(directory);
        return 0;
    }
    // Create the directory of every component in turn.
    char *directory = strdup(m_root);
    const QList<QByteArray> components = syncPathComponents(path);
    for (const QByteArray &component : components) {
        char *next = BaseFileSystem::joinPath(directory, component.constData(), '/');
        free(directory);
        directory = next;
        ::mkdir(directory, 0775);
    }
    char *file = BaseFileSystem::joinPath(directory, ValueFileName, '/');
    free(directory);
    FILE *stream = fopen(file, "wb");
    free(file);
    if (!stream)
        return 0;
    const size_t written = fwrite(data, 1, size_t(length), stream);
    // A failed close may have lost buffered bytes, so it counts as writing nothing.
    const bool closed = fclose(stream) == 0;
    return closed ? int(written) : 0;
}

int DefaultDataStorage::moveItem(const char *from, const char *to)
{
    char *source = itemDirectory(m_root, from);
    char *target = itemDirectory(m_root, to);
    // The target's directory is removed first so that rename replaces it instead of failing on a
    // directory that is not empty.
    DefaultFileSystem::removeRecursively(target);
    const int result = ::rename(source, target);
    free(source);
    free(target);
    return result;
}

int DefaultDataStorage::listChildren(const char *path, FileNameList *list)
{
    list->items = nullptr;
    list->count = 0;
    char *directory = itemDirectory(m_root, path);
    DIR *dir = opendir(directory);
    free(directory);
    if (!dir)
        return errno == ENOENT ? 0 : -1;
    while (struct dirent *entry = readdir(dir)) {
        // Skips ".", ".." and the value file, and with them any child whose name starts with a
        // dot.
        if (entry->d_name[0] == '.')
            continue;
        appendFileName(list, entry->d_name);
    }
    closedir(dir);
    return 0;
}

void DefaultDataStorage::freeNameList(FileNameList *list)
{
    releaseFileNames(list);
}
