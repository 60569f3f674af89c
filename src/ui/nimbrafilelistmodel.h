#pragma once

#include <QAbstractItemModel>
#include <QPointer>

#include "vpnconnector.h"

class ConnectionManager;
class NimbraProfile;
class NimbraSession;

/** @brief Flat model of the stored connections, read live from the connection manager. */
class NimbraFileListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    /** The row's synchronization state in words (SyncStatusText::state). */
    static constexpr int StateTextRole = Qt::UserRole + 1;

    NimbraFileListModel(ConnectionManager* manager, QObject* parent);
    ~NimbraFileListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /** The profile of the index's row, or null. */
    NimbraProfile* profileAt(const QModelIndex& index) const;

public slots:
    void sessionStateChanged(NimbraSession* session, VPNConnector::State state);
    void connectionUpdated(NimbraProfile* profile);
    void beforeConnectionAdded(NimbraProfile* profile, int index);
    void afterConnectionAdded(NimbraProfile* profile);
    void beforeConnectionRemoved(NimbraProfile* profile, int index);
    void afterConnectionRemoved(NimbraProfile* profile);

private:
    /** Repaints the session's row when its progress or last error changes. */
    void watchSession(NimbraSession* session);

    QPointer<ConnectionManager> manager;
};
