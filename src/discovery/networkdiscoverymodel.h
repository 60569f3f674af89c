#pragma once

#include "networkhost.h"

#include <QAbstractItemModel>

class NetworkScanner;

/** @brief Flat list model over a scanner's hosts; reads them live and follows the scanner's changes. */
class NetworkDiscoveryModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    NetworkDiscoveryModel(NetworkScanner* scanner, QObject* parent = nullptr);
    ~NetworkDiscoveryModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /** The host at the index's row; an empty host for an invalid index or a row outside the list. */
    NetworkHost hostAt(const QModelIndex& index) const;

public slots:
    void beforeHostAdded(NetworkHost host, int index);
    void afterHostAdded();
    void beforeHostRemoved(NetworkHost host, int index);
    void afterHostRemoved();

private:
    NetworkScanner* m_scanner; // not owned
};
