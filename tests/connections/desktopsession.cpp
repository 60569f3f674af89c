#include "desktopsession.h"
#include "supervisedchild.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kMarker = "VELTARO_DESKTOP_SESSION";

// Starts the secret store in the new bus, then becomes the test program again.
const char* const kInner =
    "printf %s throwaway-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
    "|| exit 97; exec \"$0\" \"$@\"";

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

    std::vector<std::string> args = {
        "dbus-run-session", "--", "sh", "-c", kInner, SupervisedChild::currentExecutable(argv[0])};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    const int result = SupervisedChild::run(args);
    SupervisedChild::run({"rm", "-rf", dir});
    return result;
}
