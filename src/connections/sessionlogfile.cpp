/*
 * Writes one connection's log lines to a private file under the cache folder, opening it on the
 * first append and moving it aside to a single ".1" copy once it reaches MaxSize.
 */
#include "sessionlogfile.h"

#include "connectionmanager.h"
#include "privatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SessionLogFile::SessionLogFile(const QString& name)
{
    if (ConnectionManager::isUsableName(name))
        m_path = pathFor(name);
}

QString SessionLogFile::pathFor(const QString& name)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir(cache).filePath(QStringLiteral("logs/") + name + QStringLiteral(".log"));
}

bool SessionLogFile::open()
{
    if (m_file.isOpen())
        return true;
    if (m_path.isEmpty())
        return false;
    // The log names the user's files and servers: nobody else reads it.
    const QString logs = QFileInfo(m_path).absolutePath();
    // The parent of the logs folder and the logs folder itself are made private before the file is
    // created.
    PrivateFiles::makeFolder(QFileInfo(logs).absolutePath());
    PrivateFiles::makeFolder(logs);
    PrivateFiles::makeFile(m_path);
    m_file.setFileName(m_path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void SessionLogFile::append(const QString& line)
{
    if (!open())
        return;
    // The size is checked before each write, so a file can end slightly past MaxSize; the old ".1"
    // is removed first so that the rename can take its name.
    if (m_file.size() >= MaxSize) {
        m_file.close();
        const QString old = m_path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(m_path, old);
        if (!open())
            return;
    }
    m_file.write(line.toUtf8());
    m_file.write("\n");
    m_file.flush();
}
