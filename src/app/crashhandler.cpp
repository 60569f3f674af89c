#include "crashhandler.h"

#include "minidumpwriter.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
const size_t signalCount = sizeof(fatalSignals) / sizeof(fatalSignals[0]);
const size_t altStackSize = 256 * 1024;

/** What the signal handler uses; filled in by install(), read-only afterwards. */
struct HandlerState
{
    bool installed = false;
    char* reporter[4] = {nullptr, nullptr, nullptr, nullptr}; // program, dump folder, symbols folder
    MinidumpWriter::Workspace* workspace = nullptr;
    char dumpPath[PATH_MAX + 64];
    struct sigaction previous[signalCount];
    int captureSignal = 0; // asks the other threads for their registers during a dump
    struct sigaction previousCapture;
    std::atomic<pid_t> handlingThread {0};
};

HandlerState state;

char* copyText(const QByteArray& text)
{
    char* copy = new char[size_t(text.size()) + 1];
    std::memcpy(copy, text.constData(), size_t(text.size()) + 1);
    return copy;
}

void writeText(const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void writeDump(int signal, siginfo_t* info, void* context)
{
    // Without a dump folder there is nowhere to write (never the file system's root).
    if (!state.workspace || state.reporter[1][0] == 0
        || !MinidumpWriter::makeDumpPath(state.reporter[1], state.dumpPath, sizeof(state.dumpPath)))
        return;
    int fd;
    do {
        fd = ::open(state.dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    MinidumpWriter::write(fd, signal, info, context, state.workspace, state.captureSignal);
    ::close(fd);
}

void runReporter()
{
    // A raw fork: the C library's fork runs its atfork handlers, which take locks that the
    // crashed thread may hold.
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(state.reporter[0], state.reporter, environ);
        ::_exit(127);
    }
    if (child < 0)
        return;
    int status = 0;
    while (::waitpid(pid_t(child), &status, 0) < 0 && errno == EINTR) { }
}

void endWithSignal(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal stays blocked until the handler returns; then the default action ends the
    // process, for faults as well as for signals that would otherwise let it continue (SIGTRAP).
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

/** Runs in each other thread while a dump is written: hands over its registers, then holds still. */
void captureThread(int, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (info && info->si_code == SI_TKILL && info->si_pid == ::getpid()
        && MinidumpWriter::storeThreadContext(state.workspace, pid_t(::syscall(SYS_gettid)), context)) {
        // Until the crashed thread ends the process.
        for (;;)
            ::pause();
    }
    errno = savedErrno;
}

void handleSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const pid_t self = pid_t(::syscall(SYS_gettid));
    pid_t expected = 0;
    if (!state.handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // The handler itself crashed: give up and end the process.
            endWithSignal(signal);
            errno = savedErrno;
            return;
        }
        // Another thread is writing the dump and will end the process.
        for (;;)
            ::pause();
    }
    writeDump(signal, info, context);
    writeText("Veltaro crash\n");
    runReporter();
    endWithSignal(signal);
    errno = savedErrno;
}

} // namespace

CrashHandler* CrashHandler::instance()
{
    static CrashHandler handler;
    return &handler;
}

bool CrashHandler::isInstalled() const
{
    return state.installed;
}

void CrashHandler::install(const QString& reporterPath, const QString& dumpFolder, const QString& symbolsFolder)
{
    if (state.installed)
        return;

    // Prepared now so that nothing has to be allocated or converted after a crash. Each path is
    // one argument of its own; no shell ever sees them.
    state.reporter[0] = copyText(QFile::encodeName(reporterPath));
    state.reporter[1] = copyText(QFile::encodeName(dumpFolder));
    state.reporter[2] = copyText(QFile::encodeName(symbolsFolder));
    state.reporter[3] = nullptr;
    state.workspace = MinidumpWriter::allocateWorkspace();

    // The handler runs on a stack of its own so that a stack overflow can be reported too. The
    // stack stays mapped for the life of the process.
    void* stack = ::mmap(nullptr, altStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alternate;
        std::memset(&alternate, 0, sizeof(alternate));
        alternate.ss_sp = stack;
        alternate.ss_size = altStackSize;
        sigaltstack(&alternate, nullptr);
    }

    for (size_t i = 0; i < signalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = handleSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fatalSignals[i], &action, &state.previous[i]);
    }
    // A real-time signal that neither the C library nor Qt use.
    state.captureSignal = SIGRTMIN + 4;
    if (state.captureSignal <= SIGRTMAX) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = captureThread;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(state.captureSignal, &action, &state.previousCapture) != 0)
            state.captureSignal = 0;
    } else {
        state.captureSignal = 0;
    }
    state.installed = true;

    qDebug() << "Crash handler:" << (QStringList() << reporterPath << dumpFolder << symbolsFolder);
}

CrashHandler::~CrashHandler()
{
    if (!state.installed)
        return;
    for (size_t i = 0; i < signalCount; ++i)
        sigaction(fatalSignals[i], &state.previous[i], nullptr);
    if (state.captureSignal > 0)
        sigaction(state.captureSignal, &state.previousCapture, nullptr);
    state.installed = false;
    MinidumpWriter::releaseWorkspace(state.workspace);
    state.workspace = nullptr;
    for (char*& text : state.reporter) {
        delete[] text;
        text = nullptr;
    }
}
