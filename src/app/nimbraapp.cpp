#include "nimbraapp.h"

#include "aboutdialog.h"
#include "appsettings.h"
#include "connectionmanager.h"
#include "connectionwidget.h"
#include "controlservice.h"
#include "crashhandler.h"
#include "desktop.h"
#include "instancekeys.h"
#include "instancesegment.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "networkscannerwidget.h"
#include "nimbrainstancewaiter.h"
#include "optionsdialog.h"
#include "ovpnengine.h"
#include "plaintext.h"
#include "privatefiles.h"
#include "storagefolder.h"
#include "storagestatus.h"
#include "syncstatustext.h"
#include "terminationwatcher.h"
#include "translations.h"
#include "windowmodalbox.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QStyle>

#include <cstdlib>

NimbraApp* NimbraApp::s_firstInstance = nullptr;

NimbraApp::NimbraApp(int& argc, char** argv)
    : QApplication(argc, argv)
    , instanceSemaphore(QString(), 0, QSystemSemaphore::Open)
    , m_runOptions(RunOptions::parse(arguments()))
{
    // The pictures live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(veltaro);
    installTranslations(this);
    setWindowIcon(QIcon(QStringLiteral(":/resources/veltaro.png")));
    // From here on SIGTERM and SIGINT end the program through its ordinary shutdown
    // (handled once an event loop runs).
    new TerminationWatcher(this);

    // Crash report paths: the reporter and the symbols live beside the program,
    // the dumps in the user's home folder.
    m_appPath = argc > 0 ? QString::fromUtf8(argv[0]) : QString();
    const QString appFolder = QFileInfo(m_appPath).absolutePath();
    m_dumpPath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QDir::separator()
                 + QStringLiteral("VeltaroCrashReports");
    m_reporterPath = QDir(appFolder).filePath(QStringLiteral("mkreport.sh"));
    m_symbolsPath = QDir(appFolder).filePath(QStringLiteral("symbols"));

    qDebug().noquote() << "App path:" << m_appPath;
    qDebug().noquote() << "Dump path:" << m_dumpPath;
    qDebug().noquote() << "Symbols path:" << m_symbolsPath;
    qDebug().noquote() << "Reporter path:" << m_reporterPath;

    // Dumps hold the process's memory, the cache the logs and the profiles being imported: the
    // folders are the user's alone.
    PrivateFiles::makeFolder(m_dumpPath);
    PrivateFiles::makeFolder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));

    installCrashHandler();
}

NimbraApp::~NimbraApp()
{
    // Windows first: they may still talk to the connection manager.
    const QList<ConnectionWidget*> windows = connectionWidgets.values();
    connectionWidgets.clear();
    for (ConnectionWidget* window : windows) {
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
    for (const QPointer<QMessageBox>& box : qAsConst(m_syncChoices)) {
        if (!box)
            continue;
        disconnect(box, nullptr, this, nullptr);
        delete box.data();
    }
    m_syncChoices.clear();
    mainWindow.reset();
    optionsDialog.reset();
    aboutDialog.reset();
    scannerWidget.reset();

    // The D-Bus interface reads the manager: it goes first.
    m_control.reset();
    destroyConnectionManager();
    cleanUpTunnelEngine();

    stopInstanceWaiter();
    // Destroying instanceMemory detaches from the segment.
}

void NimbraApp::stopInstanceWaiter()
{
    if (s_firstInstance == this)
        s_firstInstance = nullptr;
    if (!instanceWaiter || instanceWaiter->isFinished())
        return;
    instanceWaiter->requestInterruption();
    instanceSemaphore.release(); // wakes the waiter, which ends without reading
    instanceWaiter->wait();
}

void NimbraApp::releaseInstanceAtExit()
{
    // The process ends at once (no storage folder chosen, tunnel engine failure) without
    // destroying the application object: stop the waiter and give the segment and the
    // semaphores back, so that nothing is left for the next start to clean up.
    NimbraApp* app = s_firstInstance;
    if (!app)
        return;
    app->stopInstanceWaiter();
    app->instanceMemory.setKey(QString());
    app->instanceSemaphore.setKey(QString());
}

// ---------------------------------------------------------------------------------------
// Places where later parts of the program plug into start-up and shutdown.

void NimbraApp::installCrashHandler()
{
    CrashHandler::instance()->install(m_reporterPath, m_dumpPath, m_symbolsPath);
}

bool NimbraApp::initializeTunnelEngine()
{
    // False when the engine cannot run; the caller logs it and ends the process with status 0.
    return ovpn_init_static() != 0;
}

void NimbraApp::cleanUpTunnelEngine()
{
    ovpn_uninit_static();
}

void NimbraApp::connectConnectionManager()
{
    // The first request creates the manager, which loads the store and brings up the
    // default connection.
    ConnectionManager* manager = ConnectionManager::instance();
    connect(manager, &ConnectionManager::onSessionStateChanged, this, &NimbraApp::sessionStateChanged);
    connect(manager, &ConnectionManager::onSessionSyncStateChanged, this, &NimbraApp::sessionSyncStateChanged);
    connect(manager, &ConnectionManager::onSessionMessage, this, &NimbraApp::sessionMessage);
    connect(manager, &ConnectionManager::onSessionError, this, &NimbraApp::sessionError);
    connect(manager, &ConnectionManager::onSessionClosed, this, &NimbraApp::sessionClosed);
    connect(manager, &ConnectionManager::onSessionAuthError, this, &NimbraApp::sessionAuthError);
    connect(manager, &ConnectionManager::beforeConnectionRemoved, this, &NimbraApp::beforeConnectionRemoved);
    // The tray's tool tip follows each pass's progress.
    const auto followProgress = [this](NimbraSession* session) {
        connect(session, &NimbraSession::onProgressChanged, this, &NimbraApp::updateTrayIcon);
    };
    connect(manager, &ConnectionManager::onSessionOpened, this, followProgress);
    const auto sessions = manager->sessions();
    for (NimbraSession* session : sessions)
        followProgress(session);
}

void NimbraApp::destroyConnectionManager()
{
    if (!ConnectionManager::hasInstance())
        return;
    disconnect(ConnectionManager::instance(), nullptr, this, nullptr);
    for (const QMetaObject::Connection& hook : qAsConst(m_netInfoConnections))
        disconnect(hook);
    m_netInfoConnections.clear();
    messageSession = nullptr;
    ConnectionManager::destroyInstance(); // closes every session
}

// ---------------------------------------------------------------------------------------

bool NimbraApp::initialize()
{
    if (isAlreadyRunning())
        return false;

    useStorageFolderOption();
    const QString storage = storagePath(); // ends the process (255) when none is chosen
    qDebug().noquote() << "Storage path:" << storage;

    if (!initializeTunnelEngine()) {
        qCritical("OpenVPN initialization failed");
        std::exit(0);
    }

    setQuitOnLastWindowClosed(false); // the program lives in the tray

    buildTrayMenu();
    trayIcon.setContextMenu(&trayMenu);

    connect(&trayIcon, &QSystemTrayIcon::activated, this, &NimbraApp::trayIconActivated);
    connect(&trayIcon, &QSystemTrayIcon::messageClicked, this, &NimbraApp::trayIconMessageClicked);
    connect(&trayMenu, &QMenu::aboutToShow, this, &NimbraApp::generateTrayMenu);
    connect(&trayMenu, &QMenu::triggered, this, &NimbraApp::processAction);

    // Sessions run the storage check before they synchronize; it shows its own message box.
    NimbraSession::setStorageCheck(&checkStorageStatus);
    connectConnectionManager();
    startControlService();

    updateTrayIcon();
    return true;
}

void NimbraApp::useStorageFolderOption()
{
    // --storage-folder replaces the question at start; it is stored like the user's choice.
    const QString folder = m_runOptions.storageFolder;
    if (folder.isEmpty())
        return;
    if (!QDir().mkpath(folder)) {
        qCritical().noquote() << "Storage folder cannot be created:" << folder;
        std::exit(1);
    }
    setStorageDir(appSettings(), folder);
}

void NimbraApp::startControlService()
{
    // Without a session bus the program runs on; only scripts cannot reach it.
    m_control = std::make_unique<ControlService>(ConnectionManager::instance());
    QString why;
    if (m_control->registerOnSessionBus(&why))
        qDebug().noquote() << "D-Bus interface:" << ControlInterface::serviceName();
    else
        qDebug().noquote() << "D-Bus interface: not available:" << why;
}

void NimbraApp::buildTrayMenu()
{
    // Entries of windows that are not part of this build stay disabled, so nothing
    // offers what it cannot do.
    QAction* connections = trayMenu.addAction(tr("&Connections"), this, &NimbraApp::openConnections);
    trayMenu.setDefaultAction(connections);

    trayMenu.addAction(tr("&Network discovery"), this, &NimbraApp::openNetworkScanner);

    trayMenu.addSeparator();
    connectionsAnchor = trayMenu.addSeparator();

    trayMenu.addAction(tr("&Clear configuration"), this, &NimbraApp::clearConfiguration);

    trayMenu.addAction(tr("&Settings"), this, &NimbraApp::openSettings);
    trayMenu.addAction(tr("&About"), this, &NimbraApp::openAbout);

    trayMenu.addSeparator();

    QAction* quit = trayMenu.addAction(tr("&Quit"), this, &QCoreApplication::quit);
    quit->setMenuRole(QAction::QuitRole);
}

void NimbraApp::start()
{
    // Without a tray host (a bare X server, some desktops) the program still runs; the
    // icon appears when a tray shows up.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qDebug() << "System tray: not available, running without a tray icon";
    trayIcon.setVisible(true);

    if (!isStartMinimized(appSettings()))
        openConnections();

    m_started = true;
    if (!fileArgument.isEmpty())
        openFile(fileArgument);
    const QStringList pending = m_pendingFiles;
    m_pendingFiles.clear();
    for (const QString& path : pending)
        openFile(path);
}

bool NimbraApp::isAlreadyRunning()
{
    const QStringList args = arguments();
    // Arguments the parser refuses keep the old meaning: the first one is handed over.
    fileArgument = m_runOptions.action == RunOptions::Invalid ? args.value(1) : m_runOptions.fileArgument;

    // Every user of the computer has keys of their own (see InstanceKeys).
    InstanceKeys::Keys keys = InstanceKeys::forCurrentUser();
    for (int attempt = 0;; ++attempt) {
        instanceMemory.setKey(keys.memory);
        instanceSemaphore.setKey(keys.semaphore, 0, QSystemSemaphore::Open);
        // A segment left behind by a dead process has no attachments: the detach removes it,
        // so the second attach succeeds only while a live instance holds the segment.
        const bool attached = instanceMemory.attach(QSharedMemory::ReadWrite) && instanceMemory.detach()
                              && instanceMemory.attach(QSharedMemory::ReadWrite);
        const bool foreign = (attached ? !InstanceKeys::isOwnSegment(instanceMemory)
                                       : instanceMemory.error() == QSharedMemory::PermissionDenied)
                             || instanceSemaphore.error() == QSystemSemaphore::PermissionDenied;
        if (!foreign) {
            if (attached)
                break;
            return !createInstance();
        }
        // Someone else's object under our key: neither told our argument nor obeyed.
        if (attached)
            instanceMemory.detach();
        if (attempt > 0) {
            qWarning() << "Single instance keys are taken by another user";
            return true;
        }
        qWarning() << "Single instance key taken by another user: new keys";
        keys = InstanceKeys::renew();
    }

    bool taken = true;
    if (!fileArgument.isEmpty()) {
        qDebug().noquote() << "Pass params to already running app instance:" << fileArgument;
        // This start ends only once the running instance has the argument in hand.
        taken = InstanceSegment::handOver(instanceMemory, instanceSemaphore, fileArgument);
    }
    if (!taken) {
        // Never lost silently: whoever started this learns it from the status and the line.
        qWarning().noquote() << "The running instance did not take the argument:" << fileArgument;
        instanceMemory.detach();
        std::exit(1);
    }
    qDebug() << "Application instance is already running: exit";
    instanceMemory.detach();
    return true;
}

bool NimbraApp::createInstance()
{
    // A new segment comes zero-filled. It is not cleared again here: a second start may already
    // have written its argument, and clearing it would look like its acknowledgement.
    if (!instanceMemory.create(InstanceSegment::Size, QSharedMemory::ReadWrite)) {
        qDebug().noquote() << "Single instance segment:" << instanceMemory.errorString();
        return false;
    }

    instanceWaiter = new NimbraInstanceWaiter(this);
    instanceWaiter->start(QThread::InheritPriority);

    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled)
        exitHandlerInstalled = std::atexit(&NimbraApp::releaseInstanceAtExit) == 0;
    s_firstInstance = this;
    return true;
}

bool NimbraApp::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        openFile(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }
    return QApplication::event(event);
}

QString NimbraApp::trayPicture(const QList<QPair<VPNConnector::State, NimbraSession::SyncState>>& sessions)
{
    bool connected = false;
    for (const auto& session : sessions) {
        if (session.first != VPNConnector::Connected)
            continue;
        if (session.second == NimbraSession::Syncing)
            return QStringLiteral(":/resources/veltaro_sync.png");
        connected = true;
    }
    return connected ? QStringLiteral(":/resources/veltaro_ok.png")
                     : QStringLiteral(":/resources/veltaro_offline_gray.png");
}

void NimbraApp::updateTrayIcon()
{
    QList<QPair<VPNConnector::State, NimbraSession::SyncState>> states;
    QList<NimbraSession*> sessions;
    if (ConnectionManager::hasInstance()) {
        sessions = ConnectionManager::instance()->sessions().values();
        for (NimbraSession* session : qAsConst(sessions))
            states.append(qMakePair(session->connector()->state(), session->syncState()));
    }
    const QString toolTip = SyncStatusText::trayToolTip(sessions);
    if (m_trayToolTip != toolTip) {
        m_trayToolTip = toolTip;
        trayIcon.setToolTip(m_trayText.toolTip(toolTip));
    }
    const QString picture = trayPicture(states);
    if (picture == m_trayPicture)
        return;
    m_trayPicture = picture;
    trayIcon.setIcon(QIcon(picture));
}

void NimbraApp::generateTrayMenu()
{
    // Per-connection entries sit between the two separators, just above connectionsAnchor.
    while (trayMenu.actions().size() > 3 && trayMenu.actions().at(3) != connectionsAnchor) {
        const std::unique_ptr<QAction> old(trayMenu.actions().at(3));
        trayMenu.removeAction(old.get());
    }

    if (!ConnectionManager::hasInstance())
        return;
    ConnectionManager* manager = ConnectionManager::instance();
    const QIcon stopped = style()->standardIcon(QStyle::SP_MediaStop);
    const QIcon running = style()->standardIcon(QStyle::SP_MediaPlay);
    const QList<NimbraProfile*> connections = manager->connections();
    const auto sessions = manager->sessions();
    for (NimbraProfile* profile : connections) {
        NimbraSession* session = sessions.value(profile);
        const bool up = session && session->connector()->state() != VPNConnector::Disconnected;
        auto* entry = new QAction(up ? running : stopped, profile->name(), &trayMenu);
        entry->setData(QVariant::fromValue(profile));
        trayMenu.insertAction(connectionsAnchor, entry);

        auto* storage = new QAction(tr("Open storage"), &trayMenu);
        storage->setData(manager->sessionFolder(profile));
        trayMenu.insertAction(connectionsAnchor, storage);
    }
}

void NimbraApp::processAction(QAction* action)
{
    const QVariant data = action->data();
    if (data.userType() == qMetaTypeId<NimbraProfile*>()) {
        showConnectionWidget(data.value<NimbraProfile*>());
        return;
    }
    const QString folder = data.toString();
    if (!folder.isEmpty())
        openLocalFolder(folder);
}

void NimbraApp::clearConfiguration()
{
    // The tray stays usable while the questions wait: a second "Clear configuration" meanwhile is
    // the same request.
    if (m_clearingConfiguration)
        return;
    const QScopedValueRollback<bool> clearing(m_clearingConfiguration, true);
    if (!askWindowModal(nullptr, tr("Clear configurations"),
                        tr("Do you really want to remove all your configurations?")))
        return;

    ConnectionManager* manager = ConnectionManager::instance();
    manager->clearConnections();

    if (!askWindowModal(nullptr, tr("Clear files"), tr("Do you want to remove your synchronized files also?")))
        return;
    int keptFiles = 0;
    if (!manager->removeStorageFolder(&keptFiles)) {
        tellWindowModal(nullptr, QMessageBox::Critical, tr("Clear files"), tr("Error removing files"));
        return;
    }
    // Only what synchronization made is removed; say what stayed and where to find it.
    if (keptFiles > 0)
        tellWindowModal(nullptr, QMessageBox::Information, tr("Clear files"),
                        tr("Synchronized files were removed. %n files that were not synchronized, or were "
                           "changed since, were kept in %1.",
                           nullptr, keptFiles)
                            .arg(QDir::toNativeSeparators(storedStoragePath())));
}

void NimbraApp::beforeConnectionRemoved(NimbraProfile* file, int index)
{
    Q_UNUSED(index);
    ConnectionWidget* window = connectionWidgets.take(file);
    if (!window)
        return;
    disconnect(window, nullptr, this, nullptr);
    window->close();
    delete window;
}

void NimbraApp::showConnectionWidget(NimbraProfile* profile)
{
    if (!profile)
        return;
    ConnectionWidget* window = connectionWidgets.value(profile);
    if (!window) {
        window = new ConnectionWidget(profile, nullptr);
        connect(window, &QObject::destroyed, this, &NimbraApp::connectionWidgetDestroyed);
        connectionWidgets.insert(profile, window);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void NimbraApp::connectionWidgetDestroyed(QObject* obj)
{
    // The window is half destroyed here: find its entry by the pointer alone.
    for (auto it = connectionWidgets.begin(); it != connectionWidgets.end(); ++it) {
        if (it.value() == obj) {
            connectionWidgets.erase(it);
            return;
        }
    }
}

namespace {

/** Creates a window on first use and keeps it; every call brings it to the front. */
template <typename Window> void showKeptWindow(std::unique_ptr<Window>& window)
{
    if (!window)
        window = std::make_unique<Window>(nullptr);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void NimbraApp::openSettings()
{
    showKeptWindow(optionsDialog);
}

void NimbraApp::openAbout()
{
    showKeptWindow(aboutDialog);
}

void NimbraApp::openNetworkScanner()
{
    showKeptWindow(scannerWidget);
}

MainWindow* NimbraApp::openConnections()
{
    if (!mainWindow) {
        mainWindow = std::make_unique<MainWindow>(nullptr);
        connect(mainWindow.get(), &MainWindow::connectionWindowRequested, this, &NimbraApp::showConnectionWidget);
    }
    connect(mainWindow.get(), &MainWindow::displayNetworkScaner, this, &NimbraApp::openNetworkScanner,
            Qt::UniqueConnection);
    mainWindow->show();
    mainWindow->raise();
    QApplication::setActiveWindow(mainWindow.get());
    return mainWindow.get();
}

void NimbraApp::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        openConnections();
}

void NimbraApp::trayIconMessageClicked()
{
    if (messageSession)
        showConnectionWidget(messageSession->profile());
}

void NimbraApp::sessionStateChanged(NimbraSession* session, VPNConnector::State state)
{
    if (state == VPNConnector::Connected) {
        messageSession = session;
        // The network information that follows this Connected decides what happens next.
        if (!m_netInfoConnections.contains(session)) {
            m_netInfoConnections.insert(
                session, connect(session->connector(), &VPNConnector::netInfo, this,
                                 [this, session](QHash<QString, QString> info) { onNetInfo(session, info); }));
        }
        trayIcon.showMessage(session->profile()->name(), tr("Connection established"), QSystemTrayIcon::Information,
                             5000);
    }
    updateTrayIcon();
}

void NimbraApp::sessionSyncStateChanged(NimbraSession* session, NimbraSession::SyncState state)
{
    Q_UNUSED(session);
    Q_UNUSED(state);
    updateTrayIcon();
}

void NimbraApp::sessionMessage(NimbraSession* session, const QString& message)
{
    Q_UNUSED(session);
    Q_UNUSED(message);
}

void NimbraApp::sessionError(NimbraSession* session, const QString& message)
{
    messageSession = session;
    trayIcon.showMessage(session->profile()->name(), m_trayText.message(message), QSystemTrayIcon::Critical, 5000);
}

void NimbraApp::sessionClosed(NimbraSession* session)
{
    if (messageSession == session)
        messageSession = nullptr;
    const auto hook = m_netInfoConnections.take(session);
    if (hook)
        disconnect(hook);
    m_loginOpen.removeAll(session);
    updateTrayIcon();
}

void NimbraApp::onNetInfo(NimbraSession* session, const QHash<QString, QString>& info)
{
    // Handled once per Connected.
    disconnect(m_netInfoConnections.take(session));

    const QString name = session->profile()->name();
    const QString server = session->serverAddress();
    if (checkStorageStatus(info, name, server))
        return; // the check shows its own message
    if (server.isEmpty() || session->autosync())
        return;

    showSyncChoice(session);
}

QMessageBox* NimbraApp::showSyncChoice(NimbraSession* session)
{
    const QString name = session->profile()->name();
    const QString server = session->serverAddress();
    auto* box = new QMessageBox(QMessageBox::Question, name,
                                tr("Do you want to synchronize files automatically or browse them remotely?"),
                                QMessageBox::NoButton, nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("syncChoice"));
    box->setWindowModality(Qt::NonModal); // message boxes are modal unless told otherwise
    QPushButton* sync = box->addButton(tr("Sync"), QMessageBox::ActionRole);
    QPushButton* browse = box->addButton(tr("Browse"), QMessageBox::ActionRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(sync);
    box->setEscapeButton(cancel);
    // The session may be closed while the box is open; its answer is then ignored.
    QPointer<NimbraSession> guarded(session);
    const QString user = session->profile()->user();
    connect(box, &QMessageBox::finished, this, [this, box, sync, browse, guarded, user, server](int result) {
        syncDialogFinished(result);
        if (!guarded)
            return;
        if (box->clickedButton() == sync)
            guarded->startSync(true, true);
        else if (box->clickedButton() == browse)
            browseShares(user, server);
    });
    m_syncChoices.removeAll(nullptr);
    m_syncChoices.append(box);
    box->show();
    return box;
}

void NimbraApp::sessionAuthError(NimbraSession* session)
{
    // Delivered queued from the sync thread: the session may be gone already.
    if (!ConnectionManager::hasInstance() || !ConnectionManager::instance()->sessions().values().contains(session))
        return;
    // A retry may be refused again while the dialog is open; one dialog per session.
    if (m_loginOpen.contains(session))
        return;
    m_loginOpen.append(session);

    QString user = session->username();
    if (user.isEmpty())
        user = session->profile()->user();
    // Without an event loop of its own and blocking no other window: the tray menu, the other
    // windows and Quit stay usable while the login is asked for.
    auto* dialog = new LoginDialog(session->profile()->name(), user, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->describeSession(session);
    QPointer<NimbraSession> guarded(session);
    connect(dialog, &QDialog::finished, this, [this, dialog, guarded, session](int result) {
        m_loginOpen.removeAll(session);
        if (!guarded)
            return;
        if (result == QDialog::Accepted)
            guarded->setCredentials(dialog->userName(), dialog->password(), dialog->saveCredentials());
        else
            guarded->stopSync(true);
    });
    dialog->open();
}

void NimbraApp::syncDialogFinished(int result)
{
    Q_UNUSED(result);
}

void NimbraApp::openFile(QString path)
{
    // A second start can arrive while start-up still waits in the storage prompt; the
    // windows and the connection manager do not exist before start().
    if (!m_started) {
        m_pendingFiles << path;
        return;
    }
    qDebug().noquote() << "Open file:" << path;

    if (path == QLatin1String("-conf")) {
        MainWindow* window = openConnections();
        if (window->isMinimized())
            window->showNormal();
        // Briefly on top makes the window manager bring it forward; it must not stay
        // pinned above every other window afterwards.
        const Qt::WindowFlags flags = window->windowFlags() & ~Qt::WindowStaysOnTopHint;
        window->setWindowFlags(flags | Qt::WindowStaysOnTopHint);
        window->show();
        window->raise();
        window->activateWindow();
        window->setWindowFlags(flags);
        window->show();
        window->raise();
    }

    if (QFileInfo::exists(path)) {
        MainWindow* window = openConnections();
        if (askWindowModal(window, tr("Import"),
                           tr("Do you want to import '%1' file?").arg(QFileInfo(path).fileName())))
            window->importProfile(path);
    }
}
