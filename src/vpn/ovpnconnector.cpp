/*
 * Runs an OpenVPN engine on its own thread and keeps the tunnel's state, the engine's variables
 * and a per-host settings table for the rest of the program. start() clears the stop request and
 * starts the thread; stop() marks Disconnecting and sends SIGTERM to the engine's context under
 * controlMutex. Every state change goes through changeState, whose guard keeps queued thread
 * notifications and engine callbacks from undoing a stop or stepping back. Engine variables land
 * in a map under environmentMutex, and the address getters read from it.
 */
#include "ovpnconnector.h"

#include "nimbraprofile.h"
#include "ovpnengine.h"
#include "ovpnthread.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QStringList>

#include <csignal>

OvpnConnector::OvpnConnector(NimbraProfile* profile, QObject* parent)
    : VPNConnector(profile, parent)
    , configText(profile ? profile->contents() : QByteArray())
{
    thread = new OvpnThread(this);
    connect(thread, &QThread::started, this, &OvpnConnector::threadStarted);
    connect(thread, &QThread::finished, this, &OvpnConnector::threadFinished);

    // One table file per host name; a failed load is only logged and the connector is still built.
    localIpFile = netInfoDir.filePath(QStringLiteral("netinfo-") + (profile ? profile->hostname() : QString()));
    QString error;
    if (!loadTable(localIpFile, &localSettings, &error))
        qDebug() << "Network info loading error:" << error;
}

OvpnConnector::~OvpnConnector()
{
    // The owner stops and waits first; this only makes sure no thread outlives its connector.
    if (thread->isRunning()) {
        stop();
        thread->wait();
    }
}

// A running thread is left alone, so a second start() does nothing.
void OvpnConnector::start()
{
    if (thread->isRunning())
        return;
    {
        // Cleared before the thread starts so that the stop request of an earlier run does not end
        // the new one at once.
        QMutexLocker lock(&controlMutex);
        stopRequested = false;
    }
    thread->start(QThread::InheritPriority);
}

void OvpnConnector::stop()
{
    if (!thread->isRunning())
        return;
    // Called before the lock is taken: setState locks controlMutex itself through changeState, and
    // the mutex is not recursive.
    setState(Disconnecting);
    QMutexLocker lock(&controlMutex);
    // Before the engine has made its context there is nothing to signal; the thread then sees only
    // stopRequested.
    if (engineContext)
        ovpn_context_signal(engineContext, SIGTERM);
    stopRequested = true;
}

bool OvpnConnector::waitForStopped()
{
    // Waits without a time limit, so the result is always true.
    thread->wait();
    return true;
}

bool OvpnConnector::isStopped()
{
    return !thread->isRunning();
}

QString OvpnConnector::environmentValue(const QString& name)
{
    QMutexLocker lock(&environmentMutex);
    return environment.value(name);
}

QString OvpnConnector::localAddress()
{
    return environmentValue(QStringLiteral("ifconfig_local"));
}

QString OvpnConnector::remoteAddress()
{
    // Both values are read under one lock so the fallback comes from the same snapshot.
    QMutexLocker lock(&environmentMutex);
    const QString remote = environment.value(QStringLiteral("ifconfig_remote"));
    return remote.isEmpty() ? environment.value(QStringLiteral("route_vpn_gateway")) : remote;
}

QString OvpnConnector::serverAddressFor(const QString& remote)
{
    const int dot = remote.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == remote.size() - 1)
        return remote;
    return remote.left(dot + 1) + QLatin1Char('1');
}

QString OvpnConnector::serverAddress()
{
    return serverAddressFor(remoteAddress());
}

QString OvpnConnector::remoteHost()
{
    return environmentValue(QStringLiteral("remote_1"));
}

QString OvpnConnector::assignedLocalIp()
{
    return localSettings.value(QStringLiteral("local-ip"));
}

void OvpnConnector::setAssignedLocalIp(const QString& ip)
{
    // Written to the file at once, so the choice survives a restart.
    localSettings.insert(QStringLiteral("local-ip"), ip);
    saveTable(localIpFile, localSettings);
}

VPNConnector::State OvpnConnector::state()
{
    QMutexLocker lock(&controlMutex);
    return currentState;
}

QDateTime OvpnConnector::connectedSince()
{
    QMutexLocker lock(&controlMutex);
    return connectedAt;
}

void OvpnConnector::setState(VPNConnector::State s)
{
    changeState(s, AnyState);
}

void OvpnConnector::beginAttempt()
{
    reportIgnoredPushes();
    // A stop that is under way stays visible until the thread ends.
    changeState(Connecting, NotDisconnecting);
}

void OvpnConnector::engineCompleted()
{
    reportIgnoredPushes();
    // A tunnel that completes while it is being stopped is not announced: nobody should start using it.
    changeState(Connected, NotDisconnecting);
}

void OvpnConnector::reportIgnoredPushes()
{
    if (m_ignoredPushes.isEmpty())
        return;
    const QString message = tr("The server asked to change this computer's network settings; that was ignored: %1")
                                .arg(m_ignoredPushes.join(QStringLiteral("; ")));
    m_ignoredPushes.clear();
    // Stamped like the engine's own lines.
    emit onMessage(Info, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), message);
}

void OvpnConnector::changeState(VPNConnector::State s, StateGuard guard)
{
    {
        QMutexLocker lock(&controlMutex);
        // A repeated state is dropped, so listeners never see the same state announced twice.
        if (currentState == s || (guard == OnlyFromDisconnected && currentState != Disconnected)
            || (guard == NotDisconnecting && currentState == Disconnecting))
            return;
        if (s == Connected) {
            connectedAt = QDateTime::currentDateTime();
            // The request is made on the thread that owns the network manager.
            QMetaObject::invokeMethod(this, "updateNetInfo", Qt::QueuedConnection);
        }
        currentState = s;
    }
    // Emitted after the lock is released, so a directly connected slot may call state() without
    // deadlocking.
    emit onStateChanged(s);
}

void OvpnConnector::threadStarted()
{
    // This notification is queued: by the time it arrives the engine thread may already be Connected,
    // or a stop may be under way. Only the first step out of Disconnected belongs here.
    changeState(Connecting, OnlyFromDisconnected);
}

void OvpnConnector::threadFinished()
{
    // A queued notification of an earlier run must not end a run that start() has begun since.
    if (thread->isRunning())
        return;
    setState(Disconnected);
}

int OvpnConnector::pendingSignal()
{
    QMutexLocker lock(&controlMutex);
    return engineContext ? ovpn_context_pending_signal(engineContext) : 0;
}

ovpn_context* OvpnConnector::currentContext()
{
    QMutexLocker lock(&controlMutex);
    return engineContext;
}

void OvpnConnector::setEnvironment(const char* name, const char* value)
{
    const QString key = QString::fromUtf8(name);
    const QString text = value ? QString::fromUtf8(value) : QString();
    {
        QMutexLocker lock(&environmentMutex);
        environment.insert(key, text);
    }
    qDebug().noquote() << key + QLatin1Char('=') + text;
}

void OvpnConnector::engineMessage(unsigned int flags, const QString& timeText, const QString& message)
{
    // openvpn names every push the helper's filter removed, one line each; the user reads of
    // them once per connection, in reportIgnoredPushes().
    static const QString removed = QStringLiteral("Pushed option removed by filter: '");
    if (message.startsWith(removed) && message.endsWith(QLatin1Char('\''))) {
        const QString option = message.mid(removed.size(), message.size() - removed.size() - 1);
        if (!m_ignoredPushes.contains(option))
            m_ignoredPushes << option;
        return;
    }
    const bool fatal = flags & OVPN_M_FATAL;
    if (fatal)
        qCritical().noquote() << message;
    emit onMessage(fatal ? Error : Info, timeText, message);
}

QString OvpnConnector::replaceRemoteHost(QByteArray& text, const QString& newHost, const QString& port)
{
    // Only the text before the first NUL is parsed; when a host is replaced, the rewritten text
    // has no NUL tail.
    const int nul = text.indexOf('\0');
    QStringList lines = QString::fromUtf8(nul < 0 ? text : text.left(nul)).split(QLatin1Char('\n'));
    QString result;
    for (QString& line : lines) {
        if (!line.startsWith(QLatin1String("remote ")))
            continue;
        QStringList parts = line.split(QLatin1Char(' '));
        // Only lines with exactly three space-separated parts count, so "remote host 1194 udp" is
        // left as it is.
        if (parts.size() != 3)
            continue;
        // The port is trimmed before the comparison, so a line ending in a carriage return still
        // matches.
        if (!port.isEmpty() && parts.at(2).trimmed() != port)
            continue;
        result = parts.at(1).trimmed();
        parts[1] = newHost;
        line = parts.join(QLatin1Char(' '));
    }
    // Without a replacement the buffer is left byte for byte as it was.
    if (!result.isEmpty())
        text = lines.join(QLatin1Char('\n')).toUtf8();
    return result;
}

bool OvpnConnector::isOnLocalNetwork(const QString& network, const QString& mask)
{
    bool ok = false;
    QHostAddress networkAddress(network);
    QHostAddress maskAddress(mask);
    const quint32 net = networkAddress.toIPv4Address(&ok);
    // A network or mask that does not parse as IPv4 counts as 0.
    const quint32 netValue = ok ? net : 0;
    const quint32 m = maskAddress.toIPv4Address(&ok);
    const quint32 maskValue = ok ? m : 0;

    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        // The tunnel's own interfaces are skipped, so an open tunnel never makes its own network
        // count as local.
        if (iface.name().startsWith(QLatin1String("tun")))
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.isLoopback() || ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const int prefix = entry.prefixLength();
            if (prefix < 1 || prefix > 32)
                continue;
            // Prefix 32 is handled apart because shifting a 32-bit value by 32 is undefined in
            // C++.
            const quint32 entryMask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
            if (entryMask == maskValue && (ip.toIPv4Address() & maskValue) == (netValue & maskValue))
                return true;
        }
    }
    return false;
}
