/*
 * Carries the helper from its start to the exec of openvpn. The network capability is held
 * permitted but not effective, the folder and the profile are checked, the profile goes into a
 * sealed memory file, and both descriptors move to fixed numbers. Only then is the capability
 * passed on through the exec. Capabilities wraps capget and capset so that both capability steps
 * read and write the same sets. Each step reports failure through error and a false or -1 result.
 */
#include "tunnellaunch.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef VELTARO_OPENVPN_PATH
#error "VELTARO_OPENVPN_PATH names the openvpn program; the build sets it"
#endif

namespace {

// Reads errno when called, so it has to follow the failing call before anything else can change
// errno.
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

struct Capabilities
{
    __user_cap_header_struct header {};
    __user_cap_data_struct data[2] {};

    // Version 3 uses two data words, 64 capabilities, and pid 0 names the calling thread;
    // CAP_NET_ADMIN is 12, so it sits in the first word.
    bool read()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        return syscall(SYS_capget, &header, data) == 0;
    }
    bool write() { return syscall(SYS_capset, &header, data) == 0; }
};

constexpr unsigned NetAdminBit = 1u << CAP_NET_ADMIN;

} // namespace

void TunnelLaunch::holdBackCapability()
{
    // Root runs with every right anyway; an ordinary user's helper holds this one alone.
    if (geteuid() == 0)
        return;
    Capabilities caps;
    if (!caps.read())
        return;
    // Only the effective sets are cleared; the permitted set stays, and execOpenvpn needs it later
    // to raise the right again.
    caps.data[0].effective = 0;
    caps.data[1].effective = 0;
    caps.write();
}

int TunnelLaunch::openPrivateFolder(const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText(("cannot open the management folder " + path).c_str());
        return -1;
    }
    struct stat st;
    // The mode test also refuses setgid or sticky bits: 0700 passes, 0750 or 01700 does not. The
    // owner must be the real user id.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700) {
        close(fd);
        *error = "the management folder " + path + " is not a private folder of the calling user";
        return -1;
    }
    return fd;
}

bool TunnelLaunch::readBounded(int fd, size_t limit, std::string* out, std::string* error)
{
    out->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errnoText("cannot read the profile");
            return false;
        }
        if (n == 0)
            return true;
        // Checked before appending, so exactly limit bytes succeed: with limit 10 and 8 held, a
        // read of 3 fails because 11 exceeds 10.
        if (out->size() + size_t(n) > limit) {
            *error = "the profile is too large";
            return false;
        }
        out->append(buffer, size_t(n));
    }
}

int TunnelLaunch::sealedMemoryFile(const std::string& text, std::string* error)
{
    const int fd = memfd_create("veltaro-profile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        *error = errnoText("cannot create the profile file");
        return -1;
    }
    // An empty text skips the loop and gives an empty sealed file. The seals below need
    // MFD_ALLOW_SEALING from creation, and the seek rewinds the offset the writes left at the end.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errnoText("cannot write the profile file");
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    // What openvpn reads is exactly what was checked.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0
        || lseek(fd, 0, SEEK_SET) != 0) {
        *error = errnoText("cannot seal the profile file");
        close(fd);
        return -1;
    }
    return fd;
}

bool TunnelLaunch::arrangeDescriptors(int profileFd, int folderFd, std::string* error)
{
    // Moved out of the way first, so that neither dup2 overwrites the other.
    const int profile = fcntl(profileFd, F_DUPFD_CLOEXEC, 10);
    const int folder = fcntl(folderFd, F_DUPFD_CLOEXEC, 10);
    // dup2 gives its copies no close-on-exec flag, so 3 and 4 reach openvpn, while the temporaries
    // at 10 or above do not.
    if (profile < 0 || folder < 0 || dup2(profile, ProfileFd) < 0 || dup2(folder, FolderFd) < 0) {
        *error = errnoText("cannot hand the profile to openvpn");
        return false;
    }
    // Closes 5 and every higher descriptor, the temporaries included.
    syscall(SYS_close_range, unsigned(FolderFd + 1), ~0u, 0u);
    return true;
}

void TunnelLaunch::execOpenvpn(const std::vector<std::string>& args, bool withCapability, std::string* error)
{
    // argv points into the strings of all, which must stay unchanged until execve.
    std::vector<std::string> all = {VELTARO_OPENVPN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    // openvpn gains nothing through any program it might execute in turn.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (withCapability && geteuid() != 0) {
        Capabilities caps;
        // Without the right permitted, the exec goes ahead without it. An ambient raise needs the
        // bit both permitted and inheritable, so inheritable is written first.
        if (caps.read() && (caps.data[0].permitted & NetAdminBit)) {
            caps.data[0].inheritable |= NetAdminBit;
            if (!caps.write() || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
                *error = errnoText("cannot pass the network right on to openvpn");
                return;
            }
        }
    }
    execve(argv[0], argv.data(), envp);
    *error = errnoText(("cannot start " + all.front()).c_str());
}
