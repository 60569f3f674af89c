/*
 * Builds and checks librsync block signatures with the BLAKE2 magic, paired with a whole-file
 * digest. Block length grows with the square root of the file size, rounded up to whole KiB and
 * bounded to 2 KiB..1 MiB; sumsLengthFor derives the exact signature length from it, so a stored
 * signature is checked by size and header alone. SignatureBuilder takes the file in pieces through
 * add and needs exactly the announced size before finish; computeSignature drives it over a
 * RangeReader.
 */
#include "blocksignature.h"

#include "filedigest.h"
#include "librsyncjob.h"

#include <QtEndian>

#include <librsync.h>

#include <cmath>

namespace {

const qint64 minBlock = 2 * 1024;
const qint64 maxBlock = 1024 * 1024;
const qint64 readPiece = 1024 * 1024;

} // namespace

qint64 BlockSignature::blockCount() const
{
    // Rounds up: 5000 bytes in 2048-byte blocks make 3. A zero block length gives 0 instead of
    // dividing by zero.
    return blockLength == 0 ? 0 : (fileSize + blockLength - 1) / blockLength;
}

bool BlockSignature::isWellFormed() const
{
    // A negative length means the size was negative or its sums would exceed MaxSumsLength.
    const qint64 length = BlockSignatures::sumsLengthFor(fileSize);
    if (length < 0 || sums.size() != length || digest.size() != FileDigest::Length
        || blockLength != BlockSignatures::blockLengthFor(fileSize) || strongLength != BlockSignatures::StrongLength)
        return false;
    // librsync's own header: magic, block length, strong length, big-endian.
    const char *p = sums.constData();
    return qFromBigEndian<quint32>(p) == BlockSignatures::sumsMagic() && qFromBigEndian<quint32>(p + 4) == blockLength
           && qFromBigEndian<quint32>(p + 8) == strongLength;
}

quint32 BlockSignatures::sumsMagic()
{
    return RS_RK_BLAKE2_SIG_MAGIC;
}

quint32 BlockSignatures::blockLengthFor(qint64 fileSize)
{
    // Example: 10,000,000 bytes gives a root of 3162, rounded up to 4096. 100 bytes gives 10,
    // rounded to 1024 and raised to the 2048 minimum.
    const qint64 root = qint64(std::sqrt(double(qMax<qint64>(fileSize, 0))));
    const qint64 kib = (root + 1023) / 1024 * 1024;
    return quint32(qBound(minBlock, kib, maxBlock));
}

qint64 BlockSignatures::sumsLengthFor(qint64 fileSize)
{
    if (fileSize < 0)
        return -1;
    const qint64 block = blockLengthFor(fileSize);
    const qint64 blocks = (fileSize + block - 1) / block;
    // Each block adds a 4-byte weak sum and StrongLength strong bytes; the count is checked before
    // multiplying, so the result never passes MaxSumsLength. An empty file gives the header length
    // alone.
    if (blocks > (MaxSumsLength - SumsHeaderLength) / qint64(4 + StrongLength))
        return -1;
    return SumsHeaderLength + blocks * qint64(4 + StrongLength);
}

// ---- building --------------------------------------------------------------------------------

SignatureBuilder::SignatureBuilder(qint64 fileSize)
    : m_expected(fileSize)
    , m_digest(new FileDigest)
{
    const qint64 length = BlockSignatures::sumsLengthFor(fileSize);
    if (length < 0) {
        m_failed = true;
        return;
    }
    m_sums.reserve(int(length));
    m_job.reset(new LibrsyncJob(rs_sig_begin(BlockSignatures::blockLengthFor(fileSize), BlockSignatures::StrongLength,
                                             rs_magic_number(BlockSignatures::sumsMagic())),
                                [this](const char *data, size_t n) {
                                    // Returns false once the collected sums pass MaxSumsLength.
                                    m_sums.append(data, int(n));
                                    return qint64(m_sums.size()) <= BlockSignatures::MaxSumsLength;
                                }));
}

SignatureBuilder::~SignatureBuilder() = default;

int SignatureBuilder::add(const char *data, qint64 length)
{
    // A size without a valid sums length sets m_failed in the constructor and leaves m_job unset,
    // so this check must come before any use of it. Bytes beyond the announced size fail, and
    // after any failure every later call fails too.
    if (m_failed || length < 0 || length > m_expected - m_added) {
        m_failed = true;
        return -1;
    }
    m_added += length;
    m_digest->add(data, length);
    if (m_job->feed(data, size_t(length)) < 0) {
        m_failed = true;
        return -1;
    }
    return 0;
}

int SignatureBuilder::finish(BlockSignature *out)
{
    // The output must match the predicted length exactly, which makes the result pass
    // isWellFormed's length check.
    if (m_failed || m_added != m_expected || m_job->finish() < 0
        || m_sums.size() != BlockSignatures::sumsLengthFor(m_expected)) {
        m_failed = true;
        return -1;
    }
    *out = BlockSignature();
    out->fileSize = m_expected;
    out->blockLength = BlockSignatures::blockLengthFor(m_expected);
    out->strongLength = BlockSignatures::StrongLength;
    out->digest = m_digest->finish();
    out->sums = m_sums;
    // The digest is finished, so a later add or finish returns -1.
    m_failed = true; // used up
    return 0;
}

int computeSignature(RangeReader &file, qint64 size, const DeltaProgress &progress, BlockSignature *out)
{
    SignatureBuilder builder(size);
    QByteArray buffer(int(readPiece), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size;) {
        // progress gets the offset before each piece; returning false cancels with -1.
        if (progress && !progress(offset))
            return -1;
        const qint64 n = file.readAt(offset, buffer.data(), qMin(readPiece, size - offset));
        // A read of 0 or less means the file shrank or could not be read.
        if (n <= 0 || builder.add(buffer.constData(), n) < 0)
            return -1;
        offset += n;
    }
    // A file that grew since its size was taken is another version: no signature.
    char extra;
    // Reads one byte past size: a byte found or a read error both count as a changed file.
    if (file.readAt(size, &extra, 1) != 0)
        return -1;
    return builder.finish(out);
}
