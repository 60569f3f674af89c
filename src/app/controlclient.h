#pragma once

#include <QDBusConnection>

struct RunOptions;

/**
 * @brief The run options that steer the running instance (--status, --connect, ...): one call
 *        over the session bus, the answer on standard output, the reason of a failure on
 *        standard error. Never starts an instance and never reads or writes the settings.
 */
class ControlClient
{
public:
    enum ExitStatus {
        Success = 0,
        Failure = 1,
        NotRunning = 2
    };

    /** Runs the control command of @p options; needs a QCoreApplication. Returns the exit status. */
    static int run(const RunOptions& options);
    /**
     * The user's session bus: from DBUS_SESSION_BUS_ADDRESS when set, else the socket "bus" in
     * XDG_RUNTIME_DIR when it is the user's own, else the library's own search.
     */
    static QDBusConnection sessionBus();
};
