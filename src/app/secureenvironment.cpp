#include "secureenvironment.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>

namespace SecureEnvironment {

namespace {

// Each of these names a folder or a module that Qt, GTK or GIO loads code from.
const char *const unsafeVariables[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
};

bool isPluginPathOption(const char *argument)
{
    return strcmp(argument, "-platformpluginpath") == 0 || strcmp(argument, "--platformpluginpath") == 0;
}

} // namespace

bool isSecureStart()
{
    return getauxval(AT_SECURE) != 0;
}

void harden(bool secure, int *argc, char **argv)
{
    if (!secure)
        return;
    for (const char *name : unsafeVariables)
        unsetenv(name);

    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (isPluginPathOption(argv[i])) {
            ++i; // and its folder
            continue;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < *argc; ++i)
        argv[i] = nullptr;
    *argc = kept;
}

} // namespace SecureEnvironment
