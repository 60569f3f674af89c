#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class QDBusArgument;

// What the running instance and the command line agree on over the D-Bus session bus.
namespace ControlInterface {

inline QString serviceName()
{
    return QStringLiteral("org.veltaro.Veltaro");
}
inline QString objectPath()
{
    return QStringLiteral("/Veltaro");
}
inline QString interfaceName()
{
    return QStringLiteral("org.veltaro.Veltaro");
}
/** The error name of a call that names no known connection. */
inline QString unknownConnectionError()
{
    return QStringLiteral("org.veltaro.Veltaro.Error.UnknownConnection");
}
/** The error name of a request the connection's state does not allow, or that failed. */
inline QString failedError()
{
    return QStringLiteral("org.veltaro.Veltaro.Error.Failed");
}

/** Registers the D-Bus types below; call once before a call or the service. */
void registerTypes();

} // namespace ControlInterface

/**
 * @brief One connection as the D-Bus interface reports it (signature "(sssss)").
 *
 * The states are words a script can compare: tunnel "disconnected", "disconnecting",
 * "connecting", "connected"; sync "stopped", "scanning", "up to date", "checking", "syncing",
 * "waiting for answer" (StateWords).
 */
struct ConnectionStatus
{
    QString name;
    QString tunnel;
    QString sync;
    QString lastError;
    QString localFolder;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ConnectionStatus& status);
const QDBusArgument& operator>>(const QDBusArgument& argument, ConnectionStatus& status);

Q_DECLARE_METATYPE(ConnectionStatus)
Q_DECLARE_METATYPE(QList<ConnectionStatus>)
