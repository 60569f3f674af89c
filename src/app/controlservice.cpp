#include "controlservice.h"

#include "connectionmanager.h"
#include "nimbrafile.h"
#include "nimbraprofile.h"
#include "statewords.h"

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
            [this](NimbraSession* session, NimbraSession::SyncState state) {
                // A pass that got as far as the files (or to its end) is logged in: a refusal
                // before it no longer holds.
                if (state == NimbraSession::Checking || state == NimbraSession::Syncing
                    || state == NimbraSession::Idle)
                    m_loginRefused.remove(session->profile()->name());
                announce(session);
            });
    // A question that waits (or its answer) changes what the sync state says.
    const auto watchQuestions = [this](NimbraSession* session) {
        connect(session, &NimbraSession::onQuestionsChanged, this, [this, session] { announce(session); });
    };
    connect(m_manager, &ConnectionManager::onSessionOpened, this, watchQuestions);
    for (NimbraSession* session : m_manager->sessions())
        watchQuestions(session);
    // Without a window nobody sees the login question; the status says what is missing.
    connect(m_manager, &ConnectionManager::onSessionAuthError, this,
            [this](NimbraSession* session) { m_loginRefused.insert(session->profile()->name()); });
    connect(m_manager, &ConnectionManager::afterConnectionRemoved, this,
            [this](NimbraProfile* profile) { m_loginRefused.remove(profile->name()); });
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

ConnectionStatus ControlService::statusOf(NimbraProfile* profile) const
{
    ConnectionStatus status;
    status.name = profile->name();
    NimbraSession* session = m_manager->sessions().value(profile);
    status.tunnel = StateWords::tunnelKey(session ? session->connector()->state() : VPNConnector::Disconnected);
    const NimbraSession::SyncState sync = session ? session->syncState() : NimbraSession::Stopped;
    status.sync = session && sync != NimbraSession::Stopped && !session->questions().isEmpty()
                      ? StateWords::waitingKey()
                      : StateWords::syncKey(sync);
    // What is wrong now: a refused login, else the session's last error (cleared by the success
    // that supersedes it). Questions are not errors: the sync state tells of them.
    if (m_loginRefused.contains(status.name))
        status.lastError = tr("The server needs a login: enter user name and password in the connection's window.");
    else if (session)
        status.lastError = session->lastError();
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
