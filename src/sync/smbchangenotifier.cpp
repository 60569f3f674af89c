#include "smbchangenotifier.h"

#include "smbclientfilesystem.h"
#include "smbfolderscanner.h"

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
#include <sys/eventfd.h>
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

// Ends with the thread that forked it; inherits nothing but the pipe (as descriptor 3); makes
// its own context on a connection of its own. Null when the library cannot be set up.
SMBCCTX *prepareChild(int out, pid_t parent, const char *user, const char *password)
{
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
        return nullptr;
    smbc_setFunctionAuthDataWithContext(context, childAuthenticate);
    smbc_setOptionUseKerberos(context, 1);
    smbc_setOptionFallbackAfterKerberos(context, 1);
    smbc_setUser(context, user);
    smbc_setOptionUserData(context, const_cast<char *>(password));
    smbc_setDebug(context, 0);
    smbc_setTimeout(context, libraryTimeoutMs);
    return smbc_init_context(context);
}

[[noreturn]] void runChild(int out, pid_t parent, const char *url, const char *user, const char *password)
{
    SMBCCTX *context = prepareChild(out, parent, user, password);
    if (!context)
        endChild(1);
    SMBCFILE *directory = smbc_getFunctionOpendir(context)(context, url);
    if (!directory)
        endChild(1);
    ChildState state;
    state.out = 3;
    state.parent = parent;
    // The ticks tell the reader that the server has taken the request when no change comes; the
    // child needs no other wake-ups (it ends with its parent thread, and the reader kills it).
    smbc_getFunctionNotify(context)(context, directory, 1, changeFilter, SmbChangeNotifier::TickMs, childOnNotification,
                                    &state);
    endChild(0);
}

// The folder scan's child: "S" once it knows what each folder holds, then each changed folder as
// "D <path>" until the reader is gone.
[[noreturn]] void runScanChild(int out, pid_t parent, const char *url, const char *user, const char *password)
{
    SMBCCTX *context = prepareChild(out, parent, user, password);
    if (!context)
        endChild(1);
    const auto report = [](const std::string &folder) {
        if (folder.find('\n') != std::string::npos)
            return true;
        // One write per line: the reader never sees half of one.
        const std::string line = "D " + folder + "\n";
        return writeAll(3, line.data(), line.size());
    };
    SmbFolderScanner scanner(context, url, report, SmbFolderScanner::Timing());
    scanner.run([parent] { return getppid() == parent; }, [] { return writeAll(3, "S\n", 2); });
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
    , m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

SmbChangeNotifier::~SmbChangeNotifier()
{
    stop();
    wait();
    if (m_stopFd >= 0)
        close(m_stopFd);
}

void SmbChangeNotifier::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stopping = true;
    m_wake.wakeAll();
    const uint64_t one = 1;
    if (m_stopFd >= 0 && write(m_stopFd, &one, sizeof one) < 0) {
        // Already set: the reader wakes anyway.
    }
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

void SmbChangeNotifier::updateAvailability()
{
    if (m_subscribed && !m_scanPending)
        setAvailable(true);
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

namespace {

/** A forked child and the reading end of its pipe; killed and reaped when it goes. */
struct Child
{
    pid_t pid = -1;
    int fd = -1;
    QByteArray pending;

    ~Child()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }
};

using ChildMain = void (*)(int, pid_t, const char *, const char *, const char *);

// Forks while no other thread is inside the library, so that the child's copy is consistent.
bool forkChild(Child &child, ChildMain main, const QByteArray &url, const QByteArray &user, const QByteArray &password)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = getpid();
    {
        QMutexLocker locker(&SmbClientFileSystem::libraryLock());
        child.pid = fork();
        if (child.pid == 0)
            main(fds[1], parent, url.constData(), user.constData(), password.constData());
    }
    close(fds[1]);
    if (child.pid < 0) {
        close(fds[0]);
        return false;
    }
    child.fd = fds[0];
    return true;
}

} // namespace

void SmbChangeNotifier::subscribeOnce()
{
    Child subscription;
    if (!forkChild(subscription, runChild, m_url, m_user, m_password))
        return;
    // The scan covers what the subscription cannot see; without it, changes still come in
    // through the subscription and the full passes.
    Child scan;
    m_subscribed = false;
    m_scanPending = forkChild(scan, runScanChild, m_url, m_user, m_password);

    char buffer[4096];
    while (!isStopping()) {
        // Waits for a line or a stop, nothing else: an idle share costs no wake-ups. A child that
        // is gone (-1) is left out by poll().
        struct pollfd p[3] = {{subscription.fd, POLLIN, 0}, {scan.fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = poll(p, 3, m_stopFd >= 0 ? -1 : 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        bool subscriptionEnded = false;
        for (int i = 0; i < 2; ++i) {
            Child &child = i == 0 ? subscription : scan;
            if (child.fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(child.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The subscription failed or the server ended it; a scan that ended just stops.
                if (i == 0) {
                    subscriptionEnded = true;
                } else {
                    m_scanPending = false;
                    updateAvailability();
                }
                close(child.fd);
                child.fd = -1;
                continue;
            }
            child.pending.append(buffer, int(n));
            int end;
            while ((end = child.pending.indexOf('\n')) >= 0) {
                handleLine(child.pending.left(end));
                child.pending.remove(0, end + 1);
            }
        }
        if (subscriptionEnded)
            break;
    }
}

void SmbChangeNotifier::handleLine(const QByteArray &line)
{
    if (line == "+" || line == "S") {
        if (line == "+")
            m_subscribed = true;
        else
            m_scanPending = false;
        updateAvailability();
        return;
    }
    const bool folder = line.startsWith("D ");
    if (!folder && !line.startsWith("C "))
        return;
    QString path = QString::fromUtf8(line.mid(2));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (folder && !path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    if (!isHidden(path))
        emit changed(m_share, QStringList {path});
}
