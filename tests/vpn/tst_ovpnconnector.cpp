// The tunnel against a real openvpn server in network namespaces (tests/fixtures/openvpn-fixture.sh).

#include "ovpnconnector.h"
#include "vpnfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kHost = QStringLiteral("fixture");

/**
 * @brief The connector's messages and state changes re-emitted on the test's thread. The engine
 * thread emits them, and a QSignalSpy records on the thread that emits: the spies watch this.
 */
class ConnectorSignals : public QObject
{
    Q_OBJECT
public:
    explicit ConnectorSignals(OvpnConnector* connector)
        : QObject(connector)
    {
        connect(connector, &VPNConnector::onMessage, this, &ConnectorSignals::onMessage, Qt::QueuedConnection);
        connect(connector, &VPNConnector::onStateChanged, this, &ConnectorSignals::onStateChanged,
                Qt::QueuedConnection);
    }

signals:
    void onMessage(VPNConnector::MessageType type, QString timestring, QString message);
    void onStateChanged(VPNConnector::State newState);
};

/** The connector's relay onto the test's thread, made on first use. */
ConnectorSignals* onTestThread(OvpnConnector& connector)
{
    auto* relay = connector.findChild<ConnectorSignals*>(QString(), Qt::FindDirectChildrenOnly);
    return relay ? relay : new ConnectorSignals(&connector);
}

QList<VPNConnector::State> states(const QSignalSpy& spy)
{
    QList<VPNConnector::State> result;
    for (const QList<QVariant>& args : spy)
        result << args.at(0).value<VPNConnector::State>();
    return result;
}

bool waitForState(OvpnConnector& connector, VPNConnector::State wanted, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (connector.state() != wanted && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    // Let the queued state signals arrive too.
    QCoreApplication::processEvents();
    return connector.state() == wanted;
}

QStringList tunDevices()
{
    QStringList names;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.name().startsWith(QLatin1String("tun")))
            names << iface.name();
    }
    return names;
}

/** Process ids of the openvpn children of this process. */
QList<pid_t> openvpnChildren()
{
    QList<pid_t> pids;
    const QString me = QString::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QByteArray comm = text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1);
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (comm == "openvpn" && fields.size() > 1 && fields.at(1) == me.toLatin1())
            pids << pid;
    }
    return pids;
}

/** Runs ip with @p args; its output, or "failed" when it fails. */
QByteArray ip(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("ip"), args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError();
    return process.readAllStandardOutput().trimmed();
}

/** Engine messages go to the test log, so a failing run shows what the engine did. */
void traceMessages(OvpnConnector& connector)
{
    QObject::connect(&connector, &VPNConnector::onMessage,
                     [](VPNConnector::MessageType type, const QString& time, const QString& message) {
                         qDebug().noquote() << "engine:" << int(type) << time << message;
                     });
}

QString netInfoDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/netinfo");
}

void storeNetInfo(const QHash<QString, QString>& table)
{
    QDir().mkpath(netInfoDir());
    QVERIFY(VPNConnector::saveTable(netInfoDir() + QStringLiteral("/settings-") + kHost, table));
}

int netinfoRequests()
{
    QFile log(VpnFixture::dir() + QStringLiteral("/netinfo.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count("\"GET / HTTP/1.1\"");
}

} // namespace

class TestOvpnConnector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tunnelComesUpAndStops();
    void stopWhileConnecting_data();
    void stopWhileConnecting();
    void stopRightAfterStart();
    void fatalErrorIsOneError_data();
    void fatalErrorIsOneError();
    void refusedOption_data();
    void refusedOption();
    void addressPlan_data();
    void addressPlan();
    void restartKeepsVariant();
    void twoTunnelsSideBySide();
    void pushesBeyondTheTunnelRemoved();
    void tunnelAddressOutsidePrivateSpace();
};

void TestOvpnConnector::init()
{
    QDir(netInfoDir()).removeRecursively();
}

void TestOvpnConnector::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(openvpnChildren().isEmpty(), 6000);
    QVERIFY(tunDevices().isEmpty());
}

void TestOvpnConnector::tunnelComesUpAndStops()
{
    TestProfile profile(VpnFixture::clientProfile(), kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy stateSpy(onTestThread(connector), &ConnectorSignals::onStateChanged);
    QSignalSpy netInfoSpy(&connector, &VPNConnector::netInfo);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    const int requestsBefore = netinfoRequests();

    QCOMPARE(connector.state(), VPNConnector::Disconnected);
    QVERIFY(!connector.connectedSince().isValid());
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connected, 20000));
    // The state signals are queued from the engine thread and may trail the state itself.
    QTRY_COMPARE(states(stateSpy), (QList<VPNConnector::State> {VPNConnector::Connecting, VPNConnector::Connected}));
    QVERIFY(connector.connectedSince().isValid());
    QVERIFY(qAbs(connector.connectedSince().secsTo(QDateTime::currentDateTime())) < 30);

    // The engine's variables are there once Connected is reported.
    QVERIFY(connector.localAddress().startsWith(QLatin1String("10.8.0.")));
    QVERIFY(connector.remoteAddress().startsWith(QLatin1String("10.8.0.")));
    QCOMPARE(connector.serverAddress(), VpnFixture::value(QStringLiteral("TUNNEL_SERVER")));
    QCOMPARE(connector.remoteHost(), VpnFixture::value(QStringLiteral("SERVER_ADDR2")));
    QCOMPARE(tunDevices().size(), 1);

    // Exactly one netinfo request; the table is stored and announced.
    QTRY_COMPARE_WITH_TIMEOUT(netInfoSpy.size(), 1, 10000);
    const auto table = netInfoSpy.at(0).at(0).value<QHash<QString, QString>>();
    QCOMPARE(table.value(QStringLiteral("ip address")), VpnFixture::value(QStringLiteral("SERVER_ADDR")));
    QCOMPARE(table.value(QStringLiteral("hdd")), QStringLiteral("encrypted"));
    QHash<QString, QString> stored;
    QVERIFY(VPNConnector::loadTable(netInfoDir() + QStringLiteral("/settings-") + kHost, &stored, nullptr));
    QCOMPARE(stored, table);
    QTest::qWait(300);
    QCOMPARE(netInfoSpy.size(), 1);
    QCOMPARE(netinfoRequests() - requestsBefore, 1);

    // Engine messages arrive with the engine's time text; none of them is an error.
    QVERIFY(!messageSpy.isEmpty());
    bool sawCompletion = false;
    for (const QList<QVariant>& args : messageSpy) {
        QCOMPARE(args.at(0).value<VPNConnector::MessageType>(), VPNConnector::Info);
        // The control channel's own chatter is not the user's business.
        QVERIFY2(!args.at(2).toString().startsWith(QLatin1String("MANAGEMENT: ")), qPrintable(args.at(2).toString()));
        if (args.at(2).toString().contains(QLatin1String("Initialization Sequence Completed"))) {
            sawCompletion = true;
            QVERIFY(!args.at(1).toString().isEmpty());
        }
    }
    QVERIFY(sawCompletion);

    stateSpy.clear();
    QElapsedTimer timer;
    timer.start();
    connector.stop();
    QCOMPARE(connector.state(), VPNConnector::Disconnecting);
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(connector.isStopped());
    QTRY_COMPARE(states(stateSpy),
                 (QList<VPNConnector::State> {VPNConnector::Disconnecting, VPNConnector::Disconnected}));
    QVERIFY(tunDevices().isEmpty());
}

void TestOvpnConnector::stopWhileConnecting_data()
{
    QTest::addColumn<int>("restarts");
    // clang-format off
    QTest::newRow("first attempt") << 0;
    // Phase 1 and phase 3 have failed: the engine holds for its restart pause.
    QTest::newRow("restart pause") << 2;
    // clang-format on
}

void TestOvpnConnector::stopWhileConnecting()
{
    QFETCH(int, restarts);
    // Nothing answers at this address, so the engine keeps trying.
    QByteArray text = VpnFixture::clientProfile();
    text.replace("remote 10.99.0.2 1194", "remote 10.99.0.77 1194");
    TestProfile profile(text, kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connecting, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(!openvpnChildren().isEmpty() && messageSpy.size() > 3, 20000);
    const auto restartsSeen = [&messageSpy] {
        int count = 0;
        for (const QList<QVariant>& args : messageSpy)
            count += args.at(2).toString().contains(QLatin1String("process restarting")) ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(restartsSeen() >= restarts, 15000);
    QTest::qWait(200);

    QElapsedTimer timer;
    timer.start();
    connector.stop();
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    // A generous bound for a busy machine; the figure itself is no target.
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(connector.waitForStopped());
    QVERIFY(tunDevices().isEmpty());
}

void TestOvpnConnector::stopRightAfterStart()
{
    TestProfile profile(VpnFixture::clientProfile(), kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy stateSpy(onTestThread(connector), &ConnectorSignals::onStateChanged);
    connector.start();
    // On a busy machine the engine may already have started its child by now: either way the
    // stop is not lost and the tunnel never comes up.
    connector.stop();
    QVERIFY(connector.waitForStopped());
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    QVERIFY(!states(stateSpy).contains(VPNConnector::Connected));

    // The connector can be started again afterwards.
    stateSpy.clear();
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connected, 20000));
    connector.stop();
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
}

void TestOvpnConnector::fatalErrorIsOneError_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("hideTun");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reachesServer");
    // Refused while the options are read: the engine marks it as an option error only.
    // clang-format off
    QTest::newRow("bad option value") << QByteArray("proto nonsense") << false << QStringLiteral("nonsense") << false;
    // Fatal once the tunnel is negotiated: the device cannot be opened.
    QTest::newRow("fatal after handshake") << QByteArray() << true << QStringLiteral("TUNSETIFF") << true;
    // clang-format on
}

void TestOvpnConnector::fatalErrorIsOneError()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, hideTun);
    QFETCH(QString, text);
    QFETCH(bool, reachesServer);
    // The test runs in a mount namespace of its own (ip netns exec): the tun node goes only here.
    const QString tun = QStringLiteral("/dev/net/tun");
    if (hideTun)
        QCOMPARE(
            QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), QStringLiteral("/dev/null"), tun}),
            0);
    const auto showTun = qScopeGuard([hideTun, tun] {
        if (hideTun)
            QProcess::execute(QStringLiteral("umount"), {tun});
    });
    TestProfile profile(VpnFixture::clientProfile() + "\n" + line + "\n", kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    QSignalSpy stateSpy(onTestThread(connector), &ConnectorSignals::onStateChanged);
    connector.start();
    QVERIFY(connector.waitForStopped());
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    QStringList errors;
    bool sawHandshake = false;
    for (const QList<QVariant>& args : messageSpy) {
        if (args.at(0).value<VPNConnector::MessageType>() == VPNConnector::Error)
            errors << args.at(2).toString();
        sawHandshake = sawHandshake || args.at(2).toString().contains(QLatin1String("Peer Connection Initiated"));
    }
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(text), qPrintable(errors.at(0)));
    QCOMPARE(sawHandshake, reachesServer);
    QTRY_COMPARE(states(stateSpy), (QList<VPNConnector::State> {VPNConnector::Connecting, VPNConnector::Disconnected}));
}

void TestOvpnConnector::refusedOption_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("option");
    const QByteArray ca = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
    // clang-format off
    QTest::newRow("up script") << QByteArray("up /bin/true") << QStringLiteral("up");
    QTest::newRow("dashes") << QByteArray("--script-security 2") << QStringLiteral("script-security");
    QTest::newRow("quoted") << QByteArray("\"daemon\"") << QStringLiteral("daemon");
    QTest::newRow("management") << QByteArray("management-query-passwords") << QStringLiteral("management-query-passwords");
    QTest::newRow("setenv opt") << QByteArray("setenv opt plugin /tmp/x.so") << QStringLiteral("plugin");
    QTest::newRow("connection block") << QByteArray("<connection>\nremote 10.99.0.2 1194\nlog-append /tmp/x\n</connection>")
                                      << QStringLiteral("log-append");
    // openvpn ends a block at a line that starts with its end tag, and splits long lines.
    QTest::newRow("end tag with trailing text") << ca + "</ca> x\nwritepid /tmp/veltaro-writepid\n"
                                                << QStringLiteral("writepid");
    QTest::newRow("end tag after a long line")
        << ca + QByteArray(255, 'A') + "</ca>\nscript-security 2\nup /bin/true\n" + ca + "</ca>"
        << QStringLiteral("script-security");
    QTest::newRow("one-shot action") << QByteArray("show-ciphers") << QStringLiteral("show-ciphers");
    QTest::newRow("device by name") << QByteArray("dev tun9") << QStringLiteral("dev tun9");
    // clang-format on
}

void TestOvpnConnector::refusedOption()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, option);
    TestProfile profile(VpnFixture::clientProfile() + "\n" + line + "\n", kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    connector.start();
    QVERIFY(connector.waitForStopped());
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    QTRY_COMPARE(messageSpy.size(), 1); // the engine never started
    QCOMPARE(messageSpy.at(0).at(0).value<VPNConnector::MessageType>(), VPNConnector::Error);
    QCOMPARE(messageSpy.at(0).at(2).toString(),
             QStringLiteral("The profile %1 cannot be used: the option \"%2\" is not allowed").arg(kHost, option));
    QVERIFY(openvpnChildren().isEmpty());
}

void TestOvpnConnector::addressPlan_data()
{
    // Nothing answers at 10.99.0.77 and 10.99.0.78; the server answers at 10.99.0.1 and 10.99.0.2.
    QTest::addColumn<QString>("tableAddress"); // phase 0: the stored netinfo table's "ip address"
    QTest::addColumn<QString>("profileAddress"); // phase 1: the profile's remote
    QTest::addColumn<QString>("localIp"); // phase 2: the stored "local-ip"
    QTest::addColumn<QString>("connectedTo");
    QTest::addColumn<QStringList>("tried");
    // clang-format off
    QTest::newRow("local network fails, profile answers")
        << "10.99.0.77" << "10.99.0.2" << "" << "10.99.0.2" << QStringList{"10.99.0.77"};
    QTest::newRow("no table, profile fails, assigned address answers")
        << "" << "10.99.0.78" << "10.99.0.1" << "10.99.0.1" << QStringList{"10.99.0.78"};
    QTest::newRow("local network and profile fail, assigned address answers")
        << "10.99.0.77" << "10.99.0.78" << "10.99.0.1" << "10.99.0.1" << QStringList{"10.99.0.77", "10.99.0.78"};
    // clang-format on
}

void TestOvpnConnector::addressPlan()
{
    QFETCH(QString, tableAddress);
    QFETCH(QString, profileAddress);
    QFETCH(QString, localIp);
    QFETCH(QString, connectedTo);
    QFETCH(QStringList, tried);
    if (!tableAddress.isEmpty()) {
        storeNetInfo({{QStringLiteral("ip address"), tableAddress},
                      {QStringLiteral("port"), QStringLiteral("1194")},
                      {QStringLiteral("network"), VpnFixture::value(QStringLiteral("LOCAL_NETWORK"))},
                      {QStringLiteral("mask"), VpnFixture::value(QStringLiteral("LOCAL_MASK"))}});
    }
    QByteArray text = VpnFixture::clientProfile();
    text.replace("remote 10.99.0.2 1194", "remote " + profileAddress.toUtf8() + " 1194");
    TestProfile profile(text, kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    if (!localIp.isEmpty())
        connector.setAssignedLocalIp(localIp);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connected, 30000));
    QCOMPARE(connector.remoteHost(), connectedTo);
    for (const QString& address : tried) {
        bool seen = false;
        for (const QList<QVariant>& args : messageSpy)
            seen = seen || args.at(2).toString().contains(address + QStringLiteral(":1194"));
        QVERIFY2(seen, qPrintable(address));
    }
    connector.stop();
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
}

void TestOvpnConnector::restartKeepsVariant()
{
    // Phase 0 applies: the server's own local address instead of the profile's.
    storeNetInfo({{QStringLiteral("ip address"), VpnFixture::value(QStringLiteral("SERVER_ADDR"))},
                  {QStringLiteral("port"), QStringLiteral("1194")},
                  {QStringLiteral("network"), VpnFixture::value(QStringLiteral("LOCAL_NETWORK"))},
                  {QStringLiteral("mask"), VpnFixture::value(QStringLiteral("LOCAL_MASK"))}});
    TestProfile profile(VpnFixture::clientProfile(), kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy stateSpy(onTestThread(connector), &ConnectorSignals::onStateChanged);
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connected, 20000));
    QCOMPARE(connector.remoteHost(), VpnFixture::value(QStringLiteral("SERVER_ADDR")));
    const QList<pid_t> children = openvpnChildren();
    QCOMPARE(children.size(), 1);

    // A restart of the engine after Connected: back to Connecting, then up again the same way.
    stateSpy.clear();
    ::kill(children.first(), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(states(stateSpy).contains(VPNConnector::Connecting), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(connector.state(), VPNConnector::Connected, 20000);
    QCOMPARE(connector.remoteHost(), VpnFixture::value(QStringLiteral("SERVER_ADDR")));
    QCOMPARE(openvpnChildren(), children);
    connector.stop();
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
}

void TestOvpnConnector::twoTunnelsSideBySide()
{
    // Each engine thread finds its own connector: variables, states and devices never mix.
    TestProfile profileA(VpnFixture::clientProfile(), QStringLiteral("fixture-a"));
    TestProfile profileB(VpnFixture::clientProfile(), QStringLiteral("fixture-b"));
    OvpnConnector a(&profileA, nullptr);
    OvpnConnector b(&profileB, nullptr);
    traceMessages(a);
    traceMessages(b);
    QSignalSpy messagesA(onTestThread(a), &ConnectorSignals::onMessage);
    QSignalSpy messagesB(onTestThread(b), &ConnectorSignals::onMessage);
    a.start();
    b.start();
    QVERIFY(waitForState(a, VPNConnector::Connected, 20000));
    QVERIFY(waitForState(b, VPNConnector::Connected, 20000));
    QVERIFY(!a.localAddress().isEmpty());
    QVERIFY(!b.localAddress().isEmpty());
    QVERIFY(a.localAddress() != b.localAddress());
    QCOMPARE(a.serverAddress(), VpnFixture::value(QStringLiteral("TUNNEL_SERVER")));
    QCOMPARE(b.serverAddress(), VpnFixture::value(QStringLiteral("TUNNEL_SERVER")));
    QCOMPARE(tunDevices().size(), 2);
    QCOMPARE(openvpnChildren().size(), 2);

    a.stop();
    QVERIFY(waitForState(a, VPNConnector::Disconnected, 10000));
    QCOMPARE(b.state(), VPNConnector::Connected);
    QCOMPARE(tunDevices().size(), 1);
    const int messagesOfB = messagesB.size();
    b.stop();
    QVERIFY(waitForState(b, VPNConnector::Disconnected, 10000));
    QVERIFY(messagesB.size() > messagesOfB); // B's own shutdown lines went to B
    QVERIFY(!messagesA.isEmpty());
}

void TestOvpnConnector::pushesBeyondTheTunnelRemoved()
{
    // The fixture pushes a default route (main()); this computer has one of its own here.
    QCOMPARE(ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                 VpnFixture::value(QStringLiteral("SERVER_ADDR"))}),
             QByteArray());
    const auto dropDefault = qScopeGuard([] {
        ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")});
    });
    const QByteArray defaultRoute = ip({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")});
    QVERIFY(defaultRoute.startsWith("default via"));

    TestProfile profile(VpnFixture::clientProfile(), kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    QSignalSpy netInfoSpy(&connector, &VPNConnector::netInfo);
    connector.start();
    QVERIFY(waitForState(connector, VPNConnector::Connected, 20000));
    // The tunnel works: the server's network information comes through it.
    QTRY_COMPARE_WITH_TIMEOUT(netInfoSpy.size(), 1, 10000);

    QCOMPARE(ip({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")}), defaultRoute);
    const QByteArray routes = ip({QStringLiteral("route"), QStringLiteral("show")});
    for (const char* wide : {"0.0.0.0/1", "128.0.0.0/1", "10.0.0.0/7"})
        QVERIFY2(!routes.contains(wide), routes.constData());
    // A route into private space is the server's to give.
    QVERIFY2(routes.contains("10.77.0.0/16 via"), routes.constData());
    const QByteArray viaDns = ip({QStringLiteral("route"), QStringLiteral("get"), QStringLiteral("192.0.2.53")});
    QVERIFY2(!viaDns.contains(" dev tun"), viaDns.constData());

    // Told once, in plain words, naming what was ignored.
    QStringList told;
    for (const QList<QVariant>& args : messageSpy) {
        const QString text = args.at(2).toString();
        QVERIFY2(!text.startsWith(QLatin1String("Pushed option removed")), qPrintable(text));
        if (text.startsWith(QLatin1String("The server asked to change this computer's network settings")))
            told << text;
    }
    QCOMPARE(told.size(), 1);
    for (const char* ignored : {"redirect-gateway def1", "route 0.0.0.0 128.0.0.0", "dhcp-option DNS 192.0.2.53",
                                "\"redirect-gateway\" def1", "route-ipv6 2000::/3"})
        QVERIFY2(told.first().contains(QLatin1String(ignored)), qPrintable(told.first()));
    QVERIFY2(!told.first().contains(QLatin1String("10.77.0.0")), qPrintable(told.first()));
    connector.stop();
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
}

void TestOvpnConnector::tunnelAddressOutsidePrivateSpace()
{
    // The fixture gives the second certificate a peer address on the internet (main()).
    QFile file(VpnFixture::dir() + QStringLiteral("/client2.ovpn"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    TestProfile profile(file.readAll(), kHost);
    OvpnConnector connector(&profile, nullptr);
    traceMessages(connector);
    QSignalSpy messageSpy(onTestThread(connector), &ConnectorSignals::onMessage);
    QSignalSpy stateSpy(onTestThread(connector), &ConnectorSignals::onStateChanged);
    connector.start();
    QVERIFY(connector.waitForStopped());
    QVERIFY(waitForState(connector, VPNConnector::Disconnected, 10000));
    QStringList errors;
    for (const QList<QVariant>& args : messageSpy) {
        if (args.at(0).value<VPNConnector::MessageType>() == VPNConnector::Error)
            errors << args.at(2).toString();
    }
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QLatin1String("outside private address space")), qPrintable(errors.first()));
    QVERIFY(!states(stateSpy).contains(VPNConnector::Connected));
}

int main(int argc, char** argv)
{
    // The server pushes what must never reach this computer's routes beside what may, and gives
    // a second certificate a tunnel peer outside private address space.
    qputenv("VELTARO_FIXTURE_SERVER_LINES", "push \"redirect-gateway def1\"\n"
                                            "push \"route 0.0.0.0 128.0.0.0\"\n"
                                            "push \"route 128.0.0.0 128.0.0.0\"\n"
                                            "push \"route 10.0.0.0 254.0.0.0\"\n"
                                            "push \"dhcp-option DNS 192.0.2.53\"\n"
                                            "push \"\\\"redirect-gateway\\\" def1\"\n"
                                            "push \"route-ipv6 2000::/3\"\n"
                                            "push \"route 10.77.0.0 255.255.0.0\"");
    qputenv("VELTARO_FIXTURE_CLIENT2", "ifconfig-push 10.8.0.10 198.51.100.1");
    return VpnFixture::runInClientNamespace(argc, argv, [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        TestOvpnConnector test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_ovpnconnector.moc"
