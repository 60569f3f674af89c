// The tunnel's life: disconnecting ends the tunnel and the sync thread; a server that goes away
// puts the tunnel back to connecting, and it comes back with the server.
#include "e2ecommon.h"
#include "e2eprogram.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

using namespace e2e;

class TestE2eTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void disconnectEndsTunnelAndSync();
    void openvpnServerKilled();

private:
    bool tunnelDeviceIn(const QString& ns);

    E2eServer m_server;
};

void TestE2eTunnel::initTestCase()
{
    const QString error = m_server.start(1);
    if (error.contains(QLatin1String("needs root")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestE2eTunnel::cleanupTestCase()
{
    m_server.stop();
}

bool TestE2eTunnel::tunnelDeviceIn(const QString& ns)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("link"),
                                   QStringLiteral("show"), QStringLiteral("type"), QStringLiteral("tun")});
    p.waitForFinished(10000);
    return !p.readAllStandardOutput().trimmed().isEmpty();
}

void TestE2eTunnel::disconnectEndsTunnelAndSync()
{
    const QString name = m_server.name();
    const QString ns = m_server.clientNamespaces().at(0);
    QString why;
    auto c = connectedClient(m_server, ns, QStringLiteral("disconnect"), &why);
    QVERIFY2(c, qPrintable(why));
    QVERIFY(tunnelDeviceIn(ns));
    c->send({QStringLiteral("login"), name, m_server.user(), m_server.password()});
    QVERIFY2(waitForIdle(*c, name, 60000), qPrintable(c->tail()));

    c->mark();
    c->send({QStringLiteral("disconnect"), name});
    QVERIFY2(c->waitFor(QStringLiteral("STATE %1 0").arg(name), 15000), qPrintable(c->tail()));
    const QString stopped = QStringLiteral("STATUS %1 tunnel=0 sync=0 thread=stopped").arg(name);
    const auto threadEnds = [&](int timeoutMs) {
        return waitUntil(
            [&] {
                c->send({QStringLiteral("status"), name});
                QTest::qWait(200);
                return c->seen(stopped);
            },
            timeoutMs);
    };
    // The tunnel may go down before the sync thread has ended; closing its SMB connections
    // towards a server it can no longer reach must not wait out libsmbclient's 20 s timeout.
    QVERIFY2(threadEnds(10000), qPrintable(c->lines(QStringLiteral("STATUS")).join(QLatin1Char('\n'))));
    QVERIFY(c->seen(QStringLiteral("SYNC %1 0").arg(name)));
    QVERIFY2(waitUntil([&] { return !tunnelDeviceIn(ns); }, 20000), "the tunnel device is still there");

    // A file made now stays local: no sync thread runs any more.
    QVERIFY(writeFile(c->shareDir(QStringLiteral("documents")) + QStringLiteral("/offline.txt"), "offline\n"));
    QTest::qWait(3000);
    QVERIFY(!QFile::exists(m_server.shareDir(QStringLiteral("documents")) + QStringLiteral("/offline.txt")));
    QVERIFY(!c->seen(QStringLiteral("SYNC %1 1").arg(name)));
    QVERIFY(c->quit());
    QFile::remove(c->shareDir(QStringLiteral("documents")) + QStringLiteral("/offline.txt"));
}

void TestE2eTunnel::openvpnServerKilled()
{
    const QString name = m_server.name();
    QString why;
    auto c = connectedClient(m_server, m_server.clientNamespaces().at(0), QStringLiteral("openvpn"), &why);
    QVERIFY2(c, qPrintable(why));

    c->mark();
    QVERIFY(m_server.command(QStringLiteral("openvpn-stop")));
    // The server's keep-alive (ping-restart 20 s) makes the client notice and try again.
    QVERIFY2(c->waitFor(QStringLiteral("STATE %1 2").arg(name), 60000), qPrintable(c->tail()));
    QVERIFY(!c->seen(QStringLiteral("STATE %1 0").arg(name)));
    c->mark();
    QVERIFY(m_server.command(QStringLiteral("openvpn-start")));
    QVERIFY2(c->waitFor(QStringLiteral("STATE %1 3").arg(name), 60000), qPrintable(c->tail()));
    QVERIFY(c->quit());
}

VELTARO_E2E_MAIN(TestE2eTunnel)
#include "tst_e2etunnel.moc"
