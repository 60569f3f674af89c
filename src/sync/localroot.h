#pragma once

#include <string>
#include <sys/types.h>

/** @brief An open file descriptor, closed when it goes out of scope. */
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(other.release())
    { }
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    /** Hands the descriptor over; this object no longer closes it. */
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

/**
 * @brief The local folder of a share as an open descriptor, below which every path is resolved
 *        without following a symbolic link.
 *
 * A path is checked and used in one step: each folder on the way is opened relative to the one
 * before it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk of O_NOFOLLOW opens
 * where the kernel lacks it), so a folder swapped for a link between a check and a write cannot
 * send the write elsewhere. The root's descriptor is kept and opened again once the root's path
 * names another folder (moved away, replaced).
 */
class LocalRoot
{
public:
    explicit LocalRoot(const char *rootPath);
    ~LocalRoot() = default;
    LocalRoot(const LocalRoot &) = delete;
    LocalRoot &operator=(const LocalRoot &) = delete;

    /**
     * Opens the folder at absolutePath, the root itself or a folder below it, with flags (O_PATH
     * or O_RDONLY; O_DIRECTORY and O_CLOEXEC are added). 0 with out set, or an errno: EXDEV when
     * the path does not lie below the root or a symbolic link or ".." is on the way (the root
     * itself being a link: ELOOP), ENOENT or ENOTDIR when a folder on the way is missing or no
     * folder, else the system's reason.
     */
    int openFolder(const char *absolutePath, int flags, Descriptor *out);

    /**
     * Opens the folder holding absolutePath (as openFolder, with O_PATH) into folder and sets
     * name to its last component. EINVAL for the root itself or a path without a name.
     */
    int openParent(const char *absolutePath, Descriptor *folder, std::string *name);

    /**
     * For looking items up: the folder at absolutePath as the last call here opened it, when no
     * other folder was opened since, else opened afresh (as openFolder, with O_PATH). The
     * descriptor stays this object's. A pass looks up the entries of one folder in a row: they
     * cost one walk from the root instead of one each, and what they see is the folder as it was
     * a moment ago, as any look is by the time it is used. 0 with *fd set, or an errno.
     */
    int recentFolder(const char *absolutePath, int *fd);
    /** The next recentFolder walks anew. */
    void forgetRecent() { m_recent.reset(); }

    /** Walks folder by folder even where openat2 is there (tests of the fallback). */
    static void setWalkOnly(bool walkOnly);

private:
    int rootDescriptor(int *out);

    std::string m_path;
    Descriptor m_fd;
    std::string m_recentPath; // the folder recentFolder opened last, while no other was opened
    Descriptor m_recent;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
