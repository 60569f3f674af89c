/*
 * Stores signatures as files below one private folder, each addressed by a slash-separated name
 * whose parts become nested folders. Every operation opens the top folder afresh and reaches the
 * parent through openParent, which opens each part relative to the one before with O_NOFOLLOW, so
 * no link on the way is followed. A write goes to a randomly named temporary file in the top
 * folder and is then renamed into place, and the constructor deletes temporaries left behind by an
 * interrupted write. Error text is kept in m_error, cleared at the start of read, write, remove
 * and rename, and read back with lastError.
 */
#include "localsignaturefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written here first and renamed into place; anything of this name is a leftover.
const char temporaryPrefix[] = ".tmp-";

/** A descriptor closed when the scope ends. */
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Closes the held descriptor before taking the new one, so reset(-1) just closes.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    // Gives up ownership, so the caller must close the returned descriptor.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int openDirectory(int at, const char *name)
{
    // O_NOFOLLOW with O_DIRECTORY fails on a link or on anything other than a folder.
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isPlainName(const QByteArray &name)
{
    // Refuses parts that would climb, stay in place or carry a slash; an empty part also catches
    // "a//b" and a leading or trailing slash, which split turns into "".
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

/** Removes at/name, a file or a folder with everything below it, never following a link. */
int removeTree(int at, const char *name)
{
    // Tries unlink first, which removes a file or a link in one call; a name that is already
    // missing counts as removed.
    if (unlinkat(at, name, 0) == 0 || errno == ENOENT)
        return 0;
    // Linux reports EISDIR for a folder, and POSIX also allows EPERM; any other error ends here
    // with errno set.
    if (errno != EISDIR && errno != EPERM)
        return -1;
    const int fd = openDirectory(at, name);
    // A folder that vanished between the two calls counts as removed.
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -1;
    }
    int result = 0;
    // Every entry goes through removeTree again, so subfolders are emptied depth first, and the
    // first failure stops the listing.
    while (const struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if ((result = removeTree(dirfd(dir), entry->d_name)) < 0)
            break;
    }
    // errno is saved before closedir so the cause of a failure is not overwritten.
    const int error = errno;
    closedir(dir);
    if (result < 0) {
        errno = error;
        return -1;
    }
    return unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int writeAll(int fd, const QByteArray &data)
{
    qint64 done = 0;
    // Loops because write may store fewer bytes than asked. An interrupted write is retried, and a
    // return of zero counts as failure so the loop cannot spin.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += n;
    }
    return 0;
}

} // namespace

LocalSignatureFiles::LocalSignatureFiles(const QByteArray &directory)
    : m_directory(directory)
{
    // Creates the parent path first and then the folder itself with 0700; mkdir's result is not
    // checked, so an existing folder is used as it is.
    QDir().mkpath(QFileInfo(QString::fromUtf8(directory)).path());
    mkdir(directory.constData(), 0700);
    // If the folder cannot be opened, construction still completes, and every later operation
    // opens the folder again on its own.
    Descriptor root(openDirectory(AT_FDCWD, directory.constData()));
    if (root.get() < 0)
        return;
    // Private whatever the umask was, and whoever made it.
    fchmod(root.get(), 0700);
    // The listing works on a dup, so closedir does not close root, which the unlinks below still
    // need.
    if (DIR *dir = fdopendir(dup(root.get()))) {
        // Names are collected first and removed only after the listing ends, so the folder does
        // not change while readdir walks it.
        QList<QByteArray> leftovers;
        while (const struct dirent *entry = readdir(dir)) {
            // sizeof minus one leaves out the terminating zero and compares just the five prefix
            // characters.
            if (strncmp(entry->d_name, temporaryPrefix, sizeof(temporaryPrefix) - 1) == 0)
                leftovers << entry->d_name;
        }
        closedir(dir);
        for (const QByteArray &name : leftovers)
            unlinkat(root.get(), name.constData(), 0);
    }
}

int LocalSignatureFiles::fail(const char *what, int error)
{
    // Builds "what: reason" from strerror and returns -1, so callers can return its result
    // directly.
    m_error = QByteArray(what) + QByteArray(": ") + QByteArray(strerror(error));
    return -1;
}

const char *LocalSignatureFiles::lastError()
{
    // Null means that the last operation recorded no error.
    return m_error.isEmpty() ? nullptr : m_error.constData();
}

int LocalSignatureFiles::openParent(const QByteArray &name, bool create, QByteArray *leaf)
{
    // Every part is checked before any folder is touched, so a bad name never leaves folders half
    // made.
    const QList<QByteArray> parts = name.split('/');
    for (const QByteArray &part : parts) {
        if (!isPlainName(part)) {
            errno = EINVAL;
            return -1;
        }
    }
    Descriptor current(openDirectory(AT_FDCWD, m_directory.constData()));
    // Opens every part except the last: for "a/b/c" it opens a, then b, returns b and sets leaf to
    // c. A failed open leaves current negative, ends the loop and keeps that open's errno.
    for (int i = 0; current.get() >= 0 && i + 1 < parts.size(); ++i) {
        const char *part = parts.at(i).constData();
        int next = openDirectory(current.get(), part);
        // With create, a missing folder is made and then opened; EEXIST covers a folder that
        // appeared in between, and fchmod then sets 0700 whatever the umask is.
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(current.get(), part, 0700) < 0 && errno != EEXIST)
                return -1;
            next = openDirectory(current.get(), part);
            if (next >= 0)
                fchmod(next, 0700);
        }
        current.reset(next);
    }
    if (current.get() < 0)
        return -1;
    *leaf = parts.last();
    // Ownership passes to the caller.
    return current.release();
}

int LocalSignatureFiles::read(const QByteArray &name, qint64 limit, QByteArray *out)
{
    m_error.clear();
    out->clear();
    QByteArray leaf;
    Descriptor parent(openParent(name, false, &leaf));
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : fail("Cannot open the signature's folder", errno);
    // O_NOFOLLOW refuses a link at the leaf, and a missing leaf gives 1.
    Descriptor file(openat(parent.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? 1 : fail("Cannot open the signature", errno);
    struct stat st;
    if (fstat(file.get(), &st) < 0)
        return fail("Cannot examine the signature", errno);
    // Only regular files are read, so a folder or device at that name is an error.
    if (!S_ISREG(st.st_mode))
        return fail("Cannot read the signature", EINVAL);
    // The size is checked before allocating: a 5000-byte file with a limit of 4096 gives EFBIG.
    if (st.st_size > limit)
        return fail("Cannot read the signature", EFBIG);
    QByteArray data(int(st.st_size), Qt::Uninitialized);
    qint64 have = 0;
    while (have < data.size()) {
        const ssize_t n = ::read(file.get(), data.data() + have, size_t(data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("Cannot read the signature", errno);
        // A file that shrinks while it is read ends the loop early, and the data is cut down to
        // what actually arrived.
        if (n == 0)
            break;
        have += n;
    }
    data.truncate(int(have));
    *out = data;
    return 0;
}

int LocalSignatureFiles::write(const QByteArray &name, const QByteArray &data)
{
    m_error.clear();
    Descriptor root(openDirectory(AT_FDCWD, m_directory.constData()));
    if (root.get() < 0)
        return fail("Cannot open the signature folder", errno);
    // 40 bytes hold the five-character prefix, 16 hex digits and the terminating zero, 22 in all.
    char temporary[40];
    snprintf(temporary, sizeof(temporary), "%s%016llx", temporaryPrefix,
             static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    // O_EXCL with a random 64-bit suffix makes sure the name is new; an existing name fails
    // instead of being reused.
    Descriptor file(openat(root.get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return fail("Cannot create the signature", errno);
    // fchmod forces 0600 whatever the umask; errno is taken right away because closing the file in
    // reset may change it.
    int result = fchmod(file.get(), 0600) == 0 && writeAll(file.get(), data) == 0 ? 0 : -1;
    int error = errno;
    file.reset(-1);
    QByteArray leaf;
    if (result == 0) {
        // Parent folders are created only after the data is written, and the rename then moves the
        // temporary file into them, replacing any existing signature.
        Descriptor parent(openParent(name, true, &leaf));
        result = parent.get() >= 0 && renameat(root.get(), temporary, parent.get(), leaf.constData()) == 0 ? 0 : -1;
        error = errno;
    }
    // On any failure the temporary file is unlinked, so no partial signature is left behind.
    if (result < 0) {
        unlinkat(root.get(), temporary, 0);
        return fail("Cannot write the signature", error);
    }
    return 0;
}

int LocalSignatureFiles::remove(const QByteArray &name)
{
    m_error.clear();
    QByteArray leaf;
    Descriptor parent(openParent(name, false, &leaf));
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : fail("Cannot open the signature's folder", errno);
    // removeTree removes a single file or a whole folder in the same way.
    return removeTree(parent.get(), leaf.constData()) < 0 ? fail("Cannot remove the signature", errno) : 0;
}

int LocalSignatureFiles::rename(const QByteArray &from, const QByteArray &to)
{
    m_error.clear();
    QByteArray fromLeaf;
    Descriptor fromParent(openParent(from, false, &fromLeaf));
    struct stat st;
    // The source is examined without following links, and a missing source gives 1.
    if (fromParent.get() < 0 || fstatat(fromParent.get(), fromLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : fail("Cannot find the signature", errno);
    QByteArray toLeaf;
    // The target's folders are created as needed, and renameat replaces an existing target of a
    // compatible type.
    Descriptor toParent(openParent(to, true, &toLeaf));
    if (toParent.get() < 0 || renameat(fromParent.get(), fromLeaf.constData(), toParent.get(), toLeaf.constData()) < 0)
        return fail("Cannot rename the signature", errno);
    return 0;
}
