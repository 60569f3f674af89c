#pragma once

#include "networkscanner.h"

#include <QItemSelection>
#include <QModelIndex>
#include <QPoint>
#include <QWidget>

#include <memory>

class NetworkDiscoveryModel;
class QMenu;

namespace Ui {
class NetworkScannerWidget;
}

/** @brief The "Network discovery" window: hosts found on the local networks, opened in the browser. */
class NetworkScannerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkScannerWidget(QWidget* parent = nullptr);
    ~NetworkScannerWidget() override;

    /** The window's scanner (for observers; the window drives it). */
    const NetworkScanner* networkScanner() const { return &scanner; }

public slots:
    void updateSelection();
    void started();
    void finished();
    void progressRangeChanged(int minimum, int maximum);
    void progressValueChanged(int progressValue);
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void on_lvHosts_doubleClicked(const QModelIndex& index);
    void on_actionOpen_triggered();
    void on_lvHosts_customContextMenuRequested(const QPoint& pos);
    void on_actionStart_triggered();
    void on_actionStop_triggered();

protected:
    void showEvent(QShowEvent* event) override;
    /** Closing the window ends its scan; hiding it (the same window shown again) does not. */
    void closeEvent(QCloseEvent* event) override;

private:
    void openHost(const QModelIndex& index);
    /** How far the scan is, or what it found. */
    void updateStatus();

    std::unique_ptr<Ui::NetworkScannerWidget> ui;
    QMenu* contextMenu;
    NetworkScanner scanner;
    // Declared after the scanner it refers to, so it is destroyed first.
    std::unique_ptr<NetworkDiscoveryModel> model;
};
