#include "controlservice.h"

#include "connectionmanager.h"
#include "nimbrafile.h"
#include "nimbraprofile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QFileInfo>

ControlService::ControlService(ConnectionManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    ControlInterface::registerTypes();
    connect(m_manager, &ConnectionManager::onSessionStateChanged, this,
            [this](NimbraSession* session, VPNConnector::State) { announce(session); });
    connect(m_manager, &ConnectionManager::onSessionSyncStateChanged, this,
            [this](NimbraSession* session, NimbraSession::SyncState) { announce(session); });
    connect(m_manager, &ConnectionManager::onSessionError, this,
            [this](NimbraSession* session, const QString& message) {
                m_lastErrors.insert(session->profile()->name(), message);
            });
    // Without a window nobody sees the login question; the status says what is missing.
    connect(m_manager, &ConnectionManager::onSessionAuthError, this, [this](NimbraSession* session) {
        m_lastErrors.insert(session->profile()->name(),
                            tr("The server needs a login: enter user name and password in the connection's window."));
    });
    connect(m_manager, &ConnectionManager::afterConnectionRemoved, this,
            [this](NimbraProfile* profile) { m_lastErrors.remove(profile->name()); });
}

ControlService::~ControlService()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(ControlInterface::serviceName());
    bus.unregisterObject(ControlInterface::objectPath());
}

bool ControlService::registerOnSessionBus(QString* error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = bus.lastError().message();
        return false;
    }
    if (!bus.registerObject(ControlInterface::objectPath(), this,
                            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
        *error = bus.lastError().message();
        return false;
    }
    // Another user session program owning the name is left alone: no replacing, no queueing.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(ControlInterface::serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        *error = reply.isValid() ? QStringLiteral("the name is taken") : reply.error().message();
        bus.unregisterObject(ControlInterface::objectPath());
        return false;
    }
    m_registered = true;
    return true;
}

QString ControlService::tunnelStateText(VPNConnector::State state)
{
    switch (state) {
    case VPNConnector::Disconnected:
        return QStringLiteral("disconnected");
    case VPNConnector::Disconnecting:
        return QStringLiteral("disconnecting");
    case VPNConnector::Connecting:
        return QStringLiteral("connecting");
    case VPNConnector::Connected:
        return QStringLiteral("connected");
    }
    return QStringLiteral("unknown");
}

QString ControlService::syncStateText(NimbraSession::SyncState state)
{
    switch (state) {
    case NimbraSession::Stopped:
        return QStringLiteral("stopped");
    case NimbraSession::Scanning:
        return QStringLiteral("scanning");
    case NimbraSession::Idle:
        return QStringLiteral("up to date");
    case NimbraSession::Checking:
        return QStringLiteral("checking");
    case NimbraSession::Syncing:
        return QStringLiteral("syncing");
    }
    return QStringLiteral("unknown");
}

ConnectionStatus ControlService::statusOf(NimbraProfile* profile) const
{
    ConnectionStatus status;
    status.name = profile->name();
    NimbraSession* session = m_manager->sessions().value(profile);
    status.tunnel = tunnelStateText(session ? session->connector()->state() : VPNConnector::Disconnected);
    status.sync = syncStateText(session ? session->syncState() : NimbraSession::Stopped);
    status.lastError = m_lastErrors.value(status.name);
    status.localFolder = m_manager->sessionFolder(profile);
    return status;
}

void ControlService::announce(NimbraSession* session)
{
    const ConnectionStatus status = statusOf(session->profile());
    emit StateChanged(status.name, status.tunnel, status.sync);
}

NimbraProfile* ControlService::connectionOrError(const QString& name)
{
    NimbraProfile* profile = m_manager->findConnection(name);
    if (!profile && calledFromDBus())
        sendErrorReply(ControlInterface::unknownConnectionError(), tr("No connection is named \"%1\".").arg(name));
    return profile;
}

QList<ConnectionStatus> ControlService::Connections()
{
    QList<ConnectionStatus> list;
    const QList<NimbraProfile*> connections = m_manager->connections();
    for (NimbraProfile* profile : connections)
        list << statusOf(profile);
    return list;
}

void ControlService::Connect(const QString& name)
{
    NimbraProfile* profile = connectionOrError(name);
    if (!profile)
        return;
    NimbraSession* session = m_manager->openSession(profile);
    // A tunnel that is up or on its way stays as it is.
    if (session->connector()->state() == VPNConnector::Disconnected)
        session->connectTunnel();
}

void ControlService::Disconnect(const QString& name)
{
    NimbraProfile* profile = connectionOrError(name);
    if (!profile)
        return;
    if (NimbraSession* session = m_manager->sessions().value(profile))
        session->closeConnection(false);
}

void ControlService::StartSync(const QString& name)
{
    NimbraProfile* profile = connectionOrError(name);
    if (!profile)
        return;
    NimbraSession* session = m_manager->sessions().value(profile);
    if (!session || session->connector()->state() != VPNConnector::Connected) {
        sendErrorReply(ControlInterface::failedError(),
                       tr("The tunnel of \"%1\" is not up; connect it first.").arg(name));
        return;
    }
    // As the window's Sync button does: at once, and remembered for the next connect.
    session->startSync(true, true);
}

void ControlService::StopSync(const QString& name)
{
    NimbraProfile* profile = connectionOrError(name);
    if (!profile)
        return;
    if (NimbraSession* session = m_manager->sessions().value(profile))
        session->stopSync(true);
}

QString ControlService::ImportProfile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        sendErrorReply(ControlInterface::failedError(), tr("\"%1\" is not a file.").arg(path));
        return QString();
    }
    // Nobody is asked: an existing connection stays. No source path either, so nobody is asked
    // whether the original should be deleted.
    const auto keepExisting = [](NimbraProfile*, NimbraFile*) { return false; };
    const ConnectionManager::Import import = m_manager->importProfile(info.absoluteFilePath(), keepExisting);
    if (import.result == ConnectionManager::Import::Added)
        return import.profile->name();
    const QString why = import.result == ConnectionManager::Import::Kept
                            ? tr("A connection named \"%1\" exists already.").arg(import.name)
                            : import.error;
    sendErrorReply(ControlInterface::failedError(), why);
    return QString();
}
