#pragma once

#include <QApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QPair>
#include <QPointer>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QSystemSemaphore>
#include <QSystemTrayIcon>

#include <memory>

#include "nimbraprofile.h"
#include "nimbrasession.h"
#include "runoptions.h"
#include "traytext.h"
#include "vpnconnector.h"

class AboutDialog;
class ConnectionWidget;
class ControlService;
class NimbraInstanceWaiter;
class MainWindow;
class NetworkScannerWidget;
class OptionsDialog;
class QAction;
class QMessageBox;

/**
 * @brief The application object: single instance per user, tray icon and menu,
 * start-up and the ordered shutdown.
 */
class NimbraApp : public QApplication
{
    Q_OBJECT
public:
    NimbraApp(int& argc, char** argv);
    ~NimbraApp() override;

    /** Single-instance check, storage folder, tray menu and wiring; false: do not run on (exit 0). */
    bool initialize();
    /** Shows the tray icon and the first window, then handles the file argument. */
    void start();
    /** The single-instance protocol; true when another instance runs (or none can be set up). */
    bool isAlreadyRunning();

    bool event(QEvent* event) override;

    /** The tray picture for sessions given as (tunnel state, sync state), in the manager's order. */
    static QString trayPicture(const QList<QPair<VPNConnector::State, NimbraSession::SyncState>>& sessions);
    /** The tray's current picture (resource path). */
    QString trayPicturePath() const { return m_trayPicture; }
    /** The non-modal Sync / Browse / Cancel question for a session whose tunnel came up. */
    QMessageBox* showSyncChoice(NimbraSession* session);
    /** The session that last came up or reported an error; null when none or when it was closed. */
    NimbraSession* currentMessageSession() const { return messageSession; }
    /** Shows the connection's window, created on first use. */
    void showConnectionWidget(NimbraProfile* profile);
    /** The open connection windows, one per profile at most. */
    QMap<NimbraProfile*, ConnectionWidget*> openConnectionWidgets() const { return connectionWidgets; }

public slots:
    void updateTrayIcon();
    void generateTrayMenu();
    void processAction(QAction* action);
    void openSettings();
    void openAbout();
    void openNetworkScanner();
    MainWindow* openConnections();
    void clearConfiguration();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void trayIconMessageClicked();
    void syncDialogFinished(int result);
    void sessionStateChanged(NimbraSession* session, VPNConnector::State state);
    void sessionSyncStateChanged(NimbraSession* session, NimbraSession::SyncState state);
    void sessionMessage(NimbraSession* session, const QString& message);
    void sessionError(NimbraSession* session, const QString& message);
    void sessionClosed(NimbraSession* session);
    void sessionAuthError(NimbraSession* session);
    void onNetInfo(NimbraSession* session, const QHash<QString, QString>& info);
    void beforeConnectionRemoved(NimbraProfile* file, int index);
    void connectionWidgetDestroyed(QObject* obj);
    void openFile(QString path);

private:
    friend class NimbraInstanceWaiter;

    void buildTrayMenu();
    void installCrashHandler();
    bool initializeTunnelEngine();
    void cleanUpTunnelEngine();
    void connectConnectionManager();
    void destroyConnectionManager();
    void stopInstanceWaiter();
    /** Makes the segment and starts the waiter: this process is the first instance; false when it cannot. */
    bool createInstance();
    void useStorageFolderOption();
    void startControlService();
    static void releaseInstanceAtExit();

    /** The first instance of this process while its waiter runs, for releaseInstanceAtExit. */
    static NimbraApp* s_firstInstance;

    QSystemTrayIcon trayIcon;
    /** How texts reach the tray; looked at right after the tray icon is made, as Qt does then. */
    TrayText m_trayText;
    QString m_trayToolTip; // as given, before TrayText
    QMenu trayMenu;
    QAction* connectionsAnchor = nullptr;
    NimbraSession* messageSession = nullptr;
    /** The network-information hook of each session whose tunnel came up (handled once per Connected). */
    QHash<NimbraSession*, QMetaObject::Connection> m_netInfoConnections;
    /** Sessions whose login dialog is open, so that repeated refusals ask only once. */
    QList<NimbraSession*> m_loginOpen;
    QString m_trayPicture;
    QMap<NimbraProfile*, ConnectionWidget*> connectionWidgets;
    /** Sync questions still open: each deletes itself when answered, the rest go with the application. */
    QList<QPointer<QMessageBox>> m_syncChoices;
    // Top-level windows have no Qt parent: these pointers own them.
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<OptionsDialog> optionsDialog;
    std::unique_ptr<AboutDialog> aboutDialog;
    std::unique_ptr<NetworkScannerWidget> scannerWidget;

    QSharedMemory instanceMemory;
    QSystemSemaphore instanceSemaphore;
    NimbraInstanceWaiter* instanceWaiter = nullptr;
    QString fileArgument;
    /** The D-Bus interface of this instance; null until initialize() has set it up. */
    std::unique_ptr<ControlService> m_control;
    /** The command line, read once at construction. */
    RunOptions m_runOptions;

    /** Files handed over before start() (e.g. during the storage prompt), opened by start(). */
    QStringList m_pendingFiles;
    bool m_started = false;
    /** Set while clearConfiguration() waits for its answers. */
    bool m_clearingConfiguration = false;

    QString m_appPath;
    QString m_dumpPath;
    QString m_reporterPath;
    QString m_symbolsPath;
};
