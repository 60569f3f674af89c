/*
 * Qt Test suite for ConnectionWidget, the window for one connection profile. initTestCase imports
 * a single profile into the ConnectionManager singleton, and every test builds one or more windows
 * for that same profile. Tests drive the window in one of two ways: through its own slots (tunnel
 * state, sync events, errors) or through the profile's NimbraSession, whose reports reach every
 * open window. They then read the result back from child widgets looked up by object name. The
 * manager keeps one session per profile across tests, so activity, progress, questions and errors
 * carry over unless a test starts with freshSession. main must create the WindowTestEnv and set
 * s_env before qExec runs initTestCase.
 */
#include "activitydelegate.h"
#include "activitymodel.h"
#include "appsettings.h"
#include "connectionmanager.h"
#include "connectionwidget.h"
#include "desktop.h"
#include "nimbrasession.h"
#include "nimbrafilelistmodel.h"
#include "nimbraprofile.h"
#include "sharetreemodel.h"
#include "statewords.h"
#include "syncstatustext.h"
#include "translations.h"
#include "windowtestenv.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

namespace {

// Points at the environment owned by main; it stays null until main sets it, and initTestCase
// reads its storage and outside directories.
WindowTestEnv* s_env = nullptr;

// Finds a descendant of the given type by object name, searching the whole child tree. A missing
// widget aborts the entire run through qFatal rather than failing one test, so renaming a widget
// in the form stops every later test too.
template <typename T> T* child(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// Returns the label's raw text. For rich-text labels this is the markup source, which is why link
// labels are compared against htmlLink(...) rather than the visible words.
QString labelText(QWidget* window, const char* name)
{
    return child<QLabel>(window, name)->text();
}

/** The text a widget shows, as assistive technology reads it: markup rendered, not its source. */
QString shownText(QObject* widget)
{
    // Not every object has an accessible interface; the sentinel string makes such a case fail the
    // comparison visibly instead of dereferencing null.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

/** The text a tool tip of @p text over @p widget shows. */
QString shownToolTip(const QString& text, QWidget* widget)
{
    // Shows the tip one pixel inside the widget's top-left corner, mapped to screen coordinates,
    // so the tool tip belongs to that widget.
    QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), text, widget);
    QString shown = QStringLiteral("<no tool tip>");
    // Qt shows tool tips in a separate top-level label; this scan finds the visible one by its
    // object name and reads its rendered text. If none is visible, the sentinel stays.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            shown = shownText(top);
    }
    // Hides the tip again so the next call starts with no stale tip on screen and cannot read the
    // previous one.
    QToolTip::hideText();
    return shown;
}

} // namespace

// Each private slot is one test, run in declaration order; every slot with a _data partner runs
// once per row that partner adds.
class TestConnectionWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensDisconnected();
    void stateTable_data();
    void stateTable();
    void errorStaysUntilConnecting();
    void syncStates_data();
    void syncStates();
    void syncEventLines_data();
    void syncEventLines();
    void longPathElidedInTheMiddle();
    void connectionTime_data();
    void connectionTime();
    void detailsPanelWidth();
    void messagesAppended();
    void localAddress();
    void resetUserName();
    void addressAccepted_data();
    void addressAccepted();
    void activityOfOnePass();
    void activityLineKeepsItsWords_data();
    void activityLineKeepsItsWords();
    void stateWordsOnEverySurface_data();
    void stateWordsOnEverySurface();
    void progressWithTotals();
    void lastErrorStaysUntilConnected();
    void namesWithMarkupShownAsText();
    void treeHints();
    void massDeletionQuestion_data();
    void massDeletionQuestion();
    void closedSessionClosesWindow();

private:
    // Owned by ConnectionManager; set once in initTestCase and shared by all tests, so every
    // window and session here belongs to the same profile.
    NimbraProfile* m_profile = nullptr;
};

void TestConnectionWidget::initTestCase()
{
    // The storage directory must point into the test environment before the manager singleton is
    // fetched below, so profiles and session folders land in the environment's storage.
    setStorageDir(appSettings(), s_env->storage());
    ConnectionManager* manager = ConnectionManager::instance();
    // Writes a profile file for host storage.example.lan outside the storage directory, then
    // imports and adds it like a user-chosen file.
    const QString file =
        WindowTestEnv::writeProfile(s_env->outside(), QStringLiteral("a.pvpn"), QStringLiteral("storage.example.lan"));
    QVERIFY(manager->addConnection(manager->importFile(file, nullptr), false));
    // Profiles are looked up by host name. If this or the import fails, initTestCase fails and Qt
    // Test then runs none of the tests.
    m_profile = manager->findConnection(QStringLiteral("storage.example.lan"));
    QVERIFY(m_profile);
}

void TestConnectionWidget::cleanupTestCase()
{
    // Tears down the singleton after the last test, ending the session that all tests shared.
    ConnectionManager::destroyInstance();
}

void TestConnectionWidget::opensDisconnected()
{
    // The constructor alone must produce the disconnected look: the title is the host name and the
    // status reads Disconnected.
    ConnectionWidget window(m_profile);
    QCOMPARE(window.windowTitle(), QStringLiteral("storage.example.lan"));
    QCOMPARE(labelText(&window, "lblStatusText"), QStringLiteral("Disconnected"));
    // The session exists now; its local folder waits for the first synchronization.
    QVERIFY(window.currentSession());
    QVERIFY(!QFileInfo::exists(ConnectionManager::instance()->sessionFolder(m_profile)));
    QCOMPARE(labelText(&window, "lblServerName"), QStringLiteral("storage.example.lan"));
    // The secure-access row is an https link to the profile's host, known before any tunnel runs.
    QCOMPARE(labelText(&window, "lblSecureAccess"), htmlLink(QStringLiteral("https://storage.example.lan")));
    QCOMPARE(labelText(&window, "lblPath"), htmlLink(ConnectionManager::instance()->sessionFolder(m_profile)));
    // Both rows stay empty while disconnected; they are filled from the tunnel's address only once
    // connected.
    QVERIFY(labelText(&window, "lblServerAddress").isEmpty());
    QVERIFY(labelText(&window, "lblManagement").isEmpty());
    QCOMPARE(labelText(&window, "lblSyncStatus"), QStringLiteral("Stopped"));
    // The details panel starts folded; detailsPanelWidth checks the matching window width.
    QVERIFY(!child<QPushButton>(&window, "btnDetails")->isChecked());
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(child<QTreeView>(&window, "tvShares")->isHeaderHidden());
    QCOMPARE(child<QTreeView>(&window, "tvShares")->model(), window.shareModel());
}

// One row per tunnel state with the expected look. The connectShown column also serves as the
// Connect button's enabled state, since that button is enabled exactly when it is shown.
void TestConnectionWidget::stateTable_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("deleteOnClose");
    QTest::addColumn<bool>("busyBar");
    QTest::addColumn<bool>("connectShown");
    QTest::addColumn<bool>("disconnectShown");
    QTest::addColumn<bool>("disconnectEnabled");
    QTest::addColumn<bool>("timeShown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("syncEnabled");

    // clang-format off
    QTest::newRow("Disconnected") << int(VPNConnector::Disconnected) << true << false << true << false << false
                                  << false << "Disconnected" << false;
    // While disconnecting, the busy bar runs and Disconnect stays visible but disabled, so it
    // cannot be pressed twice.
    QTest::newRow("Disconnecting") << int(VPNConnector::Disconnecting) << false << true << false << true << false
                                   << false << "Disconnecting..." << false;
    // While connecting, Disconnect is visible and enabled; only Connected shows the elapsed time
    // and enables the sync group.
    QTest::newRow("Connecting") << int(VPNConnector::Connecting) << false << true << false << true << true << false
                                << "Connecting..." << false;
    QTest::newRow("Connected") << int(VPNConnector::Connected) << false << false << false << true << true << true
                               << "Connected" << true;
    // clang-format on
}

void TestConnectionWidget::stateTable()
{
    QFETCH(int, state);
    QFETCH(bool, deleteOnClose);
    QFETCH(bool, busyBar);
    QFETCH(bool, connectShown);
    QFETCH(bool, disconnectShown);
    QFETCH(bool, disconnectEnabled);
    QFETCH(bool, timeShown);
    QFETCH(QString, text);
    QFETCH(bool, syncEnabled);

    // show() is needed because isVisible() is true only when the window itself is shown; without
    // it every visibility column would read false.
    ConnectionWidget window(m_profile);
    window.show();
    // The state travels through the table as int and is cast back to the connector's enum here.
    const auto tunnel = static_cast<VPNConnector::State>(state);
    window.updateSessionState(tunnel);

    // Only Disconnected keeps delete-on-close, per the table.
    QCOMPARE(window.testAttribute(Qt::WA_DeleteOnClose), deleteOnClose);
    QCOMPARE(child<QProgressBar>(&window, "pbConnection")->isVisible(), busyBar);
    QCOMPARE(child<QPushButton>(&window, "btnConnect")->isVisible(), connectShown);
    QCOMPARE(child<QPushButton>(&window, "btnConnect")->isEnabled(), connectShown);
    QCOMPARE(child<QPushButton>(&window, "btnDisconnect")->isVisible(), disconnectShown);
    QCOMPARE(child<QPushButton>(&window, "btnDisconnect")->isEnabled(), disconnectEnabled);
    QCOMPARE(child<QLabel>(&window, "lblTime")->isVisible(), timeShown);
    QCOMPARE(labelText(&window, "lblStatusText"), text);
    QCOMPARE(child<QGroupBox>(&window, "gbFileSync")->isEnabled(), syncEnabled);
    QCOMPARE(child<QPushButton>(&window, "btnStartSync")->isEnabled(), syncEnabled);
    QCOMPARE(child<QLabel>(&window, "lblSyncStatus")->isEnabled(), syncEnabled);

    // Addresses and links only while connected (no tunnel runs here: the address is empty);
    // the share tree browses only then.
    const bool connected = tunnel == VPNConnector::Connected;
    const QString address = window.currentSession()->serverAddress();
    QCOMPARE(labelText(&window, "lblManagement"),
             connected ? htmlLink(QStringLiteral("http://%1:7777").arg(address)) : QString());
    QCOMPARE(labelText(&window, "lblWebAddress"),
             connected ? htmlLink(QStringLiteral("http://%1:8888/webmail").arg(address)) : QString());
    QCOMPARE(labelText(&window, "lblTorProxyAddress"), connected ? address + QStringLiteral(":8118") : QString());
    // The share tree's model has a server only while connected, so the tree browses only then.
    QCOMPARE(window.shareModel()->hasServer(), connected);
    QCOMPARE(labelText(&window, "lblServerName"), QStringLiteral("storage.example.lan"));

    // Back to Disconnected: the tree stops browsing, the window is deleted when closed.
    window.updateSessionState(VPNConnector::Disconnected);
    QVERIFY(!window.shareModel()->hasServer());
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
}

void TestConnectionWidget::errorStaysUntilConnecting()
{
    ConnectionWidget window(m_profile);
    QLabel* status = child<QLabel>(&window, "lblStatusText");
    // The error text contains markup on purpose: plain-text format makes the label show it
    // literally, in red.
    window.onSessionError(QStringLiteral("TLS handshake failed <b>x</b>"));
    QCOMPARE(status->text(), QStringLiteral("TLS handshake failed <b>x</b>"));
    QCOMPARE(status->styleSheet(), QStringLiteral("QLabel { color : red; }"));
    QCOMPARE(status->textFormat(), Qt::PlainText);

    // A Disconnected report must not overwrite the error; only a new Connecting attempt replaces
    // the text and clears the red style.
    window.updateSessionState(VPNConnector::Disconnected);
    QCOMPARE(status->text(), QStringLiteral("TLS handshake failed <b>x</b>"));
    QVERIFY(!status->styleSheet().isEmpty());

    window.updateSessionState(VPNConnector::Connecting);
    QCOMPARE(status->text(), QStringLiteral("Connecting..."));
    QVERIFY(status->styleSheet().isEmpty());
}

// Each row pairs a sync state with the status line it must produce and with whether Start is
// shown.
void TestConnectionWidget::syncStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text"); // empty: unchanged
    QTest::addColumn<bool>("startShown");

    // clang-format off
    QTest::newRow("Stopped") << int(NimbraSession::Stopped) << "Stopped" << true;
    QTest::newRow("Scanning") << int(NimbraSession::Scanning) << "Scanning..." << false;
    QTest::newRow("Idle") << int(NimbraSession::Idle) << "Idle" << false;
    // Checking and Syncing bring no words of their own; the label keeps whatever line the sync
    // events last set.
    QTest::newRow("Checking") << int(NimbraSession::Checking) << QString() << false;
    QTest::newRow("Syncing") << int(NimbraSession::Syncing) << QString() << false;
    // clang-format on
}

void TestConnectionWidget::syncStates()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, startShown);

    ConnectionWidget window(m_profile);
    window.show();
    // Seeds the label with "Checking: /music/a.mp3" first, so the rows that keep the label have a
    // known line to compare against.
    window.onSyncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/music/a.mp3"), 0);
    window.onSyncStateChanged(static_cast<NimbraSession::SyncState>(state));
    QCOMPARE(labelText(&window, "lblSyncStatus"), text.isEmpty() ? QStringLiteral("Checking: /music/a.mp3") : text);
    // Start is shown only in Stopped, and Stop is its exact complement in every row.
    QCOMPARE(child<QPushButton>(&window, "btnStartSync")->isVisible(), startShown);
    QCOMPARE(child<QPushButton>(&window, "btnStopSync")->isVisible(), !startShown);

    // Idle forgets the last checking line: a finished transfer then shows nothing new.
    window.onSyncEvent(SynchronizationCallback::Update, true, QStringLiteral("/music/b.mp3"), 100);
    if (state == NimbraSession::Idle)
        QCOMPARE(labelText(&window, "lblSyncStatus"), QStringLiteral("Idle"));
    else
        QCOMPARE(labelText(&window, "lblSyncStatus"), QStringLiteral("Checking: /music/a.mp3"));
}

// Rows give one event and the line it should leave. Origin true means an upload and false a
// download. A percent is appended only when it is above zero and below 100, so 0 gives "Uploading:
// /p/f" and 42 gives "Uploading: /p/f (42%)".
void TestConnectionWidget::syncEventLines_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("origin");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("line"); // empty: the label keeps "Checking: /c"

    // clang-format off
    QTest::newRow("check") << int(SynchronizationCallback::Scan) << false << 0 << "Checking: /p/f";
    QTest::newRow("upload at 0 %") << int(SynchronizationCallback::Update) << true << 0 << "Uploading: /p/f";
    QTest::newRow("upload at 42 %") << int(SynchronizationCallback::Update) << true << 42 << "Uploading: /p/f (42%)";
    QTest::newRow("download at 1 %") << int(SynchronizationCallback::Update) << false << 1
                                     << "Downloading: /p/f (1%)";
    // A transfer at 100 % is done, so the label falls back to the last checking line, here
    // "Checking: /c" seeded by the test.
    QTest::newRow("transfer done: last check") << int(SynchronizationCallback::Update) << false << 100
                                               << "Checking: /c";
    QTest::newRow("delete") << int(SynchronizationCallback::Delete) << true << 0 << "Delete: /p/f";
    QTest::newRow("make folder") << int(SynchronizationCallback::Mkdir) << false << 0 << "Make folder: /p/f";
    QTest::newRow("move") << int(SynchronizationCallback::Move) << false << 0 << "Move: /p/f";
    // These three operations produce no line at all, so the seeded checking line must survive
    // them.
    QTest::newRow("check step: nothing") << int(SynchronizationCallback::Check) << false << 0 << QString();
    QTest::newRow("metadata clear: nothing") << int(SynchronizationCallback::MetadataClear) << false << 0 << QString();
    QTest::newRow("notification: nothing") << int(SynchronizationCallback::Notification) << false << 0 << QString();
    // clang-format on
}

void TestConnectionWidget::syncEventLines()
{
    QFETCH(int, event);
    QFETCH(bool, origin);
    QFETCH(int, percent);
    QFETCH(QString, line);

    ConnectionWidget window(m_profile);
    window.show();
    // Seeds "Checking: /c" so that rows with an empty line and the 100 % row have a known
    // fallback.
    window.onSyncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/c"), 0);
    window.onSyncEvent(static_cast<SynchronizationCallback::SyncOperation>(event), origin, QStringLiteral("/p/f"),
                       percent);
    const QString shown = line.isEmpty() ? QStringLiteral("Checking: /c") : line;
    QCOMPARE(labelText(&window, "lblSyncStatus"), shown);
    // When the line fits, the tool tip repeats it exactly; longPathElidedInTheMiddle covers the
    // case where it does not.
    QCOMPARE(child<QLabel>(&window, "lblSyncStatus")->toolTip(), shown);
}

void TestConnectionWidget::longPathElidedInTheMiddle()
{
    ConnectionWidget window(m_profile);
    window.show();
    // The label needs its real laid-out width before the line is elided, so the test waits until
    // the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The path is 108 characters long, so the whole line "Downloading: … (42%)" comes to 127
    // characters, far more than the label can show.
    const QString path = QStringLiteral("/music/") + QString(40, QLatin1Char('x')) + QStringLiteral("/")
                         + QString(40, QLatin1Char('y')) + QStringLiteral("/end-of-the-name.mp3");
    window.onSyncEvent(SynchronizationCallback::Update, false, path, 42);
    QLabel* label = child<QLabel>(&window, "lblSyncStatus");
    // Only when this environment variable is set, a screenshot of the window is saved to the path
    // it names, for looking at the elided line by eye.
    if (!qEnvironmentVariableIsEmpty("VELTARO_GRAB"))
        window.grab().save(qEnvironmentVariable("VELTARO_GRAB"));
    const QString whole = QStringLiteral("Downloading: %1 (42%)").arg(path);
    // The tool tip keeps the whole line, while the label shows a shortened one.
    QCOMPARE(label->toolTip(), whole);
    QVERIFY(label->text() != whole);
    // Middle elision keeps both ends: the start of the operation word, the file's extension and
    // the percent all survive, and an ellipsis character replaces the middle.
    QVERIFY2(label->text().startsWith(QStringLiteral("Downlo")), qPrintable(label->text()));
    QVERIFY(label->text().endsWith(QStringLiteral("mp3 (42%)")));
    QVERIFY(label->text().contains(QChar(0x2026)));
    // The elided text must fit the label's width in its own font.
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
}

// Hours do not wrap at 24. For example, 3661 s is 1 h, 1 min and 1 s, giving 01:01:01. 360125 s is
// 100 h plus 125 s, which is 2 min 5 s, giving 100:02:05. The text is wrapped in bold markup.
void TestConnectionWidget::connectionTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("zero") << 0 << "<b>00:00:00</b>";
    QTest::newRow("59 s") << 59 << "<b>00:00:59</b>";
    QTest::newRow("1 h 1 min 1 s") << 3661 << "<b>01:01:01</b>";
    QTest::newRow("100 hours") << 360000 + 125 << "<b>100:02:05</b>";
    // clang-format on
}

void TestConnectionWidget::connectionTime()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    // A static formatter, so no window is needed.
    QCOMPARE(ConnectionWidget::connectionTimeText(seconds), text);
}

void TestConnectionWidget::detailsPanelWidth()
{
    ConnectionWidget window(m_profile);
    QWidget* container = child<QWidget>(&window, "wgDetailsContainer");
    QPushButton* details = child<QPushButton>(&window, "btnDetails");
    // One fold step is the panel's 400 pixels plus one layout spacing. With a spacing of 6, for
    // example, the folded width is 1156 − 406 = 750.
    const int step = 400 + window.layout()->spacing();

    // Opens folded: narrower than the form by the panel and one spacing.
    QVERIFY(container->isHidden());
    // The folded width is already set by the constructor, before the window is shown, and showing
    // it must not change it.
    QCOMPARE(window.width(), 1156 - step);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.width(), 1156 - step);

    details->click();
    QVERIFY(details->isChecked());
    QVERIFY(container->isVisible());
    QCOMPARE(window.width(), 1156);
    // Unfolded, the minimum and maximum widths are equal, so the window's width is fixed and
    // cannot be dragged.
    QCOMPARE(window.minimumWidth(), window.maximumWidth());
    QCOMPARE(container->width(), 400);

    // Folding again must restore the folded width exactly, not leave the panel's space behind.
    details->click();
    QVERIFY(container->isHidden());
    QCOMPARE(window.width(), 1156 - step);
}

void TestConnectionWidget::messagesAppended()
{
    // The message is sent before the window exists, so the window must load the session's existing
    // log when it is built.
    NimbraSession* session = ConnectionManager::instance()->openSession(m_profile);
    session->sessionMessage(VPNConnector::Info, QString(), QStringLiteral("first line"));
    ConnectionWidget window(m_profile);
    auto* messages = child<QPlainTextEdit>(&window, "txtMessages");
    QVERIFY(messages->toPlainText().endsWith(QStringLiteral("first line")));
    // The view holds the session's log lines joined by newlines, so nothing is added or lost on
    // load.
    QCOMPARE(messages->toPlainText(), session->log().join(QLatin1Char('\n')));
    // A line with a non-empty tag is appended live as "[T] second"; the first line had an empty
    // tag and shows no prefix.
    session->sessionMessage(VPNConnector::Info, QStringLiteral("T"), QStringLiteral("second"));
    QVERIFY(messages->toPlainText().endsWith(QStringLiteral("first line\n[T] second")));
    // The cursor is left at the end, so the view follows newly appended lines.
    QVERIFY(messages->textCursor().atEnd());
}

void TestConnectionWidget::localAddress()
{
    ConnectionWidget window(m_profile);
    window.show();
    // Clicking the button below opens a modal input dialog and blocks in its event loop. This
    // timer keeps firing inside that loop and answers the dialog, which lets click() return.
    QTimer answer;
    answer.setInterval(5);
    QString caption;
    QString label;
    connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            caption = dialog->windowTitle();
            label = dialog->labelText();
            dialog->setTextValue(QStringLiteral("10.9.0.5"));
            dialog->accept();
        }
    });
    answer.start();
    // Returns only after the polling handler has accepted the dialog.
    child<QPushButton>(&window, "btnChangeHostname")->click();
    QCOMPARE(caption, QStringLiteral("Local IP"));
    QCOMPARE(label, QStringLiteral("IP address:"));
    // The accepted text is stored in the session, and with no tunnel the address row shows it.
    QCOMPARE(window.currentSession()->assignedLocalIp(), QStringLiteral("10.9.0.5"));
    // Without a tunnel the server address row shows the stored local address.
    QCOMPARE(labelText(&window, "lblServerAddress"), QStringLiteral("10.9.0.5"));

    // Text that is no address is refused with a word and asked for again; the stored one stays
    // until a good answer comes.
    QStringList answers {QStringLiteral("not an ip"), QStringLiteral("nas.example.lan")};
    QStringList warnings;
    // Drops the first handler, so that two handlers cannot both act on the same dialog.
    disconnect(&answer, nullptr, nullptr, nullptr);
    connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A warning box may come up between the two prompts; while it shows, the address stored in
        // the first round must still be there.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            warnings << box->text();
            QCOMPARE(window.currentSession()->assignedLocalIp(), QStringLiteral("10.9.0.5"));
            box->accept();
        } else if (auto* dialog = qobject_cast<QInputDialog*>(modal); dialog && !answers.isEmpty()) {
            // Each prompt takes the next prepared answer in order.
            dialog->setTextValue(answers.takeFirst());
            dialog->accept();
        }
    });
    child<QPushButton>(&window, "btnChangeHostname")->click();
    // Exactly one warning is expected, and it quotes the refused text.
    QCOMPARE(warnings, QStringList {QStringLiteral("\"not an ip\" is not an IP address or a host name. Leave the "
                                                   "field empty to use the address the tunnel assigns.")});
    QCOMPARE(window.currentSession()->assignedLocalIp(), QStringLiteral("nas.example.lan"));
    // Clears the stored address, because the session outlives this test and later tests expect no
    // local address.
    window.currentSession()->setAssignedLocalIp(QString());
}

void TestConnectionWidget::resetUserName()
{
    NimbraSession* session = ConnectionManager::instance()->openSession(m_profile);
    // Seeds a user name in the shared session before the window is built, so the window must pick
    // it up on construction.
    session->setCredentials(QStringLiteral("bob"), QStringLiteral("pw"), false);
    ConnectionWidget window(m_profile);
    window.show();
    QCOMPARE(labelText(&window, "lblUsername"), QStringLiteral("bob"));
    QVERIFY(child<QPushButton>(&window, "btnResetUsername")->isEnabled());
    QVERIFY(child<QWidget>(&window, "wgUsername")->isVisible());

    // Reset clears the name in the session itself, empties the label, disables the button and
    // hides the whole user-name row.
    child<QPushButton>(&window, "btnResetUsername")->click();
    QVERIFY(session->username().isEmpty());
    QVERIFY(labelText(&window, "lblUsername").isEmpty());
    QVERIFY(!child<QPushButton>(&window, "btnResetUsername")->isEnabled());
    QVERIFY(!child<QWidget>(&window, "wgUsername")->isVisible());
}

// Cases for the static address check. An empty text counts as acceptable because it resets to the
// tunnel's own address. Bare IPv4, IPv6, dotted and single-label host names pass. Spaces, an IPv4
// part above 255, a leading hyphen and a URL with a scheme fail.
void TestConnectionWidget::addressAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // clang-format off
    QTest::newRow("empty resets") << QString() << true;
    QTest::newRow("IPv4") << "10.9.0.5" << true;
    QTest::newRow("IPv6") << "fd00::5" << true;
    QTest::newRow("host name") << "nas.example.lan" << true;
    QTest::newRow("single label") << "nas" << true;
    QTest::newRow("words with a space") << "not an ip" << false;
    QTest::newRow("IPv4 out of range") << "10.9.0.300" << false;
    QTest::newRow("leading hyphen") << "-nas.lan" << false;
    QTest::newRow("URL") << "http://10.0.0.1" << false;
    // clang-format on
}

void TestConnectionWidget::addressAccepted()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    // A static check, so no window is needed.
    QCOMPARE(ConnectionWidget::isAcceptableAddress(text), accepted);
}

namespace {

// Feeds the session a share's step reports in the order the engine makes them for a transfer:
// two announcements at 0 %, then one per chunk up to 100 %.
void transfer(NimbraSession* session, bool origin, const QString& path, const QList<int>& percents)
{
    // Every transfer begins with two 0 % reports. A 0 in percents makes a third, so {0, 100} sends
    // 0, 0, 0, 100. activityOfOnePass relies on this when it counts three "update start" log lines
    // for one file.
    session->syncEvent(SynchronizationCallback::Update, origin, path, 0);
    session->syncEvent(SynchronizationCallback::Update, origin, path, 0);
    for (int percent : percents)
        session->syncEvent(SynchronizationCallback::Update, origin, path, percent);
}

// Reads the display text of column 0 for every row under the given parent; by default these are
// the top-level rows.
QStringList shownLines(ActivityModel* model, const QModelIndex& parent = QModelIndex())
{
    QStringList lines;
    for (int row = 0; row < model->rowCount(parent); ++row)
        lines << model->index(row, 0, parent).data().toString();
    return lines;
}

// Closes the profile's session if there is one, so that activity, progress, questions and errors
// from earlier tests do not leak in, then opens a new one. value() yields null when no session
// exists, and then nothing is closed.
NimbraSession* freshSession(NimbraProfile* profile)
{
    ConnectionManager* manager = ConnectionManager::instance();
    if (NimbraSession* old = manager->sessions().value(profile))
        manager->closeSession(old);
    return manager->openSession(profile);
}

} // namespace

// The local files must exist with known sizes before the pass, because the activity lines report
// each file's size on disk.
void TestConnectionWidget::activityOfOnePass()
{
    NimbraSession* session = freshSession(m_profile);
    const QString local = ConnectionManager::instance()->sessionFolder(m_profile);
    QVERIFY(QDir().mkpath(local + QStringLiteral("/photos/2026")));
    {
        QFile picture(local + QStringLiteral("/photos/2026/picture.raw"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        // 2,100,000 bytes shows as "2.1 MB", so decimal units are used, and the 12 written bytes
        // show as "12 bytes".
        QVERIFY(picture.resize(2100000));
        QFile notes(local + QStringLiteral("/photos/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QCOMPARE(notes.write("twelve bytes"), qint64(12));
    }

    ConnectionWidget window(m_profile);
    window.show();
    ActivityModel* activity = window.activityModel();
    QCOMPARE(child<QTreeView>(&window, "lvActivity")->model(), activity);
    // A new session starts with an empty activity list.
    QCOMPARE(activity->rowCount(), 0);
    // A snapshot of the log, so that only the lines added by this pass are examined later.
    const QStringList messagesBefore = session->log();

    session->syncStarted();
    session->syncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/photos"), 0);
    transfer(session, false, QStringLiteral("/photos/2026/picture.raw"), {0, 31, 62, 93, 100});
    transfer(session, true, QStringLiteral("/photos/notes.txt"), {0, 100});
    session->syncEvent(SynchronizationCallback::Delete, true, QStringLiteral("/photos/old.jpg"), 0);
    // A transfer that fails, retried within the pass and failing the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        transfer(session, false, QStringLiteral("/photos/locked.raw"), {0});
        session->syncError(SynchronizationCallback::Update, false, QStringLiteral("/photos/locked.raw"), QByteArray(),
                           QStringLiteral("Permission denied"));
    }
    session->syncIdle();

    // The failure not yet mended leads; then one line per action, newest first, with the locale's
    // short time, the size on the same line.
    const QStringList lines = shownLines(activity);
    // Number and unit are joined by a non-breaking space, so they never wrap apart.
    const QChar nbsp(0x00a0);
    const QStringList expected {QStringLiteral("Failed: photos/locked.raw: Permission denied"),
                                QStringLiteral("Failed: photos/locked.raw: Permission denied"),
                                QStringLiteral("Deleted photos/old.jpg on the server"),
                                QStringLiteral("Uploaded photos/notes.txt (12%1bytes)").arg(nbsp),
                                QStringLiteral("Downloaded photos/2026/picture.raw (2.1%1MB)").arg(nbsp)};
    QCOMPARE(lines.size(), expected.size());
    // Row 0 is skipped here and checked only by its ending. The activity store is oldest first
    // while the view is newest first, so row i maps to entry size − 1 − i: with 5 rows, row 1 is
    // entry 3. Two spaces separate the short time from the text.
    for (int i = 1; i < lines.size(); ++i) {
        const QString time =
            QLocale().toString(session->activity().at(expected.size() - 1 - i).time.time(), QLocale::ShortFormat);
        QCOMPARE(lines.at(i), time + QStringLiteral("  ") + expected.at(i));
    }
    QVERIFY(lines.at(0).endsWith(expected.at(0)));
    // Only the top failure carries the attention flag and the red foreground; the second failure
    // row and the delete row have none.
    QVERIFY(activity->index(0, 0).data(ActivityModel::AttentionRole).toBool());
    QVERIFY(!activity->index(1, 0).data(ActivityModel::AttentionRole).toBool());
    QCOMPARE(activity->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    QVERIFY(!activity->index(2, 0).data(Qt::ForegroundRole).isValid());

    // The Messages view keeps its own lines, one per report as before.
    const QStringList added = session->log().mid(messagesBefore.size());
    // Three matching lines, one per 0 % report for the picture, which shows that the Messages log
    // keeps every report while the activity list folds them into one line.
    QCOMPARE(added.filter(QStringLiteral("SYNC local: update start /photos/2026/picture.raw)")).size(), 3);
    QCOMPARE(added.filter(QStringLiteral("SYNC ERROR: Permission denied (local: /photos/locked.raw)")).size(), 2);

    // A window opened later shows the same list; the full log went to the log file.
    ConnectionWidget later(m_profile);
    QCOMPARE(shownLines(later.activityModel()), lines);
    QFile logFile(session->logFilePath());
    QVERIFY2(logFile.open(QIODevice::ReadOnly), qPrintable(session->logFilePath()));
    QVERIFY(logFile.readAll().contains("SYNC ERROR: Permission denied (local: /photos/locked.raw)"));
    // The session's log file lives under the platform's cache location.
    QVERIFY(session->logFilePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));

    // The next pass lists the same failure again only when its reason changed.
    session->syncStarted();
    transfer(session, false, QStringLiteral("/photos/locked.raw"), {0});
    session->syncError(SynchronizationCallback::Update, false, QStringLiteral("/photos/locked.raw"), QByteArray(),
                       QStringLiteral("Permission denied"));
    session->syncIdle();
    QCOMPARE(activity->rowCount(), 5);
    // Once the file goes through, the failure no longer leads.
    session->syncStarted();
    transfer(session, false, QStringLiteral("/photos/locked.raw"), {0, 100});
    session->syncIdle();
    QVERIFY(!activity->index(0, 0).data(ActivityModel::AttentionRole).toBool());
    QVERIFY(activity->index(0, 0).data().toString().contains(QStringLiteral("Downloaded photos/locked.raw")));
    // Removes the files made above from the shared session folder.
    QDir(local).removeRecursively();
}

// Each row gives a line, the paths inside it that may shrink, and fragments that must survive
// whole, in order. In the transfer row, for example, only "docu" of the path stays before the
// ellipsis, while the time, the verb and ".txt (47 bytes)" stay whole.
void TestConnectionWidget::activityLineKeepsItsWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("kept"); // words that stay whole, in this order
    const QString letter = QStringLiteral("documents/letters/2026/a-rather-long-name-for-a-letter.txt");
    const QString copy = QStringLiteral("a-rather-long-name-for-a-letter (conflict office-pc 2026-12-17 16.11).txt");
    // clang-format off
    QTest::newRow("transfer") << QStringLiteral("4:11 PM  Downloaded %1 (47 bytes)").arg(letter) << QStringList {letter}
        << QStringList {QStringLiteral("4:11 PM  Downloaded docu"), QStringLiteral(".txt (47 bytes)")};
    QTest::newRow("conflict: the path and the copy's name")
        << QStringLiteral("4:24 PM  Your version of %1 was kept as %2").arg(letter, copy)
        << QStringList {letter, copy}
        << QStringList {QStringLiteral("4:24 PM  Your version of docu"), QStringLiteral(".txt was kept as a-ra"),
                        QStringLiteral(").txt")};
    QTest::newRow("folded burst") << QStringLiteral("Uploaded 120 files to %1 (1.1 MB)").arg(letter)
        << QStringList {letter} << QStringList {QStringLiteral("Uploaded 120 files to "), QStringLiteral(" (1.1 MB)")};
    // clang-format on
}

void TestConnectionWidget::activityLineKeepsItsWords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, kept);
    const QFontMetrics metrics(QApplication::font());
    const int whole = metrics.horizontalAdvance(text);
    // At exactly its own width the line fits and comes back unchanged.
    QCOMPARE(ActivityDelegate::fitted(text, paths, metrics, whole), text); // it fits: as it is

    // Too narrow: the paths give way, the words and the size stay; the line fits.
    const QString fitted = ActivityDelegate::fitted(text, paths, metrics, whole * 2 / 3);
    QVERIFY2(metrics.horizontalAdvance(fitted) <= whole * 2 / 3, qPrintable(fitted));
    QVERIFY2(fitted.contains(QChar(0x2026)), qPrintable(fitted));
    // Searching from just past each previous match checks that the kept fragments appear in the
    // given order.
    int from = 0;
    for (const QString& word : qAsConst(kept)) {
        const int at = fitted.indexOf(word, from);
        QVERIFY2(at >= 0, qPrintable(word + QStringLiteral(" | ") + fitted));
        from = at + word.size();
    }
}

void TestConnectionWidget::stateWordsOnEverySurface_data()
{
    QTest::addColumn<int>("tunnel");
    QTest::addColumn<int>("sync");
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("word"); // rows, tray, connection window, --status
    QTest::addColumn<QString>("key");  // D-Bus and --status --json
    // clang-format off
    QTest::newRow("disconnected") << int(VPNConnector::Disconnected) << int(NimbraSession::Stopped) << false << "Disconnected" << "disconnected";
    QTest::newRow("connecting") << int(VPNConnector::Connecting) << int(NimbraSession::Stopped) << false << "Connecting..." << "connecting";
    QTest::newRow("disconnecting") << int(VPNConnector::Disconnecting) << int(NimbraSession::Stopped) << false << "Disconnecting..." << "disconnecting";
    QTest::newRow("stopped") << int(VPNConnector::Connected) << int(NimbraSession::Stopped) << false << "Stopped" << "stopped";
    QTest::newRow("scanning") << int(VPNConnector::Connected) << int(NimbraSession::Scanning) << false << "Scanning..." << "scanning";
    QTest::newRow("idle") << int(VPNConnector::Connected) << int(NimbraSession::Idle) << false << "Idle" << "up to date";
    QTest::newRow("question waits") << int(VPNConnector::Connected) << int(NimbraSession::Idle) << true << "Waiting for your answer" << "waiting for answer";
    // clang-format on
}

void TestConnectionWidget::stateWordsOnEverySurface()
{
    QFETCH(int, tunnel);
    QFETCH(int, sync);
    QFETCH(bool, question);
    QFETCH(QString, word);
    QFETCH(QString, key);
    const auto tunnelState = VPNConnector::State(tunnel);
    const auto syncState = NimbraSession::SyncState(sync);
    // The tunnel's word describes every state except Connected; once connected, the sync state
    // supplies the word.
    const bool tunnelWord = tunnelState != VPNConnector::Connected;

    // The connections window's rows and the tray say the same.
    QCOMPARE(SyncStatusText::state(tunnelState, syncState, SyncProgress(), QString(), question), word);
    // The word for scripts, and what --status makes of it for people.
    const QString scriptWord = question ? StateWords::waitingKey()
                               : tunnelWord ? StateWords::tunnelKey(tunnelState)
                                            : StateWords::syncKey(syncState);
    QCOMPARE(scriptWord, key);
    // fromKey must turn each script key back into the word people see, which makes the two
    // vocabularies a round trip.
    QCOMPARE(StateWords::fromKey(key), word);

    // The connection window uses the same words in its specified places (a question has its own box).
    if (question)
        return;
    // A fresh session keeps an earlier question or error from changing the status labels.
    freshSession(m_profile);
    ConnectionWidget window(m_profile);
    if (tunnelWord) {
        window.updateSessionState(tunnelState);
        QCOMPARE(labelText(&window, "lblStatusText"), word);
    } else {
        // Connected first, so the status label shows the tunnel's Connected word and the sync
        // label shows the sync word.
        window.updateSessionState(VPNConnector::Connected);
        QCOMPARE(labelText(&window, "lblStatusText"), StateWords::tunnel(VPNConnector::Connected));
        window.updateSyncState(syncState);
        QCOMPARE(labelText(&window, "lblSyncStatus"), word);
    }
}

// Each row names the answer button to press and the ending of the log line that answer must write.
void TestConnectionWidget::massDeletionQuestion_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("logged");
    // clang-format off
    QTest::newRow("keep") << QStringLiteral("btnQuestionKeep") << QStringLiteral("are brought back.");
    QTest::newRow("delete") << QStringLiteral("btnQuestionDelete")
                            << QStringLiteral("are deleted on the other side too.");
    // clang-format on
}

void TestConnectionWidget::massDeletionQuestion()
{
    QFETCH(QString, button);
    QFETCH(QString, logged);
    NimbraSession* session = freshSession(m_profile);
    ConnectionWidget window(m_profile);
    window.show();
    QFrame* frame = child<QFrame>(&window, "frQuestion");
    QVERIFY(!frame->isVisible());

    // Reports 240 of 300 items of share "photos" deleted; the frame must come up with both numbers
    // in its text.
    session->syncMassDeletion(QStringLiteral("photos"), 240, 300);
    QVERIFY(frame->isVisible());
    const QString text = QStringLiteral("240 of the 300 synchronized items of photos were deleted on one side. "
                                        "Nothing is deleted on the other side until you answer: Keep brings them "
                                        "back, Delete deletes them there too.");
    QCOMPARE(labelText(&window, "lblQuestion"), text);
    QCOMPARE(child<QPushButton>(&window, "btnQuestionKeep")->text(), QStringLiteral("Keep"));
    QCOMPARE(child<QPushButton>(&window, "btnQuestionDelete")->text(), QStringLiteral("Delete"));
    // A window opened while the question waits shows it as well.
    {
        ConnectionWidget later(m_profile);
        later.show();
        QVERIFY(child<QFrame>(&later, "frQuestion")->isVisible());
        QCOMPARE(labelText(&later, "lblQuestion"), text);
    }

    // The button name comes from the data row. Its Latin-1 bytes stay valid for this call, because
    // the temporary lives until the end of the full expression.
    QTest::mouseClick(child<QPushButton>(&window, button.toLatin1().constData()), Qt::LeftButton);
    QVERIFY(!frame->isVisible());
    // Answering empties the session's question list, and exactly one log line records the choice.
    QVERIFY(session->questions().isEmpty());
    QCOMPARE(session->log().filter(QStringLiteral("The deleted items of photos ") + logged).size(), 1);

    // A paused share asks with its own two choices, through the same buttons.
    session->syncShareReplaced(QStringLiteral("music"), false);
    QVERIFY(frame->isVisible());
    QVERIFY(labelText(&window, "lblQuestion").startsWith(QStringLiteral("The local folder of music is not")));
    QCOMPARE(child<QPushButton>(&window, "btnQuestionKeep")->text(), QStringLiteral("Restore"));
    QCOMPARE(child<QPushButton>(&window, "btnQuestionDelete")->text(), QStringLiteral("Start over"));
    QTest::mouseClick(child<QPushButton>(&window, button.toLatin1().constData()), Qt::LeftButton);
    QVERIFY(!frame->isVisible());
    // Restore is answered through the Keep button and Start over through the Delete button.
    const bool startOver = button == QLatin1String("btnQuestionDelete");
    QCOMPARE(session->log()
                 .filter(startOver ? QStringLiteral("SYNC: music starts over from what both sides hold.")
                                   : QStringLiteral("SYNC: music is restored from the other side."))
                 .size(),
             1);
}

void TestConnectionWidget::progressWithTotals()
{
    NimbraSession* session = freshSession(m_profile);
    ConnectionWidget window(m_profile);
    window.show();
    QProgressBar* bar = child<QProgressBar>(&window, "pbSync");
    QLabel* words = child<QLabel>(&window, "lblSyncProgress");
    // The connections list model shares the manager, and the profile's row is found by the
    // profile's position in the manager's connections.
    NimbraFileListModel rows(ConnectionManager::instance(), nullptr);
    const QModelIndex row = rows.index(ConnectionManager::instance()->connections().indexOf(m_profile), 0);
    // The words a connected session's row would show.
    const auto connectedState = [session] {
        return SyncStatusText::state(VPNConnector::Connected, session->syncState(), session->progress(), QString());
    };
    QVERIFY(!bar->isVisible());

    // A pass that ends with no work leaves the state Idle and shows no bar.
    session->syncStarted();
    session->syncIdle();
    QCOMPARE(connectedState(), QStringLiteral("Idle"));

    // A pass of many files: 3 of 340 done, the plan known.
    session->syncStarted();
    // The plan for this pass: 340 files and 340 × 1000 bytes. After three transfers, filesDone is
    // 3, and the bar is determinate because its maximum is not zero.
    session->syncPassTotals(340, 340 * 1000);
    for (int i = 0; i < 3; ++i)
        transfer(session, false, QStringLiteral("/docs/file%1.txt").arg(i), {0, 100});
    session->syncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/docs"), 0);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(session->progress().filesDone, 3);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing 3 of 340"));
    QVERIFY2(words->toolTip().startsWith(QStringLiteral("3 of 340 files, ")), qPrintable(words->toolTip()));
    // The window shows all of it, on more lines where one is too narrow, broken between parts.
    const auto fitsWhole = [words] {
        const QStringList lines = words->text().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.contains(QChar(0x2026))
                || words->fontMetrics().horizontalAdvance(line) > words->contentsRect().width())
                return false;
        }
        return lines.join(QLatin1Char(' ')) == words->toolTip();
    };
    QVERIFY2(fitsWhole(), qPrintable(words->text()));
    // Shrinks the window to its smallest size; relayout happens through events, so QTRY waits
    // until the label has rewrapped.
    window.resize(window.minimumSizeHint());
    QTRY_VERIFY2(fitsWhole(), qPrintable(words->text()));

    // Plans reported folder by folder as the walk lists them: the total grows, and until the last
    // announced folder is listed the bar stays busy and the words say the count goes on.
    session->syncIdle();
    session->syncStarted();
    // Folder plans arrive one by one. /docs announces two folders to come; /docs/a brings 2 files
    // and announces one more (deep); deep brings 3; /docs/b brings 1 and is the last one
    // announced.
    session->syncFolderPlanned(QStringLiteral("/docs"), 0, 0, 2);
    // A plan with no files yet shows no bar at all.
    QVERIFY(!bar->isVisible()); // nothing to copy yet: no pass to show
    session->syncFolderPlanned(QStringLiteral("/docs/a"), 2, 2000, 1);
    QVERIFY(bar->isVisible());
    // While folders are still to be listed, the maximum is 0, which QProgressBar shows as a busy
    // bar, and the count ends in "+".
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing 0 of 2+"));
    QVERIFY2(words->toolTip().startsWith(QStringLiteral("0 of 2 files (still counting), ")),
             qPrintable(words->toolTip()));
    transfer(session, false, QStringLiteral("/docs/a/1.txt"), {0, 100});
    session->syncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/docs/a/deep"), 0);
    session->syncFolderPlanned(QStringLiteral("/docs/a/deep"), 3, 3000, 0);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing 1 of 5+"));
    // With the total still open, no time left is estimated, so the value is −1.
    QCOMPARE(session->progress().secondsLeft(), qint64(-1));
    // Once the last announced folder is listed, the total is final at 2 + 3 + 1 = 6, the "+" drops
    // and the bar becomes determinate.
    session->syncFolderPlanned(QStringLiteral("/docs/b"), 1, 1000, 0);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing 1 of 6"));
    QCOMPARE(bar->maximum(), 1000);
    QVERIFY2(words->toolTip().startsWith(QStringLiteral("1 of 6 files, ")), qPrintable(words->toolTip()));
    // Work no plan foresaw still counts as done; the total takes it in instead of being passed.
    for (int i = 2; i <= 7; ++i)
        transfer(session, false, QStringLiteral("/docs/b/%1.txt").arg(i), {0, 100});
    session->syncIdle();
    QCOMPARE(session->progress().filesDone, 7);
    QCOMPARE(session->progress().filesTotal, 7);
    // The next pass counts afresh.
    session->syncStarted();
    // A new pass resets both counts, so the old 7 is gone.
    session->syncFolderPlanned(QStringLiteral("/docs"), 1, 10, 0);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing 0 of 1"));

    // Without a plan the bar is a busy bar and the words count what is done.
    session->syncIdle();
    QVERIFY(!bar->isVisible());
    session->syncStarted();
    // A pass with no plan: the bar stays busy and the words count finished files. "1 file" is
    // singular thanks to the plural rules main installs.
    transfer(session, true, QStringLiteral("/docs/up.txt"), {0, 100});
    session->syncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/docs"), 0);
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(connectedState(), QStringLiteral("Synchronizing, 1 file done"));
    QVERIFY2(words->toolTip().startsWith(QStringLiteral("1 file, ")), qPrintable(words->toolTip()));

    // A stopped pass ends the progress; the row says so.
    session->syncFinished();
    QVERIFY(!bar->isVisible());
    QCOMPARE(connectedState(), QStringLiteral("Stopped"));
    // An error since the last connect is the news, except while a pass runs.
    QCOMPARE(SyncStatusText::state(VPNConnector::Connected, NimbraSession::Idle, session->progress(),
                                   QStringLiteral("Disk full")),
             QStringLiteral("Error: Disk full"));
    QCOMPARE(SyncStatusText::state(VPNConnector::Connected, NimbraSession::Syncing, SyncProgress(),
                                   QStringLiteral("Disk full")),
             QStringLiteral("Synchronizing"));
    // The row itself still says Disconnected, because this session's tunnel never connected; only
    // the lambda above pretends it did.
    QCOMPARE(row.data(NimbraFileListModel::StateTextRole).toString(), QStringLiteral("Disconnected"));
}

void TestConnectionWidget::lastErrorStaysUntilConnected()
{
    NimbraSession* session = freshSession(m_profile);
    ConnectionWidget window(m_profile);
    window.show();
    NimbraFileListModel rows(ConnectionManager::instance(), nullptr);
    const QModelIndex row = rows.index(ConnectionManager::instance()->connections().indexOf(m_profile), 0);
    QLabel* lastError = child<QLabel>(&window, "lblLastError");
    QVERIFY(!lastError->isVisible());

    // An error message reaches the status line and becomes the session's last error. The row shows
    // it as its tool tip and with an "Error: " prefix in its state text.
    session->sessionMessage(VPNConnector::Error, QString(), QStringLiteral("TLS handshake failed"));
    // On show in the status line; not said twice.
    QCOMPARE(labelText(&window, "lblStatusText"), QStringLiteral("TLS handshake failed"));
    QVERIFY(!lastError->isVisible());
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), QStringLiteral("TLS handshake failed"));
    QCOMPARE(row.data(NimbraFileListModel::StateTextRole).toString(), QStringLiteral("Error: TLS handshake failed"));

    // A new attempt replaces the status line; the error stays below it, and a window opened now shows it too.
    window.updateSessionState(VPNConnector::Disconnected);
    window.updateSessionState(VPNConnector::Connecting);
    QCOMPARE(labelText(&window, "lblStatusText"), QStringLiteral("Connecting..."));
    QVERIFY(lastError->isVisible());
    QCOMPARE(lastError->text(), QStringLiteral("Last error: TLS handshake failed"));
    // A window opened now takes the last error from the session.
    ConnectionWidget later(m_profile);
    later.show();
    QVERIFY(child<QLabel>(&later, "lblLastError")->isVisible());
    QCOMPARE(child<QLabel>(&later, "lblLastError")->toolTip(), QStringLiteral("Last error: TLS handshake failed"));

    // The next successful connect clears it.
    session->onConnected();
    QVERIFY(!lastError->isVisible());
    QVERIFY(session->lastError().isEmpty());
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), QStringLiteral("Disconnected"));
}

// A file name that looks like markup (as a server may hand out) is shown as the name it is, in
// the labels, their tool tips and the activity list's tool tips.
void TestConnectionWidget::namesWithMarkupShownAsText()
{
    const QString name = QStringLiteral("/<b>bold</b> <img src=\"x.png\"> &amp; co.txt");
    NimbraSession* session = freshSession(m_profile);
    ConnectionWidget window(m_profile);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The first report is laid out at the label's current width. After the label is widened, the
    // same report is sent again, so the line is laid out without elision.
    window.onSyncEvent(SynchronizationCallback::Update, false, name, 10);
    QLabel* status = child<QLabel>(&window, "lblSyncStatus");
    status->resize(2000, status->height()); // nothing elided
    window.onSyncEvent(SynchronizationCallback::Update, false, name, 10);
    const QString line = QStringLiteral("Downloading: %1 (10%)").arg(name);
    // shownText reads the rendered text. If the markup were interpreted, the tags and the image
    // would disappear from it, and the comparison would fail.
    QCOMPARE(shownText(status), line);
    QCOMPARE(shownToolTip(status->toolTip(), status), line);

    // A failure whose error text repeats the name; moving to Connecting then shows it in the
    // last-error label.
    session->syncStarted();
    transfer(session, false, name, {0});
    session->syncError(SynchronizationCallback::Update, false, name, QByteArray(), name + QStringLiteral(" is locked"));
    session->syncIdle();
    window.updateSessionState(VPNConnector::Connecting);
    QLabel* lastError = child<QLabel>(&window, "lblLastError");
    QVERIFY2(shownToolTip(lastError->toolTip(), lastError).contains(name), qPrintable(lastError->toolTip()));
    const QModelIndex failure = window.activityModel()->index(0, 0);
    // The activity line shows the path without its leading slash, hence the mid(1).
    QVERIFY2(failure.data().toString().contains(name.mid(1)), qPrintable(failure.data().toString()));
    const QString tip = failure.data(Qt::ToolTipRole).toString();
    QVERIFY2(
        shownToolTip(tip, child<QTreeView>(&window, "lvActivity")).endsWith(name.mid(1) + QStringLiteral(" is locked")),
        qPrintable(tip));
    // Returns the window to Disconnected at the end of the test.
    window.updateSessionState(VPNConnector::Disconnected);
}

void TestConnectionWidget::treeHints()
{
    ConnectionWidget window(m_profile);
    window.show();
    QLabel* hint = child<QLabel>(&window, "lblTreeHint");
    // Before the first listing the tree is empty, and the window says why.
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("The server's shares appear here once the connection is up."));

    // Unchecking a folder tells what becomes of its local files.
    emit window.shareModel()->pathExcluded(QStringLiteral("/music/old/"));
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("music/old is no longer synchronized. Its files in the local folder stay "
                                          "there, but changes no longer go to or come from the server."));
}

void TestConnectionWidget::closedSessionClosesWindow()
{
    ConnectionManager* manager = ConnectionManager::instance();
    // Made on the heap and watched by QPointer, because the window is expected to delete itself.
    QPointer<ConnectionWidget> window = new ConnectionWidget(m_profile);
    window->show();
    window->updateSessionState(VPNConnector::Connecting); // closing alone would only hide it
    // Closing the session hides the window and detaches its session at once. The deletion happens
    // only when the event loop runs, which QTRY_VERIFY provides by processing events while it
    // waits for the pointer to become null.
    manager->closeSession(manager->sessions().value(m_profile));
    QVERIFY(!window->isVisible());
    QVERIFY(!window->currentSession());
    QTRY_VERIFY(window.isNull());
}

int main(int argc, char** argv)
{
    // The environment is built before QApplication and is published through s_env before qExec, so
    // initTestCase can reach it.
    WindowTestEnv env;
    s_env = &env;
    QApplication app(argc, argv);
    installEnglishPlurals(&app); // "1 file", as the program shows it
    TestConnectionWidget test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_connectionwidget.moc"
