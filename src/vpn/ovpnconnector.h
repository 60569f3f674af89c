#pragma once

#include "vpnconnector.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

struct ovpn_context;
class OvpnThread;

/** @brief The OpenVPN tunnel: runs the engine on its own thread with the address plan and stop request. */
class OvpnConnector : public VPNConnector
{
    Q_OBJECT
public:
    OvpnConnector(NimbraProfile* profile, QObject* parent);
    ~OvpnConnector() override;

    void start() override;
    void stop() override;
    bool waitForStopped() override;
    bool isStopped() override;
    QString localAddress() override;
    QString remoteAddress() override;
    QString serverAddress() override;
    QString remoteHost() override;
    QString assignedLocalIp() override;
    void setAssignedLocalIp(const QString& ip) override;
    VPNConnector::State state() override;
    QDateTime connectedSince() override;

    /** Sets the state by the connector's state rule; callable from the engine thread. */
    void setState(VPNConnector::State s);
    /** The engine thread begins a tunnel attempt: Connecting, unless a stop is under way. */
    void beginAttempt();
    /** The engine completed its initialisation sequence: Connected, unless a stop is under way. */
    void engineCompleted();
    /** Tells in one message which pushes of the server were removed since the last report. */
    void reportIgnoredPushes();

    /**
     * Replaces the host of every "remote host port" line (port matching unless @p port is empty) by
     * @p newHost. Returns the last host replaced, empty when nothing was.
     */
    static QString replaceRemoteHost(QByteArray& text, const QString& newHost, const QString& port);
    /** True when an interface other than tun* has an IPv4 address in @p network / @p mask. */
    static bool isOnLocalNetwork(const QString& network, const QString& mask);
    /** The server's tunnel address for a peer address: the last number replaced by 1. */
    static QString serverAddressFor(const QString& remote);

public slots:
    void threadStarted();
    void threadFinished();

    // Entry points of the engine hooks (ovpnhooks.h); they run on the engine thread.
    /** The pending signal of the run's context, 0 without a context. */
    int pendingSignal();
    /** The run's context, or null. */
    ovpn_context* currentContext();
    /** Records an engine variable; a null value records an empty string. */
    void setEnvironment(const char* name, const char* value);
    /** Announces one engine message. */
    void engineMessage(unsigned int flags, const QString& timeText, const QString& message);

private:
    friend class OvpnThread;

    QString environmentValue(const QString& name);
    enum StateGuard {
        AnyState,
        OnlyFromDisconnected,
        NotDisconnecting
    };
    /** The state rule, with the change made only where @p guard allows it. */
    void changeState(VPNConnector::State s, StateGuard guard);

    QMap<QString, QString> environment;
    QByteArray configText;
    ovpn_context* engineContext = nullptr;
    QMutex controlMutex;
    QMutex environmentMutex;
    bool stopRequested = false;
    OvpnThread* thread = nullptr;
    VPNConnector::State currentState = Disconnected;
    QDateTime connectedAt;
    QString localIpFile;
    QHash<QString, QString> localSettings;
    QStringList m_ignoredPushes; // engine thread only
};
