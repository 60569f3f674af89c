#pragma once

// The tunnel engine: the system's openvpn program, one child process per pass, driven through its
// management interface on a private Unix socket. The child is the tunnel helper beside the
// program (veltaro-tunnel), which checks the profile and becomes openvpn. The adapter (OvpnThread) calls these steps in
// the order of the engine's own main program; the engine calls back through the hooks in ovpnhooks.h.
//
// Every step runs on the engine thread of one run. A fatal engine error is thrown as
// ovpn_nimbra_exception after the child has ended and its messages have been routed.

#include <exception>

/** @brief The engine's fatal exit, unwound to the adapter's driver instead of ending the process. */
class ovpn_nimbra_exception : public std::exception
{
public:
    const char* what() const noexcept override { return "ovpn_nimbra_exception"; }
};

extern "C" {

/** Message flags as the engine prints them with --machine-readable-output. */
enum {
    OVPN_M_FATAL = 0x10,
    OVPN_M_NOPREFIX = 0x1000,
    OVPN_M_OPTERR = 0x8000,
    OVPN_M_INFO = 0x1
};

/**
 * @brief A run's own signal record: the pending signal. Set from other threads while the tunnel
 * thread reads it, so it is only ever touched through the ovpn_context_*signal functions.
 */
struct ovpn_signal_info
{
    int signal_received;
};

struct ovpn_engine_pass;

/** @brief The context record of one run: first-time flag, signal record, the pass in progress. */
struct ovpn_context
{
    int first_time;
    struct ovpn_signal_info* sig;
    struct ovpn_signal_info sig_record;
    int wake_fd; // eventfd written whenever a signal is set from outside
    struct ovpn_engine_pass* pass; // the child and its channels, null between passes
};

/** Process-wide initialisation: asks the tunnel helper for openvpn's banner and prints it. 1 on success. */
int ovpn_init_static(void);
/** Process-wide clean-up. */
void ovpn_uninit_static(void);

/** A zero-filled context with its first-time flag set; null if no wake-up channel can be made. */
struct ovpn_context* ovpn_context_new(void);
/** Frees the context; ends a pass that is still open. */
void ovpn_context_free(struct ovpn_context* c);
/**
 * Sets the pending signal of the context's signal record and wakes the engine. Safe from any
 * thread while the context exists; the caller serialises it against ovpn_context_free.
 */
void ovpn_context_signal(struct ovpn_context* c, int signum);

/** The pending signal of the context's signal record (0 for none); safe from any thread. */
int ovpn_context_pending_signal(const struct ovpn_context* c);

/** Replaces the pending signal @p from by @p to in one step; a signal set meanwhile stays. */
void ovpn_context_replace_signal(struct ovpn_context* c, int from, int to);

/** Per-pass preparation: clears the context except the first-time flag, no signal pending. */
void ovpn_pass_init(struct ovpn_context* c);
/** The pass's profile text; the helper builds openvpn's command line around it. */
void ovpn_pass_profile(struct ovpn_context* c, const char* config);
/**
 * Starts the engine for the pass and waits until it holds before its first attempt.
 * Returns 0 when the tunnel can run, 1 when the run ends here (a one-shot action finished, or a
 * stop was requested). Throws ovpn_nimbra_exception on a fatal error.
 */
int ovpn_pass_setup(struct ovpn_context* c);
/**
 * One tunnel attempt: releases the engine's hold and waits until the attempt ends. On return the
 * signal record says why: SIGUSR1 for a restart (the engine holds again), SIGTERM when the engine
 * ended. Throws ovpn_nimbra_exception on a fatal error.
 */
void ovpn_tunnel_point_to_point(struct ovpn_context* c);
/** Ends the pass: the child is asked to stop, killed after 1.5 s, reaped; channels are closed. */
void ovpn_pass_uninit(struct ovpn_context* c);

} // extern "C"
