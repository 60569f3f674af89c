#pragma once

#include <QAbstractItemModel>
#include <QFutureWatcher>
#include <QStringList>
#include <QThreadPool>

#include <memory>

#include "sharetreeitem.h"

class NimbraSession;
class SmbClientFileSystem;

/**
 * @brief The server's shares and folders with check boxes for what is synchronized.
 *
 * Listings run on the model's own one-thread pool, so tasks on the browsing file system run
 * one after another and the window never waits for the network.
 */
class ShareTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    ShareTreeModel(NimbraSession* session, QObject* parent);
    ~ShareTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** Browses the server at @p address with this login from now on. */
    void setServer(const QString& address, const QString& user, const QString& password);
    /** Stops browsing; the items stay. */
    void closeServer();
    /** Lists the children of the index's item (the shares for an invalid index). */
    void loadChildren(const QModelIndex& index);
    /** Hands the session's current login to the browsing file system, then reloads the shares. */
    void authenticate();

    bool hasServer() const { return fileSystem != nullptr; }
    ShareTreeItem* root() const { return rootItem.get(); }
    QStringList shares() const { return shareNames; }
    /** Waits until every queued task has run (tests, shutdown). */
    void waitForTasks();

signals:
    /** The user took @p path (a tree path) out of synchronization. */
    void pathExcluded(const QString& path);

public slots:
    void beforeDeleteChild(ShareTreeItem* item);
    void afterDeleteChild();
    void beforeAddChild(ShareTreeItem* parent, int index);
    void afterAddChild(ShareTreeItem* item);
    void handleAuthenticated();

private:
    ShareTreeItem* itemFor(const QModelIndex& index) const;
    QModelIndex indexFor(ShareTreeItem* item) const;
    void connectItem(ShareTreeItem* item);

    std::unique_ptr<ShareTreeItem> rootItem;
    std::unique_ptr<SmbClientFileSystem> fileSystem;
    NimbraSession* session;
    QFutureWatcher<bool> authWatcher;
    QThreadPool taskPool;
    QStringList shareNames;
};
