#include "nimbrafile.h"

#include "profileparser.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Only regular files are read: a device or a pipe could block or never end.
bool openRegularFile(QFile& file)
{
    if (!QFileInfo(file.fileName()).isFile())
        return false;
    return file.open(QIODevice::ReadOnly);
}

} // namespace

NimbraFile::NimbraFile(const QString& path, std::unique_ptr<QString> sourcePath)
    : NimbraProfile(QFileInfo(path).fileName())
    , path(path)
    , sourcePath(std::move(sourcePath))
{
    QFile file(path);
    if (!openRegularFile(file) || file.size() > ProfileParser::MaxFileSize)
        return;
    // Read at most one byte past the limit, whatever size the file claimed.
    const QByteArray data = file.read(ProfileParser::MaxFileSize + 1);
    ProfileParser::parse(data, sections, configuration);
}

NimbraFile::~NimbraFile() = default;

QByteArray NimbraFile::contents() const
{
    if (!configuration.isEmpty())
        return configuration;
    QFile file(path);
    if (!openRegularFile(file))
        return QByteArray();
    return file.readAll();
}

bool NimbraFile::moveTo(const QString& newPath)
{
    if (!QFile::rename(path, newPath))
        return false;
    path = newPath;
    return true;
}

std::unique_ptr<QString> NimbraFile::takeSourcePath()
{
    return std::move(sourcePath);
}
