#pragma once

#include <functional>

/**
 * @brief Runs a test program inside a private desktop session: its own D-Bus session bus
 *        (dbus-run-session) with gnome-keyring's secret store, unlocked with a throwaway password.
 *
 * main() calls run(): the outer process makes a temporary HOME with XDG_* folders, runs itself
 * again inside the session and deletes the folder afterwards; the bus and the keyring end with
 * the inner run. The real home and the machine's own session bus are never touched.
 */
class DesktopSession
{
public:
    static int run(int argc, char** argv, const std::function<int(int, char**)>& body);
};
