#pragma once

#include <QApplication>
#include <QMenu>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QSystemSemaphore>
#include <QSystemTrayIcon>

#include "nimbraprofile.h"

class NimbraInstanceWaiter;
class MainWindow;
class NetworkScannerWidget;
class QAction;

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
    void beforeConnectionRemoved(NimbraProfile* file, int index);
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
    static void releaseInstanceAtExit();

    /** The first instance of this process while its waiter runs, for releaseInstanceAtExit. */
    static NimbraApp* s_firstInstance;

    QSystemTrayIcon trayIcon;
    QMenu trayMenu;
    QAction* connectionsAnchor = nullptr;
    NetworkScannerWidget* scannerWidget = nullptr;

    QSharedMemory instanceMemory;
    QSystemSemaphore instanceSemaphore;
    NimbraInstanceWaiter* instanceWaiter = nullptr;
    QString fileArgument;

    /** Files handed over before start() (e.g. during the storage prompt), opened by start(). */
    QStringList m_pendingFiles;
    bool m_started = false;

    QString m_appPath;
    QString m_dumpPath;
    QString m_reporterPath;
    QString m_symbolsPath;
};
