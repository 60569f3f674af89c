#pragma once

#include "synchronizablefilesystem.h"

#include <QByteArray>
#include <QSet>

// Scope guards for the procedural file system layer: whatever leaves the scope releases what it
// holds through the interface that made it, on every exit path.

/** A record released through its file system when the scope ends. */
class OwnedFileInfo
{
public:
    explicit OwnedFileInfo(SynchronizableFileSystem *fs)
        : m_fs(fs)
    { }
    ~OwnedFileInfo() { m_fs->freeFileInfo(&info); }
    OwnedFileInfo(const OwnedFileInfo &) = delete;
    OwnedFileInfo &operator=(const OwnedFileInfo &) = delete;

    SyncableFileInfo info;

private:
    SynchronizableFileSystem *m_fs;
};

/** A name list released by whoever filled it (a file system or the store) when the scope ends. */
template <class Owner> class OwnedNameList
{
public:
    explicit OwnedNameList(Owner *owner)
        : m_owner(owner)
    { }
    ~OwnedNameList() { m_owner->freeNameList(&list); }
    OwnedNameList(const OwnedNameList &) = delete;
    OwnedNameList &operator=(const OwnedNameList &) = delete;

    QSet<QByteArray> names() const
    {
        QSet<QByteArray> set;
        set.reserve(list.count);
        for (int i = 0; i < list.count; ++i)
            set.insert(QByteArray(list.items[i]));
        return set;
    }

    FileNameList list;

private:
    Owner *m_owner;
};

/** An open file, closed when the scope ends unless it was handed over (committed). */
class OpenFile
{
public:
    explicit OpenFile(SynchronizableFileSystem *fs)
        : m_fs(fs)
    { }
    ~OpenFile()
    {
        if (isOpen)
            m_fs->close(&handle);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    SyncableFileHandle handle;
    bool isOpen = false;

private:
    SynchronizableFileSystem *m_fs;
};
