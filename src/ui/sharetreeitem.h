#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "synchronizablefilesystem.h"

/**
 * A listed record on its way from the listing thread to the tree. It owns its strings and
 * frees them unless an item takes them over, so a result nobody merges leaks nothing.
 */
using ListedRecord = QSharedPointer<SyncableFileInfo>;
/** The result of one listing task: the directories found, in listing order. */
using ListedRecords = QList<ListedRecord>;

/** A new record owning copies of @p info's strings. */
ListedRecord makeListedRecord(const SyncableFileInfo& info);
/** Releases the strings of @p info (allocated with malloc) and clears it. */
void releaseFileInfo(SyncableFileInfo* info);

/** @brief One share or folder of the share tree; owns its children and merges its own listing into them. */
class ShareTreeItem : public QObject
{
    Q_OBJECT

public:
    /** Takes over @p record's strings (the record is left empty). */
    ShareTreeItem(SyncableFileInfo* record, ShareTreeItem* parent);
    ~ShareTreeItem() override;

    ShareTreeItem* childAt(int i) const;
    /** The number of children, but 1 without children, so that every folder can be expanded. */
    int childCount() const;
    int realChildCount() const { return children.size(); }
    int row() const;
    QString displayName() const;
    /** "/" for the root, else the parent's tree path + name + "/" (e.g. /music/old/). */
    QString treePath() const;
    ShareTreeItem* parentOf() const { return parentItem; }
    const SyncableFileInfo& record() const { return info; }

    /** Watches @p listing; only the latest listing started for this item is merged. */
    void watchListing(const QFuture<ListedRecords>& listing);

signals:
    void beforeDeleteChild(ShareTreeItem* item);
    void afterDeleteChild();
    void beforeAddChild(ShareTreeItem* parent, int index);
    void afterAddChild(ShareTreeItem* item);

public slots:
    void handleFinished();

private:
    /** Merges a listing: vanished children go, new names are appended, known ones stay as they are. */
    void merge(const ListedRecords& listed);

    // Owned through the QObject parent; this list gives their order.
    QList<ShareTreeItem*> children;
    SyncableFileInfo info;
    ShareTreeItem* parentItem;
    QFutureWatcher<ListedRecords> listingWatcher;

    friend class TestShareTree;
};
