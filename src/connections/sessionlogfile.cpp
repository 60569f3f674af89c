#include "sessionlogfile.h"

#include "connectionmanager.h"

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
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_file.setFileName(m_path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void SessionLogFile::append(const QString& line)
{
    if (!open())
        return;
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
