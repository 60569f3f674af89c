/*
 * Exercises the main window of a connection manager with Qt Test: the row delegate's button, the
 * list model that mirrors ConnectionManager, the enabled and visible state of actions and tool
 * buttons, the context menu, the start-minimized setting, and the import path with its questions
 * and profile checks. main builds a WindowTestEnv before QApplication and publishes it through
 * s_env, which tests and helpers use for the storage and outside folders. initTestCase points the
 * settings at the storage folder before the manager singleton is first created. init empties the
 * manager before every test, and cleanupTestCase destroys the singleton. Message boxes are
 * answered by MessageBoxDriver from a list of buttons, and it records their texts and titles for
 * comparison.
 */
#include "appsettings.h"
#include "connectionmanager.h"
#include "mainwindow.h"
#include "messageboxdriver.h"
#include "nimbrafile.h"
#include "nimbrafilelistdelegate.h"
#include "nimbrafilelistmodel.h"
#include "windowtestenv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using Buttons = QList<QMessageBox::StandardButton>;
// Registers the button list with the meta-type system so it can be a QTest data column in
// importFlow_data.
Q_DECLARE_METATYPE(Buttons)

namespace {

// main sets this to its local environment before any test runs, and it stays null until then, so
// the helpers below may only be called from inside tests.
WindowTestEnv* s_env = nullptr;

// kOlder is earlier than kNewer, so the overwrite question shows two different dates in a fixed
// order.
const QDateTime kOlder = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
const QDateTime kNewer = QDateTime(QDate(2025, 11, 20), QTime(17, 5));

// Uses the short format of the default locale, as the window's question text does; an invalid time
// gives an empty string, so the question then reads "Existing: " with nothing after it.
QString shortDate(const QDateTime& time)
{
    return time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QString();
}

// Builds the expected overwrite question; for srv1 with kOlder and kNewer it names srv1 and puts
// the older date on the Existing line and the newer one on the New line.
QString overwriteQuestion(const QString& name, const QDateTime& existing, const QDateTime& incoming)
{
    return QStringLiteral("Connection '%1' already exists.\n\nExisting: %2\nNew: %3\n\n"
                          "Are you sure you want to overwrite it?")
        .arg(name, shortDate(existing), shortDate(incoming));
}

// Expected text of the question asked after a profile from outside the storage folder has been
// stored.
const QString kDeleteQuestion = QStringLiteral("Do you want to delete original file?\n\nIt is recommended to delete "
                                               "the original config file for security reasons.");

// Returns null when no child of that type has the name; callers dereference the result without a
// check, so every name they pass must exist in the window.
template <typename T> T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

// Stores a connection named host through the manager's import path: it writes host.pvpn into the
// outside folder, imports and adds it, then deletes the written file. QVERIFY in a void helper
// only returns from the helper, so a failure here is recorded but the calling test carries on.
void addStored(const QString& host, const QDateTime& timestamp = QDateTime())
{
    ConnectionManager* manager = ConnectionManager::instance();
    const QString file = WindowTestEnv::writeProfile(s_env->outside(), host + QStringLiteral(".pvpn"), host, timestamp);
    QVERIFY(manager->addConnection(manager->importFile(file, nullptr), false));
    QFile::remove(file);
}

// Lists the files left in the manager's temp folder, hidden ones included; the import tests expect
// it to be empty after every import, whether it was accepted or refused.
QStringList stagedFiles()
{
    return ConnectionManager::instance()->tempDir().entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void delegateRules_data();
    void delegateRules();
    void delegateInView();
    void listFollowsManager();
    void updateControls_data();
    void updateControls();
    void contextMenuOnlyOnRows();
    void startMinimized();
    void importFlow_data();
    void importFlow();
    void importDialogCancelled();
    void importChecksTheProfile_data();
    void importChecksTheProfile();
};

// Sets the storage folder first, so the manager singleton is created with that setting already in
// place.
void TestMainWindow::initTestCase()
{
    setStorageDir(appSettings(), s_env->storage());
    ConnectionManager::instance();
}

// Each test starts with no connections and no default, because the first connection added becomes
// the default, as listFollowsManager shows.
void TestMainWindow::init()
{
    ConnectionManager::instance()->clearConnections();
    ConnectionManager::instance()->setDefaultConnection(nullptr);
}

// Runs inside qExec, so the singleton is destroyed while the QApplication in main still exists.
void TestMainWindow::cleanupTestCase()
{
    ConnectionManager::destroyInstance();
}

void TestMainWindow::delegateRules_data()
{
    // Events: p = press, r = release, d = double-click, k = key press; each at an x position.
    QTest::addColumn<QRect>("row");
    // Each event is a letter followed by an x position, separated by single spaces, for example
    // "p250 r250".
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<bool>("sunken");
    QTest::addColumn<bool>("lastConsumed");

    // The row is 300 pixels wide and the button covers its last 100 pixels from x 200: 200 hits it
    // and 199 misses.
    const QRect row(0, 20, 300, 20);
    // clang-format off
    QTest::newRow("click on the button") << row << "p250 r250" << 1 << false << true;
    QTest::newRow("press held on the button") << row << "p250" << 0 << true << true;
    // A release off the button cancels the click: nothing is emitted, the button rises, and the
    // release is not consumed.
    QTest::newRow("released outside the button") << row << "p250 r150" << 0 << false << false;
    QTest::newRow("click outside the button") << row << "p20 r20" << 0 << false << false;
    // The release alone decides: a release on the button emits even when the press landed outside
    // it.
    QTest::newRow("released on the button after an outside press") << row << "p20 r250" << 1 << false << true;
    // A double-click after the press neither emits nor raises the button, so it stays sunken.
    QTest::newRow("double-click changes nothing") << row << "p250 d250" << 0 << true << true;
    // A key press raises a sunken button and is not consumed.
    QTest::newRow("other events raise the button") << row << "p250 k250" << 0 << false << false;
    QTest::newRow("first pixel of the button") << row << "p200 r200" << 1 << false << true;
    QTest::newRow("pixel left of the button") << row << "p199 r199" << 0 << false << false;
    // clang-format on
    // The button is placed from the row's width, not from its left edge.
    const QRect shifted(50, 20, 300, 20);
    // clang-format off
    QTest::newRow("shifted row: right end is not the button") << shifted << "p320 r320" << 0 << false << false;
    // With a left edge of 50 the button still spans x 200 to 300, so 320 misses and 210 hits.
    QTest::newRow("shifted row: button from the width") << shifted << "p210 r210" << 1 << false << true;
    // clang-format on
}

void TestMainWindow::delegateRules()
{
    QFETCH(QRect, row);
    QFETCH(QString, events);
    QFETCH(int, emitted);
    QFETCH(bool, sunken);
    QFETCH(bool, lastConsumed);

    // A new delegate starts with the button raised, as the compare below checks.
    NimbraFileListDelegate delegate;
    QSignalSpy pressed(&delegate, &NimbraFileListDelegate::buttonPressed);
    QStandardItemModel model(1, 1);
    const QModelIndex index = model.index(0, 0);
    QStyleOptionViewItem option;
    option.rect = row;
    QCOMPARE(delegate.currentButtonState(), QStyle::State_Raised);

    bool consumed = false;
    const QStringList steps = events.split(QLatin1Char(' '));
    for (const QString& step : steps) {
        // The y value is row.y() + 5, which is 25 here and inside the row; the x value is the
        // number after the letter, so "p250" gives 250.
        const QPointF position(step.mid(1).toInt(), row.y() + 5);
        const QChar kind = step.at(0);
        if (kind == QLatin1Char('k')) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
            consumed = delegate.editorEvent(&key, &model, option, index);
            continue;
        }
        // Any letter other than p, r or k becomes a double-click.
        const QEvent::Type type = kind == QLatin1Char('p')   ? QEvent::MouseButtonPress
                                  : kind == QLatin1Char('r') ? QEvent::MouseButtonRelease
                                                             : QEvent::MouseButtonDblClick;
        QMouseEvent mouse(type, position, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        consumed = delegate.editorEvent(&mouse, &model, option, index);
    }
    // The signal's first argument is the model index of the row whose button was hit.
    QCOMPARE(pressed.count(), emitted);
    if (emitted)
        QCOMPARE(pressed.first().at(0).toModelIndex(), QModelIndex(index));
    QCOMPARE(delegate.currentButtonState(), sunken ? QStyle::State_Sunken : QStyle::State_Raised);
    // Only the return value of the last event is checked.
    QCOMPARE(consumed, lastConsumed);
}

// In a real table: the button reports its row; a click elsewhere only selects the row.
void TestMainWindow::delegateInView()
{
    QStandardItemModel model(2, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("srv1")));
    model.setItem(1, 0, new QStandardItem(QStringLiteral("srv2")));
    QTableView view;
    view.resize(400, 200);
    // Stretching the single column makes the row as wide as the viewport, so width minus 50 falls
    // inside the button's last 100 pixels.
    view.horizontalHeader()->setStretchLastSection(true);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setModel(&model);
    NimbraFileListDelegate delegate;
    view.setItemDelegate(&delegate);
    QSignalSpy pressed(&delegate, &NimbraFileListDelegate::buttonPressed);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QRect second = view.visualRect(model.index(1, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(second.width() - 50, second.center().y()));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.first().at(0).toModelIndex().row(), 1);

    const QRect first = view.visualRect(model.index(0, 0));
    // x 10 is far from the button: the count stays at 1, and the current row moving to 0 shows the
    // click reached the view's selection.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, first.center().y()));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(view.currentIndex().row(), 0);
}

void TestMainWindow::listFollowsManager()
{
    ConnectionManager* manager = ConnectionManager::instance();
    // The model takes its rows from the manager and follows its signals; no rows are added to it
    // directly.
    NimbraFileListModel model(manager, nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Connection"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    addStored(QStringLiteral("srv1"));
    addStored(QStringLiteral("srv2"));
    // The second argument of rowsInserted is the first new row, so the second insert lands at row
    // 1.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("srv2"));

    // The first connection became the default: bold; the other row has no font of its own.
    QCOMPARE(model.index(0, 0).data(Qt::FontRole).value<QFont>().weight(), 75);
    QVERIFY(!model.index(1, 0).data(Qt::FontRole).isValid());
    QCOMPARE(model.index(0, 0).data(Qt::UserRole).toBool(), false);
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // A connection never opened says so in words, in the row and its tool tip.
    QCOMPARE(model.index(0, 0).data(NimbraFileListModel::StateTextRole).toString(), QStringLiteral("Disconnected"));
    QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Disconnected"));

    // Changing the default repaints the old and the new default row.
    changed.clear();
    manager->setDefaultConnection(manager->findConnection(QStringLiteral("srv2")));
    // Exactly two dataChanged notices come, the old default row 0 first, then the new default row
    // 1.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 1);
    QVERIFY(!model.index(0, 0).data(Qt::FontRole).isValid());

    // Rows past the end and foreign indexes have no profile.
    QVERIFY(!model.profileAt(model.index(5, 0)));
    QVERIFY(!model.profileAt(QModelIndex()));
    QVERIFY(!model.index(5, 0).data().isValid());
    QCOMPARE(model.profileAt(model.index(1, 0)), manager->findConnection(QStringLiteral("srv2")));

    // A notice for a profile no longer listed carries an invalid index.
    changed.clear();
    NimbraProfile* gone = manager->findConnection(QStringLiteral("srv1"));
    // Removing one connection emits exactly one rowsRemoved, leaving one row.
    manager->removeConnection(gone);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(), 1);
    // Any address not in the list serves here; the model's own address is surely not a listed
    // profile.
    model.connectionUpdated(reinterpret_cast<NimbraProfile*>(&model));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!changed.first().at(0).toModelIndex().isValid());
}

void TestMainWindow::updateControls_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("defaultRow"); // -1: none
    QTest::addColumn<int>("selectedRow"); // -1: none
    QTest::addColumn<bool>("enabled"); // delete, details, set/unset default
    QTest::addColumn<bool>("isDefault"); // unset shown, set hidden

    // clang-format off
    QTest::newRow("empty table") << 0 << -1 << -1 << false << false;
    // A default without a selection still disables the actions, so they follow the selection, not
    // the default.
    QTest::newRow("nothing selected") << 2 << 0 << -1 << false << false;
    QTest::newRow("other connection selected") << 2 << 0 << 1 << true << false;
    QTest::newRow("default selected") << 2 << 0 << 0 << true << true;
    // With no default, a selected row enables the actions and offers Set default.
    QTest::newRow("no default, selected") << 2 << -1 << 1 << true << false;
    // clang-format on
}

void TestMainWindow::updateControls()
{
    QFETCH(int, connections);
    QFETCH(int, defaultRow);
    QFETCH(int, selectedRow);
    QFETCH(bool, enabled);
    QFETCH(bool, isDefault);

    ConnectionManager* manager = ConnectionManager::instance();
    // Names are srv1, srv2 and so on; addStored makes srv1 the default, so the next line always
    // sets the wanted default, null included.
    for (int i = 0; i < connections; ++i)
        addStored(QStringLiteral("srv%1").arg(i + 1));
    manager->setDefaultConnection(defaultRow >= 0 ? manager->connections().at(defaultRow) : nullptr);

    MainWindow window;
    // The window must be shown for the tool buttons' isVisible to return true.
    window.show();
    auto* table = child<QTableView>(&window, "tvConnections");
    if (selectedRow >= 0)
        table->selectRow(selectedRow);

    // The name is the failure message, so a failing row reports which action was wrong.
    for (const char* name : {"actionDelete", "actionDetails", isDefault ? "actionUnset_default" : "actionSet_default"})
        QVERIFY2(child<QAction>(&window, name)->isEnabled() == enabled, name);
    // No tunnel runs in this test: Connect is offered, Disconnect is not.
    QVERIFY(child<QAction>(&window, "actionConnect")->isVisible());
    QVERIFY(!child<QAction>(&window, "actionDisconnect")->isVisible());
    QCOMPARE(child<QAction>(&window, "actionUnset_default")->isVisible(), isDefault);
    QCOMPARE(child<QAction>(&window, "actionSet_default")->isVisible(), !isDefault);
    QCOMPARE(child<QToolButton>(&window, "tbUnsetDefault")->isVisible(), isDefault);
    QCOMPARE(child<QToolButton>(&window, "tbSetDefault")->isVisible(), !isDefault);
    QCOMPARE(child<QToolButton>(&window, "tbDelete")->isEnabled(), enabled);
    QCOMPARE(child<QToolButton>(&window, isDefault ? "tbUnsetDefault" : "tbSetDefault")->isEnabled(), enabled);

    // With no selection there is no current connection to act on, so the trigger steps are
    // skipped.
    if (selectedRow < 0)
        return;
    // The default buttons swap the state, and the table follows.
    child<QAction>(&window, isDefault ? "actionUnset_default" : "actionSet_default")->trigger();
    QCOMPARE(manager->defaultConnection() == manager->connections().at(selectedRow), !isDefault);
    QCOMPARE(child<QToolButton>(&window, "tbUnsetDefault")->isVisible(), !isDefault);
    // A valid font role marks the default row, so it is valid now exactly when the row was not the
    // default before.
    QCOMPARE(table->model()->index(selectedRow, 0).data(Qt::FontRole).isValid(), !isDefault);

    // Delete removes the current connection at once.
    child<QAction>(&window, "actionDelete")->trigger();
    QCOMPARE(manager->connections().size(), connections - 1);
    QCOMPARE(table->model()->rowCount(), connections - 1);
}

void TestMainWindow::contextMenuOnlyOnRows()
{
    addStored(QStringLiteral("srv1"));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = child<QTableView>(&window, "tvConnections");

    // The row menu holds these six actions in this order, with Details as its default action.
    const QList<QAction*> entries = window.rowMenu()->actions();
    QStringList names;
    for (QAction* entry : entries)
        names << entry->objectName();
    QCOMPARE(names, (QStringList {"actionDetails", "actionConnect", "actionDisconnect", "actionSet_default",
                                  "actionUnset_default", "actionDelete"}));
    QCOMPARE(window.rowMenu()->defaultAction()->objectName(), QStringLiteral("actionDetails"));

    // Below the rows: no menu.
    emit table->customContextMenuRequested(QPoint(10, table->viewport()->height() - 5));
    QVERIFY(!window.rowMenu()->isVisible());
    emit table->customContextMenuRequested(table->visualRect(table->model()->index(0, 0)).center());
    // The menu may appear only after events are processed, so this polls until it is visible.
    QTRY_VERIFY(window.rowMenu()->isVisible());
    window.rowMenu()->hide();

    // Details and a double-click ask for the connection's window.
    QSignalSpy requested(&window, &MainWindow::connectionWindowRequested);
    // Details needs a current row to act on.
    table->selectRow(0);
    child<QAction>(&window, "actionDetails")->trigger();
    emit table->doubleClicked(table->model()->index(0, 0));
    // The Details action and the double-click each request the connection's window once.
    QCOMPARE(requested.count(), 2);
    // A press on a row button released below the rows leaves no sunken button and emits nothing.
    QSignalSpy pressedRow(window.listDelegate(), &NimbraFileListDelegate::buttonPressed);
    const QRect row = table->visualRect(table->model()->index(0, 0));
    // A press on the row's button sinks it; the release below happens outside every row.
    QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.width() - 50, row.center().y()));
    QCOMPARE(window.listDelegate()->currentButtonState(), QStyle::State_Sunken);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(row.width() - 50, table->viewport()->height() - 5));
    QCOMPARE(window.listDelegate()->currentButtonState(), QStyle::State_Raised);
    QCOMPARE(pressedRow.count(), 0);

    QSignalSpy scanner(&window, &MainWindow::displayNetworkScaner);
    // The network discovery button emits displayNetworkScaner once per click.
    child<QToolButton>(&window, "tbNetworkDiscovery")->click();
    QCOMPARE(scanner.count(), 1);
}

void TestMainWindow::startMinimized()
{
    // Set before the window is built, so the checkbox starts checked.
    setStartMinimized(appSettings(), true);
    {
        MainWindow window;
        auto* box = child<QCheckBox>(&window, "chkStartMinimized");
        QVERIFY(box->isChecked());
        box->setChecked(false);
        // The checkbox writes the setting as soon as it changes, with no separate save step.
        QVERIFY(!isStartMinimized(appSettings()));
    }
    // The first window was destroyed at the end of the scope above; this one reads the value that
    // window wrote.
    MainWindow window;
    QVERIFY(!child<QCheckBox>(&window, "chkStartMinimized")->isChecked());
    child<QCheckBox>(&window, "chkStartMinimized")->setChecked(true);
    QVERIFY(isStartMinimized(appSettings()));
    // Restores the default so the later tests start with the window not minimized.
    setStartMinimized(appSettings(), false);
}

void TestMainWindow::importFlow_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QDateTime>("existingTime");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QDateTime>("newTime");
    QTest::addColumn<bool>("fromStorage");
    QTest::addColumn<Buttons>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<int>("count");
    QTest::addColumn<QDateTime>("storedTime"); // of the connection named hostname, when stored
    QTest::addColumn<bool>("originalKept");

    // Columns in order: whether srv1 exists first, its time, the imported name and time, whether
    // the file lies in the storage folder, the answers, the expected questions, the expected count
    // including "other", the stored time and whether the original file remains.
    const QString srv = QStringLiteral("srv1");
    // clang-format off
    QTest::newRow("new name, original deleted")
        << false << QDateTime() << srv << kNewer << false << Buttons{QMessageBox::Yes} << QStringList{kDeleteQuestion}
        << 2 << kNewer << false;
    QTest::newRow("new name, original kept")
        << false << QDateTime() << srv << kNewer << false << Buttons{QMessageBox::No} << QStringList{kDeleteQuestion}
        << 2 << kNewer << true;
    // A file already in the storage folder gets no offer to delete it, and it stays.
    QTest::newRow("new name from the storage folder: no question")
        << false << QDateTime() << srv << kNewer << true << Buttons{} << QStringList{} << 2 << kNewer << true;
    // Yes overwrites and then brings the delete question; No to that keeps the original.
    QTest::newRow("existing name, overwritten")
        << true << kOlder << srv << kNewer << false << Buttons{QMessageBox::Yes, QMessageBox::No}
        << QStringList{overwriteQuestion(srv, kOlder, kNewer), kDeleteQuestion} << 2 << kNewer << true;
    // Declining the overwrite ends the import before the delete question and keeps the older time.
    QTest::newRow("existing name, kept")
        << true << kOlder << srv << kNewer << false << Buttons{QMessageBox::No}
        << QStringList{overwriteQuestion(srv, kOlder, kNewer)} << 2 << kOlder << true;
    QTest::newRow("existing name, no time stamps")
        << true << QDateTime() << srv << QDateTime() << false << Buttons{QMessageBox::No}
        << QStringList{QStringLiteral("Connection 'srv1' already exists.\n\nExisting: \nNew: \n\n"
                                      "Are you sure you want to overwrite it?")}
        << 2 << QDateTime() << true;
    // From the storage folder only the overwrite question is asked, with an empty Existing date.
    QTest::newRow("existing name, only the new one stamped")
        << true << QDateTime() << srv << kNewer << true << Buttons{QMessageBox::Yes}
        << QStringList{overwriteQuestion(srv, QDateTime(), kNewer)} << 2 << kNewer << true;
    // A name with path parts is refused by one message answered with Ok; only "other" remains, so
    // the count is 1.
    QTest::newRow("unusable name refused")
        << false << QDateTime() << "../escaped" << kNewer << false << Buttons{QMessageBox::Ok}
        << QStringList{ConnectionManager::nameError(QStringLiteral("../escaped"))} << 1 << QDateTime() << true;
    // clang-format on
}

void TestMainWindow::importFlow()
{
    QFETCH(bool, existing);
    QFETCH(QDateTime, existingTime);
    QFETCH(QString, hostname);
    QFETCH(QDateTime, newTime);
    QFETCH(bool, fromStorage);
    QFETCH(Buttons, answers);
    QFETCH(QStringList, questions);
    QFETCH(int, count);
    QFETCH(QDateTime, storedTime);
    QFETCH(bool, originalKept);

    ConnectionManager* manager = ConnectionManager::instance();
    // "other" is always present first, so every expected count includes it.
    addStored(QStringLiteral("other"));
    if (existing)
        addStored(hostname, existingTime);

    // The imported file's folder decides whether the delete question is asked.
    const QString folder = fromStorage ? s_env->storage() : s_env->outside();
    const QString original = WindowTestEnv::writeProfile(folder, QStringLiteral("import.pvpn"), hostname, newTime);
    QVERIFY(!original.isEmpty());

    MainWindow window;
    {
        // The driver answers the message boxes shown during importProfile, in the order listed.
        MessageBoxDriver driver(answers);
        window.importProfile(original);
        QCOMPARE(driver.texts, questions);
        // Every question and message during import carries the title "Import".
        for (const QString& title : qAsConst(driver.titles))
            QCOMPARE(title, QStringLiteral("Import"));
    }

    QCOMPARE(manager->connections().size(), count);
    QCOMPARE(window.listModel()->rowCount(), count);
    // A refused name such as "../escaped" is never stored, so it is not looked up.
    if (ConnectionManager::isUsableName(hostname)) {
        NimbraProfile* stored = manager->findConnection(hostname);
        QVERIFY(stored);
        QCOMPARE(stored->timestamp(), storedTime);
    }
    QCOMPARE(QFile::exists(original), originalKept);
    // No staged copy may remain in the temp folder, whatever the outcome.
    QCOMPARE(stagedFiles(), QStringList());
    QFile::remove(original);
}

void TestMainWindow::importDialogCancelled()
{
    MainWindow window;
    window.show();
    bool seen = false;
    // The file dialog may run its own event loop inside trigger(), so a timer started beforehand
    // is what finds the dialog and rejects it.
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&seen, &window] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            // A failing QCOMPARE here only returns from the lambda; a dialog that is found still
            // sets seen.
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Import"));
            QCOMPARE(dialog->nameFilters(), QStringList {"Veltaro profiles (*.ovpn *.pvpn)"});
            // Modal to the window only: the tray menu and the other windows stay usable.
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QCOMPARE(dialog->parentWidget(), &window);
            dialog->reject();
        }
    });
    timer.start();
    MessageBoxDriver driver;
    child<QAction>(&window, "actionImport")->trigger();
    QTRY_VERIFY(seen);
    // Cancelling the dialog asks no questions and adds nothing.
    QVERIFY(driver.texts.isEmpty());
    QCOMPARE(ConnectionManager::instance()->connections().size(), 0);
    // An empty path is ignored as well and adds no connection.
    window.importProfile(QString());
    QCOMPARE(ConnectionManager::instance()->connections().size(), 0);
}

void TestMainWindow::importChecksTheProfile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("refusal"); // empty: stored

    // 4000 bytes from the fixed seed 16, so every run feeds the same bytes.
    QByteArray random(4000, Qt::Uninitialized);
    QRandomGenerator generator(16);
    for (char& byte : random)
        byte = char(generator.bounded(256));
    // The smallest profile accepted: client, a device and a remote.
    const QByteArray good = "client\ndev tun\nremote 10.0.0.1 1194\n";

    // clang-format off
    QTest::newRow("random bytes") << random << QStringLiteral("it is not a text file");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("the file is empty");
    // Lines holding only spaces and line ends count as empty.
    QTest::newRow("only blank lines") << QByteArray("\n  \r\n") << QStringLiteral("the file is empty");
    QTest::newRow("refused option") << good + "up /bin/evil\n" << QStringLiteral("the option \"up\" is not allowed");
    // Options passed through setenv are checked against the same refusals.
    QTest::newRow("refused option in setenv")
        << good + "setenv opt script-security 2\n" << QStringLiteral("the option \"script-security\" is not allowed");
    QTest::newRow("no remote") << QByteArray("client\ndev tun\n")
                               << QStringLiteral("it names no server (the option \"remote\" is missing)");
    QTest::newRow("no device") << QByteArray("client\nremote 10.0.0.1\n")
                               << QStringLiteral("it names no tunnel device (the option \"dev\" is missing)");
    // A remote inside a ca block does not count, and the block's text is judged as key material,
    // which is refused first.
    QTest::newRow("remote only inside a ca block")
        << QByteArray("dev tun\n<ca>\nremote 10.0.0.1\n</ca>\n")
        << QStringLiteral("the key material of the option \"ca\" is not valid");
    // Comment lines are ignored, so this profile names no server.
    QTest::newRow("remote only in a comment")
        << QByteArray("dev tun\n# remote 10.0.0.1\n")
        << QStringLiteral("it names no server (the option \"remote\" is missing)");
    QTest::newRow("good profile") << good << QString();
    // A remote inside a connection block is accepted.
    QTest::newRow("good profile with a connection block")
        << QByteArray("client\ndev tun\n<connection>\nremote 10.0.0.1 1194 udp\n</connection>\n") << QString();
    // clang-format on
}

void TestMainWindow::importChecksTheProfile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, refusal);

    // The refusal message quotes the file name, office.ovpn.
    const QString original = QDir(s_env->outside()).filePath(QStringLiteral("office.ovpn"));
    {
        QFile out(original);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(contents), qint64(contents.size()));
    }
    ConnectionManager* manager = ConnectionManager::instance();
    const QStringList storageBefore = QDir(s_env->storage()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    MainWindow window;
    {
        // Ok closes a refusal message; No declines the delete offer, so the original stays in both
        // cases.
        MessageBoxDriver driver({QMessageBox::Ok, QMessageBox::No});
        window.importProfile(original);
        if (refusal.isEmpty()) {
            // Only the offer to delete the original.
            QCOMPARE(driver.texts.size(), 1);
            QVERIFY(driver.texts.first().startsWith(QStringLiteral("Do you want to delete original file?")));
        } else {
            QCOMPARE(driver.texts, QStringList {QStringLiteral("The profile office.ovpn cannot be used: ") + refusal});
        }
    }

    // An accepted profile gives one connection, a refused one none, and the list follows the
    // manager.
    QCOMPARE(manager->connections().size(), refusal.isEmpty() ? 1 : 0);
    QCOMPARE(window.listModel()->rowCount(), manager->connections().size());
    QCOMPARE(stagedFiles(), QStringList());
    QVERIFY(QFile::exists(original));
    // Importing makes no folder in the storage folder: that waits for the first synchronization.
    QCOMPARE(QDir(s_env->storage()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), storageBefore);
    QFile::remove(original);
}

int main(int argc, char** argv)
{
    // The environment is created before QApplication and lives until the test run ends; s_env
    // points to it for every test.
    WindowTestEnv env;
    s_env = &env;
    QApplication app(argc, argv);
    // The platform's own file dialog would not be reachable from the test.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
