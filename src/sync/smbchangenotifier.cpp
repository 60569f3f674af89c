#include "smbchangenotifier.h"

#include "smbclientfilesystem.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <libsmbclient.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uint32_t changeFilter = SMBC_NOTIFY_CHANGE_FILE_NAME | SMBC_NOTIFY_CHANGE_DIR_NAME | SMBC_NOTIFY_CHANGE_SIZE
                              | SMBC_NOTIFY_CHANGE_LAST_WRITE | SMBC_NOTIFY_CHANGE_ATTRIBUTES;

// Connection set-up should not keep a retry waiting for the library's default 20 s.
const int libraryTimeoutMs = 5000;

// A subscription that lasted this long counts as having worked: the next pause starts short.
const int workedMs = 30000;

QByteArray shareUrl(const QString &host, const QString &share)
{
    // As the file system escapes names: libsmbclient decodes %XX and cuts at '?'.
    QByteArray name = share.toUtf8();
    name.replace("%", "%25");
    name.replace("?", "%3F");
    return "smb://" + host.toUtf8() + '/' + name;
}

// Leaves hidden entries out: the change log and the uploads' temporary files live in ".sync",
// and hidden items are not synchronized.
bool isHidden(const QString &path)
{
    for (const QStringRef &part : path.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

// ---- the child process -------------------------------------------------------------------------
// Only the library, plain system calls and memory of its own: no Qt, no stdio.

struct ChildState
{
    int out = -1;
    pid_t parent = 0;
    bool told = false;
};

// Ends the child at once: no exit handlers (they belong to the parent's copy of the program),
// nothing freed, no goodbye to the server; the connection ends with the process.
[[noreturn]] void endChild(int code)
{
    syscall(SYS_exit_group, code);
    _exit(code);
}

bool writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

void childAuthenticate(SMBCCTX *context, const char *, const char *, char *, int, char *, int, char *password,
                       int passwordLength)
{
    const char *stored = static_cast<const char *>(smbc_getOptionUserData(context));
    if (!password || passwordLength <= 0)
        return;
    strncpy(password, stored ? stored : "", size_t(passwordLength) - 1);
    password[passwordLength - 1] = '\0';
}

int childOnNotification(const smbc_notify_callback_action *actions, size_t count, void *data)
{
    auto *state = static_cast<ChildState *>(data);
    if (getppid() != state->parent)
        return 1;
    if (!state->told) {
        // The server has taken the request (a change, or the first poll tick without error).
        state->told = true;
        if (!writeAll(state->out, "+\n", 2))
            return 1;
    }
    for (size_t i = 0; i < count; ++i) {
        const char *name = actions[i].filename;
        if (!name || strchr(name, '\n'))
            continue;
        if (!writeAll(state->out, "C ", 2) || !writeAll(state->out, name, strlen(name))
            || !writeAll(state->out, "\n", 1))
            return 1; // the reader is gone
    }
    return 0;
}

[[noreturn]] void runChild(int out, pid_t parent, const char *url, const char *user, const char *password)
{
    // Ends with the thread that forked it; inherits nothing but the pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        endChild(1);
    if (out != 3) {
        dup2(out, 3);
        out = 3;
    }
    close_range(4, ~0U, 0);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);

    SMBCCTX *context = smbc_new_context();
    if (!context)
        endChild(1);
    smbc_setFunctionAuthDataWithContext(context, childAuthenticate);
    smbc_setOptionUseKerberos(context, 1);
    smbc_setOptionFallbackAfterKerberos(context, 1);
    smbc_setUser(context, user);
    smbc_setOptionUserData(context, const_cast<char *>(password));
    smbc_setDebug(context, 0);
    smbc_setTimeout(context, libraryTimeoutMs);
    if (!smbc_init_context(context))
        endChild(1);
    SMBCFILE *directory = smbc_getFunctionOpendir(context)(context, url);
    if (!directory)
        endChild(1);
    ChildState state;
    state.out = out;
    state.parent = parent;
    smbc_getFunctionNotify(context)(context, directory, 1, changeFilter, SmbChangeNotifier::PollMs,
                                    childOnNotification, &state);
    endChild(0);
}

} // namespace

SmbChangeNotifier::SmbChangeNotifier(const QString &host, const QString &share, const QString &user,
                                     const QString &password, QObject *parent)
    : QThread(parent)
    , m_share(share)
    , m_url(shareUrl(host, share))
    , m_user(user.toUtf8())
    , m_password(password.toUtf8())
{
}

SmbChangeNotifier::~SmbChangeNotifier()
{
    stop();
    wait();
}

void SmbChangeNotifier::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stopping = true;
    m_wake.wakeAll();
}

bool SmbChangeNotifier::isStopping()
{
    QMutexLocker locker(&m_mutex);
    return m_stopping;
}

void SmbChangeNotifier::pause(int ms)
{
    QMutexLocker locker(&m_mutex);
    if (!m_stopping)
        m_wake.wait(&m_mutex, ulong(ms));
}

void SmbChangeNotifier::setAvailable(bool available)
{
    const int state = available ? 1 : 0;
    if (m_state == state)
        return;
    m_state = state;
    emit availabilityChanged(m_share, available);
}

void SmbChangeNotifier::run()
{
    int retryMs = FirstRetryMs;
    while (!isStopping()) {
        QElapsedTimer lasted;
        lasted.start();
        subscribeOnce();
        if (isStopping())
            break;
        setAvailable(false);
        if (lasted.elapsed() >= workedMs)
            retryMs = FirstRetryMs;
        pause(retryMs);
        retryMs = qMin(retryMs * 2, int(LastRetryMs));
    }
}

void SmbChangeNotifier::subscribeOnce()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    pid_t child;
    {
        // No other thread is inside the library while it is copied.
        QMutexLocker locker(&SmbClientFileSystem::libraryLock());
        child = fork();
        if (child == 0)
            runChild(fds[1], parent, m_url.constData(), m_user.constData(), m_password.constData());
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return;
    }

    QByteArray pending;
    char buffer[4096];
    while (!isStopping()) {
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, PollMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the child ended: the subscription failed or the server ended it
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            handleLine(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void SmbChangeNotifier::handleLine(const QByteArray &line)
{
    if (line == "+") {
        setAvailable(true);
        return;
    }
    if (!line.startsWith("C "))
        return;
    QString path = QString::fromUtf8(line.mid(2));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!isHidden(path))
        emit changed(m_share, QStringList{path});
}
