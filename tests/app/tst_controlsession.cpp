// The real program steered only through its run options (--status, --connect, --sync,
// --stop-sync, --disconnect), started headless in a private D-Bus session, in a client namespace of
// the throwaway storage server (openvpn tunnel, netinfo, Samba).

#include "controlinterface.h"
#include "credentialstore.h"
#include "desktopsession.h"
#include "e2eserver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// One run of the program gets 60 s. After that it is killed and answered with exit code -1 and
// "[no answer in time]".
const int kCommandTimeoutMs = 60000;

/** The result of one run of the program with a run option. */
struct Answer
{
    // Stays -1 on a timeout or a crash, so neither can pass as success.
    int exitCode = -1;
    QString out;
    QString err;
};

/** Records the interface's StateChanged signals. */
class StateRecorder : public QObject
{
    Q_OBJECT
public:
    // Each StateChanged signal is stored as "name tunnel sync", separated by single blanks;
    // connectSyncStopDisconnect looks for "<name> connected stopped".
    QStringList seen;
public slots:
    // The parameters must match the SLOT signature given to bus.connect in initTestCase, or the
    // connection fails.
    void stateChanged(const QString& name, const QString& tunnel, const QString& sync)
    {
        seen << name + QLatin1Char(' ') + tunnel + QLatin1Char(' ') + sync;
    }
};

} // namespace

/** @brief The run options against a real running instance, tunnel and Samba server. */
class TestControlSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusBeforeConnecting();
    void statusWithoutDesktop();
    void unknownNameIsRefused_data();
    void unknownNameIsRefused();
    void connectSyncStopDisconnect();
    void nothingRunningAnswersTwo();

private:
    Answer run(const QStringList& arguments, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    /** The connection's entry of --status --json; empty when missing. */
    QJsonObject status(QString* why = nullptr);
    /** Polls --status until @p key has @p value. */
    bool waitForStatus(const QString& key, const QString& value, int timeoutMs);
    QString programOutput();

    // Started in initTestCase and stopped in cleanupTestCase; it gives the profile, the user, the
    // password, the shares and the client namespace.
    E2eServer m_server;
    QString m_home;
    QString m_name;
    // The long-running instance. It is ended only by nothingRunningAnswersTwo, which is declared
    // last so that every earlier test finds it running.
    QProcess m_program;
    // Collects everything the instance has written so far, since each readAll drains the channel.
    QByteArray m_programOutput;
    StateRecorder m_states;
};

// Each call starts a separate short-lived copy of the program with the given run option and waits
// for its exit.
Answer TestControlSession::run(const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELTARO_EXE), arguments);
    Answer answer;
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        answer.err = QStringLiteral("[no answer in time]");
        return answer;
    }
    // A crash counts as -1, so a death by signal is never read as exit code 0.
    answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = QString::fromUtf8(process.readAllStandardOutput());
    answer.err = QString::fromUtf8(process.readAllStandardError());
    return answer;
}

QJsonObject TestControlSession::status(QString* why)
{
    const Answer answer = run({QStringLiteral("--status"), QStringLiteral("--json")});
    if (answer.exitCode != 0) {
        if (why)
            *why = QStringLiteral("--status exit %1: %2").arg(answer.exitCode).arg(answer.err);
        return QJsonObject();
    }
    // Output that is not a JSON array parses as an empty array, which falls through to "not
    // listed".
    const QJsonArray list = QJsonDocument::fromJson(answer.out.toUtf8()).array();
    for (const QJsonValue& entry : list) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == m_name)
            return entry.toObject();
    }
    if (why)
        *why = QStringLiteral("not listed: ") + answer.out;
    return QJsonObject();
}

// Polls every 250 ms until the entry's value matches. It gives up when the deadline has passed or
// the instance has ended. Each poll is a full run, so it can overshoot the deadline by up to one
// run's timeout.
bool TestControlSession::waitForStatus(const QString& key, const QString& value, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A failed status gives an empty object, whose value is the empty string, so polling goes on.
    while (status().value(key).toString() != value) {
        if (deadline.hasExpired() || m_program.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(250);
    }
    return true;
}

QString TestControlSession::programOutput()
{
    m_programOutput += m_program.readAll();
    const QList<QByteArray> lines = m_programOutput.split('\n');
    // Only the last 60 lines are returned. With 100 parts, mid(40) keeps parts 40 to 99, and a
    // trailing newline's empty part counts among them.
    return QString::fromUtf8(lines.mid(qMax(0, lines.size() - 60)).join('\n'));
}

void TestControlSession::initTestCase()
{
    // A message containing "needs root" skips the whole test case; any other message fails it.
    const QString why = m_server.start(1);
    if (why.contains(QLatin1String("needs root")))
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_name = m_server.name();

    // The program's home: start minimized, the server's shares counted as seen (so they are
    // synchronized), and a login saved before (user in the settings, password in the secret store).
    m_home = m_server.workDir() + QStringLiteral("/control-home");
    // The config, data, cache, runtime and temp folders the environment below points to.
    for (const char* sub : {".config/Veltaro", ".local/share", ".cache", "runtime", "tmp"})
        QVERIFY(QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(sub)));
    // The runtime folder is made owner-only.
    QFile::setPermissions(m_home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        QSettings config(m_home + QStringLiteral("/.config/Veltaro/Veltaro.conf"), QSettings::IniFormat);
        config.setValue(QStringLiteral("minimized"), true);
        // Both shares are listed as seen, so connecting synchronizes them.
        config.setValue(QStringLiteral("sessions/%1/shares-list").arg(m_name),
                        QStringList {QStringLiteral("documents"), QStringLiteral("photos")});
        config.setValue(QStringLiteral("sessions/%1/username").arg(m_name), m_server.user());
        config.sync();
        QCOMPARE(config.status(), QSettings::NoError);
    }
    bool stored = false;
    QString storeError;
    QObject context;
    // Writing is asynchronous: the callback, tied to context, reports the result, and the test
    // waits up to 30 s for it.
    CredentialStore::writePassword(m_name, m_server.password(), &context, [&](bool ok, const QString& error) {
        stored = true;
        storeError = ok ? QString() : error;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stored, 30000);
    QVERIFY2(storeError.isEmpty(), qPrintable(storeError));

    // A file that only the server has yet.
    QVERIFY(QDir().mkpath(m_server.shareDir(QStringLiteral("documents"))));
    QFile remote(m_server.shareDir(QStringLiteral("documents")) + QStringLiteral("/from-server.txt"));
    QVERIFY(remote.open(QIODevice::WriteOnly));
    remote.write("written on the server\n");
    remote.close();

    // Headless, in the client namespace with System V IPC of its own, on this private bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), m_home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::MergedChannels);
    // Runs "ip netns exec <namespace> unshare --ipc" around the program. An empty namespace name
    // results if the server reports none.
    m_program.start(QStringLiteral("ip"),
                    {QStringLiteral("netns"), QStringLiteral("exec"), m_server.clientNamespaces().value(0),
                     QStringLiteral("unshare"), QStringLiteral("--ipc"), QStringLiteral(VELTARO_EXE),
                     QStringLiteral("--storage-folder"), m_home + QStringLiteral("/Veltaro")});
    QVERIFY(m_program.waitForStarted(10000));

    // Ready once the interface is on the bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no private session bus");
    // The signal is connected before the service appears, so no StateChanged from the start is
    // missed.
    QVERIFY2(bus.connect(ControlInterface::serviceName(), ControlInterface::objectPath(),
                         ControlInterface::interfaceName(), QStringLiteral("StateChanged"), &m_states,
                         SLOT(stateChanged(QString, QString, QString))),
             "cannot listen to StateChanged");
    // Waits up to 60 s for the service or for the program's exit; the check that follows tells the
    // two apart.
    QTRY_VERIFY2_WITH_TIMEOUT(bus.interface()->isServiceRegistered(ControlInterface::serviceName()).value()
                                  || m_program.state() == QProcess::NotRunning,
                              qPrintable(programOutput()), 60000);
    QVERIFY2(m_program.state() == QProcess::Running, qPrintable(programOutput()));

    // The profile comes in through the interface itself.
    QDBusInterface control(ControlInterface::serviceName(), ControlInterface::objectPath(),
                           ControlInterface::interfaceName(), bus);
    // ImportProfile answers with the connection's name.
    const QDBusReply<QString> imported = control.call(QStringLiteral("ImportProfile"), m_server.profile());
    QVERIFY2(imported.isValid(), qPrintable(imported.error().message()));
    QCOMPARE(imported.value(), m_name);
    // A second import of the same name is refused with a reason.
    const QDBusReply<QString> again = control.call(QStringLiteral("ImportProfile"), m_server.profile());
    QVERIFY(!again.isValid());
    QVERIFY2(again.error().message().contains(QStringLiteral("exists already")), qPrintable(again.error().message()));
    // A profile the connections window refuses is refused here too, with the window's reason.
    const QString refused = m_home + QStringLiteral("/holiday.ovpn");
    QFile file(refused);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("client\ndev tun\nremote 192.0.2.1 1194\nup /usr/local/bin/mount-everything\n");
    file.close();
    const QDBusReply<QString> bad = control.call(QStringLiteral("ImportProfile"), refused);
    QVERIFY(!bad.isValid());
    QCOMPARE(bad.error().message(),
             QStringLiteral("The profile holiday.ovpn cannot be used: the option \"up\" is not allowed"));
}

// Kills the instance if it is still running, for instance when nothingRunningAnswersTwo did not
// end it.
void TestControlSession::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(10000);
    }
    m_server.stop();
}

void TestControlSession::statusBeforeConnecting()
{
    // The plain table begins with its "NAME" heading.
    const Answer table = run({QStringLiteral("--status")});
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.out.startsWith(QStringLiteral("NAME")), qPrintable(table.out));
    QVERIFY2(table.out.contains(m_name), qPrintable(table.out));
    // Talking to the instance starts nothing: no second program and no log of one.
    QVERIFY2(!table.err.contains(QStringLiteral("Version:")), qPrintable(table.err));

    QString why;
    const QJsonObject entry = status(&why);
    QVERIFY2(!entry.isEmpty(), qPrintable(why));
    QCOMPARE(entry.value(QStringLiteral("tunnel")).toString(), QStringLiteral("disconnected"));
    QCOMPARE(entry.value(QStringLiteral("sync")).toString(), QStringLiteral("stopped"));
    // The local folder is the storage folder given at start, plus the connection's name.
    QCOMPARE(entry.value(QStringLiteral("localFolder")).toString(), m_home + QStringLiteral("/Veltaro/") + m_name);
    QCOMPARE(entry.value(QStringLiteral("lastError")).toString(), QString());
}

void TestControlSession::statusWithoutDesktop()
{
    // A shell without a desktop: no display and no bus address, only the runtime folder in which
    // the user's bus listens as "bus".
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    const QString prefix = QStringLiteral("unix:path=");
    QVERIFY2(address.startsWith(prefix), qPrintable(address));
    const QString socket = address.mid(prefix.size()).section(QLatin1Char(','), 0, 0);
    const QString runtime = m_home + QStringLiteral("/shell-runtime");
    QVERIFY(QDir().mkpath(runtime));
    // The runtime folder's "bus" link points at the private bus's socket.
    QVERIFY(QFile::link(socket, runtime + QStringLiteral("/bus")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these variables removed, the run can only find the bus through XDG_RUNTIME_DIR.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const Answer answer = run({QStringLiteral("--status"), QStringLiteral("--json")}, env);
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    const QJsonArray list = QJsonDocument::fromJson(answer.out.toUtf8()).array();
    // Exactly one connection, the imported one, is expected.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().toObject().value(QStringLiteral("name")).toString(), m_name);

    // The table's values are the windows' words, in the headings' language (English here).
    const Answer table = run({QStringLiteral("--status")}, env);
    QVERIFY2(table.exitCode == 0, qPrintable(table.err));
    QVERIFY2(table.out.contains(QStringLiteral("Disconnected")) && table.out.contains(QStringLiteral("Stopped")),
             qPrintable(table.out));
}

void TestControlSession::unknownNameIsRefused_data()
{
    QTest::addColumn<QString>("option");
    // Every option that takes a connection name gets a row.
    for (const char* option : {"--connect", "--disconnect", "--sync", "--stop-sync"})
        QTest::newRow(option) << QString::fromLatin1(option);
}

void TestControlSession::unknownNameIsRefused()
{
    QFETCH(QString, option);
    // Refused with exit code 1, an empty stdout and the reason on stderr.
    const Answer answer = run({option, QStringLiteral("no such connection")});
    QCOMPARE(answer.exitCode, 1);
    QCOMPARE(answer.out, QString());
    QVERIFY2(answer.err.contains(QStringLiteral("No connection is named \"no such connection\".")),
             qPrintable(answer.err));
}

void TestControlSession::connectSyncStopDisconnect()
{
    // Sync needs the tunnel: refused with a reason while it is down.
    const Answer early = run({QStringLiteral("--sync"), m_name});
    QCOMPARE(early.exitCode, 1);
    QVERIFY2(early.err.contains(QStringLiteral("is not up")), qPrintable(early.err));

    Answer answer = run({QStringLiteral("--connect"), m_name});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    // The tunnel has up to 90 s.
    QVERIFY2(waitForStatus(QStringLiteral("tunnel"), QStringLiteral("connected"), 90000), qPrintable(programOutput()));
    // The same change must also arrive as a StateChanged signal.
    QTRY_VERIFY_WITH_TIMEOUT(m_states.seen.contains(m_name + QStringLiteral(" connected stopped")), 10000);

    answer = run({QStringLiteral("--sync"), m_name});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    // "up to date" is waited for first, then the file's contents.
    QVERIFY2(waitForStatus(QStringLiteral("sync"), QStringLiteral("up to date"), 120000), qPrintable(programOutput()));
    const QString local = m_home + QStringLiteral("/Veltaro/") + m_name + QStringLiteral("/documents/from-server.txt");
    const auto content = [&local] {
        QFile file(local);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(content(), QByteArray("written on the server\n"), 60000);

    answer = run({QStringLiteral("--stop-sync"), m_name});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    QVERIFY2(waitForStatus(QStringLiteral("sync"), QStringLiteral("stopped"), 60000), qPrintable(programOutput()));
    // Stopping sync leaves the tunnel connected.
    QCOMPARE(status().value(QStringLiteral("tunnel")).toString(), QStringLiteral("connected"));

    answer = run({QStringLiteral("--disconnect"), m_name});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    QVERIFY2(waitForStatus(QStringLiteral("tunnel"), QStringLiteral("disconnected"), 60000),
             qPrintable(programOutput()));
    // Disconnecting leaves sync stopped.
    QCOMPARE(status().value(QStringLiteral("sync")).toString(), QStringLiteral("stopped"));
}

void TestControlSession::nothingRunningAnswersTwo()
{
    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    QVERIFY(m_program.waitForFinished(60000));
    QCOMPARE(m_program.exitCode(), 0);

    const Answer answer = run({QStringLiteral("--status")});
    // Exit code 2 means no instance is running, for --status and for --connect alike.
    QCOMPARE(answer.exitCode, 2);
    QVERIFY2(answer.err.contains(QStringLiteral("Veltaro is not running.")), qPrintable(answer.err));
    QCOMPARE(run({QStringLiteral("--connect"), m_name}).exitCode, 2);
}

int main(int argc, char** argv)
{
    // The texts compared below are the English ones, whatever the machine's language.
    qputenv("LC_ALL", "C.UTF-8");
    // LANGUAGE is removed as well, since it can pick a translation ahead of LC_ALL.
    qunsetenv("LANGUAGE");
    // QCoreApplication and the tests are created only inside the callback that DesktopSession::run
    // is given.
    return DesktopSession::run(argc, argv, [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        TestControlSession test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_controlsession.moc"
