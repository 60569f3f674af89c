#include "instancekeys.h"

#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kTokenBytes = 16;

QString tokenPath()
{
    // Qt hands out the runtime folder only when it is the user's own and private.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Veltaro");
        PrivateFiles::makeFolder(folder);
    }
    return folder + QStringLiteral("/veltaro-instance-token");
}

bool isToken(const QByteArray& text)
{
    if (text.size() != 2 * kTokenBytes)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

/** The token in @p path when it is a private regular file of the calling user; else empty. */
QByteArray readToken(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    QByteArray text(2 * kTokenBytes + 1, '\0');
    struct stat st;
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
        got = ::read(fd, text.data(), size_t(text.size()));
    ::close(fd);
    text.truncate(got > 0 ? int(got) : 0);
    return isToken(text) ? text : QByteArray();
}

/**
 * Writes a new token to @p path: complete under a name of its own first, then linked in (a start
 * at the same moment that linked first wins) or renamed over (@p replace).
 */
QByteArray writeToken(const QString& path, bool replace)
{
    QByteArray random(kTokenBytes, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    const QByteArray token = random.toHex();
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + '.' + QByteArray::number(getpid());
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QByteArray();
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, token.constData(), size_t(token.size())) == token.size();
    ::close(fd);
    bool placed = false;
    if (written)
        placed = replace ? ::rename(temporary.constData(), target.constData()) == 0
                         : ::link(temporary.constData(), target.constData()) == 0;
    ::unlink(temporary.constData());
    if (!placed && !replace)
        return readToken(path); // taken by a start at the same moment, or not writable
    return placed ? token : QByteArray();
}

InstanceKeys::Keys keysWith(const QByteArray& token)
{
    // Without a token (no private folder to keep it in) the user id alone still separates users.
    const QString suffix = QStringLiteral("-%1").arg(geteuid())
                           + (token.isEmpty() ? QString() : QLatin1Char('-') + QString::fromLatin1(token));
    return {QStringLiteral("VeltaroSingleInstanceMem") + suffix,
            QStringLiteral("VeltaroSingleInstanceSemaphore") + suffix};
}

} // namespace

namespace InstanceKeys {

Keys forCurrentUser()
{
    const QString path = tokenPath();
    QByteArray token = readToken(path);
    if (token.isEmpty())
        token = writeToken(path, QFileInfo::exists(path));
    return keysWith(token);
}

Keys renew()
{
    return keysWith(writeToken(tokenPath(), true));
}

bool isOwnSegment(const QSharedMemory& memory)
{
    // Qt derives the System V key from its key file just like this.
    const key_t key = ftok(QFile::encodeName(memory.nativeKey()).constData(), 'Q');
    const int id = key == -1 ? -1 : shmget(key, 0, 0);
    struct shmid_ds status;
    if (id < 0 || shmctl(id, IPC_STAT, &status) != 0)
        return false;
    const uid_t self = geteuid();
    return status.shm_perm.uid == self && status.shm_perm.cuid == self && (status.shm_perm.mode & 077) == 0;
}

} // namespace InstanceKeys
