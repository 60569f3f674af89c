#include "smbsockets.h"

#include <libsmbclient.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Freeing a context says goodbye to the server on every connection (tree disconnect) and
// waits for each answer up to the library's timeout. When the server can no longer be
// reached (the tunnel went down, which is exactly when synchronization stops) that is 20 s
// per connection. libsmbclient offers no way to shorten the wait of an existing
// connection, so each context's sockets are recorded when the library caches a new
// connection, and the teardown shuts their receiving side first: the goodbye still goes
// out, but the wait for its answer ends at once. Closing the socket tells the server that
// the session is over, which frees its handles just like the goodbye would.
//
// The same shutdown ends a call in progress when another thread interrupts the file system
// (a stop of synchronization): the call waiting for the server sees the connection end.

/** Where a context connects to: its server (as given), port and addresses, and its file system. */
struct Endpoint
{
    std::string host;
    int port = 445;
    std::vector<std::string> addresses;
    const SmbClientFileSystem *owner = nullptr;
};

/** A socket that belongs to one context; the inode tells a reused descriptor number apart. */
struct OwnedSocket
{
    int fd = -1;
    ino_t inode = 0;
    SMBCCTX *owner = nullptr;
};

// Guards endpoints(), ownedSockets() and currentCaller(). Taken inside the library lock or
// alone (an interrupt from another thread while a call holds the library lock), never the
// other way round, and never across a library call or a name lookup.
std::mutex &socketMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The file system whose operation entered the library last. Only the holder of the library
// lock is in the library, so a connection being set up right now belongs to this one.
const SmbClientFileSystem *&currentCaller()
{
    static const SmbClientFileSystem *caller = nullptr;
    return caller;
}

std::map<SMBCCTX *, Endpoint> &endpoints()
{
    static std::map<SMBCCTX *, Endpoint> map;
    return map;
}

std::vector<OwnedSocket> &ownedSockets()
{
    static std::vector<OwnedSocket> list;
    return list;
}

smbc_add_cached_srv_fn libraryAddCachedServer = nullptr;

ino_t socketInode(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    return st.st_ino;
}

/** Calls visit(fd, inode) for every socket this process has open. */
template <typename Visit> void visitOwnSockets(Visit visit)
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    const int own = dirfd(fds);
    while (const struct dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (!end || *end || end == entry->d_name || fd == own)
            continue;
        const ino_t inode = socketInode(int(fd));
        if (inode)
            visit(int(fd), inode);
    }
    closedir(fds);
}

Endpoint endpointOf(const char *host)
{
    Endpoint endpoint;
    std::string text = host ? host : "";
    // "address:port" (the port is given in the URL when it is not the standard one).
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {
        endpoint.port = atoi(text.c_str() + colon + 1);
        text.resize(colon);
    }
    endpoint.host = text;
    return endpoint;
}

// The server's addresses as text: the host itself when it is one, else what it resolves to.
std::vector<std::string> addressesOf(const std::string &host)
{
    std::vector<std::string> out {host};
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return out;
    for (struct addrinfo *a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (a->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof(text));
        else if (a->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6 *>(a->ai_addr)->sin6_addr, text,
                      sizeof(text));
        if (text[0])
            out.push_back(text);
    }
    freeaddrinfo(found);
    return out;
}

bool peerMatches(int fd, const std::vector<std::string> &addresses, int serverPort)
{
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return false;
    struct sockaddr_storage peer;
    socklen_t peerLength = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peerLength) != 0)
        return false;
    char address[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &in->sin_addr, address, sizeof(address));
        port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(&peer);
        inet_ntop(AF_INET6, &in6->sin6_addr, address, sizeof(address));
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    // 139 is the library's fallback when 445 does not answer.
    if (port != serverPort && !(serverPort == 445 && port == 139))
        return false;
    for (const std::string &a : addresses) {
        if (a == address)
            return true;
    }
    return false;
}

// Called (under the library lock) when the library has just connected `context` to a server:
// the socket towards that server that nobody owns yet is the new connection's.
void claimNewSockets(SMBCCTX *context)
{
    std::lock_guard<std::mutex> lock(socketMutex());
    auto &sockets = ownedSockets();
    for (auto it = sockets.begin(); it != sockets.end();) {
        if (socketInode(it->fd) != it->inode)
            it = sockets.erase(it);
        else
            ++it;
    }
    const auto endpoint = endpoints().find(context);
    if (endpoint == endpoints().end())
        return;
    const std::vector<std::string> &addresses = endpoint->second.addresses;
    visitOwnSockets([&](int fd, ino_t inode) {
        bool known = false;
        for (const OwnedSocket &s : sockets)
            known = known || (s.fd == fd && s.inode == inode);
        if (!known && peerMatches(fd, addresses, endpoint->second.port))
            sockets.push_back(OwnedSocket {fd, inode, context});
    });
}

int addCachedServer(SMBCCTX *context, SMBCSRV *server, const char *name, const char *share, const char *workgroup,
                    const char *user)
{
    claimNewSockets(context);
    return libraryAddCachedServer ? libraryAddCachedServer(context, server, name, share, workgroup, user) : 1;
}

// Shuts the receiving side of every socket of `context`. Runs under socketMutex.
void shutDownOwnedSockets(SMBCCTX *context)
{
    for (const OwnedSocket &s : ownedSockets()) {
        if (s.owner == context && socketInode(s.fd) == s.inode)
            shutdown(s.fd, SHUT_RD);
    }
}

// The inodes of this process's TCP sockets that are still connecting (SYN sent) to the
// endpoint. Such a socket has no peer name yet, so the kernel's table is read instead.
std::set<ino_t> connectingSockets(const Endpoint &endpoint)
{
    std::set<ino_t> found;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        FILE *file = fopen(table, "re");
        if (!file)
            continue;
        char line[512];
        while (fgets(line, sizeof(line), file)) {
            char remote[80];
            unsigned state = 0;
            unsigned long inode = 0;
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (sscanf(line, " %*d: %*s %79s %x %*s %*s %*s %*u %*u %lu", remote, &state, &inode) != 3 || state != 0x02)
                continue;
            char *colon = strchr(remote, ':');
            if (!colon)
                continue;
            *colon = '\0';
            const int port = int(strtol(colon + 1, nullptr, 16));
            if (port != endpoint.port && !(endpoint.port == 445 && port == 139))
                continue;
            // The table shows each 32-bit word of the address as the kernel holds it.
            char text[INET6_ADDRSTRLEN] = {0};
            if (strlen(remote) == 8) {
                struct in_addr address;
                address.s_addr = uint32_t(strtoul(remote, nullptr, 16));
                inet_ntop(AF_INET, &address, text, sizeof(text));
            } else if (strlen(remote) == 32) {
                struct in6_addr address;
                for (int i = 0; i < 4; ++i) {
                    char word[9];
                    memcpy(word, remote + 8 * i, 8);
                    word[8] = '\0';
                    const uint32_t value = uint32_t(strtoul(word, nullptr, 16));
                    memcpy(&address.s6_addr[4 * i], &value, 4);
                }
                inet_ntop(AF_INET6, &address, text, sizeof(text));
            }
            for (const std::string &a : endpoint.addresses) {
                if (a == text)
                    found.insert(ino_t(inode));
            }
        }
        fclose(file);
    }
    return found;
}

// Ends a connection that the library is setting up for the endpoint right now: shutting down
// a socket that is still connecting aborts the attempt. Runs under socketMutex.
void shutDownConnectingSockets(const Endpoint &endpoint)
{
    const std::set<ino_t> connecting = connectingSockets(endpoint);
    if (connecting.empty())
        return;
    visitOwnSockets([&](int fd, ino_t inode) {
        if (connecting.count(inode))
            shutdown(fd, SHUT_RD);
    });
}

} // namespace

namespace SmbSockets {

void watchNewConnections(SMBCCTX *context)
{
    libraryAddCachedServer = smbc_getFunctionAddCachedServer(context);
    smbc_setFunctionAddCachedServer(context, addCachedServer);
}

void addContext(SMBCCTX *context, const char *host, const SmbClientFileSystem *owner)
{
    Endpoint endpoint = endpointOf(host);
    endpoint.addresses = addressesOf(endpoint.host); // looked up here, never under socketMutex
    endpoint.owner = owner;
    std::lock_guard<std::mutex> lock(socketMutex());
    endpoints()[context] = endpoint;
}

void enterLibrary(const SmbClientFileSystem *caller)
{
    std::lock_guard<std::mutex> lock(socketMutex());
    currentCaller() = caller;
}

void forgetCaller(const SmbClientFileSystem *caller)
{
    std::lock_guard<std::mutex> lock(socketMutex());
    if (currentCaller() == caller)
        currentCaller() = nullptr;
}

void interruptConnections(const SmbClientFileSystem *owner)
{
    std::lock_guard<std::mutex> lock(socketMutex());
    for (const auto &entry : endpoints()) {
        if (entry.second.owner != owner)
            continue;
        shutDownOwnedSockets(entry.first);
        if (currentCaller() == owner)
            shutDownConnectingSockets(entry.second);
    }
}

void freeContextPromptly(SMBCCTX *context)
{
    {
        std::lock_guard<std::mutex> lock(socketMutex());
        shutDownOwnedSockets(context);
        auto &sockets = ownedSockets();
        for (auto it = sockets.begin(); it != sockets.end();) {
            if (it->owner == context)
                it = sockets.erase(it);
            else
                ++it;
        }
        endpoints().erase(context);
    }

    // The goodbye may meet a connection the server has already reset; such a write must not
    // end the program with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    smbc_free_context(context, 1);
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&previous, SIGPIPE) && sigismember(&pending, SIGPIPE)) {
        const struct timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace SmbSockets
