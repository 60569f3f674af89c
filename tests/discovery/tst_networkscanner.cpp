/*
 * Tests NetworkHost, candidate address generation, an empty discovery model, and real scans
 * against TCP listeners. main enters a private network namespace before any thread exists, and
 * slots that need it skip when that failed. The slots run in declaration order inside one
 * namespace. loopbackOnlyStartsNothing therefore sees only lo, while the veth link and addresses
 * added in scanFindsAndDropsHosts are still there for stopEndsScan.
 */
#include "networkdiscoverymodel.h"
#include "networkscanner.h"
#include "privatenetwork.h"

#include <QAbstractItemModelTester>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Parses "address/prefix"; without a "/prefix" part, the entry's prefix length is left as it was.
QNetworkAddressEntry entry(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(parts.at(0)));
    if (parts.size() > 1)
        e.setPrefixLength(parts.at(1).toInt());
    return e;
}

QStringList addresses(const QList<NetworkHost>& hosts)
{
    QStringList list;
    for (const NetworkHost& host : hosts)
        list.append(host.address());
    return list;
}

const QString hostA = QStringLiteral("10.77.0.20");
const QString hostB = QStringLiteral("10.77.0.30");

} // namespace

class TestNetworkScanner : public QObject
{
    Q_OBJECT

private slots:
    void host();
    void candidates_data();
    void candidates();
    void model();
    void loopbackOnlyStartsNothing();
    void scanFindsAndDropsHosts();
    void stopEndsScan();
};

void TestNetworkScanner::host()
{
    // An address alone yields port 7777 and an http URL built from it.
    const NetworkHost host(QStringLiteral("192.168.4.7"));
    QCOMPARE(host.url(), QStringLiteral("http://192.168.4.7:7777"));
    QCOMPARE(host.port(), 7777);
    QVERIFY(!host.isNull());
    QVERIFY(NetworkHost().isNull());
    QVERIFY(host == NetworkHost(QStringLiteral("192.168.4.7")));
    QVERIFY(host != NetworkHost(QStringLiteral("192.168.4.8")));
}

void TestNetworkScanner::candidates_data()
{
    // The columns are earlier hosts, interface entries, the expected count, and the first and last
    // addresses of the result.
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("head");
    QTest::addColumn<QStringList>("tail");

    // clang-format off
    QTest::newRow("nothing") << QStringList() << QStringList() << 0 << QStringList() << QStringList();
    QTest::newRow("loopback only")
        << QStringList() << QStringList{"127.0.0.1/8", "::1/128"} << 0 << QStringList() << QStringList();
    QTest::newRow("earlier hosts without networks")
        << QStringList{"10.1.1.1"} << QStringList{"127.0.0.1/8"} << 1 << QStringList{"10.1.1.1"}
        << QStringList{"10.1.1.1"};
    // Two /24 networks give 2 × 254 = 508 addresses, interleaved one by one, starting with the
    // network listed last.
    QTest::newRow("two networks, the last found first")
        << QStringList() << QStringList{"192.168.1.20/24", "10.0.0.5/8"} << 508
        << QStringList{"10.0.0.1", "192.168.1.1", "10.0.0.2", "192.168.1.2"}
        << QStringList{"10.0.0.254", "192.168.1.254"};
    QTest::newRow("/16 entry stays in its /24")
        << QStringList() << QStringList{"172.16.5.9/16"} << 254 << QStringList{"172.16.5.1", "172.16.5.2"}
        << QStringList{"172.16.5.253", "172.16.5.254"};
    QTest::newRow("IPv6 and loopback skipped")
        << QStringList() << QStringList{"fe80::1/64", "127.0.0.1/8", "10.2.3.4/24", "2001:db8::5/64"} << 254
        << QStringList{"10.2.3.1"} << QStringList{"10.2.3.254"};
    QTest::newRow("earlier hosts first, probed again")
        << QStringList{"10.0.0.9", "10.5.5.5"} << QStringList{"10.0.0.5/24"} << 256
        << QStringList{"10.0.0.9", "10.5.5.5", "10.0.0.1", "10.0.0.2"} << QStringList{"10.0.0.254"};
    // Three /24 networks give 3 × 254 = 762, with each round taken from the last network to the
    // first.
    QTest::newRow("three networks")
        << QStringList() << QStringList{"10.1.0.1/24", "10.2.0.1/24", "10.3.0.1/24"} << 762
        << QStringList{"10.3.0.1", "10.2.0.1", "10.1.0.1", "10.3.0.2"}
        << QStringList{"10.3.0.254", "10.2.0.254", "10.1.0.254"};
    // clang-format on
}

void TestNetworkScanner::candidates()
{
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, entries);
    QFETCH(int, count);
    QFETCH(QStringList, head);
    QFETCH(QStringList, tail);

    QList<NetworkHost> earlierHosts;
    for (const QString& address : earlier)
        earlierHosts.append(NetworkHost(address));
    QList<QNetworkAddressEntry> entryList;
    for (const QString& text : entries)
        entryList.append(entry(text));

    const QStringList result = addresses(NetworkScanner::candidates(earlierHosts, entryList));
    QCOMPARE(result.size(), count);
    QCOMPARE(result.mid(0, head.size()), head);
    QCOMPARE(result.mid(result.size() - tail.size()), tail);
    // Every generated address stays inside the /24 of one of the entries.
    for (const QString& address : result.mid(earlier.size())) {
        const QString prefix = address.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.');
        bool matched = false;
        for (const QString& text : entries)
            matched = matched || text.startsWith(prefix);
        QVERIFY2(matched, qPrintable(address));
    }
}

void TestNetworkScanner::model()
{
    NetworkScanner scanner;
    NetworkDiscoveryModel model(&scanner);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Host"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    // An invalid index and a row past the end both give a null host and invalid data.
    QVERIFY(model.hostAt(QModelIndex()).isNull());
    QVERIFY(model.hostAt(model.index(0, 0)).isNull());
    QVERIFY(!model.data(model.index(3, 0)).isValid());
}

void TestNetworkScanner::loopbackOnlyStartsNothing()
{
    if (!PrivateNetwork::isActive())
        QSKIP("needs a network namespace of its own (run as root)");
    // With only loopback up, start() must neither run nor emit any signal.
    QVERIFY(PrivateNetwork::ip({"link", "set", "lo", "up"}));

    NetworkScanner scanner;
    QSignalSpy started(&scanner, &NetworkScanner::started);
    QSignalSpy finished(&scanner, &NetworkScanner::finished);
    scanner.start();
    QVERIFY(!scanner.isRunning());
    QTest::qWait(100);
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(scanner.hosts().isEmpty());
}

void TestNetworkScanner::scanFindsAndDropsHosts()
{
    if (!PrivateNetwork::isActive())
        QSKIP("needs a network namespace of its own (run as root)");
    // One /24 on a veth interface with two addresses of the machine. The whole /24 is routed
    // locally, so a probe of an address without a listener is refused at once instead of timing out.
    QVERIFY(PrivateNetwork::ip({"link", "set", "lo", "up"}));
    QVERIFY(PrivateNetwork::ip({"link", "add", "vdisc0", "type", "veth", "peer", "name", "vdisc1"}));
    QVERIFY(PrivateNetwork::ip({"addr", "add", hostA + "/24", "dev", "vdisc0"}));
    QVERIFY(PrivateNetwork::ip({"addr", "add", hostB + "/24", "dev", "vdisc0"}));
    QVERIFY(PrivateNetwork::ip({"link", "set", "vdisc1", "up"}));
    QVERIFY(PrivateNetwork::ip({"link", "set", "vdisc0", "up"}));
    // A local route for the whole /24 keeps probes on this machine; without it, probes of empty
    // addresses could wait for a timeout.
    QVERIFY(PrivateNetwork::ip({"route", "add", "local", "10.77.0.0/24", "dev", "lo"}));

    QTcpServer serverA;
    // Held by a unique_ptr so that this listener can be closed in the middle of the test.
    auto serverB = std::make_unique<QTcpServer>();
    QVERIFY(serverA.listen(QHostAddress(hostA), 7777));
    QVERIFY(serverB->listen(QHostAddress(hostB), 7777));

    NetworkScanner scanner;
    NetworkDiscoveryModel model(&scanner);
    // The tester checks every change signal the model emits against its row counts.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy started(&scanner, &NetworkScanner::started);
    QSignalSpy finished(&scanner, &NetworkScanner::finished);
    QSignalSpy range(&scanner, &NetworkScanner::progressRangeChanged);
    QSignalSpy added(&scanner, &NetworkScanner::beforeHostAdded);
    QSignalSpy removed(&scanner, &NetworkScanner::beforeHostRemoved);

    // Both addresses lie in the same /24, so each address of it is a candidate twice.
    scanner.start();
    QVERIFY(scanner.isRunning());
    scanner.start(); // ignored while the first scan runs
    QVERIFY(finished.wait(50000));
    QTest::qWait(50); // a second scan would report its start by now
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!range.isEmpty());
    // 508 is the 254 candidates of the /24 counted once for each of the two addresses on vdisc0.
    QCOMPARE(range.last().at(1).toInt(), 508);

    QStringList found = addresses(scanner.hosts());
    found.sort();
    QCOMPARE(found, (QStringList {hostA, hostB}));
    QCOMPARE(added.count(), 2);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 2);
    QStringList shown {model.data(model.index(0, 0)).toString(), model.data(model.index(1, 0)).toString()};
    shown.sort();
    QCOMPARE(shown, found);

    // The second host stops listening: the next scan probes the found hosts again and drops it.
    const int indexB = addresses(scanner.hosts()).indexOf(hostB);
    serverB.reset();
    scanner.start();
    QVERIFY(finished.wait(50000));
    QCOMPARE(started.count(), 2);
    // The 2 hosts already found are probed first, in addition to the 508 candidates.
    QCOMPARE(range.last().at(1).toInt(), 2 + 508);
    QCOMPARE(addresses(scanner.hosts()), QStringList {hostA});
    QCOMPARE(added.count(), 2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<NetworkHost>().address(), hostB);
    QCOMPARE(removed.at(0).at(1).toInt(), indexB);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 0)).toString(), hostA);
    QCOMPARE(model.hostAt(model.index(0, 0)).url(), QStringLiteral("http://10.77.0.20:7777"));
}

void TestNetworkScanner::stopEndsScan()
{
    if (!PrivateNetwork::isActive())
        QSKIP("needs a network namespace of its own (run as root)");
    NetworkScanner scanner;
    QSignalSpy finished(&scanner, &NetworkScanner::finished);
    scanner.start();
    QVERIFY(scanner.isRunning());
    scanner.stop();
    // finished may already have been emitted inside stop(), so the count is checked before
    // waiting.
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QVERIFY(!scanner.isRunning());
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that the thread pool's probes run in the namespace too.
    PrivateNetwork::enter();
    // The temporary home is removed when main returns.
    QTemporaryDir home;
    PrivateNetwork::useTemporaryHome(home.path());
    QCoreApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(10); // as the program does at start
    TestNetworkScanner test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkscanner.moc"
