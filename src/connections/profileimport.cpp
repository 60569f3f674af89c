#include "profileimport.h"

#include "canonicalprofile.h"
#include "profilecheck.h"
#include "profileparser.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** Closes a descriptor when it goes out of scope. */
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

/**
 * Reads a key file a profile names, below the profile's own folder @p folder: a relative path
 * without "..", walked one component at a time without following links, a regular file of
 * bounded size.
 */
ProfileProblem::Kind readBeside(int folder, const std::string& name, std::string* content)
{
    if (name.empty() || name.front() == '/')
        return ProfileProblem::FileOutsideFolder;
    QStringList parts = QString::fromStdString(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return ProfileProblem::FileOutsideFolder;

    Fd dir(::dup(folder));
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        const bool last = i == parts.size() - 1;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(dir.get(), part.constData(), flags);
        if (next < 0)
            return errno == ELOOP || errno == ENOTDIR ? ProfileProblem::FileOutsideFolder
                                                      : ProfileProblem::FileUnreadable;
        dir.reset(next);
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ProfileProblem::FileUnreadable;
    content->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(dir.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || content->size() + size_t(n) > size_t(ProfileImport::MaxKeyFileSize))
            return ProfileProblem::FileUnreadable;
        if (n == 0)
            return ProfileProblem::None;
        content->append(buffer, size_t(n));
    }
}

/** The profile file format again: the sections, then the OpenVPN part under "[openvpn]". */
QByteArray storedForm(const ProfileParser::Sections& sections, const std::string& configuration)
{
    QStringList names = sections.keys();
    names.sort();
    // "general" first, as profiles are written.
    if (names.removeAll(QStringLiteral("general")))
        names.prepend(QStringLiteral("general"));
    QByteArray out;
    for (const QString& name : qAsConst(names)) {
        out += '[' + name.toUtf8() + "]\n";
        QStringList keys = sections.value(name).keys();
        keys.sort();
        for (const QString& key : qAsConst(keys))
            out += key.toUtf8() + '=' + sections.value(name).value(key).toUtf8() + '\n';
    }
    if (!out.isEmpty())
        out += "[openvpn]\n";
    return out + QByteArray::fromStdString(configuration);
}

} // namespace

bool ProfileImport::prepare(const QString& path, QByteArray* stored, QString* error)
{
    // Only a regular file is read: a device or a pipe could block or never end.
    QFile source(path);
    if (!QFileInfo(path).isFile() || !source.open(QIODevice::ReadOnly)) {
        *error = tr("the file cannot be read");
        return false;
    }
    const QByteArray data = source.read(ProfileParser::MaxFileSize + 1);
    if (data.size() > ProfileParser::MaxFileSize) {
        *error = ProfileCheck::describe({ProfileProblem::TooLarge, {}, {}, 0});
        return false;
    }
    if (data.trimmed().isEmpty()) {
        *error = tr("the file is empty");
        return false;
    }
    // Text has no control characters apart from line ends, tabs and form feeds.
    for (const char ch : data) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t' && byte != '\f') {
            *error = ProfileCheck::describe({ProfileProblem::NotText, {}, {}, 0});
            return false;
        }
    }

    ProfileParser::Sections sections;
    QByteArray configuration;
    ProfileParser::parse(data, sections, configuration);

    // Key files are read from the folder the profile was imported from, once, now.
    Fd folder(
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const CanonicalProfile::FileReader readKeyFile = [&folder](const std::string& name, std::string* content) {
        return folder.get() < 0 ? ProfileProblem::FileUnreadable : readBeside(folder.get(), name, content);
    };
    CanonicalProfile canonical;
    ProfileProblem problem;
    if (!CanonicalProfile::write(configuration.toStdString(), &canonical, &problem, readKeyFile)) {
        *error = ProfileCheck::describe(problem);
        return false;
    }
    if (!canonical.namesServer) {
        *error = tr("it names no server (the option \"remote\" is missing)");
        return false;
    }
    if (!canonical.namesDevice) {
        *error = tr("it names no tunnel device (the option \"dev\" is missing)");
        return false;
    }

    *stored = storedForm(sections, canonical.text);
    // What is stored must read back as exactly this profile.
    ProfileParser::Sections again;
    QByteArray againConfiguration;
    ProfileParser::parse(*stored, again, againConfiguration);
    if (again != sections || againConfiguration + '\n' != QByteArray::fromStdString(canonical.text)) {
        *error = tr("its sections cannot be stored as they are");
        return false;
    }
    return true;
}
