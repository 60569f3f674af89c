/*
 * Serves the raw file primitives of a notifiable file system through POSIX calls. QtFileSystem
 * supplies the root, and SimpleNotifiableFileSystem supplies the notification logic over the sync
 * directory. Handles carry file descriptors shifted by one. The public fields clock, failReads and
 * bytesRead let a test pin the time, force failed reads and count what was read.
 */
#include "posixnotifiablefilesystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int toFd(void *handle)
{
    // Undoes fromFd: handle 1 gives descriptor 0, and nullptr gives -1, so a call on a failed open
    // reaches the system with an invalid descriptor.
    return int(reinterpret_cast<intptr_t>(handle)) - 1;
}

void *fromFd(int fd)
{
    // Shifted by one so that descriptor 0 is not nullptr, while a failed open (-1) becomes
    // nullptr.
    return fd < 0 ? nullptr : reinterpret_cast<void *>(intptr_t(fd) + 1);
}

} // namespace

// QtFileSystem is the first base, so it is fully built before syncDirectoryPath() is asked of it
// for the second base.
PosixNotifiableFileSystem::PosixNotifiableFileSystem(const char *root, const char *clientId)
    : QtFileSystem(root, clientId)
    , SimpleNotifiableFileSystem(QtFileSystem::syncDirectoryPath(), clientId)
{ }

void *PosixNotifiableFileSystem::openForWriting(const char *path, bool truncate)
{
    // With truncate the file starts empty; otherwise every write lands at its end.
    return fromFd(::open(path, O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0664));
}

void *PosixNotifiableFileSystem::openForReading(const char *path)
{
    return fromFd(::open(path, O_RDONLY | O_CLOEXEC));
}

void PosixNotifiableFileSystem::closeFile(void *handle)
{
    ::close(toFd(handle));
}

qint64 PosixNotifiableFileSystem::seekFromEnd(void *handle, qint64 n)
{
    return ::lseek(toFd(handle), off_t(-n), SEEK_END);
}

qint64 PosixNotifiableFileSystem::readFile(void *handle, char *buffer, qint64 n)
{
    // This stays set until the test clears it, so every read fails with EIO and adds nothing to
    // bytesRead.
    if (failReads) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = ::read(toFd(handle), buffer, size_t(n));
    if (got > 0)
        bytesRead += got;
    return got;
}

qint64 PosixNotifiableFileSystem::writeFile(void *handle, const char *buffer, qint64 n)
{
    return ::write(toFd(handle), buffer, size_t(n));
}

int PosixNotifiableFileSystem::renameFile(const char *from, const char *to)
{
    return ::rename(from, to);
}

qint64 PosixNotifiableFileSystem::fileSize(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 ? qint64(st.st_size) : -1;
}

void PosixNotifiableFileSystem::setError(const char *message, int errorNumber)
{
    BaseFileSystem::setError(message, errorNumber);
}

int PosixNotifiableFileSystem::lastErrno()
{
    return errno;
}

quint64 PosixNotifiableFileSystem::currentTimeMillis()
{
    // A nonzero clock replaces the real time on every call.
    if (clock)
        return clock;
    struct timeval now;
    gettimeofday(&now, nullptr);
    return quint64(now.tv_sec) * 1000 + quint64(now.tv_usec) / 1000;
}

int PosixNotifiableFileSystem::notify(const char *directory)
{
    clearError();
    ensurePrepared();
    return SimpleNotifiableFileSystem::notify(directory);
}

int PosixNotifiableFileSystem::readEvents(FileNameList *list)
{
    clearError();
    ensurePrepared();
    return SimpleNotifiableFileSystem::readEvents(list);
}
