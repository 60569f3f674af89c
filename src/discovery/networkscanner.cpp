/*
 * Probes addresses on the local IPv4 networks for a TCP connection on the panel port, at most
 * MaxProbes at a time, and keeps the list of hosts that answered. start builds the candidate list,
 * launchProbes fills free probe slots, and each probe ends once in probeDone (connected, error or
 * timeout), which updates the host list through the before and after signals and refills the
 * slots. A newly found host gets a reverse name lookup bounded by NameLookupMs.
 */
#include "networkscanner.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>

NetworkScanner::NetworkScanner(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<NetworkHost>("NetworkHost");
}

NetworkScanner::~NetworkScanner()
{
    for (auto it = m_lookups.cbegin(); it != m_lookups.cend(); ++it)
        QHostInfo::abortHostLookup(it.key());
    // The sockets are children: they go with the scanner, without waiting for anything.
    for (QTcpSocket* socket : m_probes.keys())
        socket->disconnect(this);
}

QList<NetworkHost> NetworkScanner::candidates(const QList<NetworkHost>& earlier,
                                              const QList<QNetworkAddressEntry>& entries)
{
    QList<QStringList> networks; // the first three parts of each usable address, in the order found
    for (const QNetworkAddressEntry& entry : entries) {
        const QHostAddress ip = entry.ip();
        if (ip.isLoopback() || ip.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QStringList parts = ip.toString().split(QLatin1Char('.'));
        if (parts.size() != 4)
            continue;
        networks.append(parts.mid(0, 3));
    }

    QList<NetworkHost> result = earlier;
    result.reserve(earlier.size() + networks.size() * 254);
    for (int i = 1; i <= 254; ++i) {
        for (int n = networks.size() - 1; n >= 0; --n) {
            const QStringList& prefix = networks.at(n);
            result.append(NetworkHost(prefix.join(QLatin1Char('.')) + QLatin1Char('.') + QString::number(i)));
        }
    }
    return result;
}

void NetworkScanner::start()
{
    if (m_running)
        return;

    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces)
        entries.append(iface.addressEntries());

    const QList<NetworkHost> list = candidates(m_hosts, entries);
    // No usable IPv4 address and no known host: nothing to probe, so no started signal either.
    if (list.isEmpty())
        return;
    m_candidates = list;
    m_next = 0;
    m_probed = 0;
    m_running = true;
    emit started();
    emit progressRangeChanged(0, m_candidates.size());
    emit progressValueChanged(0);
    launchProbes();
}

void NetworkScanner::stop()
{
    if (!m_running)
        return;
    // Moving m_next to the end keeps launchProbes from starting more; emptying the map first makes
    // any late probeDone find nothing and return.
    m_next = m_candidates.size();
    const QList<QTcpSocket*> sockets = m_probes.keys();
    m_probes.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    endScan();
}

void NetworkScanner::launchProbes()
{
    // A connect can fail at once and come back here; the loop already running goes on instead.
    if (m_launching)
        return;
    m_launching = true;
    while (m_running && m_probes.size() < MaxProbes && m_next < m_candidates.size()) {
        const NetworkHost host = m_candidates.at(m_next++);
        qDebug() << "Check host:" << host.address();
        auto* socket = new QTcpSocket(this);
        m_probes.insert(socket, host);
        connect(socket, &QTcpSocket::connected, this, [this, socket] { probeDone(socket, true); });
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [this, socket] { probeDone(socket, false); });
        // Whichever of connected, error or timeout comes first ends the probe; the others find the
        // socket gone from m_probes and return. The timer belongs to the socket and goes with it.
        QTimer::singleShot(ConnectTimeoutMs, socket, [this, socket] { probeDone(socket, false); });
        socket->connectToHost(host.address(), quint16(host.port()));
    }
    m_launching = false;
    // The scan ends only when the last probe has returned and no candidate is left.
    if (m_running && m_probes.isEmpty() && m_next >= m_candidates.size())
        endScan();
}

void NetworkScanner::probeDone(QTcpSocket* socket, bool found)
{
    const auto it = m_probes.find(socket);
    if (it == m_probes.end())
        return;
    const NetworkHost host = it.value();
    m_probes.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    ++m_probed;
    emit progressValueChanged(m_probed);
    takeResult(host, found);
    launchProbes();
}

void NetworkScanner::takeResult(const NetworkHost& host, bool found)
{
    // Hosts are equal by address, so a known host is found whatever name it carries.
    const int index = m_hosts.indexOf(host);
    if (found) {
        if (index >= 0)
            return;
        qDebug() << "Host found:" << host.address();
        emit beforeHostAdded(host, m_hosts.size());
        m_hosts.append(host);
        emit afterHostAdded();
        lookUpName(host);
    } else if (index >= 0) {
        emit beforeHostRemoved(m_hosts.at(index), index);
        m_hosts.removeAll(host);
        emit afterHostRemoved();
    }
}

void NetworkScanner::lookUpName(const NetworkHost& host)
{
    // Reverse lookups run on Qt's own resolver threads, one per found host, bounded in time.
    const QString address = host.address();
    const int id = QHostInfo::lookupHost(address, this, [this, address](const QHostInfo& info) {
        // Dropping the id keeps the timeout from aborting a finished lookup; the host is looked up
        // again by address because it may have moved rows or gone.
        m_lookups.remove(info.lookupId());
        const int index = m_hosts.indexOf(NetworkHost(address));
        if (index < 0 || info.error() != QHostInfo::NoError || info.hostName().isEmpty()
            || info.hostName() == address)
            return;
        m_hosts[index].setName(info.hostName());
        emit hostChanged(index);
    });
    m_lookups.insert(id, address);
    // remove returns 0 when the answer already came, so only a lookup still waiting is aborted.
    QTimer::singleShot(NameLookupMs, this, [this, id] {
        if (m_lookups.remove(id))
            QHostInfo::abortHostLookup(id);
    });
}

void NetworkScanner::endScan()
{
    // m_hosts stays as it is, so the next start checks those hosts first.
    m_running = false;
    emit finished();
}
