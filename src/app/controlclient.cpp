/*
 * Sends one control command to the running instance over the D-Bus session bus and turns the
 * answer into an exit status. run() registers the D-Bus types, gets a connection from sessionBus()
 * and makes sure the service name has an owner. It then sends one blocking method call, named by
 * methodOf(), and checks the reply. Only the status command prints anything to standard output, as
 * a table or as JSON; every failure is printed on standard error.
 */
#include "controlclient.h"

#include "controlinterface.h"
#include "runoptions.h"
#include "statewords.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

void printError(const QString& text)
{
    // Errors go to standard error with the program name in front, so standard output carries only
    // the status text a script may parse.
    fprintf(stderr, "veltaro: %s\n", qUtf8Printable(text));
}

// Maps a command to the name of its D-Bus method; NoCommand gives an empty name.
QString methodOf(RunOptions::ControlCommand command)
{
    switch (command) {
    case RunOptions::Status:
        return QStringLiteral("Connections");
    case RunOptions::Connect:
        return QStringLiteral("Connect");
    case RunOptions::Disconnect:
        return QStringLiteral("Disconnect");
    case RunOptions::Sync:
        return QStringLiteral("StartSync");
    case RunOptions::StopSync:
        return QStringLiteral("StopSync");
    case RunOptions::NoCommand:
        break;
    }
    return QString();
}

// The first row is the header row, so the header's length is each column's smallest width. Every
// column but the last is padded to its widest cell plus two spaces. For example, a name column
// holding "NAME" and "office" is 6 wide, so each of its cells takes 8 characters. The last column
// is not padded, so no line ends in spaces.
QString statusTable(const QList<ConnectionStatus>& list)
{
    const QStringList headers {
        QCoreApplication::translate("ControlClient", "NAME"), QCoreApplication::translate("ControlClient", "TUNNEL"),
        QCoreApplication::translate("ControlClient", "SYNC"), QCoreApplication::translate("ControlClient", "FOLDER"),
        QCoreApplication::translate("ControlClient", "LAST ERROR")};
    QList<QStringList> rows {headers};
    for (const ConnectionStatus& s : list)
        rows << QStringList {s.name, StateWords::fromKey(s.tunnel), StateWords::fromKey(s.sync), s.localFolder,
                             s.lastError.isEmpty() ? QStringLiteral("-") : s.lastError};
    QVector<int> widths(headers.size(), 0);
    for (const QStringList& row : qAsConst(rows)) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    }
    QString text;
    for (const QStringList& row : qAsConst(rows)) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString statusJson(const QList<ConnectionStatus>& list)
{
    QJsonArray array;
    for (const ConnectionStatus& s : list) {
        array.append(QJsonObject {{QStringLiteral("name"), s.name},
                                  {QStringLiteral("tunnel"), s.tunnel},
                                  {QStringLiteral("sync"), s.sync},
                                  {QStringLiteral("lastError"), s.lastError},
                                  {QStringLiteral("localFolder"), s.localFolder}});
    }
    // The JSON keeps the raw state keys for scripts to compare, while the table shows them as
    // words through StateWords::fromKey().
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace

QDBusConnection ControlClient::sessionBus()
{
    // A shell without a desktop (ssh, a text console, cron) often has no bus address in its
    // environment; the user's bus then listens at its standard place in the runtime folder.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !runtime.isEmpty()) {
        const QString socket = QFile::decodeName(runtime) + QStringLiteral("/bus");
        const QFileInfo info(socket);
        // The socket is only used when the calling user owns it.
        if (info.exists() && info.ownerId() == ::getuid()) {
            // A connection under a name of its own, separate from the default session connection.
            QDBusConnection bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=") + socket,
                                                                QStringLiteral("veltaro-control"));
            if (bus.isConnected())
                return bus;
        }
    }
    return QDBusConnection::sessionBus();
}

int ControlClient::run(const RunOptions& options)
{
    // The types must be registered before the reply can be cast to a list of ConnectionStatus
    // below.
    ControlInterface::registerTypes();
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        printError(QCoreApplication::translate("ControlClient", "Veltaro is not running (no D-Bus session bus: %1).")
                       .arg(bus.lastError().message()));
        return NotRunning;
    }
    // An instance that is not running is reported as NotRunning, not as a general failure.
    if (!bus.interface()->isServiceRegistered(ControlInterface::serviceName())) {
        printError(QCoreApplication::translate("ControlClient", "Veltaro is not running."));
        return NotRunning;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(ControlInterface::serviceName(), ControlInterface::objectPath(),
                                                       ControlInterface::interfaceName(), methodOf(options.command));
    // Status takes no argument; every other command passes the connection name.
    if (options.command != RunOptions::Status)
        call << options.connectionName;
    const QDBusMessage reply = bus.call(call, QDBus::Block);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The instance may have quit between the question and the call.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            printError(QCoreApplication::translate("ControlClient", "Veltaro is not running."));
            return NotRunning;
        }
        printError(reply.errorMessage());
        return Failure;
    }

    if (options.command == RunOptions::Status) {
        if (reply.arguments().isEmpty()) {
            printError(QCoreApplication::translate("ControlClient", "The running instance gave no answer."));
            return Failure;
        }
        // The reply's first argument is turned into the list through the registered operator>>.
        const auto list = qdbus_cast<QList<ConnectionStatus>>(reply.arguments().constFirst());
        fputs(qUtf8Printable(options.json ? statusJson(list) : statusTable(list)), stdout);
    }
    // Commands other than status print nothing when they succeed.
    return Success;
}
