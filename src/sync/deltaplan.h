#pragma once

#include "blocksignature.h"
#include "deltaio.h"

#include <QVector>

/** How a delta step ended. */
enum class DeltaResult {
    Done,
    Failed, ///< a read or write failed, or the signature was refused: copy the file whole
    Stopped, ///< the progress callback asked to stop
    Mismatch, ///< the assembled file is not the version the signature describes: copy it whole
    Unprofitable ///< more than the limit would have to be moved: copy the file whole
};

/** @brief One run of bytes of a new version: already in the base version, or to be moved. */
struct DeltaRange
{
    enum Source : quint8 {
        Base, ///< found in the base version at offset
        Literal ///< to be moved: the bytes of the new version at offset
    };
    Source source = Literal;
    qint64 offset = 0;
    qint64 length = 0;

    bool operator==(const DeltaRange &other) const
    {
        return source == other.source && offset == other.offset && length == other.length;
    }
};

/** @brief A new version as ranges in order, from its first byte to its last. */
struct DeltaPlan
{
    QVector<DeltaRange> ranges;
    qint64 newSize = 0;

    /** The bytes that have to cross the link. */
    qint64 literalBytes() const;
};

/**
 * Up: matches the new local version, newFile of newSize bytes, against the signature of the
 * base (the share's version, which it was synchronized with); rsync's rolling checksum finds
 * blocks that moved too. Literal ranges are then read from newFile. When newSignature is given,
 * the new version's signature is built in the same pass (its modification time left 0).
 * With literalLimit not negative, the scan gives up (Unprofitable) as soon as more literal bytes
 * than that are found: bytes that match nothing cost the most time to scan.
 */
DeltaResult planUpload(const BlockSignature &base, RangeReader &newFile, qint64 newSize, const DeltaProgress &progress,
                       DeltaPlan *out, BlockSignature *newSignature = nullptr, qint64 literalLimit = -1);

/**
 * Down, zsync's way: scans the local old version, localFile of localSize bytes, for blocks of
 * the new version described by target (written by the client that uploaded it). Base ranges
 * are read from localFile, Literal ranges from the share's new version. Unprofitable when more
 * than literalLimit (unless negative) would have to be fetched.
 */
DeltaResult planDownload(const BlockSignature &target, RangeReader &localFile, qint64 localSize,
                         const DeltaProgress &progress, DeltaPlan *out, qint64 literalLimit = -1);
