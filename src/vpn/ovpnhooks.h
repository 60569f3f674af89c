#pragma once

// Functions the engine calls. They find the connector of the calling thread through a
// process-wide registry keyed by thread identity.

struct ovpn_context;
class OvpnConnector;

extern "C" {

/** Maps the calling thread to @p connector, replacing an earlier entry. */
void ovpn_register_thread(OvpnConnector* connector);
/** Removes the calling thread's entry. */
void ovpn_unregister_thread(void);
/** The calling thread's connector, or null. */
OvpnConnector* ovpn_thread_connector(void);

/** Routes one engine message to the calling thread's connector, or to standard output. */
void ovpn_log_line(unsigned int flags, const char* timeText, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/** The engine completed its initialisation sequence. */
void ovpn_connected(void);
/** The pending signal of the calling thread's run, 0 if none. */
int ovpn_pending_signal(void);
/** The context of the calling thread's run, or null. */
struct ovpn_context* ovpn_current_context(void);
/** The engine set (value non-null) or removed (value null) an environment variable. */
void ovpn_setenv(const char* name, const char* value);

} // extern "C"
