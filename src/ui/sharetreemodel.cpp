/*
 * A tree model of a server's shares and folders for one session, in which checking an item
 * includes or excludes its path from synchronization. All file-system calls run on a private
 * one-thread pool: authenticate sets the credentials, handleAuthenticated then lists the root, and
 * loadChildren lists a folder into its item. The merge signals of each item become row inserts and
 * removals here. Because the pool has one thread, calls on the single SmbClientFileSystem run in
 * queue order, and closeServer queues the deletion behind them. Check states and tool tips come
 * from session->pathSyncState for the item's treePath over shareNames, which follows the root's
 * children.
 */
#include "sharetreemodel.h"

#include "nimbrasession.h"
#include "smbclientfilesystem.h"

#include <QtConcurrent>

namespace {

// Runs on the pool thread with its own copy of the directory's record.
ListedRecords listDirectory(SmbClientFileSystem* fileSystem, ListedRecord directory)
{
    ListedRecords result;
    FileNameList names;
    // A failed listing gives an empty or partial list: vanished items then leave the tree.
    fileSystem->listDirectories(directory.data(), &names, false);
    for (int i = 0; i < names.count; ++i) {
        SyncableFileInfo out;
        // Only names whose lookup returns 0 are considered; the others are skipped.
        if (fileSystem->lookup(directory.data(), names.items[i], &out) == 0) {
            // A name that vanished between listing and lookup comes back as a missing item.
            if (fileInfoExists(&out) && out.name)
                result.append(makeListedRecord(out));
            // Freed at once, because makeListedRecord has already made the record's own copies of
            // the strings.
            fileSystem->freeFileInfo(&out);
        }
    }
    fileSystem->freeNameList(&names);
    return result;
}

SyncableFileInfo rootMarker()
{
    SyncableFileInfo root;
    // The root record carries no name, only the directory flag; the root's treePath is "/" in any
    // case.
    root.isDirectory = true;
    return root;
}

} // namespace

ShareTreeModel::ShareTreeModel(NimbraSession* session, QObject* parent)
    : QAbstractItemModel(parent)
    , session(session)
{
    SyncableFileInfo root = rootMarker();
    rootItem = std::make_unique<ShareTreeItem>(&root, nullptr);
    // A single thread runs tasks strictly in queue order, so a deletion queued by closeServer
    // always follows every listing that may still use the old file system.
    taskPool.setMaxThreadCount(1);
    connectItem(rootItem.get());
    connect(&authWatcher, &QFutureWatcher<bool>::finished, this, &ShareTreeModel::handleAuthenticated);
}

ShareTreeModel::~ShareTreeModel()
{
    // Cuts the root's and the watcher's signals, waits for every queued task including pending
    // deletions, then frees the file system before the tree.
    disconnect(rootItem.get(), nullptr, this, nullptr);
    disconnect(&authWatcher, nullptr, this, nullptr);
    taskPool.waitForDone();
    fileSystem.reset();
    rootItem.reset();
}

void ShareTreeModel::connectItem(ShareTreeItem* item)
{
    connect(item, &ShareTreeItem::beforeDeleteChild, this, &ShareTreeModel::beforeDeleteChild);
    connect(item, &ShareTreeItem::afterDeleteChild, this, &ShareTreeModel::afterDeleteChild);
    connect(item, &ShareTreeItem::beforeAddChild, this, &ShareTreeModel::beforeAddChild);
    connect(item, &ShareTreeItem::afterAddChild, this, &ShareTreeModel::afterAddChild);
}

void ShareTreeModel::waitForTasks()
{
    taskPool.waitForDone();
}

void ShareTreeModel::setServer(const QString& address, const QString& user, const QString& password)
{
    // The previous server's object is queued for deletion on the pool rather than deleted here.
    closeServer();
    // The temporary byte arrays live until the end of this statement, so their constData pointers
    // are valid during the constructor call.
    fileSystem = std::make_unique<SmbClientFileSystem>(address.toUtf8().constData(), nullptr, nullptr,
                                                       user.toUtf8().constData(), password.toUtf8().constData());
}

void ShareTreeModel::closeServer()
{
    if (!fileSystem)
        return;
    // Deleted on the pool after every task queued before, which may still use it. The task
    // owns it from here; Qt 5's run() copies its functor, so no move-only owner can ride along.
    SmbClientFileSystem* old = fileSystem.release();
    QtConcurrent::run(&taskPool, [old] { delete old; });
}

void ShareTreeModel::loadChildren(const QModelIndex& index)
{
    ShareTreeItem* item = itemFor(index);
    if (!fileSystem || !item)
        return;
    // The item's record is copied for the task, so the pool thread has its own strings even if the
    // item is deleted meanwhile. A newer listing replaces the one the item was watching.
    item->watchListing(QtConcurrent::run(&taskPool, listDirectory, fileSystem.get(), makeListedRecord(item->record())));
}

void ShareTreeModel::authenticate()
{
    if (!fileSystem)
        return;
    SmbClientFileSystem* target = fileSystem.get();
    const QByteArray user = session->username().toUtf8();
    const QByteArray password = session->password().toUtf8();
    // user and password are captured by value, so the task's constData pointers stay valid after
    // this function returns.
    authWatcher.setFuture(QtConcurrent::run(&taskPool, [target, user, password] {
        // A non-negative result counts as success; handleAuthenticated lists the root whatever the
        // result.
        return target->setCredentials(user.constData(), password.constData()) >= 0;
    }));
}

void ShareTreeModel::handleAuthenticated()
{
    loadChildren(QModelIndex());
}

ShareTreeItem* ShareTreeModel::itemFor(const QModelIndex& index) const
{
    if (!index.isValid())
        return rootItem.get();
    // index() stores the child item as the internal pointer.
    return static_cast<ShareTreeItem*>(index.internalPointer());
}

QModelIndex ShareTreeModel::indexFor(ShareTreeItem* item) const
{
    if (!item || item == rootItem.get())
        return QModelIndex();
    // Recurses up to the root first; for /music/old/ it builds the index of music under the root,
    // then old under it.
    return index(item->row(), 0, indexFor(item->parentOf()));
}

QModelIndex ShareTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex goes by rowCount, which reports 1 for an item without children; childAt gives null
    // for that row, and an invalid index comes back.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    ShareTreeItem* child = itemFor(parent)->childAt(row);
    if (!child)
        return QModelIndex();
    return createIndex(row, column, child);
}

QModelIndex ShareTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    ShareTreeItem* parentItem = itemFor(index)->parentOf();
    if (!parentItem || parentItem == rootItem.get())
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int ShareTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return itemFor(parent)->childCount();
}

int ShareTreeModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

QVariant ShareTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    ShareTreeItem* item = itemFor(index);
    if (role == Qt::DisplayRole)
        return item->displayName();
    if (role == Qt::CheckStateRole) {
        // A positive state shows as checked, 0 as partly checked, and a negative state as
        // unchecked.
        const int state = session->pathSyncState(shareNames, item->treePath());
        if (state > 0)
            return Qt::Checked;
        if (state == 0)
            return Qt::PartiallyChecked;
        return Qt::Unchecked;
    }
    if (role == Qt::ToolTipRole) {
        const int state = session->pathSyncState(shareNames, item->treePath());
        if (state > 0)
            return tr("Synchronized with the local folder.");
        if (state == 0)
            return tr("Partly synchronized: some folders inside are not.");
        return tr("Not synchronized. Files of it already in the local folder stay there but no longer follow "
                  "the server.");
    }
    return QVariant();
}

bool ShareTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    ShareTreeItem* node = itemFor(index);
    // Worked example: checking /music/old/ while /music/ is excluded includes /music/old/. Then,
    // for music's listed children, old is included with false and new is excluded. Finally /music/
    // is included with false. The walk stops at a share, because a share's parent is the root.
    if (value.toInt() == Qt::Checked) {
        session->includePath(node->treePath(), true);
        // An excluded ancestor is replaced by exclusions of its other (listed) children, so
        // that only the checked branch comes back into synchronization.
        while (node->parentOf() && node->parentOf() != rootItem.get()) {
            ShareTreeItem* ancestor = node->parentOf();
            if (session->pathSyncState(shareNames, ancestor->treePath()) < 0) {
                for (int i = 0; i < ancestor->realChildCount(); ++i) {
                    ShareTreeItem* sibling = ancestor->childAt(i);
                    if (sibling == node)
                        session->includePath(node->treePath(), false);
                    else
                        session->excludePath(sibling->treePath());
                }
            }
            session->includePath(ancestor->treePath(), false);
            node = ancestor;
        }
    } else {
        session->excludePath(node->treePath());
    }
    // Invalid indexes refresh the whole tree, because an include or exclude can change the check
    // states of ancestors and descendants alike.
    emit dataChanged(QModelIndex(), QModelIndex(), {Qt::CheckStateRole});
    if (value.toInt() != Qt::Checked)
        emit pathExcluded(itemFor(index)->treePath());
    return true;
}

QVariant ShareTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(section);
    Q_UNUSED(orientation);
    Q_UNUSED(role);
    return QVariant();
}

Qt::ItemFlags ShareTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

void ShareTreeModel::beforeDeleteChild(ShareTreeItem* item)
{
    // The departing item's signals are cut before the removal; its own children go with it.
    disconnect(item, nullptr, this, nullptr);
    ShareTreeItem* parentItem = item->parentOf();
    beginRemoveRows(indexFor(parentItem), item->row(), item->row());
    // The share list follows the root's children, so pathSyncState no longer sees a removed share.
    if (parentItem == rootItem.get())
        shareNames.removeAll(item->displayName());
}

void ShareTreeModel::afterDeleteChild()
{
    endRemoveRows();
}

void ShareTreeModel::beforeAddChild(ShareTreeItem* parentItem, int index)
{
    beginInsertRows(indexFor(parentItem), index, index);
}

void ShareTreeModel::afterAddChild(ShareTreeItem* item)
{
    // A new share joins shareNames, and its signals are connected so that its own listings update
    // the model.
    if (item->parentOf() == rootItem.get())
        shareNames.append(item->displayName());
    connectItem(item);
    endInsertRows();
}
