#pragma once

#include "controlinterface.h"
#include "nimbrasession.h"
#include "vpnconnector.h"

#include <QDBusContext>
#include <QObject>
#include <QSet>

class ConnectionManager;
class NimbraProfile;

/**
 * @brief The running instance's D-Bus interface on the user's session bus: the state of every
 *        connection, and connect, disconnect, start and stop synchronization, import.
 *
 * Lives on the GUI thread beside the connection manager, which must outlive it. Nothing is
 * offered on the system bus.
 */
class ControlService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.veltaro.Veltaro")
public:
    explicit ControlService(ConnectionManager* manager, QObject* parent = nullptr);
    ~ControlService() override;

    /** Registers the object and the service name; false (and why in @p error) when that fails. */
    bool registerOnSessionBus(QString* error);

public slots:
    Q_SCRIPTABLE QList<ConnectionStatus> Connections();
    Q_SCRIPTABLE void Connect(const QString& name);
    Q_SCRIPTABLE void Disconnect(const QString& name);
    Q_SCRIPTABLE void StartSync(const QString& name);
    Q_SCRIPTABLE void StopSync(const QString& name);
    /** Imports a profile file; returns the new connection's name. */
    Q_SCRIPTABLE QString ImportProfile(const QString& path);

signals:
    /** The tunnel or synchronization state of a connection changed (texts as in Connections()). */
    Q_SCRIPTABLE void StateChanged(const QString& name, const QString& tunnel, const QString& sync);

private:
    /** The named connection, or null after sending the unknown-connection error. */
    NimbraProfile* connectionOrError(const QString& name);
    ConnectionStatus statusOf(NimbraProfile* profile) const;
    void announce(NimbraSession* session);

    ConnectionManager* m_manager;
    /** Connections whose login the server refused, until a pass gets to the files with a new one. */
    QSet<QString> m_loginRefused;
    bool m_registered = false;
};
