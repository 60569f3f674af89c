#include "networkscannerwidget.h"
#include "privatenetwork.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

namespace {

const QString localAddress = QStringLiteral("10.78.0.5");

/** Stands in for the web browser: records the links the window opens. */
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

class TestNetworkScannerWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void form();
    void idleAndScanningLooks();
    void findsHostAndOpensIt();
    void scanLeavesFileDialogResponsive();

private:
    template <typename T> T* child(QWidget* window, const char* name)
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    bool scanningLook(QWidget* window)
    {
        return child<QToolButton>(window, "btnStop")->isVisibleTo(window)
               && !child<QToolButton>(window, "btnStart")->isVisibleTo(window)
               && child<QProgressBar>(window, "pbScanning")->isVisibleTo(window);
    }
    bool idleLook(QWidget* window)
    {
        return !child<QToolButton>(window, "btnStop")->isVisibleTo(window)
               && child<QToolButton>(window, "btnStart")->isVisibleTo(window)
               && !child<QProgressBar>(window, "pbScanning")->isVisibleTo(window);
    }

    LinkCatcher m_links;
    QTcpServer m_server;
};

void TestNetworkScannerWidget::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_links, "open");
    if (!PrivateNetwork::isActive())
        return;
    // One machine address in a /24 behind a veth pair that nobody answers on: the other addresses
    // time out, so a scan lasts long enough to watch and to stop.
    QVERIFY(PrivateNetwork::ip({"link", "set", "lo", "up"}));
    QVERIFY(PrivateNetwork::ip({"link", "add", "vscan0", "type", "veth", "peer", "name", "vscan1"}));
    QVERIFY(PrivateNetwork::ip({"addr", "add", localAddress + "/24", "dev", "vscan0"}));
    QVERIFY(PrivateNetwork::ip({"link", "set", "vscan1", "up"}));
    QVERIFY(PrivateNetwork::ip({"link", "set", "vscan0", "up"}));
    QVERIFY(m_server.listen(QHostAddress(localAddress), 7777));
}

void TestNetworkScannerWidget::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestNetworkScannerWidget::form()
{
    NetworkScannerWidget window;
    QCOMPARE(window.objectName(), QStringLiteral("NetworkScannerWidget"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Network discovery"));
    QCOMPARE(window.size(), QSize(365, 334));
    QCOMPARE(child<QListView>(&window, "lvHosts")->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(child<QProgressBar>(&window, "pbScanning")->value(), 0);

    const struct
    {
        const char* button;
        const char* action;
        const char* text;
    } buttons[] = {
        {"btnOpen", "actionOpen", "Open"}, {"btnStop", "actionStop", "Stop"}, {"btnStart", "actionStart", "Start"}};
    for (const auto& b : buttons) {
        QToolButton* button = child<QToolButton>(&window, b.button);
        QVERIFY2(button, b.button);
        QCOMPARE(button->defaultAction(), child<QAction>(&window, b.action));
        QCOMPARE(button->text(), QString::fromLatin1(b.text));
        QCOMPARE(button->minimumHeight(), 23);
    }

    // Order in the button row: Open, spacer, progress, Stop, Start.
    QHBoxLayout* row = window.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    QVERIFY(row);
    QCOMPARE(row->count(), 5);
    QCOMPARE(row->itemAt(0)->widget()->objectName(), QStringLiteral("btnOpen"));
    QVERIFY(row->itemAt(1)->spacerItem());
    QCOMPARE(row->itemAt(2)->widget()->objectName(), QStringLiteral("pbScanning"));
    QCOMPARE(row->itemAt(3)->widget()->objectName(), QStringLiteral("btnStop"));
    QCOMPARE(row->itemAt(4)->widget()->objectName(), QStringLiteral("btnStart"));

    // The context menu holds Open as its only and default action.
    QMenu* menu = window.findChild<QMenu*>();
    QVERIFY(menu);
    QCOMPARE(menu->actions(), QList<QAction*> {child<QAction>(&window, "actionOpen")});
    QCOMPARE(menu->defaultAction(), child<QAction>(&window, "actionOpen"));

    // Before any scan: idle look, Open disabled.
    QVERIFY(idleLook(&window));
    QVERIFY(!child<QAction>(&window, "actionOpen")->isEnabled());
}

void TestNetworkScannerWidget::idleAndScanningLooks()
{
    NetworkScannerWidget window;
    window.started();
    QVERIFY(scanningLook(&window));
    window.progressRangeChanged(0, 40);
    window.progressValueChanged(10);
    QCOMPARE(child<QProgressBar>(&window, "pbScanning")->maximum(), 40);
    QCOMPARE(child<QProgressBar>(&window, "pbScanning")->value(), 10);
    window.finished();
    QVERIFY(idleLook(&window));
}

void TestNetworkScannerWidget::findsHostAndOpensIt()
{
    if (!PrivateNetwork::isActive())
        QSKIP("needs a network namespace of its own (run as root)");

    NetworkScannerWidget window;
    QSignalSpy started(window.networkScanner(), &NetworkScanner::started);
    QSignalSpy finished(window.networkScanner(), &NetworkScanner::finished);
    QListView* list = child<QListView>(&window, "lvHosts");
    QAction* open = child<QAction>(&window, "actionOpen");
    QMenu* menu = window.findChild<QMenu*>();

    // Showing the window starts a scan, which finds the listening address of the machine.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(scanningLook(&window));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const QModelIndex index = list->model()->index(0, 0);
    QCOMPARE(index.data().toString(), localAddress);
    // A look at the window during the scan (inside this test's own network).
    const QString shots = qEnvironmentVariable("VELTARO_SCREENSHOT_DIR");
    if (!shots.isEmpty() && QDir().mkpath(shots))
        window.grab().save(QDir(shots).filePath(QStringLiteral("network-discovery.png")));

    // Showing it again during the scan starts no second one.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    QCOMPARE(started.count(), 1);

    // Nothing selected: Open is disabled and a right-click on empty space shows no menu.
    QVERIFY(!open->isEnabled());
    window.on_lvHosts_customContextMenuRequested(QPoint(5, list->viewport()->height() - 5));
    QVERIFY(!menu->isVisible());

    // A double-click opens the host's panel over plain HTTP on port 7777.
    const QRect rect = list->visualRect(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QVERIFY(open->isEnabled());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(m_links.urls, QList<QUrl> {QUrl(QStringLiteral("http://10.78.0.5:7777"))});

    // Open does the same for the current host; the context menu on the host offers it.
    open->trigger();
    QCOMPARE(m_links.urls.size(), 2);
    QCOMPARE(m_links.urls.last(), QUrl(QStringLiteral("http://10.78.0.5:7777")));
    window.on_lvHosts_customContextMenuRequested(rect.center());
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    // Stop ends the scan (the probes in flight still finish) and brings back the idle look.
    child<QAction>(&window, "actionStop")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(idleLook(&window));
    QCOMPARE(list->model()->rowCount(), 1);

    // Every showing scans again; Start does too.
    window.hide();
    window.show();
    QTRY_COMPARE(started.count(), 2);
    child<QAction>(&window, "actionStop")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    child<QAction>(&window, "actionStart")->trigger();
    QTRY_COMPARE(started.count(), 3);
    QVERIFY(scanningLook(&window));
    child<QAction>(&window, "actionStop")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
}

void TestNetworkScannerWidget::scanLeavesFileDialogResponsive()
{
    if (!PrivateNetwork::isActive())
        QSKIP("needs a network namespace of its own (run as root)");

    // The GUI thread's lateness, measured by a short timer for the whole test.
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worst = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            worst = qMax(worst, now - last - tick.interval());
        last = now;
        ++ticks;
    });
    clock.start();
    tick.start();

    // A scan whose probes time out, then a file dialog while it runs (as Import opens one).
    NetworkScannerWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.networkScanner()->isRunning());
    QFileDialog dialog(nullptr, QStringLiteral("Import"), QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int ticksAtDialog = ticks;
    QTRY_VERIFY(ticks >= ticksAtDialog + 25);
    QVERIFY(window.networkScanner()->isRunning());
    dialog.reject();
    // Generous for a busy machine: a scan that holds the thread pool stalls it for many seconds.
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("the GUI thread stood still for %1 ms").arg(worst)));

    // Closing the window ends the scan at once: nothing of it runs on behind a closed window.
    QSignalSpy finished(window.networkScanner(), &NetworkScanner::finished);
    window.close();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window.networkScanner()->isRunning());
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that the window's probes stay inside the namespace.
    PrivateNetwork::enter();
    QTemporaryDir home;
    PrivateNetwork::useTemporaryHome(home.path());
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(10); // as the program does at start
    TestNetworkScannerWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkscannerwidget.moc"
