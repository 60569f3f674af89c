/*
 * Shows the scanner's host list as a flat, single-column model, reading the scanner's list live on
 * every call instead of keeping a copy. The scanner's before and after signals bracket each
 * insertion and removal, so each begin call here is answered by its end call once the scanner's
 * list has changed. hostChanged repaints one row when a reverse lookup has given its host a name.
 */
#include "networkdiscoverymodel.h"

#include "networkscanner.h"

NetworkDiscoveryModel::NetworkDiscoveryModel(NetworkScanner* scanner, QObject* parent)
    : QAbstractItemModel(parent)
    , m_scanner(scanner)
{
    connect(m_scanner, &NetworkScanner::beforeHostAdded, this, &NetworkDiscoveryModel::beforeHostAdded);
    connect(m_scanner, &NetworkScanner::afterHostAdded, this, &NetworkDiscoveryModel::afterHostAdded);
    connect(m_scanner, &NetworkScanner::beforeHostRemoved, this, &NetworkDiscoveryModel::beforeHostRemoved);
    connect(m_scanner, &NetworkScanner::afterHostRemoved, this, &NetworkDiscoveryModel::afterHostRemoved);
    connect(m_scanner, &NetworkScanner::hostChanged, this, [this](int row) {
        const QModelIndex changed = index(row, 0);
        emit dataChanged(changed, changed, {Qt::DisplayRole});
    });
}

NetworkDiscoveryModel::~NetworkDiscoveryModel()
{
    // Drops every connection from the scanner to this model; the scanner is not owned and stays.
    m_scanner->disconnect(this);
}

QModelIndex NetworkDiscoveryModel::index(int row, int column, const QModelIndex&) const
{
    // Rows are not checked here: hostAt does that, so data() on a row outside the list gives an
    // empty QVariant.
    return createIndex(row, column);
}

QModelIndex NetworkDiscoveryModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int NetworkDiscoveryModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: items have no children.
    if (parent.isValid())
        return 0;
    return m_scanner->hosts().size();
}

int NetworkDiscoveryModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant NetworkDiscoveryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    const NetworkHost host = hostAt(index);
    if (host.isNull())
        return QVariant();
    return host.displayText();
}

QVariant NetworkDiscoveryModel::headerData(int, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Host");
    return QVariant();
}

NetworkHost NetworkDiscoveryModel::hostAt(const QModelIndex& index) const
{
    const QList<NetworkHost>& hosts = m_scanner->hosts();
    if (!index.isValid() || index.row() < 0 || index.row() >= hosts.size())
        return NetworkHost();
    return hosts.at(index.row());
}

void NetworkDiscoveryModel::beforeHostAdded(NetworkHost, int index)
{
    // The scanner calls this before it appends, with the list's old size as the row, so the new
    // row always lands at the end.
    beginInsertRows(QModelIndex(), index, index);
}

void NetworkDiscoveryModel::afterHostAdded()
{
    endInsertRows();
}

void NetworkDiscoveryModel::beforeHostRemoved(NetworkHost, int index)
{
    // The row is the host's index while it is still in the list; endRemoveRows follows once the
    // scanner has dropped it.
    beginRemoveRows(QModelIndex(), index, index);
}

void NetworkDiscoveryModel::afterHostRemoved()
{
    endRemoveRows();
}
