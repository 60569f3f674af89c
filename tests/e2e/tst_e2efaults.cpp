// Faults under a running synchronization: the Samba server killed in the middle of a transfer, the
// program itself killed in the middle of a transfer, and the tunnel going dead under a transfer before
// the user quits or disconnects. Nothing may be lost or left half-written under a file's real name,
// the file completes once the part is back, and a stop never waits for a server that is gone.
#include "e2ecommon.h"
#include "e2eprogram.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace e2e;

namespace {

// Big enough to be caught in the middle at the throttled link speed below (about 4 MB/s).
const int kBigSize = 24 * 1024 * 1024;
// What counts as "in the middle" of it.
const int kPartSize = 4 * 1024 * 1024;
const char kRate[] = "32mbit";

bool tunnelDeviceIn(const QString& ns)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("link"),
                                   QStringLiteral("show"), QStringLiteral("type"), QStringLiteral("tun")});
    p.waitForFinished(10000);
    return !p.readAllStandardOutput().trimmed().isEmpty();
}

/** Files in the client folders of a share's ".sync" folder (not the metadata store): temporaries of transfers. */
QStringList leftoverTemporaries(const QString& shareDir)
{
    QStringList found;
    const QString sync = shareDir + QStringLiteral("/.sync/");
    QDirIterator it(sync, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(sync.size());
        if (relative.contains(QLatin1Char('/')) && !relative.startsWith(QStringLiteral("metadata/")))
            found << sync + relative;
    }
    return found;
}

/** How far the transfers into @p shareDir have got: the bytes in its temporaries. */
qint64 temporaryBytes(const QString& shareDir)
{
    qint64 total = 0;
    for (const QString& path : leftoverTemporaries(shareDir))
        total += QFileInfo(path).size();
    return total;
}

/** Brings the server back to full speed with its openvpn running, however the test ends. */
struct ServerRestore
{
    E2eServer& server;
    ~ServerRestore()
    {
        server.command(QStringLiteral("throttle"), {QStringLiteral("off")});
        server.command(QStringLiteral("openvpn-start"));
    }
};

} // namespace

class TestE2eFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void smbdKilledDuringDownload();
    void programKilledDuringUpload();
    void tunnelDroppedDuringTransfer_data();
    void tunnelDroppedDuringTransfer();
    void disconnectWhileConnectingThroughADeadTunnel();

private:
    /** A client with a login, after its first full pass. */
    std::unique_ptr<E2eClient> syncingClient(const QString& ns, const QString& home, QString* why);
    bool waitForTransferStart(E2eClient& client, const QString& file, int timeoutMs);

    E2eServer m_server;
};

void TestE2eFaults::initTestCase()
{
    const QString error = m_server.start(1);
    if (error.contains(QLatin1String("needs root")))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestE2eFaults::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<E2eClient> TestE2eFaults::syncingClient(const QString& ns, const QString& home, QString* why)
{
    auto c = connectedClient(m_server, ns, home, why);
    if (!c)
        return nullptr;
    c->mark();
    c->send({QStringLiteral("login"), m_server.name(), m_server.user(), m_server.password()});
    if (!waitForIdle(*c, m_server.name(), 60000)) {
        *why = QStringLiteral("first pass did not end:\n") + c->tail();
        return nullptr;
    }
    return c;
}

bool TestE2eFaults::waitForTransferStart(E2eClient& client, const QString& file, int timeoutMs)
{
    return waitUntil(
               [&] {
                   const QStringList starts =
                       client.lines(QStringLiteral("LOG ")).filter(QStringLiteral("update start"));
                   return !starts.filter(file).isEmpty() || !client.isRunning();
               },
               timeoutMs)
           && client.isRunning();
}

void TestE2eFaults::smbdKilledDuringDownload()
{
    const QString name = m_server.name();
    QString why;
    auto c = connectedClient(m_server, m_server.clientNamespaces().at(0), QStringLiteral("smbd"), &why);
    QVERIFY2(c, qPrintable(why));
    const QString serverDir = m_server.shareDir(QStringLiteral("photos"));
    const QString localDir = c->shareDir(QStringLiteral("photos"));

    // Files that come after the big one in the folder, synchronized once before the fault.
    QStringList siblings;
    for (int i = 0; i < 10; ++i) {
        siblings << QStringLiteral("sibling-%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(writeFile(serverDir + QLatin1Char('/') + siblings.last(), "server copy " + QByteArray::number(i)));
    }
    c->mark();
    c->send({QStringLiteral("login"), name, m_server.user(), m_server.password()});
    QVERIFY2(waitUntil(
                 [&] {
                     for (const QString& sibling : qAsConst(siblings)) {
                         if (!sameFile(localDir + QLatin1Char('/') + sibling, serverDir + QLatin1Char('/') + sibling))
                             return false;
                     }
                     return true;
                 },
                 60000),
             qPrintable(c->tail()));
    c->mark();
    c->send({QStringLiteral("stopsync"), name});
    QVERIFY2(c->waitFor(QStringLiteral("SYNC %1 0").arg(name), 60000), qPrintable(c->tail()));

    // While synchronization is off: a big file waits on the server, a sibling is edited locally
    // (a clearly later time than its download), and a file exists only locally.
    const QByteArray big = randomBytes(kBigSize);
    const QString serverBig = serverDir + QStringLiteral("/big-download.bin");
    QVERIFY(writeFile(serverBig, big));
    const QString edited = localDir + QStringLiteral("/sibling-05.txt");
    QVERIFY(writeFileInPlace(edited, "edited locally, not uploaded yet"));
    {
        QFile f(edited);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    QVERIFY(writeFile(localDir + QStringLiteral("/only-local.txt"), "only here"));

    // The pass downloads the big file first, over a slow link, and the server goes away under it.
    QVERIFY(m_server.command(QStringLiteral("throttle"), {QLatin1String(kRate)}));
    c->mark();
    c->send({QStringLiteral("sync"), name, QStringLiteral("1")});
    const QString localBig = localDir + QStringLiteral("/big-download.bin");
    QVERIFY2(waitForTransferStart(*c, QStringLiteral("big-download.bin"), 60000), qPrintable(c->tail()));
    QVERIFY2(waitUntil([&] { return temporaryBytes(localDir) >= kPartSize; }, 60000), qPrintable(c->tail()));
    QVERIFY(m_server.command(QStringLiteral("smbd-stop")));
    // Under the real name there is either nothing or the whole file, never a part of it; and the
    // siblings the failed pass could not look at stay where they are.
    for (int i = 0; i < 10; ++i) {
        QVERIFY2(!QFile::exists(localBig) || sameFile(localBig, serverBig), "half a file under the real name");
        for (const QString& sibling : qAsConst(siblings))
            QVERIFY2(QFile::exists(localDir + QLatin1Char('/') + sibling), qPrintable(sibling + c->tail()));
        QTest::qWait(300);
    }
    QVERIFY(m_server.command(QStringLiteral("throttle"), {QStringLiteral("off")}));
    QVERIFY(m_server.command(QStringLiteral("smbd-start")));

    // The program retries by itself: the big file completes, the local edit and the local file reach
    // the server, and every sibling is still on both sides.
    QVERIFY2(waitUntil(
                 [&] {
                     return sameFile(localBig, serverBig)
                            && sameFile(edited, serverDir + QStringLiteral("/sibling-05.txt"))
                            && QFile::exists(serverDir + QStringLiteral("/only-local.txt"));
                 },
                 180000),
             qPrintable(c->tail()));
    QCOMPARE(hashOf(serverBig), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    for (const QString& sibling : qAsConst(siblings)) {
        QVERIFY2(sameFile(localDir + QLatin1Char('/') + sibling, serverDir + QLatin1Char('/') + sibling),
                 qPrintable(sibling));
    }
    QCOMPARE(hashOf(edited),
             QCryptographicHash::hash("edited locally, not uploaded yet", QCryptographicHash::Sha256).toHex());
    QVERIFY(c->quit());
    QFile::remove(serverBig);
    QFile::remove(serverDir + QStringLiteral("/only-local.txt"));
    for (const QString& sibling : qAsConst(siblings))
        QFile::remove(serverDir + QLatin1Char('/') + sibling);
}

void TestE2eFaults::programKilledDuringUpload()
{
    const QString name = m_server.name();
    const QString ns = m_server.clientNamespaces().at(0);
    QString why;
    auto c = syncingClient(ns, QStringLiteral("killed"), &why);
    QVERIFY2(c, qPrintable(why));

    QVERIFY(m_server.command(QStringLiteral("throttle"), {QLatin1String(kRate)}));
    c->mark();
    const QByteArray big = randomBytes(kBigSize + 12345);
    const QString localBig = c->shareDir(QStringLiteral("documents")) + QStringLiteral("/big-upload.bin");
    QVERIFY(writeFileInPlace(localBig, big));
    const QString serverBig = m_server.shareDir(QStringLiteral("documents")) + QStringLiteral("/big-upload.bin");
    QVERIFY2(waitForTransferStart(*c, QStringLiteral("big-upload.bin"), 30000), qPrintable(c->tail()));
    // Well under way: a part of it is in its temporary on the share.
    QVERIFY2(
        waitUntil([&] { return temporaryBytes(m_server.shareDir(QStringLiteral("documents"))) >= kPartSize; }, 60000),
        qPrintable(c->tail()));
    c->kill();
    QVERIFY(m_server.command(QStringLiteral("throttle"), {QStringLiteral("off")}));

    // Nothing half-written: the server has no part of it under its name, the local file is whole.
    QVERIFY2(!QFile::exists(serverBig) || sameFile(serverBig, localBig), "half a file on the server");
    QCOMPARE(hashOf(localBig), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());

    // Started again on the same home: it reconnects and the interrupted file goes up whole.
    E2eClient again(ns, c->home(), name);
    c.reset();
    QVERIFY(again.start());
    again.send({QStringLiteral("connect"), name});
    QVERIFY2(again.waitFor(QStringLiteral("STATE %1 3").arg(name), 40000), qPrintable(again.tail()));
    again.mark();
    again.send({QStringLiteral("login"), name, m_server.user(), m_server.password()});
    const auto failedOnBigFile = [&] {
        return !again.lines(QStringLiteral("SYNCERROR ")).filter(QStringLiteral("big-upload.bin")).isEmpty();
    };
    QVERIFY2(waitUntil([&] { return sameFile(serverBig, localBig) || failedOnBigFile(); }, 90000),
             qPrintable(again.tail()));
    // The killed instance's tunnel died with it, so the server never saw its SMB session end and
    // still holds that instance's temporary file open; the new upload must not be stopped by it.
    QVERIFY2(sameFile(serverBig, localBig),
             qPrintable(again.lines(QStringLiteral("SYNCERROR ")).join(QLatin1Char('\n'))));
    // Never a part of it under the real name, and the local file stays whole.
    QVERIFY(!QFile::exists(serverBig) || sameFile(serverBig, localBig));
    QCOMPARE(hashOf(localBig), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    QVERIFY(again.quit());
    QFile::remove(serverBig);
}

void TestE2eFaults::tunnelDroppedDuringTransfer_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("upload");
    // clang-format off
    QTest::newRow("quit") << QStringLiteral("quit") << false;
    QTest::newRow("disconnect") << QStringLiteral("disconnect") << false;
    QTest::newRow("quit during an upload") << QStringLiteral("quit") << true;
    // clang-format on
}

void TestE2eFaults::tunnelDroppedDuringTransfer()
{
    QFETCH(QString, stop);
    QFETCH(bool, upload);
    const QString name = m_server.name();
    const QString ns = m_server.clientNamespaces().at(0);
    QString why;
    auto c = upload ? syncingClient(ns, QStringLiteral("dropped-up"), &why)
                    : connectedClient(m_server, ns, QStringLiteral("dropped-") + stop, &why);
    QVERIFY2(c, qPrintable(why));

    const QByteArray big = randomBytes(kBigSize);
    const QString serverBig = m_server.shareDir(QStringLiteral("photos")) + QStringLiteral("/tunnel-drop.bin");
    const QString photos = c->shareDir(QStringLiteral("photos"));
    const QString localBig = photos + QStringLiteral("/tunnel-drop.bin");
    QVERIFY(m_server.command(QStringLiteral("throttle"), {QLatin1String(kRate)}));
    c->mark();
    if (upload) {
        QVERIFY(writeFileInPlace(localBig, big));
    } else {
        QVERIFY(writeFile(serverBig, big));
        c->send({QStringLiteral("login"), name, m_server.user(), m_server.password()});
    }
    QVERIFY2(waitForTransferStart(*c, QStringLiteral("tunnel-drop.bin"), 60000), qPrintable(c->tail()));

    // The tunnel goes dead under the transfer: the server's openvpn is gone, the client's has not
    // noticed yet (that takes its keep-alive time), and every packet goes nowhere.
    QVERIFY(m_server.command(QStringLiteral("openvpn-stop")));
    const ServerRestore restore {m_server};
    QElapsedTimer timer;
    timer.start();
    if (stop == QLatin1String("quit")) {
        QVERIFY2(c->quit(60000), qPrintable(c->tail()));
    } else {
        c->mark();
        c->send({QStringLiteral("disconnect"), name});
        // Both ended: the tunnel thread with its openvpn child, and the sync thread.
        QVERIFY2(waitUntil(
                     [&] {
                         return (c->seen(QStringLiteral("STATE %1 0").arg(name))
                                 && c->seen(QStringLiteral("SYNC %1 0").arg(name)))
                                || !c->isRunning();
                     },
                     60000),
                 qPrintable(c->tail()));
        QVERIFY(c->isRunning());
    }
    const qint64 elapsed = timer.elapsed();
    qInfo("%s with the tunnel dead under a transfer: ended after %lld ms", qPrintable(stop), elapsed);
    // Generous for a busy machine; without the interruption this takes libsmbclient's 20 s and more.
    QVERIFY2(elapsed < 10000, qPrintable(c->tail()));
    QVERIFY2(waitUntil([&] { return !tunnelDeviceIn(ns); }, 10000), "the tunnel device is still there");

    if (c->isRunning())
        QVERIFY(c->quit());
    if (upload) {
        // The share has no part under the real name (its temporary goes at the next start), the
        // local file is whole.
        QVERIFY2(!QFile::exists(serverBig) || sameFile(serverBig, localBig), "half a file on the server");
        QCOMPARE(hashOf(localBig), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    } else {
        // The abandoned download left nothing: no part under the real name, no temporary.
        QVERIFY2(!QFile::exists(localBig) || sameFile(localBig, serverBig), "half a file under the real name");
    }
    QVERIFY2(leftoverTemporaries(photos).isEmpty(), qPrintable(leftoverTemporaries(photos).join(QLatin1Char(' '))));

    QFile::remove(serverBig);
}

void TestE2eFaults::disconnectWhileConnectingThroughADeadTunnel()
{
    const QString name = m_server.name();
    QString why;
    auto c = syncingClient(m_server.clientNamespaces().at(0), QStringLiteral("dead-connect"), &why);
    QVERIFY2(c, qPrintable(why));
    c->mark();
    c->send({QStringLiteral("stopsync"), name});
    QVERIFY2(c->waitFor(QStringLiteral("SYNC %1 0").arg(name), 60000), qPrintable(c->tail()));

    // A new run through a tunnel that goes nowhere: it connects to a server that never answers.
    QVERIFY(m_server.command(QStringLiteral("openvpn-stop")));
    const ServerRestore restore {m_server};
    c->mark();
    c->send({QStringLiteral("sync"), name, QStringLiteral("1")});
    QVERIFY2(c->waitFor(QStringLiteral("SYNC %1 1").arg(name), 60000), qPrintable(c->tail()));

    QElapsedTimer timer;
    timer.start();
    c->mark();
    c->send({QStringLiteral("disconnect"), name});
    QVERIFY2(waitUntil(
                 [&] {
                     return (c->seen(QStringLiteral("STATE %1 0").arg(name))
                             && c->seen(QStringLiteral("SYNC %1 0").arg(name)))
                            || !c->isRunning();
                 },
                 60000),
             qPrintable(c->tail()));
    const qint64 elapsed = timer.elapsed();
    qInfo("disconnect while connecting through a dead tunnel: ended after %lld ms", elapsed);
    QVERIFY2(elapsed < 10000, qPrintable(c->tail()));
    QVERIFY(c->quit());
}

VELTARO_E2E_MAIN(TestE2eFaults)
#include "tst_e2efaults.moc"
