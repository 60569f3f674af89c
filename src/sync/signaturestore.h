#pragma once

#include "blocksignature.h"

#include <QByteArray>

#include <memory>

/** @brief The folder signature files are kept in; names are '/'-separated paths relative to it. */
class SignatureFiles
{
public:
    virtual ~SignatureFiles() = default;
    /** 0 with the contents in out; 1 when there is no such file; -1 on failure or when it is longer than limit. */
    virtual int read(const QByteArray &name, qint64 limit, QByteArray *out) = 0;
    /** Replaces the file in one step, making its folders; 0 or -1. */
    virtual int write(const QByteArray &name, const QByteArray &data) = 0;
    /** Removes a file or a folder tree; 0 also when there is none, else -1. */
    virtual int remove(const QByteArray &name) = 0;
    /** Renames a file or folder, making the new one's folders; 0, 1 when from does not exist, or -1. */
    virtual int rename(const QByteArray &from, const QByteArray &to) = 0;
    /** The reason of the last failure, or null. */
    virtual const char *lastError() = 0;
};

/**
 * @brief The block signatures of one share's files, one signature file per file, kept on the
 *        share (by the client that wrote the version) or locally (the last synchronized version).
 *
 * The folders mirror the share's: the signature of /a/b/c.img is "a.dir/b.dir/c.img.sig", so a
 * file's signature goes with it when a folder above is removed or renamed, and a file and a
 * folder never claim the same name. Which version a signature describes is in the file (size
 * and modification time on the share); anything missing, stale or unreadable means "copy whole".
 */
class SignatureStore
{
public:
    enum class Lookup {
        Found,
        Missing, ///< no signature for the path
        Stale, ///< a signature of another version of the file
        Refused ///< unreadable, damaged or of an unknown format
    };

    explicit SignatureStore(std::unique_ptr<SignatureFiles> files);
    ~SignatureStore();

    /** The signature of the version of path with this size and time; only Found fills out. */
    Lookup read(const char *path, qint64 size, qint64 modificationTime, BlockSignature *out);
    /** Keeps signature as path's; 0 or -1. */
    int write(const char *path, const BlockSignature &signature);
    /** The item at path was deleted: its signature, or those of everything below the folder, go; 0 or -1. */
    int forget(const char *path, bool isDirectory);
    /** The item was renamed (its contents and times unchanged): its signatures follow; 0 or -1. */
    int move(const char *from, const char *to, bool isDirectory);
    const char *lastError() { return m_files->lastError(); }

    /**
     * The store's name for path's signature (isDirectory: the folder of the signatures below
     * it); empty when path can have none.
     */
    static QByteArray storedName(const char *path, bool isDirectory);

private:
    std::unique_ptr<SignatureFiles> m_files;
};
