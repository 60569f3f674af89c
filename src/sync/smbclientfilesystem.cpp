#include "smbclientfilesystem.h"

#include "localfileops.h"
#include "namerules.h"
#include "smbsockets.h"

#include <QList>
#include <QMutex>
#include <QRandomGenerator>

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

/** What a SyncableFileHandle of this file system holds. */
struct SmbOpenFile
{
    SMBCFILE *file = nullptr;
    // A read that returned less than asked for met the end of the file; the read after it
    // is answered without another round trip (one per file of a download).
    bool atEnd = false;
    // Downloads: data fetched ahead of the caller; ahead[aheadBegin, aheadEnd) is not handed out yet.
    std::unique_ptr<char[]> ahead;
    size_t aheadSize = 0;
    size_t aheadBegin = 0;
    size_t aheadEnd = 0;
    // Written data not yet sent (uploads only).
    std::string unsent;
    // The upload's pending save (owned by the handle; released with it).
    PendingSave *save = nullptr;
};

namespace {

// One lock for every libsmbclient call in the process; the library's global state is not
// safe for concurrent use.
QMutex &smbMutex()
{
    static QMutex mutex;
    return mutex;
}

const int openAttempts = 5;
const int listGrowth = 100;

// libsmbclient sends one read or write at a time and waits for its answer, so the caller's
// small chunks would cost a round trip each: data goes to and from the server in pieces of up
// to 4 MiB, with which a big file keeps up with smbclient's pipelined get and put. The pieces
// start at 256 KiB and grow while the server answers them quickly; on a slow link they shrink
// again, so that one request neither holds the library lock for long nor runs into the
// library's timeout (a 4 MiB piece takes longer than that at 1 Mbit/s).
const size_t smallestPiece = 256 * 1024;
const size_t firstPiece = smallestPiece;
const size_t largestPiece = 4 * 1024 * 1024;
const qint64 quickPieceMs = 500;
const qint64 slowPieceMs = 2000;

// Uploads are gathered up to this size before they are sent; downloads are fetched this far
// ahead of a caller that reads in smaller chunks.
const size_t writeBufferSize = largestPiece;
const size_t readAheadSize = largestPiece;

SmbOpenFile *openFileOf(const SyncableFileHandle *handle)
{
    return handle ? static_cast<SmbOpenFile *>(handle->file) : nullptr;
}

char *copyString(const char *text)
{
    return text ? strdup(text) : nullptr;
}

void freeSecret(char *secret)
{
    if (secret) {
        explicit_bzero(secret, strlen(secret));
        free(secret);
    }
}

// libsmbclient decodes %XX in URLs and takes everything after a '?' as options, so a name
// such as "a%41b" would address "aAb" and "why?" would address "why". Names are escaped
// for those two characters when they become part of a URL.
std::string escapeForUrl(const char *name)
{
    std::string out;
    for (const char *p = name; *p; ++p) {
        if (*p == '%')
            out += "%25";
        else if (*p == '?')
            out += "%3F";
        else
            out += *p;
    }
    return out;
}

// A name from the server or the engine that can be joined into a URL: never "." or "..",
// never a separator of either kind (SMB treats '\' as one too).
bool isJoinableName(const char *name)
{
    return isSafeItemName(name) && !strchr(name, '\\');
}

char *joinUrl(const char *directory, const char *name)
{
    return BaseFileSystem::joinPath(directory, escapeForUrl(name).c_str(), '/');
}

std::string rootUrl(const char *host, const char *share)
{
    std::string url = "smb://";
    url += host ? host : "";
    if (share) {
        url += '/';
        url += escapeForUrl(share);
    }
    return url;
}

qint64 monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Fills only the password: workgroup and user name stay as the library has them.
void authenticate(SMBCCTX *context, const char *, const char *, char *, int, char *, int, char *password,
                  int passwordLength)
{
    const char *stored = static_cast<const char *>(smbc_getOptionUserData(context));
    if (!password || passwordLength <= 0)
        return;
    if (!stored)
        stored = "";
    strncpy(password, stored, size_t(passwordLength) - 1);
    password[passwordLength - 1] = '\0';
}

// Server-wide URLs ("smb://host") list shares; only directories inside a share have
// attributes to read with the listing.
bool isServerUrl(const char *url)
{
    const char *p = strstr(url, "://");
    p = p ? p + 3 : url;
    const char *slash = strchr(p, '/');
    return !slash || slash[1] == '\0';
}

// Uploads are written to a name of their own in the client directory. A previous run of
// the program that was killed mid-upload may still hold its temporary open on the server
// (its session ends only when the server notices the dead connection), and a file open
// there cannot be renamed over the target: a fresh name per upload never meets it.
std::string temporaryName()
{
    char text[40];
    snprintf(text, sizeof(text), "upload-%016llx",
             static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return text;
}

} // namespace

QMutex &SmbClientFileSystem::libraryLock()
{
    return smbMutex();
}

SmbClientFileSystem::SmbClientFileSystem(const char *host, const char *share, const char *clientId, const char *user,
                                         const char *password)
    : BaseFileSystem(rootUrl(host, share).c_str(), clientId)
    , SimpleNotifiableFileSystem(BaseFileSystem::syncDirectoryPath(), clientId)
    , m_host(host ? host : "")
    , m_share(copyString(share))
    , m_user(copyString(user ? user : ""))
    , m_password(copyString(password ? password : ""))
    , m_pieceSize(firstPiece)
{ }

SmbClientFileSystem::~SmbClientFileSystem()
{
    {
        QMutexLocker locker(&smbMutex());
        SmbSockets::forgetCaller(this);
        if (m_context) {
            freeSecret(static_cast<char *>(smbc_getOptionUserData(m_context)));
            smbc_setOptionUserData(m_context, nullptr);
            SmbSockets::freeContextPromptly(m_context);
            m_context = nullptr;
        }
    }
    // Handles still open when the file system goes (the program stops mid-transfer): the
    // library has closed their files; their records go too, and the handles are dead.
    for (const auto &entry : m_openFiles)
        LocalFileOps::releasePendingSave(entry.second->save);
    m_openFiles.clear();
    free(m_share);
    free(m_user);
    freeSecret(m_password);
}

void SmbClientFileSystem::interrupt()
{
    m_interrupted.store(true);
    SmbSockets::interruptConnections(this);
}

SMBCCTX *SmbClientFileSystem::context()
{
    SmbSockets::enterLibrary(this);
    if (m_interrupted.load()) {
        // The connections are gone: nothing of this file system reaches the network again.
        if (m_context) {
            freeSecret(static_cast<char *>(smbc_getOptionUserData(m_context)));
            smbc_setOptionUserData(m_context, nullptr);
            SmbSockets::freeContextPromptly(m_context);
            m_context = nullptr;
        }
        errno = ECANCELED;
        return nullptr;
    }
    if (m_context)
        return m_context;
    SMBCCTX *ctx = smbc_new_context();
    if (!ctx)
        return nullptr;
    smbc_setFunctionAuthDataWithContext(ctx, authenticate);
    smbc_setOptionUseKerberos(ctx, 1);
    smbc_setOptionFallbackAfterKerberos(ctx, 1);
    smbc_setUser(ctx, m_user);
    smbc_setOptionUserData(ctx, strdup(m_password));
    smbc_setDebug(ctx, 1);
    smbc_setOptionDebugToStderr(ctx, 1);
    SmbSockets::watchNewConnections(ctx);
    if (!smbc_init_context(ctx)) {
        const int error = errno;
        freeSecret(static_cast<char *>(smbc_getOptionUserData(ctx)));
        smbc_free_context(ctx, 1);
        errno = error;
        return nullptr;
    }
    SmbSockets::addContext(ctx, m_host.c_str(), this);
    m_context = ctx;
    return m_context;
}

void SmbClientFileSystem::setError(const char *message, int errorNumber)
{
    BaseFileSystem::setError(message, errorNumber);
}

void SmbClientFileSystem::forgetListing()
{
    m_listings.clear();
}

// ---- listings ----------------------------------------------------------------------------

int SmbClientFileSystem::listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess)
{
    clearError();
    *list = FileNameList();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        const int error = errno ? errno : ENOMEM;
        setError("Couldn't open directory", error);
        return error;
    }
    const int result = listLocked(directory, list, true);
    if (result != 0 || !checkAccess || list->count == 0)
        return result;
    return checkAccessLocked(directoryPath(directory), list);
}

int SmbClientFileSystem::listEntries(const SyncableFileInfo *directory, FileNameList *list)
{
    clearError();
    *list = FileNameList();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        setError("Couldn't open directory", errno ? errno : ENOMEM);
        return -1;
    }
    return listLocked(directory, list, false) == 0 ? 0 : -1;
}

int SmbClientFileSystem::listLocked(const SyncableFileInfo *directory, FileNameList *list, bool directoriesOnly)
{
    const char *url = directoryPath(directory);
    if (!url) {
        setError("Couldn't open directory", EINVAL);
        return EINVAL;
    }
    SMBCFILE *dir = smbc_getFunctionOpendir(m_context)(m_context, url);
    if (!dir) {
        const int error = errno ? errno : EIO;
        setError("Couldn't open directory", error);
        return error;
    }

    auto keep = [&](const char *name) {
        // Hidden names and anything that could step out of this directory are never listed.
        if (!name || name[0] == '.' || !isJoinableName(name))
            return;
        if (list->count % listGrowth == 0)
            list->items = static_cast<char **>(realloc(list->items, sizeof(char *) * size_t(list->count + listGrowth)));
        list->items[list->count++] = strdup(name);
    };

    if (isServerUrl(url)) {
        // Share names: type file share; "homes" is the per-user pseudo share.
        while (const struct smbc_dirent *entry = smbc_getFunctionReaddir(m_context)(m_context, dir)) {
            if (entry->smbc_type == SMBC_DIR) {
                keep(entry->name);
            } else if (entry->smbc_type == SMBC_FILE_SHARE) {
                if (strcmp(entry->name, "homes") != 0)
                    keep(entry->name);
            } else if (!directoriesOnly && entry->smbc_type == SMBC_FILE) {
                keep(entry->name);
            }
        }
    } else {
        // The listing carries every entry's attributes; keep them for the lookups that follow.
        const qint64 now = monotonicMs();
        for (auto it = m_listings.begin(); it != m_listings.end();) {
            if (now - it->second.listedAtMs >= ListingCacheSeconds * 1000)
                it = m_listings.erase(it);
            else
                ++it;
        }
        if (m_listings.size() >= size_t(ListingCacheDirectories))
            m_listings.clear();
        CachedListing &listing = m_listings[url];
        listing.listedAtMs = now;
        listing.entries.clear();
        struct stat st;
        while (const struct libsmb_file_info *entry = smbc_getFunctionReaddirPlus2(m_context)(m_context, dir, &st)) {
            const bool isDirectory = S_ISDIR(st.st_mode);
            if (entry->name && isJoinableName(entry->name)) {
                CachedEntry cached;
                cached.isDirectory = isDirectory;
                cached.size = isDirectory ? 0 : qint64(st.st_size);
                cached.modificationTime = qint64(st.st_mtime);
                listing.entries[entry->name] = cached;
            }
            if (isDirectory || (!directoriesOnly && S_ISREG(st.st_mode)))
                keep(entry->name);
        }
    }
    smbc_getFunctionClosedir(m_context)(m_context, dir);
    return 0;
}

int SmbClientFileSystem::checkAccessLocked(const char *url, const FileNameList *list)
{
    int lastError = 0;
    for (int i = 0; i < list->count; ++i) {
        char *child = joinUrl(url, list->items[i]);
        SMBCFILE *dir = smbc_getFunctionOpendir(m_context)(m_context, child);
        const int error = errno;
        free(child);
        if (dir) {
            smbc_getFunctionClosedir(m_context)(m_context, dir);
            return 0;
        }
        // A refused login is what the caller must learn about; keep it once seen.
        if (lastError != EACCES)
            lastError = error ? error : EIO;
    }
    setError("Couldn't open directory", lastError);
    return lastError;
}

// ---- items -------------------------------------------------------------------------------

int SmbClientFileSystem::lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    return lookupUnlocked(directory, name, out, true);
}

int SmbClientFileSystem::lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
{
    // Another client may have replaced the item since the listing: only the server knows.
    return lookupUnlocked(directory, name, out, false);
}

int SmbClientFileSystem::lookupUnlocked(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out,
                                        bool useListing)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        *out = SyncableFileInfo();
        setError("Couldn't examine file or folder", errno ? errno : ENOMEM);
        return -1;
    }
    return lookupLocked(directory, name, out, useListing);
}

int SmbClientFileSystem::lookupLocked(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out,
                                      bool useListing)
{
    *out = SyncableFileInfo();
    out->name = copyString(name ? name : "");
    const char *dirUrl = directoryPath(directory);
    if (!m_context || !dirUrl || !isJoinableName(name))
        return 0; // missing: a name that cannot be joined names nothing on the share

    char *url = joinUrl(dirUrl, name);
    const auto listing = useListing ? m_listings.find(dirUrl) : m_listings.end();
    if (listing != m_listings.end() && monotonicMs() - listing->second.listedAtMs < ListingCacheSeconds * 1000) {
        const auto it = listing->second.entries.find(name);
        if (it != listing->second.entries.end()) {
            out->path = url;
            out->isDirectory = it->second.isDirectory;
            out->size = it->second.size;
            out->modificationTime = it->second.modificationTime;
            return 0;
        }
    }
    struct stat st;
    if (smbc_getFunctionStat(m_context)(m_context, url, &st) == 0) {
        out->path = url;
        out->isDirectory = S_ISDIR(st.st_mode);
        out->size = out->isDirectory ? 0 : qint64(st.st_size);
        out->modificationTime = qint64(st.st_mtime);
        return 0;
    }
    const int error = errno ? errno : EIO;
    free(url);
    // Only the server's own "no such item" is an absence. A lost connection, a timeout, an
    // I/O error or a refused access says nothing about the item.
    if (error == ENOENT || error == ENOTDIR)
        return 0;
    // A failed lookup owns nothing, so a caller that only frees what succeeded leaks nothing.
    freeFileInfo(out);
    setError("Couldn't examine file or folder", error);
    return -1;
}

int SmbClientFileSystem::makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source,
                                       SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    QMutexLocker locker(&smbMutex());
    forgetListing();
    const char *parentUrl = context() ? directoryPath(parent) : nullptr;
    if (!parentUrl || !source || !isJoinableName(source->name)) {
        setError("Directory creation error", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    char *url = joinUrl(parentUrl, source->name);
    const int result = smbc_getFunctionMkdir(m_context)(m_context, url, 0775);
    const int error = errno;
    free(url);
    if (result < 0) {
        setError("Directory creation error", error);
        return -1;
    }
    return lookupLocked(parent, source->name, out);
}

int SmbClientFileSystem::remove(SyncableFileInfo *item)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    forgetListing();
    if (!context() || !item || !item->path) {
        setError("Couldn't delete file or folder", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    int result;
    if (item->isDirectory)
        result = removeRecursively(item->path);
    else
        result = smbc_getFunctionUnlink(m_context)(m_context, item->path);
    if (result < 0) {
        setError("Couldn't delete file or folder", errno);
        return -1;
    }
    freeFileInfo(item);
    return 0;
}

int SmbClientFileSystem::removeRecursively(const char *url)
{
    struct stat st;
    if (smbc_getFunctionStat(m_context)(m_context, url, &st) == 0 && S_ISDIR(st.st_mode)) {
        SMBCFILE *dir = smbc_getFunctionOpendir(m_context)(m_context, url);
        if (!dir)
            return -1;
        while (const struct smbc_dirent *entry = smbc_getFunctionReaddir(m_context)(m_context, dir)) {
            if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0)
                continue;
            // A name that cannot be joined is left alone; the final rmdir then fails.
            if (!isJoinableName(entry->name))
                continue;
            char *child = joinUrl(url, entry->name);
            const int result = entry->smbc_type == SMBC_DIR ? removeRecursively(child)
                                                            : smbc_getFunctionUnlink(m_context)(m_context, child);
            free(child);
            if (result < 0) {
                const int error = errno;
                smbc_getFunctionClosedir(m_context)(m_context, dir);
                errno = error;
                return result;
            }
        }
        smbc_getFunctionClosedir(m_context)(m_context, dir);
    }
    return smbc_getFunctionRmdir(m_context)(m_context, url);
}

int SmbClientFileSystem::move(SyncableFileInfo *item, const SyncableFileInfo *newParent, const char *newName)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    forgetListing();
    const char *parentUrl = context() ? directoryPath(newParent) : nullptr;
    if (!parentUrl || !item || !item->path || !isJoinableName(newName)) {
        setError("Moving error", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    char *target = joinUrl(parentUrl, newName);
    // libsmbclient's rename replaces an existing target; a move must never do that. The server
    // finds the item itself under a name that differs only in case: renaming it to that
    // spelling puts nothing out of the way.
    struct stat st;
    struct stat source;
    int result;
    int error;
    if (smbc_getFunctionStat(m_context)(m_context, target, &st) == 0
        && !(item->name && caseKey(QByteArray(item->name)) == caseKey(QByteArray(newName))
             && smbc_getFunctionStat(m_context)(m_context, item->path, &source) == 0 && source.st_ino == st.st_ino
             && source.st_dev == st.st_dev)) {
        result = -1;
        error = EEXIST;
    } else {
        result = smbc_getFunctionRename(m_context)(m_context, item->path, m_context, target);
        error = errno;
    }
    free(target);
    if (result < 0) {
        setError("Moving error", error);
        return -1;
    }
    freeFileInfo(item);
    return lookupLocked(newParent, newName, item);
}

// ---- reading and writing -----------------------------------------------------------------

void *SmbClientFileSystem::openWithRetry(const char *url, int flags)
{
    SMBCFILE *file = nullptr;
    for (int attempt = 0; attempt < openAttempts; ++attempt) {
        file = smbc_getFunctionOpen(m_context)(m_context, url, flags, 0);
        if (file || errno != EBUSY)
            break;
    }
    return file;
}

int SmbClientFileSystem::openRead(const SyncableFileInfo *item, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    QMutexLocker locker(&smbMutex());
    if (!context() || !item || !item->path) {
        setError("File opening error", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    SMBCFILE *file = smbc_getFunctionOpen(m_context)(m_context, item->path, O_RDONLY, 0);
    if (!file) {
        setError("File opening error", errno);
        return -1;
    }
    handle->info = *item;
    handle->file = adoptOpenFile(file, nullptr);
    // A small file is read whole in one piece of its size and one byte more (which shows its end).
    static_cast<SmbOpenFile *>(handle->file)->aheadSize =
        size_t(qBound<qint64>(1, item->size + 1, qint64(readAheadSize)));
    return 0;
}

int SmbClientFileSystem::read(SyncableFileHandle *handle, char *buffer, int length)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    SmbOpenFile *open = openFileOf(handle);
    if (!m_context || !open || m_interrupted.load()) {
        setError("File reading error", m_interrupted.load() ? ECANCELED : EBADF);
        return -1;
    }
    // As with a plain read, only the end of the file makes the answer shorter than asked for.
    const size_t wanted = size_t(qMax(length, 0));
    size_t done = 0;
    while (done < wanted) {
        if (open->aheadBegin < open->aheadEnd) {
            const size_t n = std::min(open->aheadEnd - open->aheadBegin, wanted - done);
            memcpy(buffer + done, open->ahead.get() + open->aheadBegin, n);
            open->aheadBegin += n;
            done += n;
            continue;
        }
        if (open->atEnd)
            break;
        // A request as big as the read-ahead goes straight into the caller's buffer.
        const bool direct = wanted - done >= open->aheadSize;
        if (!direct && !open->ahead)
            open->ahead.reset(new char[open->aheadSize]);
        char *target = direct ? buffer + done : open->ahead.get();
        const size_t asked = std::min(direct ? wanted - done : open->aheadSize, m_pieceSize);
        const qint64 startedMs = monotonicMs();
        const ssize_t got = smbc_getFunctionRead(m_context)(m_context, open->file, target, asked);
        if (got < 0) {
            setError("File reading error", errno);
            return -1;
        }
        adaptPieceSize(size_t(got), startedMs);
        open->atEnd = size_t(got) < asked;
        if (direct) {
            done += size_t(got);
        } else {
            open->aheadBegin = 0;
            open->aheadEnd = size_t(got);
        }
    }
    return int(done);
}

void SmbClientFileSystem::releasePendingSave(SyncableFileHandle *handle)
{
    LocalFileOps::releasePendingSave(handle->pendingSave);
    handle->pendingSave = nullptr;
}

void *SmbClientFileSystem::adoptOpenFile(_SMBCFILE *file, PendingSave *save)
{
    auto open = std::make_unique<SmbOpenFile>();
    open->file = file;
    open->save = save;
    SmbOpenFile *record = open.get();
    m_openFiles.emplace(record, std::move(open));
    return record;
}

int SmbClientFileSystem::close(SyncableFileHandle *handle)
{
    clearError();
    if (!handle)
        return 0;
    if (SmbOpenFile *open = openFileOf(handle)) {
        QMutexLocker locker(&smbMutex());
        if (m_context && !m_interrupted.load()) {
            smbc_getFunctionClose(m_context)(m_context, open->file);
            // An abandoned upload goes at once: on a full share, or in a folder the server does
            // not let this client write, every retry would leave one more copy behind. The
            // target was never touched. (After a stop the next start removes it.)
            if (handle->pendingSave)
                discardTemporary(handle->pendingSave);
        }
        m_openFiles.erase(open);
        handle->file = nullptr;
    }
    releasePendingSave(handle);
    return 0;
}

int SmbClientFileSystem::createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle)
{
    clearError();
    *handle = SyncableFileHandle();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        setError("File creation error", errno ? errno : ENOMEM);
        return -1;
    }
    ensurePrepared();
    const char *parentUrl = directoryPath(parent);
    if (!parentUrl || !clientDirectory || !isJoinableName(name)) {
        setError("File creation error", EINVAL);
        return -1;
    }
    char *temporary = joinUrl(clientDirectory, temporaryName().c_str());
    SMBCFILE *file = static_cast<SMBCFILE *>(openWithRetry(temporary, O_WRONLY | O_CREAT | O_TRUNC));
    if (!file && errno == ENOENT) {
        // The client directory is missing (removed meanwhile, or never made on a share that
        // refuses writes): made again, and when that fails its reason is the one told.
        int error = 0;
        for (const char *directory : {syncDirectory, clientDirectory}) {
            if (smbc_getFunctionMkdir(m_context)(m_context, directory, 0775) < 0 && errno != EEXIST && !error)
                error = errno;
        }
        file = error ? nullptr : static_cast<SMBCFILE *>(openWithRetry(temporary, O_WRONLY | O_CREAT | O_TRUNC));
        if (error)
            errno = error;
    }
    if (!file) {
        setError("File creation error", errno);
        free(temporary);
        return -1;
    }
    handle->info = *parent;
    handle->pendingSave = new PendingSave;
    handle->pendingSave->temporaryPath = temporary;
    handle->pendingSave->finalPath = joinUrl(parentUrl, name);
    handle->pendingSave->name = strdup(name);
    handle->file = adoptOpenFile(file, handle->pendingSave);
    return 0;
}

int SmbClientFileSystem::write(SyncableFileHandle *handle, const char *buffer, int length)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    SmbOpenFile *open = openFileOf(handle);
    if (!m_context || !open || length < 0 || m_interrupted.load()) {
        setError("File writing error", m_interrupted.load() ? ECANCELED : EBADF);
        return -1;
    }
    // A piece as big as the buffer goes out from the caller's memory, without a copy.
    if (open->unsent.empty() && size_t(length) >= writeBufferSize) {
        if (send(open, buffer, size_t(length)) < 0) {
            setError("File writing error", errno);
            return -1;
        }
        return length;
    }
    open->unsent.append(buffer, size_t(length));
    if (open->unsent.size() >= writeBufferSize && sendUnsent(open) < 0) {
        setError("File writing error", errno);
        return -1;
    }
    return length;
}

int SmbClientFileSystem::sendUnsent(void *openFile)
{
    SmbOpenFile *open = static_cast<SmbOpenFile *>(openFile);
    const int result = send(open, open->unsent.data(), open->unsent.size());
    open->unsent.clear();
    return result;
}

int SmbClientFileSystem::send(void *openFile, const char *data, size_t size)
{
    SmbOpenFile *open = static_cast<SmbOpenFile *>(openFile);
    size_t sent = 0;
    while (sent < size) {
        const qint64 startedMs = monotonicMs();
        const ssize_t written =
            smbc_getFunctionWrite(m_context)(m_context, open->file, data + sent, std::min(size - sent, m_pieceSize));
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return -1;
        }
        adaptPieceSize(size_t(written), startedMs);
        sent += size_t(written);
    }
    return 0;
}

void SmbClientFileSystem::adaptPieceSize(size_t moved, qint64 startedMs)
{
    // A piece cut short (by the end of the file, or a smaller rest) says little about the link.
    if (moved < m_pieceSize)
        return;
    const qint64 elapsedMs = monotonicMs() - startedMs;
    if (elapsedMs < quickPieceMs)
        m_pieceSize = std::min(m_pieceSize * 2, largestPiece);
    else if (elapsedMs > slowPieceMs)
        m_pieceSize = std::max(m_pieceSize / 2, smallestPiece);
}

int SmbClientFileSystem::commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out)
{
    clearError();
    *out = SyncableFileInfo();
    QMutexLocker locker(&smbMutex());
    forgetListing();
    SmbOpenFile *open = openFileOf(handle);
    if (!m_context || !open || !handle->pendingSave || m_interrupted.load()) {
        setError("Temporary file saving error", m_interrupted.load() ? ECANCELED : EBADF);
        if (handle)
            releasePendingSave(handle);
        return -1;
    }
    PendingSave *save = handle->pendingSave;
    const bool sent = sendUnsent(open) == 0;
    const int sendError = errno;
    const int closed = smbc_getFunctionClose(m_context)(m_context, open->file);
    const int closeError = errno;
    m_openFiles.erase(open);
    handle->file = nullptr;
    if (!sent) {
        setError("File writing error", sendError);
        discardTemporary(save);
        releasePendingSave(handle);
        return -1;
    }
    errno = closeError;
    if (closed < 0) {
        setError("Temporary file saving error", errno);
        discardTemporary(save);
        releasePendingSave(handle);
        return -1;
    }

    struct stat st;
    if (smbc_getFunctionStat(m_context)(m_context, save->temporaryPath, &st) == 0) {
        struct timeval times[2];
        times[0].tv_sec = st.st_atim.tv_sec;
        times[0].tv_usec = st.st_atim.tv_nsec / 1000;
        times[1].tv_sec = source ? time_t(source->modificationTime) : 0;
        times[1].tv_usec = 0;
        if (smbc_getFunctionUtimes(m_context)(m_context, save->temporaryPath, times) < 0) {
            fprintf(stderr, "FS ERROR (%s): ", root);
            fprintf(stderr, "Cannot set file mod time: %s\n", save->temporaryPath);
            fflush(stderr);
        }
    }

    if (renameOver(save->temporaryPath, save->finalPath) < 0) {
        setError("File saving error", errno);
        discardTemporary(save);
        releasePendingSave(handle);
        return -1;
    }
    const int result = lookupLocked(&handle->info, save->name, out);
    releasePendingSave(handle);
    return result;
}

int SmbClientFileSystem::renameOver(const char *from, const char *to)
{
    // libsmbclient replaces an existing target by deleting it and renaming again. When the
    // second step fails (a dropped connection, which the library re-establishes on the next
    // call), the target is gone and only the new content in `from` is left: try again rather
    // than leave the share without the file.
    int result = smbc_getFunctionRename(m_context)(m_context, from, m_context, to);
    struct stat st;
    for (int attempt = 0; result < 0 && attempt < 2; ++attempt) {
        const int error = errno;
        if (error == EEXIST) {
            // The library reports a target it could not delete as "exists", whatever the server
            // said (no right to delete it, a file held open): the delete is made here, where its
            // own error is kept.
            if (smbc_getFunctionUnlink(m_context)(m_context, to) < 0)
                break;
            result = smbc_getFunctionRename(m_context)(m_context, from, m_context, to);
            continue;
        }
        if (smbc_getFunctionStat(m_context)(m_context, to, &st) == 0
            || smbc_getFunctionStat(m_context)(m_context, from, &st) != 0) {
            errno = error;
            break;
        }
        result = smbc_getFunctionRename(m_context)(m_context, from, m_context, to);
    }
    return result;
}

void SmbClientFileSystem::discardTemporary(const PendingSave *save)
{
    const int error = errno;
    if (m_context && save && save->temporaryPath)
        smbc_getFunctionUnlink(m_context)(m_context, save->temporaryPath);
    errno = error;
}

// ---- credentials and directories ---------------------------------------------------------

int SmbClientFileSystem::setCredentials(const char *user, const char *password)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    free(m_user);
    freeSecret(m_password);
    m_user = copyString(user ? user : "");
    m_password = copyString(password ? password : "");
    if (m_context) {
        smbc_setUser(m_context, m_user);
        freeSecret(static_cast<char *>(smbc_getOptionUserData(m_context)));
        smbc_setOptionUserData(m_context, strdup(m_password));
    }
    return 0;
}

bool SmbClientFileSystem::prepareDirectories(const char *, const char *syncDirectory, const char *clientDirectory)
{
    if (!m_context)
        return false;
    if (!syncDirectory || !clientDirectory)
        return true;
    // A plain file in the client directory's place would block every upload.
    smbc_getFunctionUnlink(m_context)(m_context, clientDirectory);
    smbc_getFunctionMkdir(m_context)(m_context, syncDirectory, 0775);
    smbc_getFunctionMkdir(m_context)(m_context, clientDirectory, 0775);
    // Temporaries of uploads that never finished (abandoned, or the program was killed).
    // One the server still holds open for a dead session cannot go yet; the next start
    // removes it.
    if (SMBCFILE *dir = smbc_getFunctionOpendir(m_context)(m_context, clientDirectory)) {
        std::vector<std::string> leftovers;
        while (const struct smbc_dirent *entry = smbc_getFunctionReaddir(m_context)(m_context, dir)) {
            if (entry->smbc_type == SMBC_FILE && isJoinableName(entry->name))
                leftovers.push_back(entry->name);
        }
        smbc_getFunctionClosedir(m_context)(m_context, dir);
        for (const std::string &name : leftovers) {
            char *url = joinUrl(clientDirectory, name.c_str());
            smbc_getFunctionUnlink(m_context)(m_context, url);
            free(url);
        }
    }
    return true;
}

// ---- change log --------------------------------------------------------------------------

int SmbClientFileSystem::notify(const char *directory)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        BaseFileSystem::setError("Notification locking error", errno ? errno : ENOMEM);
        return -1;
    }
    ensurePrepared();
    return SimpleNotifiableFileSystem::notify(directory);
}

int SmbClientFileSystem::lockChanges()
{
    clearError();
    QMutexLocker locker(&smbMutex());
    if (!context()) {
        BaseFileSystem::setError("Notification locking error", errno ? errno : ENOMEM);
        return -1;
    }
    ensurePrepared();
    return SimpleNotifiableFileSystem::lockChanges();
}

void SmbClientFileSystem::unlockChanges()
{
    QMutexLocker locker(&smbMutex());
    SimpleNotifiableFileSystem::unlockChanges();
}

int SmbClientFileSystem::readEvents(FileNameList *list)
{
    clearError();
    *list = FileNameList();
    QMutexLocker locker(&smbMutex());
    if (!context())
        return 0;
    // Reading costs a lock and a scan from the end; skip it when the log has not changed.
    struct stat st;
    const bool haveLog = notificationsPath && smbc_getFunctionStat(m_context)(m_context, notificationsPath, &st) == 0;
    const int logError = errno;
    if (!haveLog
        && (!notificationsTruncPath || smbc_getFunctionStat(m_context)(m_context, notificationsTruncPath, &st) != 0)) {
        // No log at all means an empty log: the first record anybody writes is new to us.
        // Left unknown, the first read after it appears would take that record as already seen.
        if (logError == ENOENT && errno == ENOENT && !lastNotificationId)
            lastNotificationId = strdup("");
        return 0;
    }
    if (m_logStatusKnown && st.st_mtim.tv_sec == m_logModificationTime.tv_sec
        && st.st_mtim.tv_nsec == m_logModificationTime.tv_nsec)
        return 0;
    const int result = SimpleNotifiableFileSystem::readEvents(list);
    if (result >= 0) {
        m_logStatusKnown = true;
        m_logModificationTime = st.st_mtim;
    }
    return result;
}

void *SmbClientFileSystem::openForWriting(const char *path, bool truncate)
{
    if (!m_context || !path) {
        errno = EINVAL;
        return nullptr;
    }
    const int flags = O_RDWR | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
    if (notificationsLockPath && strcmp(path, notificationsLockPath) == 0)
        return openLock(path, flags);
    return openWithRetry(path, flags);
}

void *SmbClientFileSystem::openLock(const char *url, int flags)
{
    // The server's share modes are the lock: opened denying write to others, a second
    // writer's open fails as busy until the first one closes (or its session ends on the
    // server, when a client dies holding it). Readers open read-only and are not held up.
    // The server answers at once, so a busy lock is tried again after growing pauses, with
    // the process-wide lock released meanwhile for the other shares.
    const int defaultMode = smbc_getOptionOpenShareMode(m_context);
    const qint64 deadline = monotonicMs() + LockWaitMs;
    int pauseMs = 2;
    SMBCFILE *file = nullptr;
    for (;;) {
        smbc_setOptionOpenShareMode(m_context, SMBC_SHAREMODE_DENY_WRITE);
        file = smbc_getFunctionOpen(m_context)(m_context, url, flags, 0);
        const int error = errno;
        smbc_setOptionOpenShareMode(m_context, smbc_share_mode(defaultMode));
        if (file || error != EBUSY || monotonicMs() >= deadline) {
            errno = error;
            break;
        }
        const int pause = pauseMs / 2 + int(QRandomGenerator::global()->bounded(pauseMs / 2 + 1));
        smbMutex().unlock();
        usleep(useconds_t(pause) * 1000);
        smbMutex().lock();
        pauseMs = qMin(pauseMs * 2, 200);
    }
    return file;
}

void *SmbClientFileSystem::openForReading(const char *path)
{
    if (!m_context || !path) {
        errno = EINVAL;
        return nullptr;
    }
    return smbc_getFunctionOpen(m_context)(m_context, path, O_RDONLY, 0);
}

void SmbClientFileSystem::closeFile(void *handle)
{
    if (m_context && handle)
        smbc_getFunctionClose(m_context)(m_context, static_cast<SMBCFILE *>(handle));
}

qint64 SmbClientFileSystem::seekFromEnd(void *handle, qint64 n)
{
    if (!m_context || !handle) {
        errno = EBADF;
        return -1;
    }
    return qint64(smbc_getFunctionLseek(m_context)(m_context, static_cast<SMBCFILE *>(handle), off_t(-n), SEEK_END));
}

qint64 SmbClientFileSystem::readFile(void *handle, char *buffer, qint64 n)
{
    if (!m_context || !handle) {
        errno = EBADF;
        return -1;
    }
    return qint64(smbc_getFunctionRead(m_context)(m_context, static_cast<SMBCFILE *>(handle), buffer, size_t(n)));
}

qint64 SmbClientFileSystem::writeFile(void *handle, const char *buffer, qint64 n)
{
    if (!m_context || !handle) {
        errno = EBADF;
        return -1;
    }
    return qint64(smbc_getFunctionWrite(m_context)(m_context, static_cast<SMBCFILE *>(handle), buffer, size_t(n)));
}

int SmbClientFileSystem::renameFile(const char *from, const char *to)
{
    if (!m_context || !from || !to) {
        errno = EINVAL;
        return -1;
    }
    return smbc_getFunctionRename(m_context)(m_context, from, m_context, to);
}

qint64 SmbClientFileSystem::fileSize(const char *path)
{
    struct stat st;
    if (!m_context || !path || smbc_getFunctionStat(m_context)(m_context, path, &st) != 0)
        return -1;
    return qint64(st.st_size);
}

int SmbClientFileSystem::lastErrno()
{
    return errno;
}

quint64 SmbClientFileSystem::currentTimeMillis()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return quint64(now.tv_sec) * 1000 + quint64(now.tv_usec) / 1000;
}

// ---- delta transfers ---------------------------------------------------------------------

int SmbClientFileSystem::readAt(SyncableFileHandle *handle, qint64 offset, char *buffer, int length)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    SmbOpenFile *open = openFileOf(handle);
    if (!m_context || !open || open->save || offset < 0 || length < 0 || m_interrupted.load()) {
        setError("File reading error", m_interrupted.load() ? ECANCELED : EBADF);
        return -1;
    }
    // What was fetched ahead belongs to the old position.
    open->aheadBegin = open->aheadEnd = 0;
    open->atEnd = false;
    if (smbc_getFunctionLseek(m_context)(m_context, open->file, off_t(offset), SEEK_SET) < 0) {
        setError("File reading error", errno);
        return -1;
    }
    int done = 0;
    while (done < length) {
        const size_t asked = std::min(size_t(length - done), m_pieceSize);
        const qint64 startedMs = monotonicMs();
        const ssize_t got = smbc_getFunctionRead(m_context)(m_context, open->file, buffer + done, asked);
        if (got < 0) {
            setError("File reading error", errno);
            return -1;
        }
        adaptPieceSize(size_t(got), startedMs);
        done += int(got);
        if (size_t(got) < asked) {
            open->atEnd = true;
            break;
        }
    }
    return done;
}

namespace {

// libsmbclient asks after each copy-chunk request (16 MiB); 0 ends the copy with ECANCELED.
int spliceProgress(off_t copied, void *progress)
{
    return (*static_cast<const std::function<bool(qint64)> *>(progress))(qint64(copied)) ? 1 : 0;
}

int keepSplicing(off_t, void *)
{
    return 1;
}

} // namespace

int SmbClientFileSystem::appendCopy(SyncableFileHandle *output, SyncableFileHandle *source, qint64 offset,
                                    qint64 length, const std::function<bool(qint64)> &progress)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    SmbOpenFile *to = openFileOf(output);
    SmbOpenFile *from = openFileOf(source);
    if (!m_context || !to || !to->save || !from || from->save || offset < 0 || length < 0 || m_interrupted.load()) {
        setError("File copying error", m_interrupted.load() ? ECANCELED : EBADF);
        return -1;
    }
    // Data written before goes first: the copy lands where the output's writing stands.
    if (!to->unsent.empty() && sendUnsent(to) < 0) {
        setError("File writing error", errno);
        return -1;
    }
    from->aheadBegin = from->aheadEnd = 0;
    from->atEnd = false;
    if (smbc_getFunctionLseek(m_context)(m_context, from->file, off_t(offset), SEEK_SET) < 0) {
        setError("File copying error", errno);
        return -1;
    }
    const off_t copied = smbc_getFunctionSplice(m_context)(m_context, from->file, to->file, off_t(length),
                                                           progress ? spliceProgress : keepSplicing,
                                                           const_cast<void *>(static_cast<const void *>(&progress)));
    if (copied != off_t(length)) {
        // A source shorter than the range copies less without an error.
        setError("File copying error", copied < 0 ? errno : EIO);
        return -1;
    }
    return 0;
}

std::string SmbClientFileSystem::syncItemUrl(const char *relativePath) const
{
    if (!syncDirectory || !relativePath)
        return std::string();
    std::string url = syncDirectory;
    const QList<QByteArray> parts = QByteArray(relativePath).split('/');
    for (const QByteArray &part : parts) {
        if (!isJoinableName(part.constData()))
            return std::string();
        url += '/';
        url += escapeForUrl(part.constData());
    }
    return url;
}

void SmbClientFileSystem::makeSyncParents(const char *relativePath)
{
    QByteArray parent = relativePath;
    const int cut = parent.lastIndexOf('/');
    if (cut < 0)
        return;
    parent.truncate(cut);
    // The outermost folder first; those that exist answer EEXIST.
    for (int end = 0; end >= 0;) {
        end = parent.indexOf('/', end + 1);
        const std::string url = syncItemUrl(parent.left(end < 0 ? parent.size() : end).constData());
        if (!url.empty())
            smbc_getFunctionMkdir(m_context)(m_context, url.c_str(), 0775);
    }
}

int SmbClientFileSystem::readSyncFile(const char *relativePath, qint64 limit, QByteArray *out)
{
    clearError();
    out->clear();
    QMutexLocker locker(&smbMutex());
    const std::string url = context() ? syncItemUrl(relativePath) : std::string();
    if (url.empty() || limit < 0) {
        setError("File opening error", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    SMBCFILE *file = smbc_getFunctionOpen(m_context)(m_context, url.c_str(), O_RDONLY, 0);
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 1;
        setError("File opening error", errno);
        return -1;
    }
    // One byte more than allowed shows a file that is too long.
    QByteArray data(int(qMin<qint64>(limit + 1, 1 << 20)), Qt::Uninitialized);
    qint64 have = 0;
    int error = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > limit)
                break;
            data.resize(int(qMin<qint64>(qint64(data.size()) * 2, limit + 1)));
        }
        const ssize_t got = smbc_getFunctionRead(m_context)(m_context, file, data.data() + have,
                                                            std::min(size_t(data.size() - have), m_pieceSize));
        if (got < 0)
            error = errno ? errno : EIO;
        if (got <= 0)
            break;
        have += got;
    }
    smbc_getFunctionClose(m_context)(m_context, file);
    if (!error && have > limit)
        error = EFBIG;
    if (error) {
        setError("File reading error", error);
        return -1;
    }
    data.truncate(int(have));
    *out = data;
    return 0;
}

int SmbClientFileSystem::writeSyncFile(const char *relativePath, const QByteArray &data)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    const std::string url = context() ? syncItemUrl(relativePath) : std::string();
    if (!m_context) {
        setError("File creation error", errno ? errno : ENOMEM);
        return -1;
    }
    ensurePrepared();
    if (url.empty() || !clientDirectory) {
        setError("File creation error", EINVAL);
        return -1;
    }
    makeSyncParents(relativePath);
    char *temporary = joinUrl(clientDirectory, temporaryName().c_str());
    SMBCFILE *file = static_cast<SMBCFILE *>(openWithRetry(temporary, O_WRONLY | O_CREAT | O_TRUNC));
    int result = file ? 0 : -1;
    const char *failure = "File creation error";
    int error = errno;
    if (file) {
        SmbOpenFile open;
        open.file = file;
        if (send(&open, data.constData(), size_t(data.size())) < 0) {
            failure = "File writing error";
            error = errno;
            result = -1;
        }
        if (smbc_getFunctionClose(m_context)(m_context, file) < 0 && result == 0) {
            failure = "Temporary file saving error";
            error = errno;
            result = -1;
        }
        if (result == 0 && renameOver(temporary, url.c_str()) < 0) {
            failure = "File saving error";
            error = errno;
            result = -1;
        }
        if (result < 0)
            smbc_getFunctionUnlink(m_context)(m_context, temporary);
    }
    free(temporary);
    if (result < 0)
        setError(failure, error);
    return result;
}

int SmbClientFileSystem::removeSyncItem(const char *relativePath)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    const std::string url = context() ? syncItemUrl(relativePath) : std::string();
    if (url.empty()) {
        setError("Couldn't delete file or folder", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    struct stat st;
    if (smbc_getFunctionStat(m_context)(m_context, url.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        setError("Couldn't delete file or folder", errno);
        return -1;
    }
    const int result = S_ISDIR(st.st_mode) ? removeRecursively(url.c_str())
                                           : smbc_getFunctionUnlink(m_context)(m_context, url.c_str());
    if (result < 0) {
        setError("Couldn't delete file or folder", errno);
        return -1;
    }
    return 0;
}

int SmbClientFileSystem::renameSyncItem(const char *from, const char *to)
{
    clearError();
    QMutexLocker locker(&smbMutex());
    const std::string fromUrl = context() ? syncItemUrl(from) : std::string();
    const std::string toUrl = syncItemUrl(to);
    if (fromUrl.empty() || toUrl.empty()) {
        setError("Moving error", m_context ? EINVAL : (errno ? errno : ENOMEM));
        return -1;
    }
    struct stat st;
    if (smbc_getFunctionStat(m_context)(m_context, fromUrl.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 1;
        setError("Moving error", errno);
        return -1;
    }
    makeSyncParents(to);
    if (renameOver(fromUrl.c_str(), toUrl.c_str()) < 0) {
        setError("Moving error", errno);
        return -1;
    }
    return 0;
}
