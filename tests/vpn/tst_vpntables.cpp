// The tunnel's tables and text rules, without a server.

#include "nimbraprofile.h"
#include "ovpnconnector.h"
#include "ovpnengine.h"
#include "profilecheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

using Table = QHash<QString, QString>;

namespace {

bool privateNetwork = false;

class MemoryProfile : public NimbraProfile
{
public:
    explicit MemoryProfile(const QString& hostname)
        : NimbraProfile(QStringLiteral("memory.ovpn"))
    {
        if (!hostname.isEmpty())
            sections[QStringLiteral("general")][QStringLiteral("hostname")] = hostname;
    }
    QByteArray contents() const override { return "client\n"; }
};

/** Exposes the connector's file names to the test. */
class ProbeConnector : public OvpnConnector
{
public:
    using OvpnConnector::OvpnConnector;
    QString settingsFile() const { return netInfoFile; }
};

/** A connector whose server answers at 127.0.0.1 (port 80, in the test's own network namespace). */
class LoopbackConnector : public VPNConnector
{
public:
    using VPNConnector::VPNConnector;
    void start() override { }
    void stop() override { }
    bool waitForStopped() override { return true; }
    bool isStopped() override { return true; }
    QString localAddress() override { return QString(); }
    QString remoteAddress() override { return QString(); }
    QString serverAddress() override { return QStringLiteral("127.0.0.1"); }
    QString remoteHost() override { return QString(); }
    QString assignedLocalIp() override { return QString(); }
    void setAssignedLocalIp(const QString&) override { }
    VPNConnector::State state() override { return Connected; }
    QDateTime connectedSince() override { return QDateTime(); }
    QString settingsFile() const { return netInfoFile; }
};

/**
 * The netinfo service in miniature: answers every request with one fixed reply, or takes the
 * request and never answers when the reply is empty. A reply without a length is ended by closing.
 * Keeps the request and counts the bytes of the reply the client took off the connection.
 */
class NetInfoServer : public QTcpServer
{
public:
    explicit NetInfoServer(const QByteArray& reply)
        : m_reply(reply)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64 n) { written += n; });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n") || m_reply.isEmpty())
                        return;
                    socket->write(m_reply);
                    if (!m_reply.contains("Content-Length"))
                        socket->disconnectFromHost();
                });
            }
        });
    }

    QByteArray request;
    qint64 written = 0;

private:
    QByteArray m_reply;
};

QByteArray httpReply(const QByteArray& body, bool announceLength, const QByteArray& encoding = QByteArray())
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    if (!encoding.isEmpty())
        head += "Content-Encoding: " + encoding + "\r\n";
    if (announceLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
}

/** A table body of exactly @p size bytes: the status line, then lines without a colon. */
QByteArray paddedTable(int size)
{
    QByteArray body = "Status:attached\nHDD:encrypted\n";
    body += QByteArray(size - body.size() - 1, 'x');
    body += '\n';
    return body;
}

bool ip(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}

} // namespace

class TestVpnTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parseNetInfo_data();
    void parseNetInfo();
    void replaceRemoteHost_data();
    void replaceRemoteHost();
    void serverAddress_data();
    void serverAddress();
    void remoteAddressPrefersIfconfigRemote();
    void isOnLocalNetwork_data();
    void isOnLocalNetwork();
    void netInfoLimits_data();
    void netInfoLimits();
    void storedTableFormat();
    void tableFilesNamedAfterHost();
    void assignedLocalIpIsStored();
    void stateRule();
    void lateStateChangesKeepLaterStates();
    void profileCheck_data();
    void profileCheck();
    void metaTypesRegistered();
    void engineInitialisation();

private:
    QTemporaryDir home;
};

void TestVpnTables::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
}

void TestVpnTables::parseNetInfo_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Table>("expected");
    // clang-format off
    QTest::newRow("capital keys") << QByteArray("IP Address:192.168.1.20\nPort:1194\nNetwork:192.168.1.0\nMask:255.255.255.0")
                                  << Table{{"ip address", "192.168.1.20"}, {"port", "1194"},
                                           {"network", "192.168.1.0"}, {"mask", "255.255.255.0"}};
    QTest::newRow("values lower-cased") << QByteArray("HDD:Not Encrypted\n") << Table{{"hdd", "not encrypted"}};
    QTest::newRow("space after colon") << QByteArray("status: detached") << Table{{"status", "detached"}};
    QTest::newRow("two colons dropped") << QByteArray("url:http://x\nport:80") << Table{{"port", "80"}};
    QTest::newRow("empty value and key") << QByteArray("a:\n:b") << Table{{"a", ""}, {"", "b"}};
    QTest::newRow("crlf trimmed") << QByteArray("port:1194\r\nmask:255.0.0.0\r\nStatus:detached\r\n")
                                  << Table{{"port", "1194"}, {"mask", "255.0.0.0"}, {"status", "detached"}};
    QTest::newRow("blanks around key and value") << QByteArray(" HDD \t:\tnot encrypted \n")
                                                 << Table{{"hdd", "not encrypted"}};
    QTest::newRow("nul ends body") << QByteArray("port:1194\nmask:255", 18) + QByteArray(1, '\0') + ".0.0.0\nhdd:x"
                                   << Table{{"port", "1194"}, {"mask", "255"}};
    QTest::newRow("later entry wins") << QByteArray("port:1\nPORT:2") << Table{{"port", "2"}};
    QTest::newRow("not a table") << QByteArray("<html>error</html>") << Table{};
    // clang-format on
}

void TestVpnTables::parseNetInfo()
{
    QFETCH(QByteArray, body);
    QFETCH(Table, expected);
    QCOMPARE(VPNConnector::parseNetInfo(body), expected);
}

void TestVpnTables::replaceRemoteHost_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("after");
    // clang-format off
    QTest::newRow("two remotes, port picks one")
        << QByteArray("client\nremote 203.0.113.7 1194\nremote 198.51.100.9 443\n") << QStringLiteral("1194")
        << QStringLiteral("203.0.113.7") << QByteArray("client\nremote 10.0.0.5 1194\nremote 198.51.100.9 443\n");
    QTest::newRow("no port given: every remote")
        << QByteArray("remote a.example 1194\nremote b.example 443") << QString()
        << QStringLiteral("b.example") << QByteArray("remote 10.0.0.5 1194\nremote 10.0.0.5 443");
    QTest::newRow("two spaces left alone") << QByteArray("remote  203.0.113.7 1194") << QString() << QString()
                                           << QByteArray("remote  203.0.113.7 1194");
    QTest::newRow("no port left alone") << QByteArray("remote 203.0.113.7") << QString() << QString()
                                        << QByteArray("remote 203.0.113.7");
    QTest::newRow("cr at the end stays") << QByteArray("remote 203.0.113.7 1194\r\nverb 3\r") << QStringLiteral("1194")
                                         << QStringLiteral("203.0.113.7") << QByteArray("remote 10.0.0.5 1194\r\nverb 3\r");
    QTest::newRow("port with cr never matches") << QByteArray("remote 203.0.113.7 1194") << QStringLiteral("1194\r")
                                                << QString() << QByteArray("remote 203.0.113.7 1194");
    QTest::newRow("remote-random is no remote") << QByteArray("remote-random a b") << QString() << QString()
                                                << QByteArray("remote-random a b");
    // clang-format on
}

void TestVpnTables::replaceRemoteHost()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, port);
    QFETCH(QString, result);
    QFETCH(QByteArray, after);
    QCOMPARE(OvpnConnector::replaceRemoteHost(text, QStringLiteral("10.0.0.5"), port), result);
    QCOMPARE(text, after);
}

void TestVpnTables::serverAddress_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("server");
    // clang-format off
    QTest::newRow("net30 peer") << "10.8.0.5" << "10.8.0.1";
    QTest::newRow("gateway") << "172.16.4.254" << "172.16.4.1";
    QTest::newRow("no dot") << "tunpeer" << "tunpeer";
    QTest::newRow("leading dot only") << ".5" << ".5";
    QTest::newRow("trailing dot") << "10.8.0." << "10.8.0.";
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestVpnTables::serverAddress()
{
    QFETCH(QString, remote);
    QFETCH(QString, server);
    QCOMPARE(OvpnConnector::serverAddressFor(remote), server);
}

void TestVpnTables::remoteAddressPrefersIfconfigRemote()
{
    MemoryProfile profile(QStringLiteral("srv"));
    OvpnConnector connector(&profile, nullptr);
    QCOMPARE(connector.serverAddress(), QString());
    connector.setEnvironment("route_vpn_gateway", "10.9.0.9");
    QCOMPARE(connector.remoteAddress(), QStringLiteral("10.9.0.9"));
    connector.setEnvironment("ifconfig_remote", "10.8.0.5");
    connector.setEnvironment("ifconfig_local", "10.8.0.6");
    connector.setEnvironment("remote_1", "vpn.example");
    QCOMPARE(connector.remoteAddress(), QStringLiteral("10.8.0.5"));
    QCOMPARE(connector.serverAddress(), QStringLiteral("10.8.0.1"));
    QCOMPARE(connector.localAddress(), QStringLiteral("10.8.0.6"));
    QCOMPARE(connector.remoteHost(), QStringLiteral("vpn.example"));
    connector.setEnvironment("ifconfig_remote", nullptr);
    QCOMPARE(connector.remoteAddress(), QStringLiteral("10.9.0.9"));
}

void TestVpnTables::isOnLocalNetwork_data()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("expected");
    // clang-format off
    QTest::newRow("on the network") << "192.168.77.0" << "255.255.255.0" << true;
    QTest::newRow("host bits ignored") << "192.168.77.200" << "255.255.255.0" << true;
    QTest::newRow("other mask") << "192.168.77.0" << "255.255.0.0" << false;
    QTest::newRow("other network") << "192.168.78.0" << "255.255.255.0" << false;
    QTest::newRow("tun interface ignored") << "10.77.0.0" << "255.255.255.0" << false;
    QTest::newRow("loopback ignored") << "127.0.0.0" << "255.0.0.0" << false;
    QTest::newRow("empty") << "" << "" << false;
    // clang-format on
}

void TestVpnTables::isOnLocalNetwork()
{
    if (!privateNetwork)
        QSKIP("needs root for a private network namespace");
    QFETCH(QString, network);
    QFETCH(QString, mask);
    QFETCH(bool, expected);
    QCOMPARE(OvpnConnector::isOnLocalNetwork(network, mask), expected);
}

void TestVpnTables::netInfoLimits_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: the server never answers
    QTest::addColumn<QString>("status"); // the stored status, empty when the answer is refused
    QTest::addColumn<QString>("reason"); // part of the failure reason

    const int limit = VPNConnector::NetInfoMaxBytes;
    QByteArray binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20);
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 131 + 7) % 256 == ':' ? 0 : (i * 131 + 7) % 256);

    // clang-format off
    QTest::newRow("crlf detached") << httpReply("Status:detached\r\nHDD:encrypted\r\n", true)
                                   << QStringLiteral("detached") << QString();
    QTest::newRow("64 KiB exactly") << httpReply(paddedTable(limit), true) << QStringLiteral("attached")
                                    << QString();
    QTest::newRow("64 KiB + 1 byte, length announced")
        << httpReply(paddedTable(limit + 1), true) << QString() << QStringLiteral("larger than 64 KiB");
    QTest::newRow("64 KiB + 1 byte, length not announced")
        << httpReply(paddedTable(limit + 1), false) << QString() << QStringLiteral("larger than 64 KiB");
    // A few KiB on the wire that would inflate to 16 MiB of table lines; sent even though the
    // request asked for the body as it is.
    QTest::newRow("compressed, 16 MiB inflated")
        << httpReply(qCompress(paddedTable(16 * 1024 * 1024), 9).mid(4), true, "deflate") << QString()
        << QStringLiteral("compressed (deflate)");
    QTest::newRow("32 MiB, length not announced")
        << httpReply(paddedTable(32 * 1024 * 1024), false) << QString() << QStringLiteral("larger than 64 KiB");
    QTest::newRow("never answers") << QByteArray() << QString() << QStringLiteral("no answer within 10 seconds");
    QTest::newRow("binary body") << httpReply(binary, true) << QString() << QStringLiteral("no entries");
    QTest::newRow("empty body") << httpReply(QByteArray(), true) << QString() << QStringLiteral("no entries");
    // clang-format on
}

void TestVpnTables::netInfoLimits()
{
    if (!privateNetwork)
        QSKIP("needs root for a private network namespace (the request goes to port 80)");
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    QFETCH(QString, reason);

    NetInfoServer server(reply);
    QVERIFY2(server.listen(QHostAddress::LocalHost, 80), qPrintable(server.errorString()));
    MemoryProfile profile(QStringLiteral("limits"));
    LoopbackConnector connector(&profile, nullptr);
    const Table before {{"status", "before"}};
    QVERIFY(VPNConnector::saveTable(connector.settingsFile(), before));

    QSignalSpy tableSpy(&connector, &VPNConnector::netInfo);
    QSignalSpy failedSpy(&connector, &VPNConnector::netInfoFailed);
    QSignalSpy messageSpy(&connector, &VPNConnector::onMessage);
    connector.updateNetInfo();
    // Whichever comes first; the time-out row waits for the connector's own 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(tableSpy.size() + failedSpy.size() > 0, 30000);

    QVERIFY2(server.request.contains("\r\nAccept-Encoding: identity\r\n"), server.request.constData());
    // A refused answer is not taken whole off the connection.
    if (reply.size() > 1024 * 1024)
        QVERIFY2(server.written < reply.size(), qPrintable(QString::number(server.written)));

    Table stored;
    QVERIFY(VPNConnector::loadTable(connector.settingsFile(), &stored, nullptr));
    if (!status.isEmpty()) {
        QCOMPARE(failedSpy.size(), 0);
        QCOMPARE(tableSpy.size(), 1);
        const Table table = tableSpy.at(0).at(0).value<Table>();
        QCOMPARE(table.value(QStringLiteral("status")), status);
        QCOMPARE(table.value(QStringLiteral("hdd")), QStringLiteral("encrypted"));
        QCOMPARE(stored, table);
        return;
    }
    QCOMPARE(tableSpy.size(), 0);
    QCOMPARE(failedSpy.size(), 1);
    QVERIFY2(failedSpy.at(0).at(0).toString().contains(reason), qPrintable(failedSpy.at(0).at(0).toString()));
    // Nothing replaces the stored table, and the session log gets a line that says why.
    QCOMPARE(stored, before);
    QCOMPARE(messageSpy.size(), 1);
    QCOMPARE(messageSpy.at(0).at(0).value<VPNConnector::MessageType>(), VPNConnector::Info);
    QVERIFY(messageSpy.at(0).at(2).toString().startsWith(QStringLiteral("Network information could not be read: ")));
    QVERIFY(messageSpy.at(0).at(2).toString().contains(reason));
}

void TestVpnTables::storedTableFormat()
{
    const QString path = home.filePath(QStringLiteral("table"));
    QVERIFY(VPNConnector::saveTable(path, {{QStringLiteral("k"), QStringLiteral("v")}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toHex(), QByteArray("00000001"
                                                "00000002006b"
                                                "000000020076"));
    file.close();

    QHash<QString, QString> table;
    QVERIFY(VPNConnector::loadTable(path, &table, nullptr));
    QCOMPARE(table.value(QStringLiteral("k")), QStringLiteral("v"));
    QString error;
    QVERIFY(!VPNConnector::loadTable(home.filePath(QStringLiteral("missing")), &table, &error));
    QVERIFY(table.isEmpty());
    QVERIFY(!error.isEmpty());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Connection settings saving error\\(")));
    QVERIFY(!VPNConnector::saveTable(home.filePath(QStringLiteral("no/such/folder/table")), table));
}

void TestVpnTables::tableFilesNamedAfterHost()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/netinfo/");
    MemoryProfile named(QStringLiteral("srv1"));
    ProbeConnector a(&named, nullptr);
    QCOMPARE(a.settingsFile(), dir + QStringLiteral("settings-srv1"));
    MemoryProfile unnamed {QString()};
    ProbeConnector b(&unnamed, nullptr);
    QCOMPARE(b.settingsFile(), dir + QStringLiteral("settings-"));
}

void TestVpnTables::assignedLocalIpIsStored()
{
    MemoryProfile profile(QStringLiteral("srv2"));
    {
        OvpnConnector connector(&profile, nullptr);
        QCOMPARE(connector.assignedLocalIp(), QString());
        connector.setAssignedLocalIp(QStringLiteral("192.168.77.9"));
    }
    OvpnConnector again(&profile, nullptr);
    QCOMPARE(again.assignedLocalIp(), QStringLiteral("192.168.77.9"));
}

void TestVpnTables::stateRule()
{
    MemoryProfile profile(QStringLiteral("srv3"));
    OvpnConnector connector(&profile, nullptr);
    QSignalSpy stateSpy(&connector, &VPNConnector::onStateChanged);
    QSignalSpy netInfoSpy(&connector, &VPNConnector::netInfo);
    connector.setState(VPNConnector::Disconnected);
    QCOMPARE(stateSpy.size(), 0);
    connector.setState(VPNConnector::Connected);
    const QDateTime since = connector.connectedSince();
    QVERIFY(since.isValid());
    QTest::qWait(20);
    connector.setState(VPNConnector::Connected);
    QCOMPARE(stateSpy.size(), 1);
    QCOMPARE(connector.connectedSince(), since);
    // No server address yet: the queued request sends nothing and announces nothing.
    QTest::qWait(50);
    QCOMPARE(netInfoSpy.size(), 0);
}

void TestVpnTables::lateStateChangesKeepLaterStates()
{
    // The thread's started() arrives queued; the engine thread may have got further already.
    MemoryProfile profile(QStringLiteral("srv4"));
    OvpnConnector connector(&profile, nullptr);
    QSignalSpy stateSpy(&connector, &VPNConnector::onStateChanged);
    for (VPNConnector::State later : {VPNConnector::Connected, VPNConnector::Disconnecting}) {
        connector.setState(later);
        connector.threadStarted();
        QCOMPARE(connector.state(), later);
        connector.threadFinished();
        QCOMPARE(connector.state(), VPNConnector::Disconnected);
    }
    connector.threadStarted();
    QCOMPARE(connector.state(), VPNConnector::Connecting);
    QCOMPARE(stateSpy.size(), 5);

    // While a stop is under way, neither a new attempt nor a completed one shows.
    const QDateTime since = connector.connectedSince();
    connector.setState(VPNConnector::Disconnecting);
    connector.beginAttempt();
    connector.engineCompleted();
    QCOMPARE(connector.state(), VPNConnector::Disconnecting);
    QCOMPARE(connector.connectedSince(), since);
}

void TestVpnTables::profileCheck_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("problem"); // empty: the helper runs it
    const QByteArray ca = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n</ca>\n";
    const QString notAllowed = QStringLiteral("the option \"%1\" is not allowed");
    // clang-format off
    QTest::newRow("plain client") << QByteArray("client\nremote a 1194\nremote-cert-tls server\nverb 3") << QString();
    QTest::newRow("inline blocks") << QByteArray(ca + "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n")
                                          + QByteArray("0123456789abcdef").repeated(32)
                                          + "\n-----END OpenVPN Static key V1-----\n</tls-crypt>" << QString();
    QTest::newRow("comments") << QByteArray("# up /bin/sh\n  ; daemon\n") << QString();
    QTest::newRow("setenv of a user variable") << QByteArray("setenv UV_SITE 1") << QString();
    QTest::newRow("script in a key block") << QByteArray("<ca>\nup /bin/sh\n</ca>")
                                           << QStringLiteral("the key material of the option \"ca\" is not valid");
    QTest::newRow("up") << QByteArray("client\n  up /bin/sh\n") << notAllowed.arg(QStringLiteral("up"));
    QTest::newRow("dashes and tab") << QByteArray("--plugin\t/x.so") << notAllowed.arg(QStringLiteral("plugin"));
    QTest::newRow("quoted") << QByteArray("'route-up' x") << notAllowed.arg(QStringLiteral("route-up"));
    QTest::newRow("management prefix") << QByteArray("management-hold") << notAllowed.arg(QStringLiteral("management-hold"));
    // openvpn drops the dashes of the first word only: this is an option "--chroot" to it.
    QTest::newRow("setenv opt") << QByteArray("setenv opt --chroot /x") << notAllowed.arg(QStringLiteral("--chroot"));
    QTest::newRow("setenv of another variable") << QByteArray("setenv up 1") << notAllowed.arg(QStringLiteral("setenv up"));
    QTest::newRow("inside connection") << QByteArray("<connection>\nremote a\nstatus /tmp/s\n</connection>")
                                       << notAllowed.arg(QStringLiteral("status"));
    QTest::newRow("inline refused tag") << QByteArray("<up>\n/bin/sh\n</up>") << notAllowed.arg(QStringLiteral("up"));
    QTest::newRow("crlf") << QByteArray("client\r\nconfig other.conf\r\n") << notAllowed.arg(QStringLiteral("config"));
    QTest::newRow("key file") << QByteArray("ca ca.crt")
                              << QStringLiteral("the option \"ca\" names the file \"ca.crt\", which is not allowed");
    // clang-format on
}

void TestVpnTables::profileCheck()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, problem);
    QCOMPARE(ProfileCheck::problem(config), problem);
}

void TestVpnTables::metaTypesRegistered()
{
    QVERIFY(QMetaType::type("VPNConnector::State") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("VPNConnector::MessageType") != QMetaType::UnknownType);
}

void TestVpnTables::engineInitialisation()
{
    // The tunnel helper beside the program prints openvpn's banner; the fixture packages install it.
    QCOMPARE(ovpn_init_static(), 1);
    ovpn_uninit_static();
}

int main(int argc, char** argv)
{
    // A private network namespace with one ordinary and one tun interface, gone with the process.
    if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0) {
        privateNetwork = ip({"link", "add", "vt7a", "type", "veth", "peer", "name", "vt7b"})
                         && ip({"addr", "add", "192.168.77.5/24", "dev", "vt7a"}) && ip({"link", "set", "vt7a", "up"})
                         && ip({"tuntap", "add", "tun7", "mode", "tun"})
                         && ip({"addr", "add", "10.77.0.5/24", "dev", "tun7"}) && ip({"link", "set", "lo", "up"});
    }
    QCoreApplication app(argc, argv);
    TestVpnTables test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vpntables.moc"
