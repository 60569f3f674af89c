#include "localroot.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> s_walkOnly {false};
std::atomic<bool> s_noOpenat2 {false}; // the kernel answered ENOSYS once

int openRetrying(int directory, const char *name, int flags)
{
    int fd;
    do {
        fd = ::openat(directory, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/**
 * The part of path below root ("" for root itself, never with a leading '/'), or null when path
 * does not lie below root by name.
 */
const char *below(const std::string &root, const char *path)
{
    size_t length = root.size();
    while (length > 1 && root[length - 1] == '/')
        --length;
    if (strncmp(path, root.data(), length) != 0)
        return nullptr;
    const char *rest = path + length;
    if (*rest != '\0' && *rest != '/' && !(length == 1 && root[0] == '/'))
        return nullptr; // "/data/shared" is not below "/data/share"
    while (*rest == '/')
        ++rest;
    return rest;
}

/** openat2 below directory; -1 with errno, ENOSYS when the kernel does not have it. */
int openBeneath(int directory, const char *relative, int flags)
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<__u64>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, directory, relative, &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks to try again.
        if (errno != EINTR && !(errno == EAGAIN && attempt < 8))
            return -1;
    }
}

/**
 * Opens name in directory with flags and O_NOFOLLOW; -1 with errno. An O_PATH open with O_DIRECTORY
 * says ENOTDIR for a link as for a file: a look tells them apart, and a folder found there after all
 * (swapped back in between) is opened again, so that a race never passes for "no such folder".
 */
int openComponent(int directory, const char *name, int flags)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openRetrying(directory, name, flags | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOTDIR)
            return fd;
        struct stat st;
        if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

/** Opens relative below directory one folder at a time, never through a link; -1 with errno. */
int walkBeneath(int directory, const char *relative, int flags)
{
    Descriptor current;
    int at = directory;
    const char *part = relative;
    for (;;) {
        while (*part == '/')
            ++part;
        const char *end = strchr(part, '/');
        const size_t length = end ? size_t(end - part) : strlen(part);
        const char *next = part + length;
        while (*next == '/')
            ++next;
        const bool last = *next == '\0';
        std::string name(part, length);
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        if (name == "." && !last) {
            part = next;
            continue;
        }
        const int fd = openComponent(at, name.c_str(), last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (last)
            return fd;
        current.reset(fd);
        at = fd;
        part = next;
    }
}

} // namespace

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Descriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

LocalRoot::LocalRoot(const char *rootPath)
    : m_path(rootPath ? rootPath : "")
{ }

void LocalRoot::setWalkOnly(bool walkOnly)
{
    s_walkOnly = walkOnly;
}

int LocalRoot::rootDescriptor(int *out)
{
    // The descriptor stays valid while the root's path still names the same folder; a root
    // moved away or replaced is opened anew, so that nothing lands in a folder the user left.
    struct stat st;
    if (::lstat(m_path.c_str(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!m_fd.isOpen() || st.st_dev != m_device || st.st_ino != m_inode) {
        const int fd = openRetrying(AT_FDCWD, m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        m_fd.reset(fd);
        struct stat opened;
        if (fstat(fd, &opened) != 0) {
            const int error = errno;
            m_fd.reset();
            return error;
        }
        m_device = opened.st_dev;
        m_inode = opened.st_ino;
    }
    *out = m_fd.get();
    return 0;
}

int LocalRoot::recentFolder(const char *absolutePath, int *fd)
{
    if (absolutePath && m_recent.isOpen() && m_recentPath == absolutePath) {
        *fd = m_recent.get();
        return 0;
    }
    Descriptor folder;
    if (const int error = openFolder(absolutePath, O_PATH, &folder))
        return error;
    m_recent = std::move(folder);
    m_recentPath = absolutePath;
    *fd = m_recent.get();
    return 0;
}

int LocalRoot::openFolder(const char *absolutePath, int flags, Descriptor *out)
{
    out->reset();
    // Any other use of the folders below is a new look: the next lookup walks again.
    forgetRecent();
    if (!absolutePath)
        return EINVAL;
    const char *relative = below(m_path, absolutePath);
    if (!relative)
        return EXDEV;
    int root = -1;
    if (const int error = rootDescriptor(&root))
        return error;
    flags |= O_DIRECTORY | O_CLOEXEC;
    if (*relative == '\0') {
        // A fresh open of the root: a listing must not share the kept descriptor's position.
        const int fd = openRetrying(root, ".", flags);
        if (fd < 0)
            return errno;
        out->reset(fd);
        return 0;
    }
    int fd = -1;
    if (!s_walkOnly && !s_noOpenat2) {
        fd = openBeneath(root, relative, flags);
        if (fd < 0 && errno == ENOSYS)
            s_noOpenat2 = true;
    }
    if (fd < 0 && (s_walkOnly || s_noOpenat2))
        fd = walkBeneath(root, relative, flags);
    if (fd < 0)
        return errno == ELOOP ? EXDEV : errno;
    out->reset(fd);
    return 0;
}

int LocalRoot::openParent(const char *absolutePath, Descriptor *folder, std::string *name)
{
    folder->reset();
    if (!absolutePath)
        return EINVAL;
    std::string path(absolutePath);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size())
        return EINVAL;
    *name = path.substr(slash + 1);
    if (*name == "." || *name == "..")
        return EXDEV;
    // Nothing is named above the root: the root's own parent is outside.
    const char *relative = below(m_path, path.c_str());
    if (!relative)
        return EXDEV;
    if (*relative == '\0')
        return EINVAL;
    path.resize(slash == 0 ? 1 : slash);
    return openFolder(path.c_str(), O_PATH, folder);
}
