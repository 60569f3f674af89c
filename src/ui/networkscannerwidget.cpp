/*
 * Shows the hosts a NetworkScanner finds in a list view and lets the user open one in a web
 * browser. The scanner's signals drive the Start and Stop buttons, the progress bar and the status
 * label. A NetworkDiscoveryModel built over the same scanner feeds the list. Showing the window
 * starts a scan and closing it stops one, and the Start and Stop actions do the same on demand.
 * The Open action is shared by its button, the context menu and double-click through openHost, and
 * it is enabled only while the current index maps to a host.
 */
#include "networkscannerwidget.h"

#include "desktop.h"
#include "networkdiscoverymodel.h"
#include "ui_networkscannerwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>

NetworkScannerWidget::NetworkScannerWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::NetworkScannerWidget)
{
    ui->setupUi(this);
    contextMenu = new QMenu(this);
    contextMenu->addAction(ui->actionOpen);
    contextMenu->setDefaultAction(ui->actionOpen);
    // A button bound to an action follows the action's enabled state, so updateSelection greys
    // this button together with the menu entry.
    ui->btnOpen->setDefaultAction(ui->actionOpen);
    ui->btnStop->setDefaultAction(ui->actionStop);
    ui->btnStart->setDefaultAction(ui->actionStart);

    // The scanner is a member, so its signals stay connected for the widget's whole life; the
    // destructor cuts them before teardown.
    connect(&scanner, &NetworkScanner::started, this, &NetworkScannerWidget::started);
    connect(&scanner, &NetworkScanner::finished, this, &NetworkScannerWidget::finished);
    connect(&scanner, &NetworkScanner::progressRangeChanged, this, &NetworkScannerWidget::progressRangeChanged);
    connect(&scanner, &NetworkScanner::progressValueChanged, this, &NetworkScannerWidget::progressValueChanged);
    connect(&scanner, &NetworkScanner::afterHostAdded, this, &NetworkScannerWidget::updateStatus);
    connect(&scanner, &NetworkScanner::afterHostRemoved, this, &NetworkScannerWidget::updateStatus);

    // The model has to exist before updateSelection runs below, because updateSelection
    // dereferences it.
    model = std::make_unique<NetworkDiscoveryModel>(&scanner);
    ui->lvHosts->setModel(model.get());
    // A view creates its selection model only in setModel, so this connection has to follow the
    // line above.
    connect(ui->lvHosts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NetworkScannerWidget::selectionChanged);

    // Puts the controls in their not-scanning layout before any scanner signal arrives; finished
    // also fills the status label from the scanner's current counts.
    updateSelection();
    finished();
}

NetworkScannerWidget::~NetworkScannerWidget()
{
    // Cuts the scanner's signals to this widget first, so nothing emitted while the members are
    // destroyed reaches a slot of a half-destroyed widget.
    scanner.disconnect(this);
    // The model goes before the scanner (member order), the list view only with the window's children.
    ui->lvHosts->setModel(nullptr);
}

void NetworkScannerWidget::updateSelection()
{
    // Open is usable only when the model yields a non-null host for the current index.
    ui->actionOpen->setEnabled(!model->hostAt(ui->lvHosts->currentIndex()).isNull());
}

void NetworkScannerWidget::started()
{
    ui->btnStop->setVisible(true);
    ui->btnStart->setVisible(false);
    ui->pbScanning->setVisible(true);
    updateStatus();
}

void NetworkScannerWidget::finished()
{
    ui->btnStart->setVisible(true);
    ui->btnStop->setVisible(false);
    ui->pbScanning->setVisible(false);
    updateStatus();
}

void NetworkScannerWidget::progressRangeChanged(int minimum, int maximum)
{
    ui->pbScanning->setRange(minimum, maximum);
}

void NetworkScannerWidget::progressValueChanged(int progressValue)
{
    ui->pbScanning->setValue(progressValue);
    updateStatus();
}

void NetworkScannerWidget::updateStatus()
{
    // For example, while running: "Looking for servers: 12 of 254 addresses checked, 3 found.";
    // once stopped after 40 of 254: "Stopped after 40 of 254 addresses; 3 servers found."; when
    // every address was checked, either the found count or the no-server message. With no
    // candidates and no scan running, the text stays empty.
    const int found = scanner.hosts().size();
    const int total = scanner.candidateCount();
    QString text;
    if (scanner.isRunning()) {
        text = tr("Looking for servers: %1 of %2 addresses checked, %3 found.")
                   .arg(scanner.probed())
                   .arg(total)
                   .arg(found);
    } else if (total > 0 && scanner.probed() < total) {
        text =
            tr("Stopped after %1 of %2 addresses; %n servers found.", nullptr, found).arg(scanner.probed()).arg(total);
    } else if (total > 0) {
        text = found > 0 ? tr("%n servers found. Double-click one to open its management panel.", nullptr, found)
                         : tr("No server answered on the local networks.");
    }
    ui->lblScanStatus->setText(text);
    // An empty status hides the label instead of leaving a blank line.
    ui->lblScanStatus->setVisible(!text.isEmpty());
}

void NetworkScannerWidget::selectionChanged(const QItemSelection&, const QItemSelection&)
{
    updateSelection();
}

void NetworkScannerWidget::openHost(const QModelIndex& index)
{
    const NetworkHost host = model->hostAt(index);
    // Returns for a row without a host and when openLink succeeds; only a failed launch falls
    // through to the clipboard fallback.
    if (host.isNull() || openLink(host.url()))
        return;
    QApplication::clipboard()->setText(host.url());
    QMessageBox::warning(this, tr("Open"),
                         tr("No web browser could be started to open %1. The address has been copied: paste it "
                            "into a web browser.")
                             .arg(host.url()),
                         QMessageBox::Ok);
}

void NetworkScannerWidget::on_lvHosts_doubleClicked(const QModelIndex& index)
{
    openHost(index);
}

void NetworkScannerWidget::on_actionOpen_triggered()
{
    openHost(ui->lvHosts->currentIndex());
}

void NetworkScannerWidget::on_lvHosts_customContextMenuRequested(const QPoint& pos)
{
    if (!ui->lvHosts->model())
        return;
    // The position is in viewport coordinates, which is why it is mapped through the viewport
    // below; a click outside every row shows no menu.
    const QModelIndex index = ui->lvHosts->indexAt(pos);
    if (!index.isValid())
        return;
    contextMenu->popup(ui->lvHosts->viewport()->mapToGlobal(pos));
}

void NetworkScannerWidget::on_actionStart_triggered()
{
    scanner.start();
}

void NetworkScannerWidget::on_actionStop_triggered()
{
    scanner.stop();
}

void NetworkScannerWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every show, including showing the window again after a hide, calls start.
    scanner.start();
}

void NetworkScannerWidget::closeEvent(QCloseEvent* event)
{
    // The scan is stopped before the base class handles the close.
    scanner.stop();
    QWidget::closeEvent(event);
}
