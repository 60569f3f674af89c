#include "desktopsession.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kMarker = "VELTARO_DESKTOP_SESSION";

// Starts the secret store in the new bus, then becomes the test program again.
const char* const kInner =
    "printf %s throwaway-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
    "|| exit 97; exec \"$0\" \"$@\"";

volatile sig_atomic_t innerPid = 0;

void forwardSignal(int signum)
{
    if (innerPid > 0)
        kill(innerPid, signum);
}

} // namespace

int DesktopSession::run(int argc, char** argv, const std::function<int(int, char**)>& body)
{
    if (getenv(kMarker))
        return body(argc, argv);

    char tmpl[] = "/tmp/veltaro-desktop-test-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    for (const char* sub : {"/home", "/cache", "/config", "/data", "/runtime"})
        mkdir((dir + sub).c_str(), 0700);
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    setenv(kMarker, dir.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GNOME_KEYRING_CONTROL");

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", kInner, n > 0 ? self : argv[0]};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    std::vector<char*> cargs;
    for (const std::string& a : args)
        cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);

    signal(SIGTERM, forwardSignal);
    signal(SIGINT, forwardSignal);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    innerPid = pid;
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    innerPid = 0;
    const int result = pid < 0 ? 1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    const pid_t rm = fork();
    if (rm == 0) {
        execlp("rm", "rm", "-rf", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    while (rm > 0 && waitpid(rm, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}
