/*
 * Registers ConnectionStatus and its list with the Qt D-Bus type system, and marshals a status as
 * one structure of five strings. Both operators must keep the same field order, name, tunnel,
 * sync, lastError and localFolder, which gives the "(sssss)" signature.
 */
#include "controlinterface.h"

#include <QDBusArgument>
#include <QDBusMetaType>

void ControlInterface::registerTypes()
{
    qDBusRegisterMetaType<ConnectionStatus>();
    qDBusRegisterMetaType<QList<ConnectionStatus>>();
}

QDBusArgument& operator<<(QDBusArgument& argument, const ConnectionStatus& status)
{
    argument.beginStructure();
    argument << status.name << status.tunnel << status.sync << status.lastError << status.localFolder;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ConnectionStatus& status)
{
    argument.beginStructure();
    argument >> status.name >> status.tunnel >> status.sync >> status.lastError >> status.localFolder;
    argument.endStructure();
    return argument;
}
