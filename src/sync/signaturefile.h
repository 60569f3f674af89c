#pragma once

#include "blocksignature.h"

#include <QByteArray>

/**
 * @brief The file a block signature is kept in, on the share and locally: versioned, of an exact
 *        length that follows from the file size it names, every field checked, with a checksum.
 *
 * Version 1, integers little-endian:
 *
 *     offset  length  field
 *          0       8  magic "VLTSIG\r\n"
 *          8       4  format version, 1
 *         12       4  flags, 0
 *         16       8  size of the file version described
 *         24       8  its modification time on the share, seconds since the epoch
 *         32       4  block length (BlockSignatures::blockLengthFor of the size)
 *         36       4  strong sum length (BlockSignatures::StrongLength)
 *         40      32  SHA-256 of the file version
 *         72       n  librsync's signature stream, n = BlockSignatures::sumsLengthFor(size)
 *       72+n      32  SHA-256 of everything before
 */
namespace SignatureFile {

enum class Status {
    Valid, ///< well-formed and describes the version asked for
    Stale, ///< well-formed, but describes another version
    Corrupt, ///< damaged, cut short, too long, or with a field out of place
    Unsupported ///< a format version this program does not read
};

constexpr int Version = 1;
constexpr int HeaderLength = 72;
constexpr int ChecksumLength = 32;

/** The exact length of the signature file of a file of this size, or -1 when it has none. */
qint64 lengthFor(qint64 fileSize);

/** The file's bytes for signature; empty when the signature is not well-formed. */
QByteArray encode(const BlockSignature &signature);

/**
 * Reads bytes as a signature file of the version with fileSize and modificationTime; only
 * Valid fills out.
 */
Status decode(const QByteArray &bytes, qint64 fileSize, qint64 modificationTime, BlockSignature *out);

} // namespace SignatureFile
