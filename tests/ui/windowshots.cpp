// Screenshots of the connections window and the connection window in their typical states,
// to be looked at. Not a test: tests/ui/screenshots.sh builds it and runs it under Xvfb, inside
// the OpenVPN fixture's client namespace, so that the tunnel states are real.

#include "appsettings.h"
#include "connectionmanager.h"
#include "connectionwidget.h"
#include "mainwindow.h"
#include "nimbrasession.h"
#include "sharetreeitem.h"
#include "sharetreemodel.h"
#include "syncstatustext.h"
#include "translations.h"
#include "vpnfixture.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFutureInterface>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include <cstring>

namespace {

QString s_dir;

void save(QWidget* widget, const QString& name)
{
    widget->show();
    widget->raise();
    if (!QTest::qWaitForWindowExposed(widget))
        qWarning() << "Window not exposed:" << name;
    QTest::qWait(200);
    const QString file = QDir(s_dir).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(file))
        qWarning().noquote() << "Screenshot not saved:" << file;
    else
        qInfo().noquote() << "Screenshot:" << file;
}

bool waitForState(NimbraSession* session, VPNConnector::State state, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (session->connector()->state() != state && timer.elapsed() < ms)
        QTest::qWait(50);
    return session->connector()->state() == state;
}

QFuture<ListedRecords> listing(const QStringList& names)
{
    ListedRecords records;
    for (const QString& name : names) {
        SyncableFileInfo info;
        const QByteArray utf8 = name.toUtf8();
        info.name = strdup(utf8.constData());
        info.path = strdup(("/" + utf8).constData());
        info.isDirectory = true;
        records.append(makeListedRecord(info));
        releaseFileInfo(&info);
    }
    QFutureInterface<ListedRecords> promise;
    promise.reportStarted();
    promise.reportResult(records);
    promise.reportFinished();
    return promise.future();
}

void merge(ShareTreeItem* item, const QStringList& names)
{
    item->watchListing(listing(names));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The fixture's client profile; without @p reachable it points at an address nobody answers.
QString writeFixtureProfile(const QString& folder, const QString& host, bool fixture, bool reachable)
{
    QByteArray text = "[general]\nhostname=" + host.toUtf8() + "\nuser=alice\ntimestamp=1735689600\n[openvpn]\n";
    QByteArray profile = fixture ? VpnFixture::clientProfile() : QByteArray("client\ndev tun\nremote 192.0.2.1 1194\n");
    if (!reachable) {
        QList<QByteArray> lines = profile.split('\n');
        for (QByteArray& line : lines) {
            if (line.startsWith("remote "))
                line = "remote 192.0.2.1 1194";
        }
        profile = lines.join('\n');
    }
    text += profile;
    const QString path = QDir(folder).filePath(host + QStringLiteral(".pvpn"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

int run(int argc, char** argv, bool withFixture)
{
    WindowTestEnv env;
    QApplication app(argc, argv);
    installTranslations(&app); // LANG=de_DE.UTF-8 shows the German windows
    app.setQuitOnLastWindowClosed(false);
    setStorageDir(appSettings(), env.storage());
    s_dir = qEnvironmentVariable("VELTARO_SCREENSHOT_DIR", QStringLiteral("/tmp/veltaro-shots"));
    QDir().mkpath(s_dir);

    ConnectionManager* manager = ConnectionManager::instance();
    {
        MainWindow empty;
        save(&empty, QStringLiteral("main-empty"));

        // A refused import: the box the window shows (answered here by closing it).
        const QString bad = QDir(env.outside()).filePath(QStringLiteral("holiday-photos.ovpn"));
        QFile file(bad);
        if (file.open(QIODevice::WriteOnly))
            file.write("client\nremote 192.0.2.1 1194\nup /usr/local/bin/mount-everything\n");
        file.close();
        QTimer shot;
        shot.setInterval(50);
        QObject::connect(&shot, &QTimer::timeout, [&shot] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shot.stop();
                QTest::qWait(200);
                box->grab().save(QDir(s_dir).filePath(QStringLiteral("import-refused.png")));
                box->accept();
            }
        });
        shot.start();
        empty.importProfile(bad);
    }

    const QString fixtureHost = QStringLiteral("storage.example-company.lan");
    for (const QString& host : {fixtureHost, QStringLiteral("backup-office.example.org"), QStringLiteral("nas-home")}) {
        const QString file = writeFixtureProfile(env.outside(), host, withFixture, host == fixtureHost);
        manager->addConnection(manager->importFile(file, nullptr), false);
    }
    NimbraProfile* profile = manager->findConnection(fixtureHost);
    NimbraSession* session = manager->openSession(profile);

    auto* mainWindow = new MainWindow;
    MainWindow& main = *mainWindow;
    main.findChild<QTableView*>(QStringLiteral("tvConnections"))->selectRow(1);
    save(&main, QStringLiteral("main-list"));

    auto* window = new ConnectionWidget(profile);
    save(window, QStringLiteral("connection-disconnected"));
    // A tunnel error as the session reports it: it stays in the window and the row until the next connect.
    session->sessionMessage(VPNConnector::Error, QString(),
                            QStringLiteral("Cannot resolve host address: storage.example-company.lan "
                                           "(Name or service not known)"));
    window->updateSessionState(VPNConnector::Disconnected);
    save(window, QStringLiteral("connection-error"));
    main.findChild<QTableView*>(QStringLiteral("tvConnections"))->selectRow(1);
    save(&main, QStringLiteral("main-error"));

    // The third connection points at an address nobody answers: its tunnel stays Connecting.
    NimbraProfile* unreachable = manager->findConnection(QStringLiteral("nas-home"));
    NimbraSession* waiting = manager->openSession(unreachable);
    auto* connecting = new ConnectionWidget(unreachable);
    waiting->connectTunnel();
    if (!waitForState(waiting, VPNConnector::Connecting, 5000)) {
        qWarning() << "The unreachable tunnel is" << waiting->connector()->state()
                   << waiting->log().join(QLatin1Char('\n'));
        connecting->updateSessionState(VPNConnector::Connecting);
    }
    main.findChild<QTableView*>(QStringLiteral("tvConnections"))->selectRow(2);
    save(&main, QStringLiteral("main-connecting"));
    save(connecting, QStringLiteral("connection-connecting"));

    QMenu* menu = main.rowMenu();
    menu->popup(main.mapToGlobal(QPoint(60, 80)));
    save(menu, QStringLiteral("main-context-menu"));
    menu->hide();
    waiting->closeConnection(false);
    waitForState(waiting, VPNConnector::Disconnected, 10000);
    delete connecting;

    session->connectTunnel();
    const bool up = withFixture && waitForState(session, VPNConnector::Connected, 30000);
    if (!up) {
        qWarning() << "No tunnel came up: the connected pictures are driven through the window's slots";
        session->onConnected();
        window->updateSessionState(VPNConnector::Connected);
    }
    QTest::qWait(1500);
    // The tunnel's own lines (with VELTARO_FIXTURE_SERVER_LINES pushing what is filtered, the notice).
    auto* details = window->findChild<QTabWidget*>(QStringLiteral("twDetails"));
    auto* detailsButton = window->findChild<QPushButton*>(QStringLiteral("btnDetails"));
    detailsButton->click();
    details->setCurrentIndex(1);
    save(window, QStringLiteral("connection-tunnel-messages"));
    details->setCurrentIndex(0);
    detailsButton->click();
    window->onSyncStateChanged(NimbraSession::Scanning);
    window->onSyncStateChanged(NimbraSession::Syncing);
    // The fixture server has no shares: let its (empty) listings finish before the tree is filled.
    window->shareModel()->waitForTasks();
    QTest::qWait(100);
    window->shareModel()->closeServer();
    // A pass as the synchronizer reports it: some files done, one failed, one under way.
    const QString local = manager->sessionFolder(profile);
    const auto localFile = [&local](const QString& path, qint64 size) {
        QDir().mkpath(QFileInfo(local + path).absolutePath());
        QFile file(local + path);
        if (file.open(QIODevice::WriteOnly))
            file.resize(size);
    };
    const auto transfer = [session](bool origin, const QString& path, int upTo) {
        for (int percent : {0, 0, 0, 50, 100}) {
            if (percent <= upTo)
                session->syncEvent(SynchronizationCallback::Update, origin, path, percent);
        }
    };
    // The walk has listed the share's top and one of the two folders it announced: still counting.
    session->syncFolderPlanned(QStringLiteral("/photos"), 20, 8 * 1000 * 1000, 2);
    session->syncFolderPlanned(QStringLiteral("/photos/2024"), 280, 62 * 1000 * 1000, 0);
    localFile(QStringLiteral("/photos/2024/picture.raw"), 2100000);
    localFile(QStringLiteral("/photos/2024/picture-2.raw"), 1800000);
    localFile(QStringLiteral("/documents/report.odt"), 48200);
    for (int i = 0; i < 9; ++i) {
        const QString path = QStringLiteral("/photos/2024/img_%1.jpg").arg(1040 + i);
        localFile(path, 350000 + i * 1000);
        transfer(false, path, 100);
    }
    transfer(false, QStringLiteral("/photos/2024/picture.raw"), 100);
    transfer(true, QStringLiteral("/documents/report.odt"), 100);
    session->syncEvent(SynchronizationCallback::Delete, true, QStringLiteral("/documents/old draft.odt"), 0);
    transfer(false, QStringLiteral("/photos/2024/picture-2.raw"), 100);
    transfer(false, QStringLiteral("/music/new/track 01.flac"), 0);
    session->syncError(SynchronizationCallback::Update, false, QStringLiteral("/music/new/track 01.flac"), QByteArray(),
                       QStringLiteral("No space left on device"));
    localFile(QStringLiteral("/music/Live recordings/2019 Summer tour/Concert in the park - part 2.flac"), 31000000);
    transfer(true, QStringLiteral("/music/Live recordings/2019 Summer tour/Concert in the park - part 2.flac"), 50);
    window->onSyncEvent(SynchronizationCallback::Update, true,
                        QStringLiteral("/music/Live recordings/2019 Summer tour/Concert in the park - part 2.flac"),
                        42);

    // The share tree as the server's listings would fill it.
    ShareTreeModel* tree = window->shareModel();
    merge(tree->root(), {"music", "photos", "documents", "backup"});
    ShareTreeItem* music = tree->root()->childAt(0);
    merge(music, {"old", "new", "Live recordings"});
    merge(tree->root()->childAt(1), {"2023", "2024"});
    session->pathSyncState(tree->shares(), QStringLiteral("/"));
    session->includePath(QStringLiteral("/"), true);
    session->excludePath(QStringLiteral("/backup/"));
    session->excludePath(QStringLiteral("/music/old/"));
    auto* view = window->findChild<QTreeView*>(QStringLiteral("tvShares"));
    view->expand(tree->index(0, 0));
    view->expand(tree->index(1, 0));
    view->expand(tree->index(0, 0, tree->index(0, 0))); // "old", never listed
    window->findChild<QPushButton*>(QStringLiteral("btnDetails"))->click();
    QTest::qWait(1100); // one tick of the connection time
    save(window, QStringLiteral("connection-connected-syncing"));
    save(&main, QStringLiteral("main-connected"));
    qInfo().noquote() << "Tray tool tip:" << SyncStatusText::trayToolTip(manager->sessions().values());
    {
        // A window opened while the pass runs lays its progress out at its own width.
        ConnectionWidget opened(profile);
        save(&opened, QStringLiteral("connection-opened-during-pass"));
    }
    // The last announced folder is listed: the total holds, and the time left can be told.
    session->syncFolderPlanned(QStringLiteral("/photos/2023"), 40, 10 * 1000 * 1000, 0);
    QTest::qWait(100);
    save(window, QStringLiteral("connection-syncing-total-known"));
    save(&main, QStringLiteral("main-syncing-total-known"));
    qInfo().noquote() << "Tray tool tip:" << SyncStatusText::trayToolTip(manager->sessions().values());

    // Items the server refuses or cannot hold: told in plain words, listed among the failures.
    session->syncError(SynchronizationCallback::CaseClash, true, QStringLiteral("/documents/Report.odt"), "clash",
                       QStringLiteral("report.odt"));
    session->syncError(SynchronizationCallback::Refused, true, QStringLiteral("/documents/budget 2025.ods"), "refused",
                       QString::fromLatin1(SynchronizationCallback::refusedAccess));
    QTest::qWait(100);
    save(window, QStringLiteral("connection-refusals"));

    // Unchecking a share tells what becomes of its local files; the Messages tab keeps the log.
    tree->setData(tree->index(3, 0), Qt::Unchecked, Qt::CheckStateRole);
    window->findChild<QTabWidget*>(QStringLiteral("twDetails"))->setCurrentIndex(1);
    save(window, QStringLiteral("connection-unchecked-messages"));

    // Many deletions at once: the question waits in the window until it is answered.
    window->findChild<QTabWidget*>(QStringLiteral("twDetails"))->setCurrentIndex(0);
    session->syncMassDeletion(QStringLiteral("photos"), 240, 312);
    save(window, QStringLiteral("connection-mass-deletion"));
    session->answerMassDeletion(QStringLiteral("photos"), false);
    // A share whose folder on the server is not the one synchronized before: paused, and asked.
    session->syncShareReplaced(QStringLiteral("documents"), true);
    save(window, QStringLiteral("connection-share-replaced"));
    session->answerShareReplaced(QStringLiteral("documents"), false);

    session->closeConnection(false);
    if (withFixture)
        waitForState(session, VPNConnector::Disconnected, 10000);
    delete window;
    delete mainWindow;
    ConnectionManager::destroyInstance();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VELTARO_SHOTS_NO_TUNNEL"))
        return run(argc, argv, false);
    return VpnFixture::runInClientNamespace(argc, argv, [](int argc, char** argv) { return run(argc, argv, true); });
}
