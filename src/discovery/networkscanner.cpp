#include "networkscanner.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QtConcurrent>

namespace {
const int connectTimeoutMs = 1500;
}

NetworkScanner::NetworkScanner(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<NetworkHost>("NetworkHost");
    connect(&m_watcher, &QFutureWatcherBase::started, this, &NetworkScanner::scanStarted);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &NetworkScanner::scanFinished);
    connect(&m_watcher, &QFutureWatcherBase::resultReadyAt, this, &NetworkScanner::scanResultReadyAt);
    connect(&m_watcher, &QFutureWatcherBase::progressRangeChanged, this, &NetworkScanner::scanProgressRangeChanged);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, this, &NetworkScanner::scanProgressValueChanged);
}

NetworkScanner::~NetworkScanner()
{
    m_watcher.disconnect(this);
    // Probes not yet started are dropped so that quitting does not wait for a whole scan in the pool.
    m_watcher.cancel();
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

QPair<NetworkHost, bool> NetworkScanner::probe(const NetworkHost& host)
{
    qDebug() << "Check host:" << host.address();
    QTcpSocket socket;
    socket.connectToHost(host.address(), quint16(host.port()), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (socket.waitForConnected(connectTimeoutMs)) {
        qDebug() << "Host found:" << host.address();
        return qMakePair(host, true);
    }
    return qMakePair(host, false);
}

void NetworkScanner::start()
{
    if (m_watcher.isRunning())
        return;

    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces)
        entries.append(iface.addressEntries());

    const QList<NetworkHost> list = candidates(m_hosts, entries);
    if (list.isEmpty())
        return;
    // QtConcurrent runs on the global pool, which the program limits to ten threads.
    m_watcher.setFuture(QtConcurrent::mapped(list, &NetworkScanner::probe));
}

void NetworkScanner::stop()
{
    m_watcher.cancel();
}

void NetworkScanner::scanStarted()
{
    emit started();
}

void NetworkScanner::scanFinished()
{
    emit finished();
}

void NetworkScanner::scanResultReadyAt(int resultIndex)
{
    const QPair<NetworkHost, bool> result = m_watcher.resultAt(resultIndex);
    const NetworkHost& host = result.first;
    if (result.second) {
        if (m_hosts.contains(host))
            return;
        emit beforeHostAdded(host, m_hosts.size());
        m_hosts.append(host);
        emit afterHostAdded();
    } else {
        const int index = m_hosts.indexOf(host);
        if (index < 0)
            return;
        emit beforeHostRemoved(host, index);
        m_hosts.removeAll(host);
        emit afterHostRemoved();
    }
}

void NetworkScanner::scanProgressRangeChanged(int minimum, int maximum)
{
    emit progressRangeChanged(minimum, maximum);
}

void NetworkScanner::scanProgressValueChanged(int progressValue)
{
    emit progressValueChanged(progressValue);
}
