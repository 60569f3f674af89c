#pragma once

#include "deltaio.h"

#include <QByteArray>

#include <memory>

class FileDigest;
class LibrsyncJob;

/**
 * @brief The block signature of one version of a file: what a delta against that version needs.
 *
 * `sums` is librsync's signature stream (its magic, block and strong sum lengths, then a weak
 * rolling sum and a strong sum for every block); `digest` is the SHA-256 of the whole version.
 * Size and time name the version as the share has it: a signature describes exactly one.
 */
struct BlockSignature
{
    qint64 fileSize = 0;
    qint64 modificationTime = 0;
    quint32 blockLength = 0;
    quint32 strongLength = 0;
    QByteArray digest;
    QByteArray sums;

    qint64 blockCount() const;
    /** Whether the fields fit together as this program writes them (lengths, librsync's header). */
    bool isWellFormed() const;
    /** Whether this signature describes the version with this size and modification time. */
    bool describes(qint64 size, qint64 time) const { return fileSize == size && modificationTime == time; }
};

namespace BlockSignatures {

/** librsync's signature kind used throughout: Rabin-Karp rolling sums and BLAKE2 strong sums. */
quint32 sumsMagic();
/** Bytes of librsync's header at the start of `sums`. */
constexpr int SumsHeaderLength = 12;
/** Bytes kept of each block's strong sum. */
constexpr quint32 StrongLength = 16;
/** A file whose sums would take more than this has no signature (it is copied whole). */
constexpr qint64 MaxSumsLength = 64 * 1024 * 1024;

/**
 * The block length for a file of this size: about its square root (as rsync and librsync
 * choose), in whole KiB, at least 2 KiB and at most 1 MiB. A reader expects exactly this.
 */
quint32 blockLengthFor(qint64 fileSize);
/** The length of `sums` for a file of this size, or -1 when it would have no signature. */
qint64 sumsLengthFor(qint64 fileSize);

} // namespace BlockSignatures

/** @brief Builds the signature of a file from its bytes as they pass by (while it is copied or read). */
class SignatureBuilder
{
public:
    /** fileSize: the size the bytes are expected to come to. */
    explicit SignatureBuilder(qint64 fileSize);
    ~SignatureBuilder();
    SignatureBuilder(const SignatureBuilder &) = delete;
    SignatureBuilder &operator=(const SignatureBuilder &) = delete;

    /** 0, or negative when more bytes come than expected or the file gets no signature. */
    int add(const char *data, qint64 length);
    /**
     * Completes the signature into out (its modification time left 0 for the caller to set);
     * negative when the bytes did not come to the expected size.
     */
    int finish(BlockSignature *out);

private:
    qint64 m_expected;
    qint64 m_added = 0;
    bool m_failed = false;
    QByteArray m_sums;
    std::unique_ptr<FileDigest> m_digest;
    std::unique_ptr<LibrsyncJob> m_job;
};

/** Reads size bytes of file and builds their signature into out; 0, negative on failure or a stop. */
int computeSignature(RangeReader &file, qint64 size, const DeltaProgress &progress, BlockSignature *out);
