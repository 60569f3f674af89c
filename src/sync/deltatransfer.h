#pragma once

#include "blocksignature.h"
#include "deltaassembly.h"
#include "deltaio.h"

class SmbClientFileSystem;
struct SyncableFileHandle;

/**
 * The transfer step's entry to delta transfers: a new version moved as the bytes that changed.
 *
 * Up: the local store holds the signature of the version last synchronized, read for the share
 * file's current size and time; the new version is built in the share's temporary file from
 * ranges of the old one (copied inside the server) and the literal bytes sent. Down: the share's
 * ".sync/signatures" holds the new version's signature, read for its size and time; the new
 * version is built in the local temporary file from the local old version's blocks and the
 * ranges read from the share, and checked against the whole-file digest. Committing (the look
 * before it, the change-log lock) stays with the caller, as for a whole copy; the base file on
 * the share must be closed first (the server replaces a file only once nobody holds it open).
 */
namespace DeltaTransfer {

/** Files up to this size are always copied whole. */
constexpr qint64 Threshold = 8 * 1024 * 1024;

/** How a delta transfer ended. */
enum class Outcome {
    Done, ///< the output holds the new version; commit it as a whole copy would be
    NotApplicable, ///< no delta here (changes too large, or not the version signed): copy whole
    Failed, ///< a read, write or copy failed: copy whole, or report as a whole copy would
    Stopped ///< asked to stop: close the output uncommitted, nothing else happened
};

/** Whether a file of this size is worth a delta. */
inline bool worthTrying(qint64 newSize)
{
    return newSize > Threshold;
}

struct Upload
{
    SmbClientFileSystem *share = nullptr;
    /**
     * The share's current version, opened with openRead: the version `base` describes (the
     * caller checks base->describes() with the size and time it looked up). Its ranges are
     * taken as they are, unread: only the signature vouches for them.
     */
    SyncableFileHandle *baseFile = nullptr;
    /** The new version's temporary on the share, from createFile. */
    SyncableFileHandle *output = nullptr;
    /** The signature of the last synchronized version (the local store's). */
    const BlockSignature *base = nullptr;
    /** The new local version and its size. */
    RangeReader *newFile = nullptr;
    qint64 newSize = 0;
    /** Told the bytes sent so far; false stops. */
    DeltaProgress progress;
};

/**
 * Builds the new version in upload.output. On Done, newSignature (when given) holds the new
 * version's signature, to be stamped with the committed file's modification time and kept
 * in both stores, and sent the bytes that crossed the link (literal data).
 */
Outcome upload(const Upload &upload, BlockSignature *newSignature, qint64 *sent);

struct Download
{
    SmbClientFileSystem *share = nullptr;
    /** The share's new version, opened with openRead: the version `target` describes. */
    SyncableFileHandle *source = nullptr;
    /** The new version's signature (the share's signature file). */
    const BlockSignature *target = nullptr;
    /** The local old version and its size. */
    RangeReader *oldFile = nullptr;
    qint64 oldSize = 0;
    /** Where the new version goes, in order (fileSystemSink of the local temporary). */
    StreamingDeltaOutput::Sink sink;
    /** Told the bytes received so far; false stops. */
    DeltaProgress progress;
};

/**
 * Builds the new version into download.sink; Done only when its digest is the signature's.
 * received: the bytes fetched from the share. Anything but Done leaves the sink's bytes unusable.
 */
Outcome download(const Download &download, qint64 *received);

} // namespace DeltaTransfer
