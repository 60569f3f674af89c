#include "nimbraapp.h"

#include "appsettings.h"
#include "instancesegment.h"
#include "nimbrainstancewaiter.h"
#include "storagefolder.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QIcon>
#include <QStandardPaths>

namespace {

const char kMemoryKey[] = "VeltaroSingleInstanceMem";
const char kSemaphoreKey[] = "VeltaroSingleInstanceSemaphore";

} // namespace

NimbraApp::NimbraApp(int& argc, char** argv)
    : QApplication(argc, argv)
    , instanceMemory(QString::fromLatin1(kMemoryKey))
    , instanceSemaphore(QString::fromLatin1(kSemaphoreKey), 0, QSystemSemaphore::Open)
{
    // The pictures live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(veltaro);

    // Crash report paths: the reporter and the symbols live beside the program,
    // the dumps in the user's home folder.
    m_appPath = argc > 0 ? QString::fromUtf8(argv[0]) : QString();
    const QString appFolder = QFileInfo(m_appPath).absolutePath();
    m_dumpPath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                 + QDir::separator() + QStringLiteral("VeltaroCrashReports");
    m_reporterPath = QDir(appFolder).filePath(QStringLiteral("mkreport.sh"));
    m_symbolsPath = QDir(appFolder).filePath(QStringLiteral("symbols"));

    qDebug().noquote() << "App path:" << m_appPath;
    qDebug().noquote() << "Dump path:" << m_dumpPath;
    qDebug().noquote() << "Symbols path:" << m_symbolsPath;
    qDebug().noquote() << "Reporter path:" << m_reporterPath;

    if (!QDir(m_dumpPath).exists())
        QDir().mkpath(m_dumpPath);

    installCrashHandler();
}

NimbraApp::~NimbraApp()
{
    // Windows first: they may still talk to the connection manager.
    // (Connection windows, the connections window, the settings dialog and the network
    // discovery window are deleted here once they exist.)

    destroyConnectionManager();
    cleanUpTunnelEngine();

    if (instanceWaiter) {
        instanceWaiter->requestInterruption();
        instanceSemaphore.release();
        instanceWaiter->wait();
    }
    // Destroying instanceMemory detaches from the segment.
}

// ---------------------------------------------------------------------------------------
// Places where later parts of the program plug into start-up and shutdown.

void NimbraApp::installCrashHandler()
{
    // CRASH HANDLER: install the process-wide crash handler here with
    // m_reporterPath, m_dumpPath and m_symbolsPath.
}

bool NimbraApp::initializeTunnelEngine()
{
    // TUNNEL ENGINE: the engine's process-wide initialisation goes here; return false
    // when it fails (the caller logs it and ends the process with status 0).
    return true;
}

void NimbraApp::cleanUpTunnelEngine()
{
    // TUNNEL ENGINE: the engine's process-wide clean-up goes here.
}

void NimbraApp::connectConnectionManager()
{
    // CONNECTION MANAGER: obtain it here (which loads the store and connects the default
    // connection) and connect its signals to the slots of the same meaning.
}

void NimbraApp::destroyConnectionManager()
{
    // CONNECTION MANAGER: disconnect its signals from this object and destroy it here.
}

// ---------------------------------------------------------------------------------------

bool NimbraApp::initialize()
{
    if (isAlreadyRunning())
        return false;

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

    connectConnectionManager();

    updateTrayIcon();
    return true;
}

void NimbraApp::buildTrayMenu()
{
    // Entries of windows that are not part of this build stay disabled, so nothing
    // offers what it cannot do.
    QAction* connections = trayMenu.addAction(tr("&Connections"), this, &NimbraApp::openConnections);
    connections->setEnabled(false);
    trayMenu.setDefaultAction(connections);

    QAction* discovery = trayMenu.addAction(tr("&Network discovery"), this, &NimbraApp::openNetworkScanner);
    discovery->setEnabled(false);

    trayMenu.addSeparator();
    connectionsAnchor = trayMenu.addSeparator();

    QAction* clear = trayMenu.addAction(tr("&Clear configuration"));
    clear->setEnabled(false);

    QAction* settings = trayMenu.addAction(tr("&Settings"), this, &NimbraApp::openSettings);
    settings->setEnabled(false);

    QAction* about = trayMenu.addAction(tr("&About"), this, &NimbraApp::openAbout);
    about->setEnabled(false);

    trayMenu.addSeparator();

    QAction* quit = trayMenu.addAction(tr("&Quit"), this, &QCoreApplication::quit);
    quit->setMenuRole(QAction::QuitRole);
}

void NimbraApp::start()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qDebug() << "System tray: not available; the program runs without a tray icon"
                    " (start it again with -conf to reach the running instance)";
    trayIcon.setVisible(true);

    if (!isStartMinimized(appSettings()))
        openConnections();

    if (!fileArgument.isEmpty())
        openFile(fileArgument);
}

bool NimbraApp::isAlreadyRunning()
{
    const QStringList args = arguments();
    fileArgument = args.size() >= 2 ? args.at(1) : QString();

    // A segment left behind by a dead process has no attachments: the detach removes it,
    // so the second attach succeeds only while a live instance holds the segment.
    if (instanceMemory.attach(QSharedMemory::ReadWrite) && instanceMemory.detach()
        && instanceMemory.attach(QSharedMemory::ReadWrite)) {
        if (!fileArgument.isEmpty()) {
            qDebug().noquote() << "Pass params to already running app instance:" << fileArgument;
            if (instanceMemory.lock()) {
                InstanceSegment::write(instanceMemory.data(), fileArgument, instanceMemory.size());
                instanceSemaphore.release();
                instanceMemory.unlock();
            }
        }
        qDebug() << "Application instance is already running: exit";
        instanceMemory.detach();
        return true;
    }

    if (!instanceMemory.create(InstanceSegment::Size, QSharedMemory::ReadWrite)) {
        qDebug().noquote() << "Single instance segment:" << instanceMemory.errorString();
        return true;
    }
    if (instanceMemory.lock()) {
        memset(instanceMemory.data(), 0, static_cast<size_t>(InstanceSegment::Size));
        instanceMemory.unlock();
    }

    instanceWaiter = new NimbraInstanceWaiter(this);
    instanceWaiter->start(QThread::InheritPriority);
    return false;
}

bool NimbraApp::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        openFile(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }
    return QApplication::event(event);
}

void NimbraApp::updateTrayIcon()
{
    // No tunnel can be up yet: the offline picture.
    trayIcon.setIcon(QIcon(QStringLiteral(":/resources/veltaro_offline_gray.png")));
}

void NimbraApp::generateTrayMenu()
{
    // Per-connection entries sit between the two separators above connectionsAnchor.
    const QList<QAction*> actions = trayMenu.actions();
    for (int i = 3; i < actions.size() && actions.at(i) != connectionsAnchor; ++i) {
        trayMenu.removeAction(actions.at(i));
        delete actions.at(i);
    }
}

void NimbraApp::processAction(QAction* action)
{
    Q_UNUSED(action);
}

// The settings dialog, the about box and the network discovery window are created on
// first use and kept; their menu entries stay disabled until they exist.
void NimbraApp::openSettings()
{
}

void NimbraApp::openAbout()
{
}

void NimbraApp::openNetworkScanner()
{
}

MainWindow* NimbraApp::openConnections()
{
    // CONNECTIONS WINDOW: create it on first use (no parent), connect its
    // displayNetworkScaner() to openNetworkScanner(), show, raise and activate it.
    return nullptr;
}

void NimbraApp::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        openConnections();
}

void NimbraApp::trayIconMessageClicked()
{
}

void NimbraApp::syncDialogFinished(int result)
{
    Q_UNUSED(result);
}

void NimbraApp::openFile(QString path)
{
    qDebug().noquote() << "Open file:" << path;

    if (path == QLatin1String("-conf")) {
        // CONNECTIONS WINDOW: bring it to the front here (restored if minimized, raised
        // above other windows once) when it exists.
        openConnections();
    }

    if (QFileInfo::exists(path)) {
        // CONNECTIONS WINDOW: ask "Do you want to import '%1' file?" parented to the window
        // and let it import the file on Yes. Without that window there is nothing to
        // import into, so the file is only logged.
        openConnections();
    }
}
