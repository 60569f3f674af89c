#pragma once

#include "qtfilesystem.h"
#include "simplenotifiablefilesystem.h"

/**
 * @brief A local folder that keeps the change log in root/.sync, its primitives served by
 *        POSIX calls. Lets the log algorithm and the engine's notifications run without a server.
 */
class PosixNotifiableFileSystem : public QtFileSystem, public SimpleNotifiableFileSystem
{
public:
    PosixNotifiableFileSystem(const char *root, const char *clientId);

    void *openForWriting(const char *path, bool truncate) override;
    void *openForReading(const char *path) override;
    void closeFile(void *handle) override;
    qint64 seekFromEnd(void *handle, qint64 n) override;
    qint64 readFile(void *handle, char *buffer, qint64 n) override;
    qint64 writeFile(void *handle, const char *buffer, qint64 n) override;
    int renameFile(const char *from, const char *to) override;
    qint64 fileSize(const char *path) override;
    void setError(const char *message, int errorNumber) override;
    int lastErrno() override;
    quint64 currentTimeMillis() override;

    int notify(const char *directory) override;
    int readEvents(FileNameList *list) override;

    /** Fixed clock for tests; 0 uses the real one. */
    quint64 clock = 0;
    /** Makes the next primitive reads fail (simulates an unreadable log). */
    bool failReads = false;
    /** Bytes the primitive reads returned so far. */
    qint64 bytesRead = 0;
};
