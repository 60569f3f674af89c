#pragma once

#include <QItemSelection>
#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "vpnconnector.h"

namespace Ui {
class MainWindow;
}

class ConnectionManager;
class NimbraFile;
class NimbraFileListDelegate;
class NimbraFileListModel;
class NimbraProfile;
class NimbraSession;
class QFileDialog;
class QMenu;

/** @brief The connections window: the stored connections, import, default, connect and disconnect. */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /** Imports the profile file at @p path, asking before an existing connection is replaced. */
    void importProfile(const QString& path);

    /** The connection of the table's current row, or null. */
    NimbraProfile* currentConnection() const;
    NimbraFileListModel* listModel() const { return model; }
    NimbraFileListDelegate* listDelegate() const { return delegate; }
    QMenu* rowMenu() const { return contextMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

signals:
    void displayNetworkScaner();
    /** The user asked for the window of @p profile. */
    void connectionWindowRequested(NimbraProfile* profile);

public slots:
    void updateControls();
    void importFinished(NimbraFile* file, const QString& error);
    void sessionStateChanged(NimbraSession* session, VPNConnector::State state);
    void connectionDoubleClicked(QModelIndex index);
    void connectDisconnectClicked(QModelIndex index);
    void selectionChanged(QItemSelection selected, QItemSelection deselected);

private slots:
    void on_tvConnections_customContextMenuRequested(QPoint pos);
    void on_actionImport_triggered();
    void on_actionUnset_default_triggered();
    void on_actionDelete_triggered();
    void on_actionDetails_triggered();
    void on_actionSet_default_triggered();
    void on_chkStartMinimized_toggled(bool checked);
    void on_actionConnect_triggered();
    void on_actionDisconnect_triggered();
    void on_actionNetwork_discovery_triggered();

private:
    /** After a successful import: offers to delete the original file unless it lies in the storage folder. */
    void offerToDeleteOriginal(const QString& path);
    /** Shows the first-start hint while the list is empty. */
    void updateEmptyHint();

    std::unique_ptr<Ui::MainWindow> ui;
    QMenu* contextMenu;
    /** Guarded: a window that outlives the manager must not touch it when it goes. */
    QPointer<ConnectionManager> manager;
    NimbraFileListModel* model;
    NimbraFileListDelegate* delegate;
    /** The open import dialog, if any (it deletes itself when closed). */
    QPointer<QFileDialog> importDialog;
};
