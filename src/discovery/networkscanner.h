#pragma once

#include "networkhost.h"

#include <QHash>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>

class QTcpSocket;

/**
 * @brief Finds hosts with an open management port on the /24 ranges of the machine's IPv4 addresses.
 *
 * Probes are non-blocking connects on the scanner's own thread, a bounded number at a time: no
 * thread pool is filled and nothing waits for a probe, so other work (file dialogs, the share
 * mount) never queues behind a scan. Found hosts are then looked up by address for a name.
 */
class NetworkScanner : public QObject
{
    Q_OBJECT

public:
    /** Connects under way at once. */
    static constexpr int MaxProbes = 32;
    /** How long a probe waits for the connection. */
    static constexpr int ConnectTimeoutMs = 1500;
    /** How long a found host's name is looked for. */
    static constexpr int NameLookupMs = 3000;

    explicit NetworkScanner(QObject* parent = nullptr);
    ~NetworkScanner() override;

    const QList<NetworkHost>& hosts() const { return m_hosts; }
    bool isRunning() const { return m_running; }
    /** Addresses probed in the running (or last) scan, and how many it has in all. */
    int probed() const { return m_probed; }
    int candidateCount() const { return m_candidates.size(); }

    /**
     * The probe order: the earlier hosts first, then for each last part 1..254 that address in every
     * local network, the network listed last first. Loopback and non-IPv4 entries are skipped; the
     * prefix length is ignored (always the address's own /24).
     */
    static QList<NetworkHost> candidates(const QList<NetworkHost>& earlier, const QList<QNetworkAddressEntry>& entries);

signals:
    void beforeHostAdded(NetworkHost host, int index);
    void afterHostAdded();
    void beforeHostRemoved(NetworkHost host, int index);
    void afterHostRemoved();
    /** The host at @p index got its name. */
    void hostChanged(int index);
    void started();
    void finished();
    void progressRangeChanged(int minimum, int maximum);
    void progressValueChanged(int progressValue);

public slots:
    void start();
    /** Drops the probes not yet made and ends those under way; finished() follows at once. */
    void stop();

private:
    void launchProbes();
    void probeDone(QTcpSocket* socket, bool found);
    void takeResult(const NetworkHost& host, bool found);
    void lookUpName(const NetworkHost& host);
    void endScan();

    QList<NetworkHost> m_hosts;
    QList<NetworkHost> m_candidates;
    int m_next = 0;
    int m_probed = 0;
    bool m_running = false;
    bool m_launching = false;
    QHash<QTcpSocket*, NetworkHost> m_probes;
    QHash<int, QString> m_lookups; // lookup id -> address
};
