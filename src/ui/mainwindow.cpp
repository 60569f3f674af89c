/*
 * Lists the stored connections in a single-selection table backed by NimbraFileListModel, with a
 * delegate whose per-row button connects or disconnects, and hands every user action to the shared
 * ConnectionManager. Any event that can change what applies to the current row ends in
 * updateControls, which enables and swaps the actions from the current profile: a selection
 * change, a session state change, or setting the default. An import runs from a non-blocking file
 * dialog to importProfile, then to the manager, and finally to importFinished, which may offer to
 * delete the source file. The empty-list hint follows the model's row signals.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appsettings.h"
#include "connectionmanager.h"
#include "connectionstate.h"
#include "nimbrafile.h"
#include "nimbrafilelistdelegate.h"
#include "nimbrafilelistmodel.h"
#include "nimbrasession.h"
#include "plaintext.h"
#include "storagefolder.h"
#include "windowmodalbox.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardPaths>

namespace {

// An invalid time, such as a profile with no timestamp, gives an empty string rather than a
// formatted invalid date, so the overwrite question shows a blank there.
QString shortDate(const QDateTime& time)
{
    return time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QString();
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , manager(ConnectionManager::instance())
{
    ui->setupUi(this);

    // Parented to the table view, so the model is destroyed with the view that shows it.
    model = new NimbraFileListModel(manager, ui->tvConnections);
    ui->tvConnections->setModel(model);
    ui->tvConnections->setSelectionMode(QAbstractItemView::SingleSelection);

    delegate = new NimbraFileListDelegate(this);
    // A press on a row's button toggles that row's connection through connectDisconnectClicked.
    connect(delegate, &NimbraFileListDelegate::buttonPressed, this, &MainWindow::connectDisconnectClicked);
    ui->tvConnections->setItemDelegate(delegate);
    // Installed on the viewport, not the view, because an item view's mouse events are delivered
    // to its viewport.
    ui->tvConnections->viewport()->installEventFilter(this);

    connect(ui->tvConnections, &QAbstractItemView::doubleClicked, this, &MainWindow::connectionDoubleClicked);
    connect(manager, &ConnectionManager::onSessionStateChanged, this, &MainWindow::sessionStateChanged);
    connect(manager, &ConnectionManager::onImportFinished, this, &MainWindow::importFinished);

    ui->tbImport->setDefaultAction(ui->actionImport);
    ui->tbDelete->setDefaultAction(ui->actionDelete);
    ui->tbDetails->setDefaultAction(ui->actionDetails);
    ui->tbSetDefault->setDefaultAction(ui->actionSet_default);
    ui->tbUnsetDefault->setDefaultAction(ui->actionUnset_default);
    ui->tbNetworkDiscovery->setDefaultAction(ui->actionNetwork_discovery);

    contextMenu = new QMenu(this);
    contextMenu->addAction(ui->actionDetails);
    contextMenu->addAction(ui->actionConnect);
    contextMenu->addAction(ui->actionDisconnect);
    contextMenu->addAction(ui->actionSet_default);
    contextMenu->addAction(ui->actionUnset_default);
    contextMenu->addAction(ui->actionDelete);
    contextMenu->setDefaultAction(ui->actionDetails);

    // Connected after setModel, because setting a model gives the view a new selection model, and
    // a connection made earlier would be to the old one.
    connect(ui->tvConnections->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::selectionChanged);

    if (isStartMinimized(appSettings()))
        ui->chkStartMinimized->setChecked(true);

    // The hint under an empty list says what to do first; it goes with the first row.
    connect(model, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateEmptyHint);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateEmptyHint);
    connect(model, &QAbstractItemModel::modelReset, this, &MainWindow::updateEmptyHint);
    // Called once here because the model's signals only report later changes.
    updateEmptyHint();

    // No row is current yet, so this starts with the row actions disabled and with Connect and Set
    // default shown.
    updateControls();
}

// Cuts the table, its selection model and the manager off from this window before its members are
// destroyed, so no signal sent during teardown reaches a half-destroyed window. The manager is a
// QPointer and may already be null.
MainWindow::~MainWindow()
{
    disconnect(ui->tvConnections, nullptr, this, nullptr);
    if (ui->tvConnections->selectionModel())
        disconnect(ui->tvConnections->selectionModel(), nullptr, this, nullptr);
    if (manager)
        disconnect(manager, nullptr, this, nullptr);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A press on a row button released below the rows (or outside the table) reaches no row,
    // so the delegate never hears of it; the button must not stay sunken.
    if (watched == ui->tvConnections->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // pos() is in viewport coordinates, which is what indexAt expects.
        const QPoint position = static_cast<QMouseEvent*>(event)->pos();
        if (!ui->tvConnections->indexAt(position).isValid()) {
            delegate->raiseButton();
            ui->tvConnections->viewport()->update();
        }
    }
    // The event is never consumed, so the view still handles the release itself.
    return QMainWindow::eventFilter(watched, event);
}

NimbraProfile* MainWindow::currentConnection() const
{
    return model->profileAt(ui->tvConnections->currentIndex());
}

// Delete, the default actions and Details need a current row. Exactly one of Connect and
// Disconnect is visible, depending on whether the manager reports the current connection active.
// Example: with no current row, those four actions are disabled and Connect and Set default are
// shown.
void MainWindow::updateControls()
{
    NimbraProfile* current = currentConnection();
    const bool hasCurrent = current != nullptr;
    ui->actionDelete->setEnabled(hasCurrent);
    ui->actionSet_default->setEnabled(hasCurrent);
    ui->actionUnset_default->setEnabled(hasCurrent);
    ui->actionDetails->setEnabled(hasCurrent);

    const bool active = hasCurrent && isConnectionActive(manager, current);
    ui->actionDisconnect->setVisible(active);
    ui->actionConnect->setVisible(!active);

    // The hasCurrent test matters: with no current row and no default, both pointers are null, and
    // the bare comparison would show Unset default.
    const bool isDefault = hasCurrent && current == manager->defaultConnection();
    ui->actionUnset_default->setVisible(isDefault);
    // The tool buttons are hidden together with their actions, so that only one of the Set and
    // Unset buttons shows at a time.
    ui->tbUnsetDefault->setVisible(isDefault);
    ui->actionSet_default->setVisible(!isDefault);
    ui->tbSetDefault->setVisible(!isDefault);
}

void MainWindow::showEvent(QShowEvent* event)
{
    // The setting can also change in the settings window.
    const QSignalBlocker blocker(ui->chkStartMinimized);
    // Blocked so that syncing the box does not run on_chkStartMinimized_toggled, which would write
    // the same value back to the settings.
    ui->chkStartMinimized->setChecked(isStartMinimized(appSettings()));
    QMainWindow::showEvent(event);
}

void MainWindow::updateEmptyHint()
{
    ui->lblEmptyHint->setVisible(model->rowCount() == 0);
}

void MainWindow::importProfile(const QString& path)
{
    if (path.isEmpty())
        return;
    // The manager calls this with the existing profile and the incoming file, and gets back the
    // user's yes or no.
    const auto askOverwrite = [this](NimbraProfile* existing, NimbraFile* incoming) {
        const QString question =
            tr("Connection '%1' already exists.\n\nExisting: %2\nNew: %3\n\n"
               "Are you sure you want to overwrite it?")
                .arg(incoming->name(), shortDate(existing->timestamp()), shortDate(incoming->timestamp()));
        return askWindowModal(this, tr("Import"), question);
    };
    // On success the manager reports the new connection through importFinished.
    const ConnectionManager::Import import =
        manager->importProfile(path, askOverwrite, std::make_unique<QString>(path));
    // Only a Refused result gets a message box here, showing the manager's own error text.
    if (import.result == ConnectionManager::Import::Refused)
        tellWindowModal(this, QMessageBox::Critical, tr("Import"), import.error);
}

void MainWindow::importFinished(NimbraFile* file, const QString& error)
{
    if (!file)
        return;
    // takeSourcePath hands back the owned copy of the path that importProfile passed to the
    // manager.
    const std::unique_ptr<QString> source = file->takeSourcePath();
    if (error.isEmpty() && source)
        offerToDeleteOriginal(*source);
}

void MainWindow::offerToDeleteOriginal(const QString& path)
{
    // A separator is appended so that the prefix test matches only files inside the folder.
    // Without it, a storage path of /data/store would also match /data/store2/a.ovpn.
    QString storage = storagePath();
    if (!storage.endsWith(QDir::separator()))
        storage += QDir::separator();
    // The path is made native before the comparison. A file already in the storage folder is never
    // offered for deletion.
    if (QDir::toNativeSeparators(path).startsWith(storage))
        return;

    if (!askWindowModal(this, tr("Import"),
                        tr("Do you want to delete original file?\n\n"
                           "It is recommended to delete the original config file for security reasons.")))
        return;
    // A failed removal is only reported, and the import itself stands.
    if (!QFile::remove(path))
        tellWindowModal(this, QMessageBox::Critical, tr("Import"), tr("Error deleting original file"));
}

void MainWindow::sessionStateChanged(NimbraSession* session, VPNConnector::State state)
{
    Q_UNUSED(session);
    Q_UNUSED(state);
    // The session and state are ignored. Any session's change re-checks the current row, because
    // that row's connection may be the one that changed.
    updateControls();
}

void MainWindow::connectionDoubleClicked(QModelIndex index)
{
    if (NimbraProfile* profile = model->profileAt(index))
        emit connectionWindowRequested(profile);
}

void MainWindow::connectDisconnectClicked(QModelIndex index)
{
    NimbraProfile* profile = model->profileAt(index);
    if (!profile)
        return;
    // openSession is used in both directions, so a session exists either way. Any state other than
    // Disconnected, including one still connecting, is taken as a request to close.
    NimbraSession* session = manager->openSession(profile);
    if (session->connector()->state() != VPNConnector::Disconnected)
        session->closeConnection(false);
    else
        session->connectTunnel();
}

void MainWindow::selectionChanged(QItemSelection selected, QItemSelection deselected)
{
    Q_UNUSED(selected);
    Q_UNUSED(deselected);
    updateControls();
}

void MainWindow::on_tvConnections_customContextMenuRequested(QPoint pos)
{
    // Right-clicks off the rows open no menu. The position is in viewport coordinates, so it is
    // mapped from the viewport.
    if (!ui->tvConnections->indexAt(pos).isValid())
        return;
    contextMenu->popup(ui->tvConnections->viewport()->mapToGlobal(pos));
}

void MainWindow::on_actionImport_triggered()
{
    // Modal to this window only, and without an event loop of its own: the tray menu, the other
    // windows and Quit stay usable while the user looks for the file.
    if (importDialog) {
        // A second trigger brings the open dialog forward instead of opening another one.
        importDialog->raise();
        importDialog->activateWindow();
        return;
    }
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    // homes.value(0) gives an empty path when no home location is known.
    importDialog = new QFileDialog(this, tr("Import"), homes.value(0), tr("Veltaro profiles (*.ovpn *.pvpn)"));
    // Because of WA_DeleteOnClose, the QPointer becomes null after the dialog closes, and the next
    // trigger builds a new dialog.
    importDialog->setAttribute(Qt::WA_DeleteOnClose);
    importDialog->setFileMode(QFileDialog::ExistingFile);
    importDialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(importDialog, &QFileDialog::fileSelected, this, &MainWindow::importProfile);
    // open() returns at once, and the chosen file arrives through fileSelected into importProfile.
    importDialog->open();
}

void MainWindow::on_actionUnset_default_triggered()
{
    manager->setDefaultConnection(nullptr);
    // Changing the default moves no selection and changes no session, so the controls are
    // refreshed here directly.
    updateControls();
}

void MainWindow::on_actionDelete_triggered()
{
    if (NimbraProfile* profile = currentConnection())
        manager->removeConnection(profile);
}

void MainWindow::on_actionDetails_triggered()
{
    if (NimbraProfile* profile = currentConnection())
        emit connectionWindowRequested(profile);
}

void MainWindow::on_actionSet_default_triggered()
{
    manager->setDefaultConnection(currentConnection());
    // A null current connection is passed to the manager as is, the same as unsetting.
    updateControls();
}

void MainWindow::on_chkStartMinimized_toggled(bool checked)
{
    setStartMinimized(appSettings(), checked);
}

void MainWindow::on_actionConnect_triggered()
{
    if (NimbraProfile* profile = currentConnection())
        manager->openSession(profile)->connectTunnel();
}

void MainWindow::on_actionDisconnect_triggered()
{
    NimbraProfile* profile = currentConnection();
    if (!profile)
        return;
    // Looked up in sessions() rather than through openSession, so disconnecting never creates a
    // session for a profile that has none.
    if (NimbraSession* session = manager->sessions().value(profile, nullptr))
        session->closeConnection(false);
}

void MainWindow::on_actionNetwork_discovery_triggered()
{
    // Only emits the signal; whatever listens to displayNetworkScaner shows the discovery window.
    emit displayNetworkScaner();
}
