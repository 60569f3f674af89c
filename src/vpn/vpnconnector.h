#pragma once

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class NimbraProfile;
class QNetworkReply;

/** @brief Abstract driver of one VPN tunnel; fetches and stores the server's network information. */
class VPNConnector : public QObject
{
    Q_OBJECT
public:
    enum State {
        Disconnected = 0,
        Disconnecting = 1,
        Connecting = 2,
        Connected = 3
    };
    Q_ENUM(State)
    enum MessageType {
        Info = 0,
        Error = 1
    };
    Q_ENUM(MessageType)

    VPNConnector(NimbraProfile* profile, QObject* parent);
    ~VPNConnector() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool waitForStopped() = 0;
    virtual bool isStopped() = 0;
    virtual QString localAddress() = 0;
    virtual QString remoteAddress() = 0;
    virtual QString serverAddress() = 0;
    virtual QString remoteHost() = 0;
    virtual QString assignedLocalIp() = 0;
    virtual void setAssignedLocalIp(const QString& ip) = 0;
    virtual VPNConnector::State state() = 0;
    virtual QDateTime connectedSince() = 0;

    /** The longest netinfo body taken; a longer answer is refused whole. */
    static constexpr int NetInfoMaxBytes = 64 * 1024;
    /** How long a netinfo request may take from sending to the end of the answer. */
    static constexpr int NetInfoTimeoutMs = 10000;

    /**
     * Parses a netinfo reply body: lower case, lines at "\n", entries at their only ":", keys and
     * values trimmed of white space (a CRLF line end leaves no carriage return behind).
     */
    static QHash<QString, QString> parseNetInfo(const QByteArray& body);
    /** Reads a stored table; false (and an empty table) when the file cannot be opened. */
    static bool loadTable(const QString& path, QHash<QString, QString>* table, QString* errorText);
    /** Rewrites a stored table whole; writes the "Connection settings saving error(" line on failure. */
    static bool saveTable(const QString& path, const QHash<QString, QString>& table);

signals:
    void onMessage(VPNConnector::MessageType type, QString timestring, QString message);
    void onStateChanged(VPNConnector::State newState);
    void netInfo(QHash<QString, QString> info);
    /**
     * A netinfo request failed (no answer, too large, not a table) and no other one is still
     * under way; nothing was stored.
     */
    void netInfoFailed(QString reason);

public slots:
    void updateNetInfo();
    void netInfoReceived(QNetworkReply* reply);

protected:
    NimbraProfile* profile;
    QNetworkAccessManager networkManager;
    QString netInfoFile;
    QDir netInfoDir;

private:
    void failNetInfo(const QString& reason);
    /** Why a netinfo answer is not taken (compressed, larger than the limit), or empty. */
    static QString refusal(QNetworkReply* reply);

    int m_netInfoRequests = 0; // sent and not answered yet
};
