#pragma once

#include <QByteArray>
#include <QHash>

struct FileNameList;

/**
 * @brief Per-item memory of the sync engine: small opaque values addressed by sync path
 *        ("/a/b/c", "" for the root), kept as a tree.
 */
class SyncDataStorage
{
public:
    virtual ~SyncDataStorage() = default;

    /** Copies at most capacity bytes of path's value into buffer; bytes copied, 0 when nothing is stored. */
    virtual int loadData(const char *path, void *buffer, int capacity) = 0;
    /** length >= 1: stores the value (creating ancestors), returns length or 0 on error;
     *  length <= 0: removes path and its subtree, returns 0. */
    virtual int saveData(const char *path, const void *data, int length) = 0;
    /** Re-attaches the stored item and its subtree at the new path; 0 or -1. */
    virtual int moveItem(const char *from, const char *to) = 0;
    /** Names of all stored children of path; 0, or negative on a read error. */
    virtual int listChildren(const char *path, FileNameList *list) = 0;
    virtual void freeNameList(FileNameList *list) = 0;
    /**
     * The values of path's direct children by name, each cut to at most capacity bytes; children
     * without a value are left out. 0, or negative on a read error (out is then empty). The
     * default lists the children and loads each; stores that can do it in one read override it.
     */
    virtual int loadChildrenData(const char *path, int capacity, QHash<QByteArray, QByteArray> *out);
    /**
     * Makes the bookkeeping written so far durable. Stores that group their writes call it at
     * the end of every engine call; the default has nothing to do.
     */
    virtual void flush() { }
};
