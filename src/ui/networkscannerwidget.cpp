#include "networkscannerwidget.h"

#include "desktop.h"
#include "networkdiscoverymodel.h"
#include "ui_networkscannerwidget.h"

#include <QMenu>

NetworkScannerWidget::NetworkScannerWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::NetworkScannerWidget)
{
    ui->setupUi(this);
    contextMenu = new QMenu(this);
    contextMenu->addAction(ui->actionOpen);
    contextMenu->setDefaultAction(ui->actionOpen);
    ui->btnOpen->setDefaultAction(ui->actionOpen);
    ui->btnStop->setDefaultAction(ui->actionStop);
    ui->btnStart->setDefaultAction(ui->actionStart);

    connect(&scanner, &NetworkScanner::started, this, &NetworkScannerWidget::started);
    connect(&scanner, &NetworkScanner::finished, this, &NetworkScannerWidget::finished);
    connect(&scanner, &NetworkScanner::progressRangeChanged, this, &NetworkScannerWidget::progressRangeChanged);
    connect(&scanner, &NetworkScanner::progressValueChanged, this, &NetworkScannerWidget::progressValueChanged);

    model = std::make_unique<NetworkDiscoveryModel>(&scanner);
    ui->lvHosts->setModel(model.get());
    connect(ui->lvHosts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NetworkScannerWidget::selectionChanged);

    updateSelection();
    finished();
}

NetworkScannerWidget::~NetworkScannerWidget()
{
    scanner.disconnect(this);
    // The model goes before the scanner (member order), the list view only with the window's children.
    ui->lvHosts->setModel(nullptr);
}

void NetworkScannerWidget::updateSelection()
{
    ui->actionOpen->setEnabled(!model->hostAt(ui->lvHosts->currentIndex()).isNull());
}

void NetworkScannerWidget::started()
{
    ui->btnStop->setVisible(true);
    ui->btnStart->setVisible(false);
    ui->pbScanning->setVisible(true);
}

void NetworkScannerWidget::finished()
{
    ui->btnStart->setVisible(true);
    ui->btnStop->setVisible(false);
    ui->pbScanning->setVisible(false);
}

void NetworkScannerWidget::progressRangeChanged(int minimum, int maximum)
{
    ui->pbScanning->setRange(minimum, maximum);
}

void NetworkScannerWidget::progressValueChanged(int progressValue)
{
    ui->pbScanning->setValue(progressValue);
}

void NetworkScannerWidget::selectionChanged(const QItemSelection&, const QItemSelection&)
{
    updateSelection();
}

void NetworkScannerWidget::openHost(const QModelIndex& index)
{
    const NetworkHost host = model->hostAt(index);
    if (!host.isNull())
        openLink(host.url());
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
    scanner.start();
}
