#include "connectionmanager.h"

#include "appsettings.h"
#include "defaultconnectionmanager.h"
#include "nimbrafile.h"
#include "profilecheck.h"
#include "profileimport.h"
#include "smbsynchronizer.h"
#include "storagecleanup.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDefaultKey = QStringLiteral("connections/default");
const QString kAppIdKey = QStringLiteral("appId");
const QString kSessionsGroup = QStringLiteral("sessions");

ConnectionManager* s_instance = nullptr;

/** Writes a new file of mode 0600, whatever the umask; false if it exists or cannot be written. */
bool writePrivateFile(const QString& path, const QByteArray& data)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qint64 done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n;
    }
    return ::close(fd) == 0 && ok;
}

} // namespace

ConnectionManager* ConnectionManager::instance()
{
    if (!s_instance) {
        s_instance = new DefaultConnectionManager();
        s_instance->loadConnections(s_instance->m_settings->value(kDefaultKey).toString());
    }
    return s_instance;
}

bool ConnectionManager::hasInstance()
{
    return s_instance != nullptr;
}

void ConnectionManager::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

ConnectionManager::ConnectionManager()
    : m_settings(appSettings())
{
    qRegisterMetaType<NimbraProfile*>();
    qRegisterMetaType<NimbraFile*>();

    // Every start begins with an empty staging folder.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(cache);
    const QString temp = QDir(cache).filePath(QStringLiteral("temp"));
    if (QFileInfo(temp).isDir())
        QDir(temp).removeRecursively();
    else
        QFile::remove(temp);
    QDir().mkpath(temp);
    // Staged profiles hold keys.
    QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_tempDir = QDir(temp);

    m_appId = m_settings->value(kAppIdKey).toString();
    if (m_appId.isEmpty()) {
        m_appId = QGuiApplication::platformName() + QLatin1Char('.') + QUuid::createUuid().toString();
        m_settings->setValue(kAppIdKey, m_appId);
    }
}

ConnectionManager::~ConnectionManager()
{
    // Sessions first: they run on the profiles.
    std::map<NimbraProfile*, std::unique_ptr<NimbraSession>> sessions;
    sessions.swap(m_sessions);
    sessions.clear();
    m_connections.clear();
    m_tempDir.removeRecursively();
}

QList<NimbraProfile*> ConnectionManager::connections() const
{
    QList<NimbraProfile*> list;
    for (const auto& profile : m_connections)
        list.append(profile.get());
    return list;
}

QMap<NimbraProfile*, NimbraSession*> ConnectionManager::sessions() const
{
    QMap<NimbraProfile*, NimbraSession*> map;
    for (const auto& entry : m_sessions)
        map.insert(entry.first, entry.second.get());
    return map;
}

QString ConnectionManager::appId() const
{
    return m_appId;
}

QDir ConnectionManager::tempDir() const
{
    return m_tempDir;
}

NimbraProfile* ConnectionManager::findConnection(const QString& name) const
{
    for (const auto& profile : m_connections) {
        if (profile->name() == name)
            return profile.get();
    }
    return nullptr;
}

NimbraProfile* ConnectionManager::defaultConnection() const
{
    return findConnection(m_settings->value(kDefaultKey).toString());
}

QString ConnectionManager::sessionFolder(NimbraProfile* profile) const
{
    QString folder = storedStoragePath();
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + profile->name();
}

QString ConnectionManager::sessionGroup(NimbraProfile* profile)
{
    return kSessionsGroup + QLatin1Char('/') + profile->name();
}

bool ConnectionManager::isUsableName(const QString& name)
{
    // The name becomes a file name in the store and a settings group: it must not leave
    // the store's folder nor split into several groups. A leading dot would make it a
    // hidden file, which the next start does not load: the connection would vanish.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
           && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString ConnectionManager::nameError(const QString& name)
{
    if (isUsableName(name))
        return QString();
    return tr("The connection name '%1' cannot be used.").arg(name);
}

void ConnectionManager::setDefaultConnection(NimbraProfile* profile)
{
    NimbraProfile* previous = defaultConnection();
    if (profile)
        m_settings->setValue(kDefaultKey, profile->name());
    else
        m_settings->remove(kDefaultKey);
    if (previous)
        emit onConnectionUpdated(previous);
    if (profile)
        emit onConnectionUpdated(profile);
}

ConnectionManager::Import ConnectionManager::importProfile(const QString& path, const OverwriteQuestion& overwrite,
                                                           std::unique_ptr<QString> sourcePath)
{
    Import import;
    // A file name that cannot be a connection name is never staged.
    const QString fileName = QFileInfo(path).fileName();
    if (!isUsableName(fileName)) {
        import.error = nameError(fileName);
        return import;
    }
    QByteArray stored;
    QString problem;
    if (!ProfileImport::prepare(path, &stored, &problem)) {
        import.error = ProfileCheck::refusal(fileName, problem);
        return import;
    }

    // Staged as it is to be stored: written anew, private (it holds keys) whatever the source's mode.
    const QString staged = m_tempDir.filePath(fileName);
    QFile::remove(staged);
    if (!writePrivateFile(staged, stored)) {
        QFile::remove(staged);
        import.error = tr("The profile could not be stored.");
        return import;
    }
    auto* file = new NimbraFile(staged, std::move(sourcePath));
    // The name a profile gives itself (its "hostname") becomes a file name and a settings group.
    problem = nameError(file->name());
    if (!problem.isEmpty()) {
        discardImport(file);
        import.error = problem;
        return import;
    }

    import.name = file->name();
    NimbraProfile* existing = findConnection(import.name);
    if (existing && !overwrite(existing, file)) {
        discardImport(file);
        import.result = Import::Kept;
        return import;
    }
    // On success the manager owns the file and reports it through onImportFinished.
    if (!addConnection(file, existing != nullptr)) {
        discardImport(file);
        import.error = tr("The profile could not be stored.");
        return import;
    }
    import.result = Import::Added;
    import.profile = file;
    return import;
}

NimbraFile* ConnectionManager::importFile(const QString& path, std::unique_ptr<QString> sourcePath)
{
    const QString fileName = QFileInfo(path).fileName();
    const QString target = m_tempDir.filePath(fileName);
    // A file name that cannot be a connection name is never staged; the profile then
    // carries that name so that the caller can tell why it is refused.
    if (isUsableName(fileName)) {
        QFile::remove(target);
        QFile::copy(path, target);
    }
    auto* file = new NimbraFile(target, std::move(sourcePath));
    file->fileName = fileName;
    return file;
}

void ConnectionManager::discardImport(NimbraFile* file)
{
    const std::unique_ptr<NimbraFile> owned(file);
    // A staged copy that cannot be deleted goes with the staging folder.
    if (owned)
        deleteFile(owned.get());
}

void ConnectionManager::appendLoaded(std::unique_ptr<NimbraProfile> profile)
{
    m_connections.push_back(std::move(profile));
}

bool ConnectionManager::addConnection(NimbraFile* file, bool overwrite)
{
    if (!file || !isUsableName(file->name()))
        return false;
    NimbraProfile* profile = storeFile(file, overwrite);
    if (!profile)
        return false;

    emit beforeConnectionAdded(profile, int(m_connections.size()));
    m_connections.emplace_back(profile);
    if (m_connections.size() == 1)
        setDefaultConnection(profile);
    emit afterConnectionAdded(profile);
    emit onImportFinished(file, QString());
    return true;
}

bool ConnectionManager::removeConnection(NimbraProfile* profile)
{
    if (!profile || !deleteFile(profile))
        return false;

    const auto listed =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [profile](const std::unique_ptr<NimbraProfile>& entry) { return entry.get() == profile; });
    const int index = listed == m_connections.end() ? -1 : int(listed - m_connections.begin());
    if (index >= 0)
        emit beforeConnectionRemoved(profile, index);
    const auto open = m_sessions.find(profile);
    if (open != m_sessions.end())
        closeSession(open->second.get());
    // A listed profile is taken out of the list; one that never was (a staged import) was the caller's.
    std::unique_ptr<NimbraProfile> owned;
    if (index >= 0) {
        if (isUsableName(profile->name()))
            m_settings->remove(sessionGroup(profile));
        owned = std::move(m_connections[size_t(index)]);
        m_connections.erase(m_connections.begin() + index);
        emit afterConnectionRemoved(profile);
    } else {
        owned.reset(profile);
    }
    return true;
}

bool ConnectionManager::clearConnections()
{
    m_settings->remove(kSessionsGroup);
    bool removedAll = true;
    const QList<NimbraProfile*> all = connections();
    for (NimbraProfile* profile : all)
        removedAll = removeConnection(profile) && removedAll;
    return removedAll;
}

bool ConnectionManager::removeStorageFolder(int* keptFiles)
{
    if (keptFiles)
        *keptFiles = 0;
    // An unset storage folder must not turn into the current folder.
    const QString path = storedStoragePath();
    if (path.isEmpty())
        return true;
    StorageCleanup cleanup(path);
    const bool removed = cleanup.run();
    if (keptFiles)
        *keptFiles = cleanup.keptFiles();
    return removed;
}

void ConnectionManager::connectAtStart(NimbraProfile* profile)
{
    openSession(profile)->connectTunnel();
}

NimbraSession* ConnectionManager::openSession(NimbraProfile* profile)
{
    const auto open = m_sessions.find(profile);
    if (open != m_sessions.end())
        return open->second.get();
    NimbraSession* session = createSession(profile);

    // The connector reports from its engine thread; the session is the context, so the
    // reaction runs on the GUI thread (settings store) and never after the session is gone.
    connect(session->connector(), &VPNConnector::onStateChanged, session, [this, session](VPNConnector::State state) {
        emit onSessionStateChanged(session, state);
        if (state == VPNConnector::Connected)
            session->onConnected();
        else
            session->stopSync(false);
    });
    connect(session, &NimbraSession::onSyncStateChanged, this,
            [this, session](NimbraSession::SyncState state) { emit onSessionSyncStateChanged(session, state); });
    connect(session, &NimbraSession::onConnectionMessage, this,
            [this, session](const QString& message) { emit onSessionMessage(session, message); });
    connect(session, &NimbraSession::onConnectionError, this,
            [this, session](const QString& message) { emit onSessionError(session, message); });
    connect(session, &NimbraSession::onSyncError, this,
            [this, session](const QString& message) { emit onSessionError(session, message); });
    connect(session, &NimbraSession::onCredentialsNotSaved, this,
            [this, session](const QString& message) { emit onSessionError(session, message); });
    // Emitted on the sync thread; listeners on the GUI thread get it queued.
    connect(
        session->synchronizer(), &SmbSynchronizer::onAuthError, this,
        [this, session] { emit onSessionAuthError(session); }, Qt::DirectConnection);

    m_sessions[profile].reset(session);
    emit onSessionOpened(session);
    return session;
}

void ConnectionManager::closeSession(NimbraSession* session)
{
    if (!session)
        return;
    // Forgotten first, deleted last: listeners of onSessionClosed still see it whole.
    std::unique_ptr<NimbraSession> owned;
    const auto open = m_sessions.find(session->profile());
    if (open != m_sessions.end() && open->second.get() == session) {
        owned = std::move(open->second);
        m_sessions.erase(open);
    } else {
        owned.reset(session);
    }
    emit onSessionClosed(session);
}
