/*
 * A node of the share tree that owns its record's malloc'd strings and owns its child items
 * through QObject parenting. Each item watches one listing future at a time; when it finishes,
 * merge drops children missing from the result and appends new names, with a before and after
 * signal around each change so a model can adjust its rows. A ListedRecord carries copied strings
 * from the pool thread and frees them unless an item's constructor takes them over.
 */
#include "sharetreeitem.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

char* copyString(const char* text)
{
    // strdup allocates with malloc, which matches the free in releaseFileInfo.
    return text ? strdup(text) : nullptr;
}

bool sameName(const char* a, const char* b)
{
    // Two nulls count as the same name; null against a name does not.
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

} // namespace

void releaseFileInfo(SyncableFileInfo* info)
{
    free(info->path);
    free(info->name);
    *info = SyncableFileInfo();
}

ListedRecord makeListedRecord(const SyncableFileInfo& info)
{
    // The deleter frees the strings, then the struct. After an item has taken the strings over,
    // they are null, and free does nothing with null.
    ListedRecord record(new SyncableFileInfo(info), [](SyncableFileInfo* owned) {
        releaseFileInfo(owned);
        delete owned;
    });
    // The struct copy above still points at the caller's strings; these lines replace them with
    // the record's own copies, so the caller may free its own.
    record->path = copyString(info.path);
    record->name = copyString(info.name);
    return record;
}

ShareTreeItem::ShareTreeItem(SyncableFileInfo* record, ShareTreeItem* parent)
    : QObject(parent)
    , info(*record)
    , parentItem(parent)
{
    *record = SyncableFileInfo();
    connect(&listingWatcher, &QFutureWatcher<ListedRecords>::finished, this, &ShareTreeItem::handleFinished);
}

ShareTreeItem::~ShareTreeItem()
{
    // A listing still running finishes on its own; its result is dropped with the future.
    disconnect(&listingWatcher, nullptr, this, nullptr);
    releaseFileInfo(&info);
    // The children go with this object (their QObject parent).
}

ShareTreeItem* ShareTreeItem::childAt(int i) const
{
    if (i < 0 || i >= children.size())
        return nullptr;
    return children.at(i);
}

int ShareTreeItem::childCount() const
{
    return children.isEmpty() ? 1 : children.size();
}

int ShareTreeItem::row() const
{
    if (!parentItem)
        return 0;
    // Gives -1 if the parent no longer lists this item.
    return parentItem->children.indexOf(const_cast<ShareTreeItem*>(this));
}

QString ShareTreeItem::displayName() const
{
    return QString::fromUtf8(info.name);
}

QString ShareTreeItem::treePath() const
{
    if (!parentItem)
        return QStringLiteral("/");
    return parentItem->treePath() + displayName() + QLatin1Char('/');
}

void ShareTreeItem::watchListing(const QFuture<ListedRecords>& listing)
{
    listingWatcher.setFuture(listing);
}

void ShareTreeItem::handleFinished()
{
    const QFuture<ListedRecords> future = listingWatcher.future();
    // A cancelled listing, or one with no result, leaves the children as they are.
    if (future.isCanceled() || future.resultCount() == 0)
        return;
    merge(future.result());
}

void ShareTreeItem::merge(const ListedRecords& listed)
{
    for (int i = 0; i < children.size();) {
        ShareTreeItem* child = children.at(i);
        bool found = false;
        for (const ListedRecord& record : listed) {
            if (sameName(record->name, child->info.name)) {
                found = true;
                break;
            }
        }
        if (found) {
            ++i;
            continue;
        }
        emit beforeDeleteChild(child);
        // The child is deleted when removed goes out of scope, after afterDeleteChild. i stays put
        // because the next child slides into slot i.
        const std::unique_ptr<ShareTreeItem> removed(children.takeAt(i));
        emit afterDeleteChild();
    }

    for (const ListedRecord& record : listed) {
        bool known = false;
        for (ShareTreeItem* child : qAsConst(children)) {
            if (sameName(record->name, child->info.name)) {
                known = true;
                break;
            }
        }
        if (known)
            continue;
        emit beforeAddChild(this, children.size());
        // The constructor empties the record, so the record's deleter finds nothing left to free.
        auto* item = new ShareTreeItem(record.data(), this);
        children.append(item);
        emit afterAddChild(item);
    }
}
