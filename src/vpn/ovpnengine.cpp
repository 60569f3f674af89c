#include "ovpnengine.h"

#include "ovpnhooks.h"
#include "pushfilter.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A stop ends the child within this time: asked first, killed when it does not go (closing a
// session waits for it, and the user waits for that).
constexpr int kStopGraceMs = 1500;

const char* const kHelperMissing = "Cannot find the tunnel helper veltaro-tunnel beside the program";

/**
 * The tunnel helper beside the running program (also in a build tree); empty when it is not
 * there. Never looked up anywhere else: it is the one file that holds the network right.
 */
std::string helperPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    const std::string exe(self, size_t(n));
    const std::string path = exe.substr(0, exe.rfind('/') + 1) + "veltaro-tunnel";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

/** The engine's time text for a time stamp in seconds since the epoch (local time). */
std::string timeText(time_t seconds)
{
    struct tm tmLocal;
    char buf[64];
    if (!localtime_r(&seconds, &tmLocal) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmLocal) == 0)
        return std::string();
    return buf;
}

void layerMessage(unsigned int flags, const std::string& text)
{
    const std::string stamp = (flags & OVPN_M_NOPREFIX) ? std::string() : timeText(time(nullptr));
    ovpn_log_line(flags, stamp.c_str(), "%s%s%s%s", "", "", text.c_str(), "");
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

/** Moves @p fd above the standard descriptors and 3 (close-on-exec), so the child's dup2 calls never collide. */
int aboveStandardFds(int fd)
{
    if (fd < 0 || fd > 3)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 4);
    ::close(fd);
    return moved;
}

/**
 * Takes the first whole line out of @p buffer into @p line, without its end ("\n" or "\r\n");
 * false while no line is complete.
 */
bool takeLine(std::string& buffer, std::string* line)
{
    const size_t end = buffer.find('\n');
    if (end == std::string::npos)
        return false;
    line->assign(buffer, 0, end);
    buffer.erase(0, end + 1);
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

} // namespace

/** @brief One pass: the openvpn child, its output pipe and its management channel. */
struct ovpn_engine_pass
{
    std::string config;

    pid_t pid = -1;
    int pidFd = -1;
    int outFd = -1;
    int listenFd = -1;
    int mgmtFd = -1;
    std::string dir;
    std::string socketPath;
    std::string outBuffer;
    std::string mgmtBuffer;

    bool exited = false;
    int status = 0;
    bool fatalSeen = false;
    bool addressesRefused = false;
    std::map<std::string, std::string> tunnelAddresses;
    bool holdPending = false;
    int holdSeconds = 0;
    bool released = false;
    bool restartSeen = false;
    bool stopSent = false;
    Clock::time_point killAt;
    bool killed = false;

    ovpn_context* context = nullptr;

    ~ovpn_engine_pass() { finish(); }

    // --- start -------------------------------------------------------------------------

    bool start()
    {
        const std::string program = helperPath();
        if (program.empty()) {
            layerMessage(OVPN_M_FATAL, kHelperMissing);
            return false;
        }

        std::string base = QFile::encodeName(QDir::tempPath()).toStdString();
        std::string tmpl = base + "/veltaro-ovpn-XXXXXX";
        std::vector<char> dirName(tmpl.begin(), tmpl.end());
        dirName.push_back('\0');
        if (!mkdtemp(dirName.data())) {
            layerMessage(OVPN_M_FATAL, std::string("Cannot create the management folder: ") + strerror(errno));
            return false;
        }
        dir = dirName.data();
        chmod(dir.c_str(), 0700);
        socketPath = dir + "/management";

        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) {
            layerMessage(OVPN_M_FATAL, "The management socket path is too long: " + socketPath);
            return false;
        }
        memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listenFd, 1) != 0) {
            layerMessage(OVPN_M_FATAL, std::string("Cannot open the management socket: ") + strerror(errno));
            return false;
        }

        // The profile goes to the child through an anonymous memory file: its keys never touch a disk.
        int configFd = aboveStandardFds(int(syscall(SYS_memfd_create, "veltaro-profile", MFD_CLOEXEC)));
        int pipeFds[2] = {-1, -1};
        if (pipe2(pipeFds, O_CLOEXEC) == 0) {
            pipeFds[0] = aboveStandardFds(pipeFds[0]);
            pipeFds[1] = aboveStandardFds(pipeFds[1]);
        }
        int nullFd = aboveStandardFds(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (configFd < 0 || !writeAll(configFd, config.data(), config.size()) || lseek(configFd, 0, SEEK_SET) != 0
            || pipeFds[0] < 0 || pipeFds[1] < 0 || nullFd < 0) {
            layerMessage(OVPN_M_FATAL, std::string("Cannot prepare the engine: ") + strerror(errno));
            closeFd(configFd);
            closeFd(pipeFds[0]);
            closeFd(pipeFds[1]);
            closeFd(nullFd);
            return false;
        }

        // The helper checks the folder and the profile, builds openvpn's command line and
        // becomes openvpn: the child's process id stays the one the management channel checks.
        std::vector<std::string> full = {program, dir};
        std::vector<char*> argv;
        for (std::string& a : full)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);

        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Child: only async-signal-safe calls from here on.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
                signal(s, SIG_DFL);
            // All of these are above 3 (aboveStandardFds), so no dup2 overwrites another.
            dup2(nullFd, 0);
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            dup2(configFd, 3);
            syscall(SYS_close_range, 4u, ~0u, 0u);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const int forkErrno = errno;
        closeFd(configFd);
        closeFd(pipeFds[1]);
        closeFd(nullFd);
        outFd = pipeFds[0];
        if (pid < 0) {
            closeFd(outFd);
            layerMessage(OVPN_M_FATAL, std::string("Cannot start the tunnel helper: ") + strerror(forkErrno));
            return false;
        }
        fcntl(outFd, F_SETFL, fcntl(outFd, F_GETFL) | O_NONBLOCK);
        pidFd = int(syscall(SYS_pidfd_open, pid, 0));
        return true;
    }

    // --- events --------------------------------------------------------------------------

    bool running() const { return pid > 0 && !exited; }

    void routeOutputLine(const std::string& line)
    {
        // "<seconds>.<micro> <flags hex> <text>"; anything else is passed on as it is.
        unsigned int flags = OVPN_M_INFO;
        std::string stamp;
        std::string text = line;
        char* end = nullptr;
        errno = 0;
        const long long seconds = strtoll(line.c_str(), &end, 10);
        if (end && *end == '.' && errno == 0) {
            char* end2 = nullptr;
            strtol(end + 1, &end2, 10);
            if (end2 && *end2 == ' ') {
                char* end3 = nullptr;
                const unsigned long f = strtoul(end2 + 1, &end3, 16);
                if (end3 && end3 > end2 + 1 && *end3 == ' ') {
                    flags = unsigned(f);
                    text = std::string(end3 + 1);
                    if (!(flags & OVPN_M_NOPREFIX))
                        stamp = timeText(time_t(seconds));
                }
            }
        }
        // The engine ends on option errors without marking them fatal.
        if (flags & OVPN_M_OPTERR)
            flags |= OVPN_M_FATAL;
        if (flags & OVPN_M_FATAL)
            fatalSeen = true;
        // Echoes of our own management traffic are plumbing, not news for the user.
        else if (text.compare(0, 12, "MANAGEMENT: ") == 0)
            return;
        ovpn_log_line(flags, stamp.c_str(), "%s%s%s%s", "", "", text.c_str(), "");
    }

    /** Reads what the child printed; returns false at the end of its output. */
    bool drainOutput()
    {
        if (outFd < 0)
            return false;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(outFd, buf, sizeof buf);
            if (n > 0) {
                outBuffer.append(buf, size_t(n));
                std::string line;
                while (takeLine(outBuffer, &line))
                    routeOutputLine(line);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (!outBuffer.empty()) {
                routeOutputLine(outBuffer);
                outBuffer.clear();
            }
            closeFd(outFd);
            return false;
        }
    }

    void sendCommand(const char* command)
    {
        if (mgmtFd < 0 || !writeAll(mgmtFd, command, strlen(command)))
            closeFd(mgmtFd);
    }

    void handleManagementLine(const std::string& line)
    {
        // What the child printed before it sent this line comes first.
        drainOutput();
        if (line.compare(0, 6, ">HOLD:") == 0) {
            holdPending = true;
            const size_t colon = line.rfind(':');
            holdSeconds = colon == std::string::npos ? 0 : atoi(line.c_str() + colon + 1);
        } else if (line.compare(0, 7, ">STATE:") == 0) {
            // >STATE:time,NAME,detail,...
            const size_t a = line.find(',');
            const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
            if (a == std::string::npos)
                return;
            const std::string name = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            if (name == "CONNECTED")
                tunnelCompleted();
            else if (name == "RECONNECTING")
                restartSeen = true;
        } else if (line.compare(0, 10, ">UPDOWN:UP") == 0) {
            tunnelAddresses.clear();
        } else if (line.compare(0, 12, ">UPDOWN:ENV,") == 0) {
            const std::string entry = line.substr(12);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) {
                const std::string key = entry.substr(0, eq);
                if (key == "ifconfig_local" || key == "ifconfig_remote" || key == "ifconfig_netmask")
                    tunnelAddresses[key] = entry.substr(eq + 1);
                ovpn_setenv(key.c_str(), entry.substr(eq + 1).c_str());
            }
        } else if (line.compare(0, 7, ">FATAL:") == 0) {
            fatalSeen = true;
        }
    }

    /**
     * The tunnel is up. The pull filter cannot see the netmask of the address a server gives,
     * which the kernel routes into the tunnel; one that reaches public address space ends it.
     */
    void tunnelCompleted()
    {
        const std::string local = tunnelAddresses["ifconfig_local"];
        const std::string remote = tunnelAddresses["ifconfig_remote"];
        const std::string netmask = tunnelAddresses["ifconfig_netmask"];
        if (PushFilter::tunnelAddressesArePrivate(local, remote, netmask)) {
            ovpn_connected();
            return;
        }
        layerMessage(OVPN_M_FATAL, "The server gave this computer tunnel addresses outside private address space ("
                                       + local + " " + remote + netmask + "); the tunnel was closed");
        addressesRefused = true;
        fatalSeen = true;
        requestStop();
    }

    void readManagement()
    {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(mgmtFd, buf, sizeof buf);
            if (n > 0) {
                mgmtBuffer.append(buf, size_t(n));
                std::string line;
                while (takeLine(mgmtBuffer, &line)) {
                    handleManagementLine(line);
                    if (mgmtFd < 0)
                        return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            closeFd(mgmtFd);
            return;
        }
    }

    void acceptManagement()
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        struct ucred peer;
        socklen_t len = sizeof peer;
        // Only our own child may drive this pass.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid != pid) {
            ::close(fd);
            return;
        }
        mgmtFd = fd;
        closeFd(listenFd);
        unlink(socketPath.c_str());
        sendCommand("state on\n");
    }

    void reap(bool block)
    {
        if (pid <= 0 || exited)
            return;
        int st = 0;
        pid_t r;
        do {
            r = waitpid(pid, &st, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            exited = true;
            status = st;
            drainOutput();
            closeFd(pidFd);
        }
    }

    /** Asks the child to end (through the management channel when it is there). */
    void requestStop()
    {
        if (!running() || stopSent)
            return;
        stopSent = true;
        killAt = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
        if (mgmtFd >= 0)
            sendCommand("signal SIGTERM\n");
        if (mgmtFd < 0)
            kill(pid, SIGTERM);
    }

    /** The pending signal as the engine's signal poll sees it: a stop request ends the child. */
    void pollSignal()
    {
        const int s = ovpn_pending_signal();
        if (s != 0 && context) {
            __atomic_store_n(&context->sig->signal_received, s, __ATOMIC_SEQ_CST);
            if (s == SIGTERM || s == SIGINT)
                requestStop();
        }
    }

    /** Waits for the next event and handles it; @p timeoutMs < 0 waits without limit. */
    void step(int timeoutMs)
    {
        if (stopSent && running()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count();
            if (left <= 0) {
                if (!killed) {
                    kill(pid, SIGKILL);
                    killed = true;
                }
                timeoutMs = 100;
            } else if (timeoutMs < 0 || timeoutMs > left) {
                timeoutMs = int(left);
            }
        }
        struct pollfd fds[5];
        int n = 0;
        int iWake = -1, iOut = -1, iMgmt = -1, iListen = -1, iPid = -1;
        if (context && context->wake_fd >= 0) {
            iWake = n;
            fds[n++] = {context->wake_fd, POLLIN, 0};
        }
        if (outFd >= 0) {
            iOut = n;
            fds[n++] = {outFd, POLLIN, 0};
        }
        if (mgmtFd >= 0) {
            iMgmt = n;
            fds[n++] = {mgmtFd, POLLIN, 0};
        }
        if (listenFd >= 0) {
            iListen = n;
            fds[n++] = {listenFd, POLLIN, 0};
        }
        if (pidFd >= 0) {
            iPid = n;
            fds[n++] = {pidFd, POLLIN, 0};
        } else if (running() && (timeoutMs < 0 || timeoutMs > 100)) {
            // Without a process handle (kernels before 5.3) the child's end is checked regularly.
            timeoutMs = 100;
        }
        int r = poll(fds, nfds_t(n), timeoutMs);
        if (r < 0 && errno != EINTR)
            r = 0;
        if (r > 0) {
            if (iWake >= 0 && fds[iWake].revents) {
                uint64_t value;
                if (::read(context->wake_fd, &value, sizeof value) < 0) {
                    // Nothing to do: the counter was read by an earlier wake-up.
                }
                pollSignal();
            }
            if (iOut >= 0 && fds[iOut].revents)
                drainOutput();
            if (iListen >= 0 && listenFd >= 0 && fds[iListen].revents)
                acceptManagement();
            if (iMgmt >= 0 && mgmtFd >= 0 && fds[iMgmt].revents)
                readManagement();
            if (iPid >= 0 && fds[iPid].revents)
                reap(false);
        }
        if (pidFd < 0 && running())
            reap(false);
    }

    bool failedExit() const
    {
        if (stopSent)
            return false;
        return fatalSeen || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }

    /** After the child ended on its own: a fatal error becomes the engine's fatal exit. */
    void throwIfFatal()
    {
        if (addressesRefused)
            throw ovpn_nimbra_exception();
        if (!failedExit())
            return;
        if (!fatalSeen) {
            char text[128];
            if (WIFSIGNALED(status))
                snprintf(text, sizeof text, "openvpn ended unexpectedly (signal %d)", WTERMSIG(status));
            else
                snprintf(text, sizeof text, "openvpn ended unexpectedly (exit status %d)", WEXITSTATUS(status));
            layerMessage(OVPN_M_FATAL, text);
        }
        throw ovpn_nimbra_exception();
    }

    /** Ends the child if it still runs and releases everything the pass holds. */
    void finish()
    {
        if (running()) {
            requestStop();
            while (running())
                step(-1);
        }
        closeFd(mgmtFd);
        closeFd(listenFd);
        closeFd(outFd);
        closeFd(pidFd);
        if (!socketPath.empty())
            unlink(socketPath.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
        socketPath.clear();
        dir.clear();
    }
};

extern "C" {

int ovpn_init_static(void)
{
    // openvpn's version text comes through the helper too, the one place that knows its path.
    const std::string helper = helperPath();
    if (helper.empty()) {
        layerMessage(OVPN_M_FATAL, kHelperMissing);
        return 0;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QFile::decodeName(helper.c_str()), {QStringLiteral("--version")});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return 0;
    }
    QByteArray banner, versions;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (banner.isEmpty() && trimmed.startsWith("OpenVPN "))
            banner = trimmed;
        else if (versions.isEmpty() && trimmed.startsWith("library versions: "))
            versions = trimmed;
    }
    if (banner.isEmpty())
        return 0;
    ovpn_log_line(OVPN_M_INFO, "", "%s%s%s%s", "", "", banner.constData(), "");
    if (!versions.isEmpty())
        ovpn_log_line(OVPN_M_INFO, "", "%s%s%s%s", "", "", versions.constData(), "");
    return 1;
}

void ovpn_uninit_static(void)
{ }

struct ovpn_context* ovpn_context_new(void)
{
    auto* c = static_cast<ovpn_context*>(calloc(1, sizeof(ovpn_context)));
    if (!c)
        return nullptr;
    c->first_time = 1;
    c->sig = &c->sig_record;
    c->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wake_fd < 0) {
        free(c);
        return nullptr;
    }
    return c;
}

void ovpn_context_free(struct ovpn_context* c)
{
    if (!c)
        return;
    ovpn_pass_uninit(c);
    closeFd(c->wake_fd);
    free(c);
}

void ovpn_context_signal(struct ovpn_context* c, int signum)
{
    if (!c || !c->sig)
        return;
    __atomic_store_n(&c->sig->signal_received, signum, __ATOMIC_SEQ_CST);
    const uint64_t one = 1;
    if (::write(c->wake_fd, &one, sizeof one) < 0) {
        // The counter is already set: the engine wakes up anyway.
    }
}

int ovpn_context_pending_signal(const struct ovpn_context* c)
{
    return __atomic_load_n(&c->sig->signal_received, __ATOMIC_SEQ_CST);
}

void ovpn_context_replace_signal(struct ovpn_context* c, int from, int to)
{
    int expected = from;
    __atomic_compare_exchange_n(&c->sig->signal_received, &expected, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void ovpn_pass_init(struct ovpn_context* c)
{
    ovpn_pass_uninit(c);
    // Clear everything but the first-time flag and the wake-up channel. The record itself stays:
    // a stop may be setting it from another thread right now (the caller signals a stop that came
    // before this clear again).
    __atomic_store_n(&c->sig->signal_received, 0, __ATOMIC_SEQ_CST);
    c->pass = new ovpn_engine_pass;
    c->pass->context = c;
}

void ovpn_pass_profile(struct ovpn_context* c, const char* config)
{
    c->pass->config = config ? config : "";
}

int ovpn_pass_setup(struct ovpn_context* c)
{
    ovpn_engine_pass* p = c->pass;
    if (ovpn_context_pending_signal(c) == SIGTERM)
        return 1;
    if (!p->start())
        throw ovpn_nimbra_exception();
    // A stop that arrived before the child existed ends it right away.
    p->pollSignal();
    while (p->running() && !(p->mgmtFd >= 0 && p->holdPending))
        p->step(-1);
    if (!p->running()) {
        p->throwIfFatal();
        return 1; // a one-shot action, or the child was stopped
    }
    if (ovpn_context_pending_signal(c) == SIGTERM)
        return 1;
    return 0;
}

void ovpn_tunnel_point_to_point(struct ovpn_context* c)
{
    ovpn_engine_pass* p = c->pass;
    // A restart or reload that led here is consumed; a stop stays.
    ovpn_context_replace_signal(c, SIGUSR1, 0);
    ovpn_context_replace_signal(c, SIGHUP, 0);
    if (ovpn_context_pending_signal(c) == SIGTERM || !p)
        return;
    p->restartSeen = false;

    // The engine's restart pause: it asks for it with the hold, we wait it out here.
    if (p->released && p->holdSeconds > 0) {
        const auto until = Clock::now() + std::chrono::seconds(p->holdSeconds);
        while (p->running() && ovpn_context_pending_signal(c) != SIGTERM) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            p->step(int(left));
        }
    }
    if (p->running() && ovpn_context_pending_signal(c) != SIGTERM) {
        p->holdPending = false;
        p->released = true;
        p->sendCommand("hold release\n");
    }
    for (;;) {
        if (!p->running()) {
            p->throwIfFatal();
            ovpn_context_replace_signal(c, 0, SIGTERM);
            return;
        }
        if (p->holdPending && ovpn_context_pending_signal(c) != SIGTERM) {
            // The attempt ended with a restart; the engine holds before the next one.
            ovpn_context_replace_signal(c, 0, SIGUSR1);
            return;
        }
        if (p->mgmtFd < 0 && !p->stopSent) {
            // Losing the channel means losing control: end the child.
            p->requestStop();
        }
        p->step(-1);
    }
}

void ovpn_pass_uninit(struct ovpn_context* c)
{
    if (!c || !c->pass)
        return;
    ovpn_engine_pass* p = c->pass;
    c->pass = nullptr;
    delete p; // ends the child if it still runs
}

} // extern "C"
