// The windows over a real tunnel: the OpenVPN fixture's server, the program's own sessions.
#include "appsettings.h"
#include "connectionmanager.h"
#include "connectionwidget.h"
#include "desktop.h"
#include "mainwindow.h"
#include "nimbrafilelistdelegate.h"
#include "nimbrafilelistmodel.h"
#include "nimbrasession.h"
#include "sharetreemodel.h"
#include "vpnfixture.h"
#include "windowtestenv.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Looks a widget up by its objectName among all descendants of the window; Qt's findChild returns
// null when no child has that name, and the tests dereference the result at once.
template <typename T> T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

QString writeProfile(const QString& folder, const QString& host, bool reachable)
{
    QByteArray profile = VpnFixture::clientProfile();
    // Reachable profiles keep the fixture's own remote, so the tunnel can really come up; the
    // other profile gets a remote that nobody answers.
    if (!reachable) {
        // An address nobody answers: the tunnel stays Connecting.
        QList<QByteArray> lines = profile.split('\n');
        for (QByteArray& line : lines) {
            // Only lines that begin with exactly "remote " are rewritten, so other options in the
            // profile stay as they are.
            if (line.startsWith("remote "))
                line = "remote 192.0.2.1 1194";
        }
        profile = lines.join('\n');
    }
    // The file is named after the host, so "fixture" is written as "fixture.pvpn" in the outside
    // folder; on a failed open the function returns an empty path, which is still passed to
    // importFile.
    const QString path = QDir(folder).filePath(host + QStringLiteral(".pvpn"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("[general]\nhostname=" + host.toUtf8() + "\n[openvpn]\n" + profile);
    return path;
}

// Set in main to a stack object before QApplication is built, so HOME and the XDG folders are
// already redirected; initTestCase reads it while qExec runs.
WindowTestEnv* s_env = nullptr;

} // namespace

class TestWindowTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rowButtonConnectsAndDisconnects();
    void connectingRowOffersDisconnect();
};

void TestWindowTunnel::initTestCase()
{
    setStorageDir(appSettings(), s_env->storage());
    ConnectionManager* manager = ConnectionManager::instance();
    // "fixture" is added first and "nowhere" second; the tests rely on that order when they select
    // table rows 0 and 1.
    for (const auto& [host, reachable] :
         {qMakePair(QStringLiteral("fixture"), true), qMakePair(QStringLiteral("nowhere"), false)}) {
        const QString file = writeProfile(s_env->outside(), host, reachable);
        QVERIFY(manager->addConnection(manager->importFile(file, nullptr), false));
    }
}

void TestWindowTunnel::cleanupTestCase()
{
    ConnectionManager::destroyInstance(); // closes the sessions and waits for their threads
}

// The row button brings the tunnel up; the list, the actions and the connection window follow
// the real states; the window's Disconnect takes it down again.
void TestWindowTunnel::rowButtonConnectsAndDisconnects()
{
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraProfile* profile = manager->findConnection(QStringLiteral("fixture"));
    MainWindow main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    auto* table = child<QTableView>(&main, "tvConnections");
    table->selectRow(0);
    const QModelIndex row = table->model()->index(0, 0);
    // UserRole reads false while the profile's tunnel is down, and the assertions below wait for
    // it to flip.
    QCOMPARE(row.data(Qt::UserRole).toBool(), false);

    auto* window = new ConnectionWidget(profile);
    // The guard turns null once the window is deleted, which is how the test tells hiding apart
    // from destruction.
    QPointer<ConnectionWidget> guard = window;
    window->show();

    const QRect rect = table->visualRect(row);
    // The click lands 40 px left of the right edge of the first cell in row 0, where the row's
    // connect button is drawn.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.width() - 40, rect.center().y()));
    NimbraSession* session = manager->sessions().value(profile);
    QVERIFY(session);
    // The row only has to show as active here; reaching Connected may take longer, so the status
    // label below is given 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(row.data(Qt::UserRole).toBool(), 10000);
    // The manager forwards the state on the GUI thread; the actions follow it.
    QTRY_VERIFY(child<QAction>(&main, "actionDisconnect")->isVisible());
    QVERIFY(!child<QAction>(&main, "actionConnect")->isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "lblStatusText")->text(), QStringLiteral("Connected"), 30000);
    const QString address = session->serverAddress();
    QVERIFY(!address.isEmpty());
    QCOMPARE(child<QLabel>(window, "lblServerAddress")->text(), address);
    // The management link points to port 7777 on the address the session reports.
    QCOMPARE(child<QLabel>(window, "lblManagement")->text(), htmlLink(QStringLiteral("http://%1:7777").arg(address)));
    QVERIFY(child<QLabel>(window, "lblTime")->isVisible());
    QVERIFY(!child<QProgressBar>(window, "pbConnection")->isVisible());
    QVERIFY(window->shareModel()->hasServer());
    QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
    // The elapsed time must move past zero, which shows that the connection timer is running.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(window, "lblTime")->text() != QStringLiteral("<b>00:00:00</b>"), 5000);

    // Closing a connected window only hides it.
    window->close();
    // Deferred deletions are flushed first, so a deleteLater queued by close would already have
    // run before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard.isNull());
    window->show();

    child<QPushButton>(window, "btnDisconnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "lblStatusText")->text(), QStringLiteral("Disconnected"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!row.data(Qt::UserRole).toBool(), 5000);
    QTRY_VERIFY(child<QAction>(&main, "actionConnect")->isVisible());
    QVERIFY(!window->shareModel()->hasServer());
    QVERIFY(child<QLabel>(window, "lblManagement")->text().isEmpty());

    // Closed while Disconnected, the window goes.
    window->close();
    // QTRY is used because the deletion happens later through the event loop.
    QTRY_VERIFY(guard.isNull());
}

void TestWindowTunnel::connectingRowOffersDisconnect()
{
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraProfile* profile = manager->findConnection(QStringLiteral("nowhere"));
    MainWindow main;
    main.show();
    auto* table = child<QTableView>(&main, "tvConnections");
    // Row 1 is the "nowhere" profile, whose remote nobody answers.
    table->selectRow(1);
    child<QAction>(&main, "actionConnect")->trigger();
    NimbraSession* session = manager->sessions().value(profile);
    QVERIFY(session);
    // With no answer, the connector stays in Connecting, and that state is what this test
    // examines.
    QTRY_COMPARE_WITH_TIMEOUT(session->connector()->state(), VPNConnector::Connecting, 10000);
    QTRY_VERIFY(child<QAction>(&main, "actionDisconnect")->isVisible());
    QVERIFY(!child<QAction>(&main, "actionConnect")->isVisible());
    // A row that is only Connecting already reports UserRole true, just like a connected row.
    QVERIFY(table->model()->index(1, 0).data(Qt::UserRole).toBool());

    // The window is created after the session has reached Connecting, so it must pick up the
    // current state when it is built.
    ConnectionWidget window(profile);
    window.show();
    QVERIFY(child<QProgressBar>(&window, "pbConnection")->isVisible());
    QCOMPARE(child<QLabel>(&window, "lblStatusText")->text(), QStringLiteral("Connecting..."));
    QVERIFY(child<QPushButton>(&window, "btnDisconnect")->isEnabled());

    child<QAction>(&main, "actionDisconnect")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(session->connector()->state(), VPNConnector::Disconnected, 20000);
    QTRY_VERIFY(child<QAction>(&main, "actionConnect")->isVisible());
    QTRY_COMPARE(child<QLabel>(&window, "lblStatusText")->text(), QStringLiteral("Disconnected"));
}

int main(int argc, char** argv)
{
    // The lambda runs inside the fixture's client namespace, so the tunnel the test brings up
    // reaches the fixture's server.
    return VpnFixture::runInClientNamespace(argc, argv, [](int argc, char** argv) {
        WindowTestEnv env;
        s_env = &env;
        QApplication app(argc, argv);
        TestWindowTunnel test;
        return QTest::qExec(&test, argc, argv);
    });
}
#include "tst_windowtunnel.moc"
