#include "simplenotifiablefilesystem.h"

#include "basefilesystem.h"
#include "changelogrecords.h"
#include "synchronizablefilesystem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char *joinName(const char *directory, const char *name)
{
    return directory ? BaseFileSystem::joinPath(directory, name, '/') : nullptr;
}

void printInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));

void printInfo(const char *format, ...)
{
    fputs("FS INFO: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
}

bool appendName(FileNameList *list, const char *begin, size_t length)
{
    if (list->count % 100 == 0) {
        auto *items = static_cast<char **>(realloc(list->items, sizeof(char *) * size_t(list->count + 100)));
        if (!items)
            return false;
        list->items = items;
    }
    char *name = strndup(begin, length);
    if (!name)
        return false;
    list->items[list->count++] = name;
    return true;
}

/**
 * The tail of a file read backwards: data sits at the end of the allocation so that older
 * chunks are prepended without moving what was read before (except when growing).
 */
class TailBuffer
{
public:
    ~TailBuffer() { free(m_memory); }

    /** Room for n more bytes in front of the data; where to put them, or null when memory ran out. */
    char *prepareFront(qint64 n)
    {
        if (m_length + n + 1 > m_capacity) {
            qint64 capacity = m_capacity ? m_capacity : SimpleNotifiableFileSystem::ReadChunk;
            while (capacity < m_length + n + 1)
                capacity *= 2;
            char *memory = static_cast<char *>(malloc(size_t(capacity)));
            if (!memory)
                return nullptr;
            if (m_memory)
                memcpy(memory + capacity - m_length - 1, data(), size_t(m_length + 1));
            else
                memory[capacity - 1] = '\0';
            free(m_memory);
            m_memory = memory;
            m_capacity = capacity;
        }
        return m_memory + m_capacity - 1 - m_length - n;
    }
    void commitFront(qint64 n) { m_length += n; }
    char *data() const { return m_memory + m_capacity - 1 - m_length; }
    qint64 length() const { return m_length; }
    void stripTrailingNewlines()
    {
        char *d = data();
        qint64 end = m_length;
        while (end > 0 && d[end - 1] == '\n')
            --end;
        // Keep the data right-aligned: shift it towards the end.
        const qint64 removed = m_length - end;
        if (removed > 0) {
            memmove(d + removed, d, size_t(end));
            m_length = end;
        }
        m_memory[m_capacity - 1] = '\0';
    }

private:
    char *m_memory = nullptr;
    qint64 m_capacity = 0;
    qint64 m_length = 0;
};

/** Last occurrence of needle in [begin, begin + length), or null. */
const char *findLast(const char *begin, qint64 length, const char *needle, size_t needleLength)
{
    const char *found = nullptr;
    const char *from = begin;
    const char *end = begin + length;
    while (from < end) {
        const void *hit = memmem(from, size_t(end - from), needle, needleLength);
        if (!hit)
            break;
        found = static_cast<const char *>(hit);
        from = found + 1;
    }
    return found;
}

/** What reading the log's tail found. */
struct Tail
{
    enum Outcome {
        Records, // the new records start fromEnd bytes before the buffer's end (0: none is new)
        FirstRead, // nothing is new: the reader had seen nothing yet
        Lost, // the remembered record is not within the window: records since may be gone
        Failed, // a seek, a read or memory failed (error)
    };
    Outcome outcome = Failed;
    qint64 fromEnd = 0;
    int error = 0;
};

/**
 * Reads the log backwards into buffer, at most ReadWindow bytes from its end, until it holds the
 * record after lastId (the newest record seen; "" for an empty log seen, null before the first
 * read) or the whole window.
 */
Tail readNewTail(SimpleNotifiableFileSystem &fs, void *log, const char *lastId, TailBuffer *buffer)
{
    Tail tail;
    // The occurrence of the remembered id must be a whole "\n<author>:<stamp>" followed by ':'
    // so that a stamp which is a prefix of a longer one does not match.
    QByteArray needle;
    if (lastId && *lastId)
        needle = QByteArray(lastId) + ':';

    const qint64 size = fs.seekFromEnd(log, 0);
    if (size < 0 || !buffer->prepareFront(0)) {
        tail.error = size < 0 ? fs.lastErrno() : ENOMEM;
        return tail;
    }
    // A log rewritten from scratch, or grown by more than the window since the last read, is not
    // read back to a record that may be gone: the caller passes the share in full instead.
    const qint64 window = qMin(size, SimpleNotifiableFileSystem::ReadWindow);
    qint64 readTotal = 0;
    while (readTotal < window) {
        const qint64 chunk = qMin(SimpleNotifiableFileSystem::ReadChunk, window - readTotal);
        char *front = buffer->prepareFront(chunk);
        if (!front) {
            tail.error = ENOMEM;
            return tail;
        }
        if (fs.seekFromEnd(log, readTotal + chunk) < 0) {
            tail.error = fs.lastErrno();
            return tail;
        }
        qint64 got = 0;
        while (got < chunk) {
            const qint64 n = fs.readFile(log, front + got, chunk - got);
            if (n <= 0)
                break;
            got += n;
        }
        // A read that ends early (an error, or the file shrank) leaves a gap: nothing of this
        // read can be trusted, and the next one tries again.
        if (got < chunk) {
            const int error = fs.lastErrno();
            tail.error = error ? error : EIO;
            return tail;
        }
        for (qint64 i = 0; i < got; ++i) {
            if (front[i] == '\0')
                front[i] = '\n';
        }
        buffer->commitFront(got);
        readTotal += got;

        if (!needle.isEmpty()) {
            // Only the new chunk and an overlap of the needle's length can hold a new occurrence.
            const qint64 searchLength = qMin(buffer->length(), got + qint64(needle.size()) - 1);
            const char *hit = findLast(buffer->data(), searchLength, needle.constData(), size_t(needle.size()));
            if (hit) {
                const char *recordsBegin = strchr(hit + needle.size(), '\n');
                tail.outcome = Tail::Records;
                // Its offset from the end survives the caller's strip of trailing newlines.
                tail.fromEnd = recordsBegin ? buffer->data() + buffer->length() - recordsBegin : 0;
                return tail;
            }
        } else if (!lastId) {
            const char *newline = static_cast<const char *>(memchr(buffer->data(), '\n', size_t(buffer->length())));
            if (newline && newline != buffer->data() + buffer->length() - 1)
                break;
        }
    }
    if (!lastId) {
        tail.outcome = Tail::FirstRead;
    } else if (!*lastId && window == size) {
        tail.outcome = Tail::Records; // the log was empty: all of it is new
        tail.fromEnd = buffer->length();
    } else {
        tail.outcome = Tail::Lost;
    }
    return tail;
}

} // namespace

SimpleNotifiableFileSystem::SimpleNotifiableFileSystem(const char *directory, const char *clientId)
    : notificationClientId(strdup(clientId ? clientId : ""))
    , notificationsPath(joinName(directory, "notifications"))
    , notificationsLockPath(joinName(directory, "notifications.lock"))
    , notificationsTruncPath(joinName(directory, "notifications.trunc"))
{
    const size_t size = strlen(notificationClientId) + 3;
    ownPrefix = static_cast<char *>(malloc(size));
    snprintf(ownPrefix, size, "\n%s:", notificationClientId);
}

SimpleNotifiableFileSystem::~SimpleNotifiableFileSystem()
{
    // A held lock belongs to the concrete file system, gone by now; its server ends the open.
    free(lastNotificationId);
    free(ownPrefix);
    free(notificationClientId);
    free(notificationsPath);
    free(notificationsLockPath);
    free(notificationsTruncPath);
}

int SimpleNotifiableFileSystem::notify(const char *directory)
{
    if (!notificationsPath) {
        setError("Notification locking error", 0);
        return -1;
    }
    // Under a lock held for a change, the record goes with it (a second open would find it busy).
    void *lock = heldLock ? heldLock : openForWriting(notificationsLockPath, true);
    if (!lock) {
        setError("Notification locking error", lastErrno());
        return -1;
    }
    const auto release = [this, lock] {
        if (lock != heldLock)
            closeFile(lock);
    };

    if (fileSize(notificationsPath) > TruncateThreshold && shortenLog() < 0) {
        release();
        return -1;
    }

    // Install a shortened copy, also one left by a writer that stopped just before this step.
    // Only a complete copy (exactly the kept size) may replace an existing log: a copy cut
    // short would throw records away. Without a log any copy is better than nothing.
    const qint64 copySize = fileSize(notificationsTruncPath);
    if (copySize >= 0 && (copySize == TruncateKeep || fileSize(notificationsPath) < 0))
        renameFile(notificationsTruncPath, notificationsPath);

    void *log = openForWriting(notificationsPath, false);
    if (!log) {
        setError("Notification file opening error", lastErrno());
        release();
        return -1;
    }

    const char *dir = directory ? directory : "";
    const unsigned long long stamp = currentTimeMillis();
    const int size = snprintf(nullptr, 0, "\n%s:%llu:%s", notificationClientId, stamp, dir);
    char *record = size >= 0 ? static_cast<char *>(malloc(size_t(size) + 1)) : nullptr;
    int error = ENOMEM;
    bool appended = false;
    if (record) {
        snprintf(record, size_t(size) + 1, "\n%s:%llu:%s", notificationClientId, stamp, dir);
        appended = appendWhole(log, record, size, &error);
    }
    free(record);
    closeFile(log);
    release();
    if (!appended) {
        setError("Notification file writing error", error);
        return -1;
    }
    return 0;
}

int SimpleNotifiableFileSystem::lockChanges()
{
    if (lockDepth > 0) {
        ++lockDepth;
        return 0;
    }
    if (!notificationsPath) {
        setError("Notification locking error", 0);
        return -1;
    }
    heldLock = openForWriting(notificationsLockPath, true);
    if (!heldLock) {
        setError("Notification locking error", lastErrno());
        return -1;
    }
    lockDepth = 1;
    return 0;
}

void SimpleNotifiableFileSystem::unlockChanges()
{
    if (lockDepth == 0 || --lockDepth > 0)
        return;
    closeFile(heldLock);
    heldLock = nullptr;
}

bool SimpleNotifiableFileSystem::appendWhole(void *log, const char *record, qint64 size, int *error)
{
    // Written at the end found under the lock, then read back: a record that did not arrive
    // whole (a writer that ignored the lock wrote over it) is written once more. A reader
    // skips the damaged one; a record read twice only costs a second look at its folder.
    char *check = static_cast<char *>(malloc(size_t(size)));
    bool whole = false;
    *error = check ? 0 : ENOMEM;
    for (int attempt = 0; attempt < 2 && check && !whole; ++attempt) {
        const qint64 end = seekFromEnd(log, 0);
        if (end < 0) {
            *error = lastErrno();
            break;
        }
        qint64 written = 0;
        while (written < size) {
            const qint64 n = writeFile(log, record + written, size - written);
            if (n <= 0)
                break;
            written += n;
        }
        if (written != size) {
            *error = lastErrno();
            break;
        }
        const qint64 after = seekFromEnd(log, 0);
        if (after < end + size || seekFromEnd(log, after - end) != end) {
            *error = EIO;
            continue;
        }
        qint64 got = 0;
        while (got < size) {
            const qint64 n = readFile(log, check + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        whole = got == size && memcmp(check, record, size_t(size)) == 0;
        if (!whole)
            *error = EIO;
    }
    free(check);
    return whole;
}

int SimpleNotifiableFileSystem::shortenLog()
{
    const char *failure = nullptr;
    int error = 0;
    char *buffer = nullptr;
    void *destination = nullptr;
    void *source = openForReading(notificationsPath);
    if (!source) {
        failure = "Notification trunc source opening error";
    } else if (!(destination = openForWriting(notificationsTruncPath, true))) {
        failure = "Notification trunc destination opening error";
    } else if (seekFromEnd(source, TruncateKeep) < 0) {
        failure = "Notification trunc seeking error";
    } else {
        buffer = static_cast<char *>(malloc(size_t(TruncateKeep)));
        qint64 total = 0;
        while (buffer && total < TruncateKeep) {
            const qint64 n = readFile(source, buffer + total, TruncateKeep - total);
            if (n <= 0)
                break;
            total += n;
        }
        if (total != TruncateKeep) {
            failure = "Notification trunc reading error";
        } else {
            qint64 written = 0;
            while (written < total) {
                const qint64 n = writeFile(destination, buffer + written, total - written);
                if (n <= 0)
                    break;
                written += n;
            }
            if (written != total)
                failure = "Notification trunc writing error";
        }
    }
    if (failure)
        error = lastErrno();
    free(buffer);
    if (source)
        closeFile(source);
    if (destination)
        closeFile(destination);
    if (!failure)
        return 0;

    setError(failure, error);
    if (destination)
        discardIncompleteCopy();
    return -1;
}

void SimpleNotifiableFileSystem::discardIncompleteCopy()
{
    // The primitives cannot delete; an emptied copy is never installed over an existing log.
    if (void *copy = openForWriting(notificationsTruncPath, true))
        closeFile(copy);
}

int SimpleNotifiableFileSystem::readEvents(FileNameList *list)
{
    setError(nullptr, 0);
    list->items = nullptr;
    list->count = 0;
    if (!notificationsPath) {
        setError("Notification locking error", 0);
        return -1;
    }
    void *lock = openForReading(notificationsLockPath);
    if (!lock) {
        setError("Notification locking error", lastErrno());
        return -1;
    }
    void *log = openForReading(notificationsPath);
    if (!log)
        log = openForReading(notificationsTruncPath);
    if (!log) {
        setError("Notification opening error", lastErrno());
        closeFile(lock);
        return -1;
    }

    TailBuffer buffer;
    const Tail read = readNewTail(*this, log, lastNotificationId, &buffer);
    int result = 0;
    if (read.outcome == Tail::Failed) {
        setError("Notification reading error", read.error);
        result = -1;
    } else {
        const qint64 lengthBefore = buffer.length();
        buffer.stripTrailingNewlines();
        const qint64 length = buffer.length();
        // The new records' offset was taken before the strip; it counts from the end.
        const qint64 newFrom =
            read.outcome == Tail::Records && read.fromEnd > 0 ? length - (read.fromEnd - (lengthBefore - length)) : -1;
        const ChangeLogTail tail =
            parseChangeLogTail(QByteArray::fromRawData(buffer.data(), int(length)), newFrom, QByteArray(ownPrefix));
        if (read.outcome == Tail::Lost) {
            printInfo("Records lost since the last read (log rewritten or grown past %lld bytes)",
                      static_cast<long long>(ReadWindow));
            result = 1;
        }
        if (!collectRecords(tail, list) || !rememberNewest(tail)) {
            releaseFileNames(list);
            result = -1;
        }
    }

    closeFile(log);
    closeFile(lock);
    return result;
}

bool SimpleNotifiableFileSystem::collectRecords(const ChangeLogTail &tail, FileNameList *list)
{
    for (const ChangeLogRecord &record : tail.records) {
        switch (record.kind) {
        case ChangeLogRecord::Kind::Invalid:
            printInfo("Invalid event");
            break;
        case ChangeLogRecord::Kind::Own:
            printInfo("Ignore own event: %s", record.directory.constData());
            break;
        case ChangeLogRecord::Kind::Foreign:
            if (!appendName(list, record.directory.constData(), size_t(record.directory.size()))) {
                setError("Notification reading error", ENOMEM);
                return false;
            }
            printInfo("New event: %s", list->items[list->count - 1]);
            break;
        }
    }
    return true;
}

bool SimpleNotifiableFileSystem::rememberNewest(const ChangeLogTail &tail)
{
    char *newest = nullptr;
    if (!tail.lastId.isEmpty())
        newest = strndup(tail.lastId.constData(), size_t(tail.lastId.size()));
    else if (!lastNotificationId)
        newest = strdup("");
    else
        return true;
    if (!newest) {
        setError("Notification reading error", ENOMEM);
        return false;
    }
    free(lastNotificationId);
    lastNotificationId = newest;
    if (!tail.lastId.isEmpty())
        printInfo("Last notification id: %s", lastNotificationId);
    return true;
}
