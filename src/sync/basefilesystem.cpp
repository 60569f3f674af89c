/*
 * Implements the shared part of the file-system interface: owned copies of the root, sync and
 * client directory paths, their lazy creation through the subclass's prepareDirectories, and the
 * last-error text with its console report. Each operation a subclass may override fails here with
 * -1 after clearing the error and resetting any output record, list or handle to its default.
 * ensurePrepared runs from setError, relativePath and directoryPath, so the directories can be
 * made on the first error or path query. All path and error strings are malloc'd and freed in the
 * destructor.
 */
#include "basefilesystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns a malloc'd copy that the destructor frees; a null text stays null.
char *copyString(const char *text)
{
    return text ? strdup(text) : nullptr;
}

} // namespace

// A null root becomes "". Without a client id both directory paths stay null and prepared keeps
// its default true, so ensurePrepared never calls prepareDirectories. Example: root "/data" with
// id "a1" gives "/data/.sync" and "/data/.sync/a1".
BaseFileSystem::BaseFileSystem(const char *rootPath, const char *clientIdentifier)
    : root(copyString(rootPath ? rootPath : ""))
{
    if (clientIdentifier) {
        clientId = strdup(clientIdentifier);
        syncDirectory = joinPath(root, ".sync", '/');
        clientDirectory = joinPath(syncDirectory, clientId, '/');
        prepared = false;
    }
}

BaseFileSystem::~BaseFileSystem()
{
    // clearError frees errorText through setError, which returns before ensurePrepared for a null
    // message, so destruction creates no directory.
    clearError();
    free(syncDirectory);
    free(root);
    free(clientId);
    free(clientDirectory);
}

// The record is reset after freeing, so a second call frees null pointers only.
void BaseFileSystem::freeFileInfo(SyncableFileInfo *info)
{
    if (!info)
        return;
    free(info->path);
    free(info->name);
    info->path = nullptr;
    info->name = nullptr;
    info->isDirectory = false;
}

void BaseFileSystem::freeNameList(FileNameList *list)
{
    releaseFileNames(list);
}

const char *BaseFileSystem::lastError()
{
    return errorText;
}

// Default for a file system without this operation: the error is cleared, so lastError is null,
// and any out parameter is reset so the caller never reads stale data.
int BaseFileSystem::listDirectories(const SyncableFileInfo *, FileNameList *list, bool)
{
    clearError();
    if (list)
        *list = FileNameList();
    return -1;
}

int BaseFileSystem::listEntries(const SyncableFileInfo *, FileNameList *list)
{
    clearError();
    if (list)
        *list = FileNameList();
    return -1;
}

int BaseFileSystem::lookup(const SyncableFileInfo *, const char *, SyncableFileInfo *out)
{
    clearError();
    if (out)
        *out = SyncableFileInfo();
    return -1;
}

int BaseFileSystem::makeDirectory(const SyncableFileInfo *, const SyncableFileInfo *, SyncableFileInfo *out)
{
    clearError();
    if (out)
        *out = SyncableFileInfo();
    return -1;
}

int BaseFileSystem::remove(SyncableFileInfo *)
{
    clearError();
    return -1;
}

int BaseFileSystem::move(SyncableFileInfo *, const SyncableFileInfo *, const char *)
{
    clearError();
    return -1;
}

int BaseFileSystem::openRead(const SyncableFileInfo *, SyncableFileHandle *handle)
{
    clearError();
    if (handle)
        *handle = SyncableFileHandle();
    return -1;
}

int BaseFileSystem::read(SyncableFileHandle *, char *, int)
{
    clearError();
    return -1;
}

int BaseFileSystem::close(SyncableFileHandle *)
{
    clearError();
    return -1;
}

int BaseFileSystem::createFile(const SyncableFileInfo *, const char *, SyncableFileHandle *handle)
{
    clearError();
    if (handle)
        *handle = SyncableFileHandle();
    return -1;
}

int BaseFileSystem::write(SyncableFileHandle *, const char *, int)
{
    clearError();
    return -1;
}

int BaseFileSystem::commitFile(SyncableFileHandle *, const SyncableFileInfo *, SyncableFileInfo *out)
{
    clearError();
    if (out)
        *out = SyncableFileInfo();
    return -1;
}

int BaseFileSystem::setCredentials(const char *, const char *)
{
    clearError();
    return -1;
}

void BaseFileSystem::ensurePrepared()
{
    // Retried on every call until prepareDirectories succeeds once; a failure leaves prepared
    // false.
    if (!prepared && prepareDirectories(root, syncDirectory, clientDirectory))
        prepared = true;
}

void BaseFileSystem::setError(const char *message, int errorNumber)
{
    free(errorText);
    errorText = nullptr;
    // The error number is kept only together with a message, so clearing also resets it to 0.
    errorCode = message ? errorNumber : 0;
    if (!message)
        return;

    const char *description = nullptr;
    char buffer[256];
    if (errorNumber != 0) {
        // This strerror_r form returns the text pointer, which may point into buffer or to a
        // static string; an empty text counts as no description.
        description = strerror_r(errorNumber, buffer, sizeof buffer);
        if (description && !*description)
            description = nullptr;
    }
    if (description) {
        // The extra 4 bytes hold " (", ")" and the NUL. Example: "Read failed" (11) and "No such
        // file or directory" (25) need 40 bytes for 39 characters.
        const size_t size = strlen(message) + strlen(description) + 4;
        errorText = static_cast<char *>(malloc(size));
        snprintf(errorText, size, "%s (%s)", message, description);
    } else {
        errorText = strdup(message);
    }

    // Each reported error also tries to create directories still missing.
    ensurePrepared();
    fprintf(stderr, "FS ERROR (%s): ", root);
    fprintf(stderr, "Error: %s\n", errorText);
    fputc('\n', stderr);
    fflush(stderr);
}

void BaseFileSystem::skipLink(const char *path)
{
    // Sets the error directly instead of through setError, so the only console output comes from
    // noteLink.
    free(errorText);
    errorText = strdup("Symbolic link skipped");
    errorCode = ELOOP;
    noteLink(path);
}

void BaseFileSystem::noteLink(const char *path)
{
    const std::string key = path ? path : "";
    // The set keeps every reported path for the object's lifetime; a repeated path returns before
    // printing. A null path is recorded as "".
    if (!m_reportedLinks.insert(key).second)
        return;
    fprintf(stderr, "FS ERROR (%s): ", root);
    fprintf(stderr, "Error: Symbolic link skipped: %s\n", key.c_str());
    fputc('\n', stderr);
    fflush(stderr);
}

bool BaseFileSystem::refuseTarget(int check, const char *path, const char *message)
{
    if (check == 0)
        return false;
    if (check == ELOOP)
        skipLink(path);
    else if (check == EXDEV)
        setError("Outside the synchronized folder", 0);
    else
        setError(message, check);
    return true;
}

const char *BaseFileSystem::relativePath(const char *absolutePath)
{
    ensurePrepared();
    if (!absolutePath)
        return nullptr;
    const size_t rootLength = strlen(root);
    const size_t length = strlen(absolutePath);
    // The returned pointer points into absolutePath, not a copy. With root "/data": "/data" gives
    // "", "/data/x" gives "/x", "/database" gives null because the character after the prefix is
    // 'd'. With root "/" the result has no leading slash: "/x" gives "x".
    if (length < rootLength || strncmp(absolutePath, root, rootLength) != 0)
        return nullptr;
    if (length == rootLength)
        return absolutePath + length;
    if ((rootLength > 0 && root[rootLength - 1] == '/') || absolutePath[rootLength] == '/')
        return absolutePath + rootLength;
    return nullptr;
}

char *BaseFileSystem::joinPath(const char *directory, const char *child, char separator)
{
    if (!directory)
        directory = "";
    if (!child)
        child = "";
    // Dropping the child's leading slashes turns "a" plus "/b" into "a/b", not "a//b".
    while (*child == '/')
        ++child;
    // "%s%c%s" of directory, separator and child (a NUL separator ends the string there).
    const size_t directoryLength = strlen(directory);
    const size_t childLength = strlen(child);
    // The 2 extra bytes hold the separator and the terminating NUL.
    char *result = static_cast<char *>(malloc(directoryLength + childLength + 2));
    memcpy(result, directory, directoryLength);
    result[directoryLength] = separator;
    memcpy(result + directoryLength + 1, child, childLength + 1);
    return result;
}

const char *BaseFileSystem::directoryPath(const SyncableFileInfo *directory)
{
    // The root marker is prepared before root is handed out; any other record gives its own path,
    // a null record null.
    if (isRootMarker(directory)) {
        ensurePrepared();
        return root;
    }
    return directory ? directory->path : nullptr;
}

void BaseFileSystem::appendName(FileNameList *list, const char *name)
{
    appendFileName(list, name);
}
