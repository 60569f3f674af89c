#pragma once

struct _SMBCCTX;
class SmbClientFileSystem;

/**
 * @brief Process-wide bookkeeping of the sockets behind each libsmbclient context, so that a
 * teardown or a stop never waits for a server that no longer answers.
 *
 * Freeing a context says goodbye to the server on every connection and waits for each answer
 * up to the library's timeout; libsmbclient offers no way to shorten that wait. Each context's
 * sockets are therefore recorded when the library caches a new connection, and a teardown or
 * an interrupt shuts their receiving side: the goodbye still goes out, the wait ends at once.
 *
 * Every function but interruptConnections runs under SmbClientFileSystem::libraryLock();
 * interruptConnections may run from another thread while a call holds it.
 */
namespace SmbSockets {

/** Has new connections of @p context claimed as they are made; before smbc_init_context. */
void watchNewConnections(_SMBCCTX *context);
/** Records where @p context connects to (@p host as given, "address[:port]") and whose it is. Looks the name up. */
void addContext(_SMBCCTX *context, const char *host, const SmbClientFileSystem *owner);
/** @p caller is about to call into the library: a connection made now is its. */
void enterLibrary(const SmbClientFileSystem *caller);
/** @p caller is going away: it is no longer the one in the library. */
void forgetCaller(const SmbClientFileSystem *caller);
/** Ends the connections of @p owner's contexts, and one being set up if @p owner is in the library. */
void interruptConnections(const SmbClientFileSystem *owner);
/** Frees @p context without waiting for a server that does not answer, and forgets its sockets. */
void freeContextPromptly(_SMBCCTX *context);

} // namespace SmbSockets
