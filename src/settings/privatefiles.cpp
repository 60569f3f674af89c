#include "privatefiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** Opens path with flags (O_NOFOLLOW and O_CLOEXEC added), gives it mode and closes it again. */
bool openAndSetMode(const QString& path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool set = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return set;
}

} // namespace

namespace PrivateFiles {

bool makeFolder(const QString& path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    return openAndSetMode(path, O_RDONLY | O_DIRECTORY, 0700);
}

bool makeFile(const QString& path)
{
    // O_NONBLOCK: a named pipe in the file's place is not waited for.
    return !path.isEmpty() && openAndSetMode(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
}

} // namespace PrivateFiles
