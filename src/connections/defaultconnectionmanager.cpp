#include "defaultconnectionmanager.h"

#include "nimbrafile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

DefaultConnectionManager::DefaultConnectionManager()
{
    // AppLocalDataLocation is what DataLocation stands for on Linux.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(data);
    const QString connections = QDir(data).filePath(QStringLiteral("connections"));
    QDir().mkpath(connections);
    // Profiles hold private keys: the folder and every file in it are the user's alone.
    QFile::setPermissions(connections, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_connectionsDir = QDir(connections);
}

QDir DefaultConnectionManager::connectionsDir() const
{
    return m_connectionsDir;
}

NimbraProfile* DefaultConnectionManager::storeFile(NimbraFile* file, bool overwrite)
{
    if (!file)
        return nullptr;
    const QFileInfo info(file->path);
    if (info.absoluteDir() == m_connectionsDir)
        return nullptr; // already stored
    const QString name = file->name();
    if (!isUsableName(name))
        return nullptr;
    // Without a staged file there is nothing to store; an existing connection must not
    // be given up for it.
    if (!info.isFile())
        return nullptr;

    const QString target = m_connectionsDir.filePath(name);
    if (NimbraProfile* existing = findConnection(name)) {
        if (!overwrite || !removeConnection(existing))
            return nullptr;
    }
    QFile::remove(target);
    if (!file->moveTo(target))
        return nullptr;
    // Set here too, whatever mode the file came with.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file;
}

bool DefaultConnectionManager::deleteFile(NimbraProfile* profile)
{
    auto* file = dynamic_cast<NimbraFile*>(profile);
    if (!file)
        return true;
    // Only a file (or a link) is a profile's; a folder at that path is left alone.
    const QFileInfo info(file->path);
    if (!info.isSymLink() && !info.isFile())
        return true;
    return QFile::remove(file->path);
}

NimbraSession* DefaultConnectionManager::createSession(NimbraProfile* profile)
{
    return new NimbraSession(profile, sessionFolder(profile), m_appId, m_settings, sessionGroup(profile));
}

void DefaultConnectionManager::loadConnections(const QString& defaultName)
{
    const QFileInfoList entries = m_connectionsDir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Profiles stored by older versions kept the mode of the file they were imported from.
        if (!entry.isSymLink())
            QFile::setPermissions(entry.absoluteFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        auto profile = std::make_unique<NimbraFile>(entry.absoluteFilePath(), nullptr);
        if (!isUsableName(profile->name())) {
            qWarning() << "Stored connection skipped, its name cannot be used:" << entry.absoluteFilePath();
            continue;
        }
        NimbraFile* loaded = profile.get();
        appendLoaded(std::move(profile));
        if (loaded->name() == defaultName)
            connectAtStart(loaded);
    }
}
