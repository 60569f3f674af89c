#pragma once

#include "networkhost.h"

#include <QFutureWatcher>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QPair>

/**
 * @brief Finds hosts with an open management port on the /24 ranges of the machine's IPv4 addresses.
 *
 * Probes run on Qt's global thread pool; the host list changes only on the thread that owns the
 * scanner, through the watcher's notifications.
 */
class NetworkScanner : public QObject
{
    Q_OBJECT

public:
    explicit NetworkScanner(QObject* parent = nullptr);
    ~NetworkScanner() override;

    const QList<NetworkHost>& hosts() const { return m_hosts; }
    bool isRunning() const { return m_watcher.isRunning(); }

    /**
     * The probe order: the earlier hosts first, then for each last part 1..254 that address in every
     * local network, the network listed last first. Loopback and non-IPv4 entries are skipped; the
     * prefix length is ignored (always the address's own /24).
     */
    static QList<NetworkHost> candidates(const QList<NetworkHost>& earlier, const QList<QNetworkAddressEntry>& entries);

    /** Connects to the host's management port; true when the connection was accepted. */
    static QPair<NetworkHost, bool> probe(const NetworkHost& host);

signals:
    void beforeHostAdded(NetworkHost host, int index);
    void afterHostAdded();
    void beforeHostRemoved(NetworkHost host, int index);
    void afterHostRemoved();
    void started();
    void finished();
    void progressRangeChanged(int minimum, int maximum);
    void progressValueChanged(int progressValue);

public slots:
    void start();
    void stop();
    void scanStarted();
    void scanFinished();
    void scanResultReadyAt(int resultIndex);
    void scanProgressRangeChanged(int minimum, int maximum);
    void scanProgressValueChanged(int progressValue);

private:
    QList<NetworkHost> m_hosts;
    QFutureWatcher<QPair<NetworkHost, bool>> m_watcher;
};
