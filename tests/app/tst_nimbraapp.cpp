// The application object in this process: the fixed tray menu, the per-connection entries
// and clearing the configuration, against a real connection store in a temporary home.

#include "appsettings.h"
#include "connectionmanager.h"
#include "controlservice.h"
#include "dialogdriver.h"
#include "connectionwidget.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "nimbraapp.h"
#include "nimbrafile.h"
#include "sqlitedatastorage.h"
#include "testhome.h"

#include <QAction>
#include <QFileOpenEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSettings>
#include <QtTest>

/** @brief Tray menu and clearing the configuration of a running application object. */
class TestNimbraApp : public QObject
{
    Q_OBJECT
public:
    // Holds references: main owns the home and the application object, which must outlive the
    // test.
    TestNimbraApp(const TestHome& home, NimbraApp& app)
        : m_home(home)
        , m_app(app)
    { }

private slots:
    void initTestCase();
    void cleanup();

    void fixedMenu();
    void connectionEntries();
    void clearConfiguration_data();
    void clearConfiguration();
    void fileOpenEvent();
    void trayPictures_data();
    void trayPictures();
    void sessionEvents();
    void loginAfterRefusal_data();
    void loginAfterRefusal();
    void syncChoice();
    void onlyQuitEndsTheProgram();

private:
    // Returns nullptr when no menu is found; menuTexts dereferences the result, so it works only
    // after initialize has made the tray menu.
    QMenu* trayMenu() const;
    // Separators appear as "--", so the expected lists show the menu's layout.
    QStringList menuTexts() const;
    // Writes a minimal client config into the temporary home, stages it with importFile, then adds
    // it through ConnectionManager.
    void addConnection(const QString& fileName);

    const TestHome& m_home;
    NimbraApp& m_app;
};

QMenu* TestNimbraApp::trayMenu() const
{
    // The tray menu is the application's only menu without a parent (windows have their own).
    const QList<QWidget*> widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        auto* menu = qobject_cast<QMenu*>(widget);
        // The first parentless QMenu among the top-level widgets wins.
        if (menu && !menu->parentWidget())
            return menu;
    }
    return nullptr;
}

QStringList TestNimbraApp::menuTexts() const
{
    QStringList texts;
    const QList<QAction*> actions = trayMenu()->actions();
    for (QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

void TestNimbraApp::addConnection(const QString& fileName)
{
    const QString path = m_home.path(fileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("client\ndev tun\nremote 10.0.0.1 1194\n");
    file.close();
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraFile* staged = manager->importFile(path, nullptr);
    QVERIFY(staged);
    QVERIFY(manager->addConnection(staged, false));
}

namespace {
// Collects every message while recordMessage is installed; each message is also passed on to the
// previous handler.
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;
// g_previousHandler must be set before this runs, as it is called without a check.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_messages << message;
    g_previousHandler(type, context, message);
}
} // namespace

void TestNimbraApp::initTestCase()
{
    QVERIFY(m_app.initialize());
    QVERIFY(trayMenu());

    // A file handed over before start() (the first start may still be in the storage
    // prompt) waits for start(), after the program's own argument.
    g_previousHandler = qInstallMessageHandler(recordMessage);
    // The queued call runs only when events are processed; comparing the messages before and after
    // start() shows that openFile waits for start().
    QMetaObject::invokeMethod(&m_app, "openFile", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("-conf")));
    QCoreApplication::processEvents();
    const QStringList beforeStart = g_messages;
    m_app.start();
    const QStringList afterStart = g_messages;
    // Restores the previous handler so that the messages of later tests are not recorded.
    qInstallMessageHandler(g_previousHandler);
    QVERIFY2(!beforeStart.contains(QStringLiteral("Open file: -conf")),
             qPrintable(beforeStart.join(QLatin1Char('\n'))));
    QVERIFY2(afterStart.contains(QStringLiteral("Open file: -conf")), qPrintable(afterStart.join(QLatin1Char('\n'))));
    // "-conf" brings the connections window forward without pinning it above everything.
    QWidget* connections = m_app.openConnections();
    QVERIFY(connections->isVisible());
    QVERIFY(!connections->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// Runs after each test function: removes all connections and recreates the storage folder, which
// clearConfiguration may delete.
void TestNimbraApp::cleanup()
{
    ConnectionManager::instance()->clearConnections();
    QDir().mkpath(storageDir(appSettings()));
}

void TestNimbraApp::fixedMenu()
{
    // Nine fixed entries; the two separators in a row mark the place where connection entries go.
    QCOMPARE(menuTexts(),
             QStringList({QStringLiteral("&Connections"), QStringLiteral("&Network discovery"), QStringLiteral("--"),
                          QStringLiteral("--"), QStringLiteral("&Clear configuration"), QStringLiteral("&Settings"),
                          QStringLiteral("&About"), QStringLiteral("--"), QStringLiteral("&Quit")}));
    const QList<QAction*> actions = trayMenu()->actions();
    // The first entry, Connections, is the menu's default action.
    QCOMPARE(trayMenu()->defaultAction(), actions.at(0));
    // Index 8 is Quit, which carries QuitRole.
    QCOMPARE(actions.at(8)->menuRole(), QAction::QuitRole);
    QStringList enabled;
    for (QAction* action : actions) {
        if (!action->isSeparator() && action->isEnabled())
            enabled << action->text();
    }
    // Every non-separator entry is enabled.
    QCOMPARE(enabled, QStringList({QStringLiteral("&Connections"), QStringLiteral("&Network discovery"),
                                   QStringLiteral("&Clear configuration"), QStringLiteral("&Settings"),
                                   QStringLiteral("&About"), QStringLiteral("&Quit")}));
    for (QAction* action : actions)
        QVERIFY(action->shortcut().isEmpty());
}

void TestNimbraApp::connectionEntries()
{
    // Showing the menu twice with no connections must leave only the fixed entries.
    emit trayMenu()->aboutToShow();
    emit trayMenu()->aboutToShow();
    QCOMPARE(menuTexts().size(), 9); // no connections: only the fixed entries

    addConnection(QStringLiteral("office.ovpn"));
    addConnection(QStringLiteral("home.ovpn"));
    const QList<NimbraProfile*> connections = ConnectionManager::instance()->connections();
    QCOMPARE(connections.size(), 2);

    // Opening the menu twice must not duplicate the entries.
    emit trayMenu()->aboutToShow();
    emit trayMenu()->aboutToShow();
    const QStringList texts = menuTexts();
    // Each connection adds two entries, its name and "Open storage", between the separators at
    // indices 2 and 7, so two connections make 13 entries.
    QCOMPARE(texts.mid(2, 6),
             QStringList({QStringLiteral("--"), connections.at(0)->name(), QStringLiteral("Open storage"),
                          connections.at(1)->name(), QStringLiteral("Open storage"), QStringLiteral("--")}));
    const QList<QAction*> actions = trayMenu()->actions();
    // The name entry carries the profile pointer; the storage entry carries the session folder as
    // a string.
    QCOMPARE(actions.at(3)->data().value<NimbraProfile*>(), connections.at(0));
    QCOMPARE(actions.at(4)->data().toString(), ConnectionManager::instance()->sessionFolder(connections.at(0)));
    QCOMPARE(actions.at(6)->data().toString(), ConnectionManager::instance()->sessionFolder(connections.at(1)));

    // Removing a connection takes its entries away at the next showing.
    ConnectionManager::instance()->removeConnection(connections.at(0));
    emit trayMenu()->aboutToShow();
    // 9 fixed entries plus 2 for the one remaining connection make 11.
    QCOMPARE(menuTexts().size(), 11);
}

void TestNimbraApp::clearConfiguration_data()
{
    // Answers are given in the order the questions appear.
    QTest::addColumn<QList<int>>("answers"); // QMessageBox::StandardButton values
    QTest::addColumn<int>("connectionsAfter");
    QTest::addColumn<bool>("synchronizedAfter");

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    // clang-format off
    QTest::newRow("no: nothing changes") << QList<int>{no} << 1 << true;
    QTest::newRow("yes, keep the files") << QList<int>{yes, no} << 0 << true;
    QTest::newRow("yes, remove the files") << QList<int>{yes, yes} << 0 << false;
    // clang-format on
}

void TestNimbraApp::clearConfiguration()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, connectionsAfter);
    QFETCH(bool, synchronizedAfter);

    addConnection(QStringLiteral("office.ovpn"));
    // A file the program synchronized (its share's store knows it) and one it never did.
    const QString share = storageDir(appSettings()) + QStringLiteral("/office/docs");
    const QString synchronized = share + QStringLiteral("/synced.txt");
    const QString foreign = storageDir(appSettings()) + QStringLiteral("/office/file.txt");
    QDir().mkpath(share);
    for (const QString& path : {synchronized, foreign}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        // The record for /synced.txt holds the file's own modification time first, so the program
        // sees it as synchronized and unchanged; foreign has no record and must be kept.
        const qint64 times[2] = {QFileInfo(synchronized).lastModified().toSecsSinceEpoch(), 1};
        // The block closes the store before clearConfiguration reads it.
        SQLiteDataStorage store(QFile::encodeName(share + QStringLiteral("/.sync/metadata")).constData(),
                                "clear-configuration-test");
        // saveData returns the number of bytes stored: 16 for two qint64 values.
        QCOMPARE(store.saveData("/synced.txt", times, int(sizeof times)), int(sizeof times));
    }

    QList<QMessageBox::StandardButton> buttons;
    for (int answer : answers)
        buttons << static_cast<QMessageBox::StandardButton>(answer);
    // DialogDriver answers each message box with the next button and records it in seen as
    // box|title|text.
    DialogDriver driver(QString(), buttons);
    driver.watchOtherWindows(); // as the tray icon: Quit stays in reach while a question waits
    m_app.clearConfiguration();
    QCOMPARE(ConnectionManager::instance()->connections().size(), connectionsAfter);
    QCOMPARE(QFile::exists(synchronized), synchronizedAfter);
    QVERIFY(QFile::exists(foreign));
    QStringList expected {
        QStringLiteral("box|Clear configurations|Do you really want to remove all your configurations?")};
    if (answers.first() == QMessageBox::Yes)
        expected << QStringLiteral("box|Clear files|Do you want to remove your synchronized files also?");
    if (!synchronizedAfter) {
        // %1 is the storage folder with native separators; the one kept file is foreign.
        expected << QStringLiteral("box|Clear files|Synchronized files were removed. 1 file that was not "
                                   "synchronized, or was changed since, was kept in %1.")
                        .arg(QDir::toNativeSeparators(storageDir(appSettings())));
        // Once the only synchronized file goes, the whole share folder, .sync included, is
        // removed.
        QVERIFY(!QFileInfo::exists(share));
    }
    // QTRY waits, as the last box may be shown after clearConfiguration returns.
    QTRY_COMPARE(driver.seen, expected);
    QCOMPARE(driver.blockedOthers, QStringList());
    // Removes the leftover office folder so that the next row starts with an empty storage folder.
    QDir(storageDir(appSettings()) + QStringLiteral("/office")).removeRecursively();
}

void TestNimbraApp::fileOpenEvent()
{
    // The desktop's request to open a file arrives like a second start's argument.
    // An existing file is offered for import in the connections window; Yes imports it (and the
    // original outside the storage folder is offered for deletion).
    const QString path = m_home.path(QStringLiteral("fileopen.ovpn"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("client\ndev tun\nremote 10.0.0.1 1194\n");
    file.close();
    QFileOpenEvent event(path);
    // ignoreMessage both expects the debug line and keeps it out of the output; the test fails if
    // it is not printed.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Open file: ") + path));
    // The same file again: the overwrite question, answered No. No question of the import blocks
    // another window (the tray icon has one of its own).
    DialogDriver driver(QString(), {QMessageBox::Yes, QMessageBox::No, QMessageBox::Yes, QMessageBox::No});
    driver.watchOtherWindows();
    QVERIFY(m_app.event(&event));
    QCOMPARE(driver.seen.value(0), QStringLiteral("box|Import|Do you want to import 'fileopen.ovpn' file?"));
    QVERIFY(driver.seen.value(1).startsWith(QStringLiteral("box|Import|Do you want to delete original file?")));
    QVERIFY(ConnectionManager::instance()->findConnection(QStringLiteral("fileopen.ovpn")));
    // No to deleting the original keeps the source file in place.
    QVERIFY(QFile::exists(path));
    QVERIFY(m_app.openConnections()->isVisible());
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Open file: ") + path));
    QVERIFY(m_app.event(&event));
    QCOMPARE(driver.seen.size(), 4);
    QVERIFY(driver.seen.at(3).startsWith(QStringLiteral("box|Import|Connection 'fileopen.ovpn' already exists.")));
    // No to overwriting leaves a single connection.
    QCOMPARE(ConnectionManager::instance()->connections().size(), 1);
    QCOMPARE(driver.blockedOthers, QStringList());

    // The connection's window comes from the tray entry and goes with the connection.
    NimbraProfile* profile = ConnectionManager::instance()->findConnection(QStringLiteral("fileopen.ovpn"));
    // An action carrying the profile in its data, as a tray entry does, opens that connection's
    // window through processAction.
    QAction entry(QStringLiteral("fileopen.ovpn"));
    entry.setData(QVariant::fromValue(profile));
    m_app.processAction(&entry);
    QVERIFY(m_app.openConnectionWidgets().value(profile));
    QVERIFY(m_app.openConnectionWidgets().value(profile)->isVisible());
    ConnectionManager::instance()->removeConnection(profile);
    // Removing the connection closes its window and forgets it.
    QVERIFY(m_app.openConnectionWidgets().isEmpty());
}

using SessionStates = QList<QPair<VPNConnector::State, NimbraSession::SyncState>>;

// The rule these rows trace: the sync picture when any connected session is syncing, ok when any
// session is connected, offline otherwise; so Disconnecting with Syncing plus Connected with
// Stopped gives ok, since syncing counts only on a connected session.
void TestNimbraApp::trayPictures_data()
{
    QTest::addColumn<SessionStates>("sessions");
    QTest::addColumn<QString>("picture");
    const QString sync = QStringLiteral(":/resources/veltaro_sync.png");
    const QString ok = QStringLiteral(":/resources/veltaro_ok.png");
    const QString offline = QStringLiteral(":/resources/veltaro_offline_gray.png");
    using V = VPNConnector;
    using S = NimbraSession;
    // clang-format off
    QTest::newRow("no session") << SessionStates() << offline;
    QTest::newRow("connected, idle") << SessionStates{{V::Connected, S::Idle}} << ok;
    QTest::newRow("connected, syncing") << SessionStates{{V::Connected, S::Syncing}} << sync;
    QTest::newRow("connected, checking") << SessionStates{{V::Connected, S::Checking}} << ok;
    QTest::newRow("syncing while connecting") << SessionStates{{V::Connecting, S::Syncing}} << offline;
    QTest::newRow("second session syncs") << SessionStates{{V::Connected, S::Idle}, {V::Connected, S::Syncing}} << sync;
    QTest::newRow("other one connected")
        << SessionStates{{V::Disconnecting, S::Syncing}, {V::Connected, S::Stopped}} << ok;
    QTest::newRow("all down") << SessionStates{{V::Disconnected, S::Stopped}, {V::Connecting, S::Idle}} << offline;
    // clang-format on
}

void TestNimbraApp::trayPictures()
{
    QFETCH(SessionStates, sessions);
    QFETCH(QString, picture);
    QCOMPARE(NimbraApp::trayPicture(sessions), picture);
    // Each picture path must name a loadable resource.
    QVERIFY(!QIcon(picture).isNull());
}

void TestNimbraApp::sessionEvents()
{
    addConnection(QStringLiteral("office.ovpn"));
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraProfile* profile = manager->connections().first();
    NimbraSession* session = manager->openSession(profile);
    // A session that was only opened is not connected, so the picture is the offline one.
    QCOMPARE(m_app.trayPicturePath(), QStringLiteral(":/resources/veltaro_offline_gray.png"));

    // The menu shows a stopped connection; the session's error makes it the message session.
    emit trayMenu()->aboutToShow();
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    // The two icons must differ, or the next comparison could not tell stop from play.
    QVERIFY(image(m_app.style()->standardIcon(QStyle::SP_MediaStop))
            != image(m_app.style()->standardIcon(QStyle::SP_MediaPlay)));
    // Index 3 is the first connection's name entry, shown with the stop icon.
    QCOMPARE(image(trayMenu()->actions().at(3)->icon()), image(m_app.style()->standardIcon(QStyle::SP_MediaStop)));
    emit manager->onSessionError(session, QStringLiteral("boom"));
    QCOMPARE(m_app.currentMessageSession(), session);
    // Closing the session forgets it.
    QVERIFY(manager->removeConnection(profile));
    // Removing the connection closes its session and clears the message session.
    QCOMPARE(m_app.currentMessageSession(), static_cast<NimbraSession*>(nullptr));
}

void TestNimbraApp::loginAfterRefusal_data()
{
    QTest::addColumn<bool>("accept");
    // clang-format off
    QTest::newRow("cancel stops synchronizing for good") << false;
    QTest::newRow("a new login is used") << true;
    // clang-format on
}

void TestNimbraApp::loginAfterRefusal()
{
    QFETCH(bool, accept);
    addConnection(QStringLiteral("office.ovpn"));
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraSession* session = manager->openSession(manager->connections().first());
    // Autosync is on before the refusal, so the cancel row can show that it was turned off.
    session->startSync(true, false);
    QVERIFY(session->autosync());
    // Reads lastError of the first connection as ControlService reports it.
    ControlService control(manager); // what --status says meanwhile
    const auto lastError = [&control] { return control.Connections().value(0).lastError; };

    QStringList seen;
    QTimer poll;
    // Polls every 20 ms for a LoginDialog as the active modal widget and stops at the first one,
    // so the dialog is answered once.
    connect(&poll, &QTimer::timeout, this, [&]() {
        auto* dialog = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        // The username field starts empty, as the session had no login.
        seen << dialog->windowTitle() << dialog->findChild<QLineEdit*>(QStringLiteral("txtUsername"))->text();
        // Asked without blocking the other windows or the tray menu: modal to no window of its own.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(!dialog->parentWidget());
        if (accept) {
            dialog->findChild<QLineEdit*>(QStringLiteral("txtUsername"))->setText(QStringLiteral("bob"));
            dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(QStringLiteral("pw"));
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    poll.start(20);
    emit manager->onSessionAuthError(session);
    // QTRY keeps the event loop running until the dialog has been found and answered.
    QTRY_COMPARE(seen, (QStringList {QStringLiteral("Login"), QString()}));
    QVERIFY2(lastError().contains(QStringLiteral("needs a login")), qPrintable(lastError()));
    if (accept) {
        QTRY_COMPARE(session->username(), QStringLiteral("bob"));
        QCOMPARE(session->password(), QStringLiteral("pw"));
        QVERIFY(session->autosync());
        // The new login is not proven until the pass gets to the files; then the refusal is past.
        QVERIFY(!lastError().isEmpty());
        session->syncStarted();
        QVERIFY(!lastError().isEmpty());
        session->syncEvent(SynchronizationCallback::Check, true, QStringLiteral("/docs"), 0);
        QCOMPARE(lastError(), QString());
        // Not saved: nothing in the settings.
        QVERIFY(!appSettings()->contains(ConnectionManager::sessionGroup(session->profile())
                                         + QStringLiteral("/username")));
    } else {
        // Cancelling turns autosync off.
        QTRY_VERIFY(!session->autosync());
        QVERIFY(session->username().isEmpty());
    }
}

void TestNimbraApp::syncChoice()
{
    addConnection(QStringLiteral("office.ovpn"));
    ConnectionManager* manager = ConnectionManager::instance();
    NimbraSession* session = manager->openSession(manager->connections().first());

    // QPointer becomes null once the box is deleted, which QTRY_VERIFY below waits for.
    QPointer<QMessageBox> box = m_app.showSyncChoice(session);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->windowTitle(), session->profile()->name());
    QCOMPARE(box->text(), QStringLiteral("Do you want to synchronize files automatically or browse them remotely?"));
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons << QStringLiteral("%1:%2").arg(button->text()).arg(int(box->buttonRole(button)));
    // Sorted so that the check does not depend on button order.
    buttons.sort();
    QCOMPARE(buttons, (QStringList {QStringLiteral("Browse:%1").arg(int(QMessageBox::ActionRole)),
                                    QStringLiteral("Cancel:%1").arg(int(QMessageBox::RejectRole)),
                                    QStringLiteral("Sync:%1").arg(int(QMessageBox::ActionRole))}));
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Sync"));
    QCOMPARE(box->escapeButton()->text(), QStringLiteral("Cancel"));
    box->escapeButton()->click();
    QTRY_VERIFY(box.isNull()); // deleted after use
    // Cancel leaves autosync off.
    QVERIFY(!session->autosync());

    // The session goes while its question is open: the answer is ignored.
    box = m_app.showSyncChoice(session);
    // The connection goes while the box is open; clicking Sync afterwards must not reach the
    // removed session, and the box is still deleted.
    QVERIFY(manager->removeConnection(manager->connections().first()));
    box->defaultButton()->click();
    QTRY_VERIFY(box.isNull());
}

void TestNimbraApp::onlyQuitEndsTheProgram()
{
    // Closing the last window leaves the program in the tray; "&Quit" ends the event loop
    // with status 0.
    QWidget window;
    window.show();
    QAction* quit = trayMenu()->actions().last();
    QCOMPARE(quit->text(), QStringLiteral("&Quit"));
    bool runningAfterClose = false;
    // The close is queued and runs once exec starts the event loop.
    QTimer::singleShot(0, &window, &QWidget::close);
    // Still running 200 ms after the window closed, the program sets the flag and then triggers
    // Quit.
    QTimer::singleShot(200, [&]() {
        runningAfterClose = true;
        quit->trigger();
    });
    QTimer guard; // a broken quit must not hang the test
    guard.setSingleShot(true);
    // Exit code 42 lets a timeout be told apart from a real quit, which gives 0.
    connect(&guard, &QTimer::timeout, &m_app, [this]() { m_app.exit(42); });
    guard.start(20000);
    // exec returns 0 only through Quit.
    QCOMPARE(m_app.exec(), 0);
    QVERIFY(runningAfterClose);
}

int main(int argc, char** argv)
{
    TestHome home; // before anything reads the home folder
    {
        // The configuration is written before the application object is built, with storage-dir
        // pointing into the temporary home.
        QDir().mkpath(QFileInfo(home.configFile()).absolutePath());
        QSettings config(home.configFile(), QSettings::IniFormat);
        config.setValue(QStringLiteral("storage-dir"), home.path(QStringLiteral("storage")));
        config.setValue(QStringLiteral("minimized"), true);
    }
    // The storage folder exists before the application object starts.
    QDir().mkpath(home.path(QStringLiteral("storage")));
    // The application object is built before the test, which holds references to it and to home.
    NimbraApp app(argc, argv);
    TestNimbraApp test(home, app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nimbraapp.moc"
