/*
 * Turns librsync delta runs into DeltaPlans. runDelta feeds a file through librsync's delta
 * against a signature and hands each copy or literal command to a handler. planUpload records
 * those commands as the plan for sending a local file against a remote base. planDownload records
 * where the local file holds each block of a remote version, then builds the plan block by block.
 * addRange merges adjacent ranges so a plan stays short.
 */
#include "deltaplan.h"

#include "librsyncjob.h"

#include <librsync.h>

#include <QHash>

namespace {

const qint64 readPiece = 1024 * 1024;

// A range that continues the last one from the same source extends it: Base(0, 2048) then
// Base(2048, 2048) become Base(0, 4096).
void addRange(QVector<DeltaRange> *ranges, DeltaRange::Source source, qint64 offset, qint64 length)
{
    if (!ranges->isEmpty()) {
        DeltaRange &last = ranges->last();
        if (last.source == source && last.offset + last.length == offset) {
            last.length += length;
            return;
        }
    }
    ranges->append(DeltaRange {source, offset, length});
}

/**
 * Runs librsync's delta of file (size bytes) against sums, handing its commands to handler;
 * `extra` sees every piece read as well.
 */
DeltaResult runDelta(const BlockSignature &sums, RangeReader &file, qint64 size, const DeltaProgress &progress,
                     const DeltaCommandParser::Handler &handler,
                     const std::function<bool(const char *, qint64)> &extra = nullptr)
{
    if (!sums.isWellFormed() || size < 0)
        return DeltaResult::Failed;
    LoadedSums loaded;
    if (loaded.load(sums.sums.constData(), size_t(sums.sums.size())) < 0)
        return DeltaResult::Failed;
    DeltaCommandParser parser(handler);
    LibrsyncJob job(rs_delta_begin(loaded.get()),
                    [&parser](const char *data, size_t length) { return parser.feed(data, length) == 0; });
    QByteArray buffer(int(readPiece), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size;) {
        if (progress && !progress(offset))
            return DeltaResult::Stopped;
        const qint64 n = file.readAt(offset, buffer.data(), qMin(readPiece, size - offset));
        // Each piece goes to extra before librsync, so an upload's new signature is built in the
        // same pass over the file.
        if (n <= 0 || (extra && !extra(buffer.constData(), n)) || job.feed(buffer.constData(), size_t(n)) < 0)
            return DeltaResult::Failed;
        offset += n;
    }
    // A file that grew since its size was taken is another version.
    char more;
    if (file.readAt(size, &more, 1) != 0 || job.finish() < 0 || !parser.ended())
        return DeltaResult::Failed;
    return DeltaResult::Done;
}

} // namespace

qint64 DeltaPlan::literalBytes() const
{
    qint64 total = 0;
    for (const DeltaRange &range : ranges) {
        if (range.source == DeltaRange::Literal)
            total += range.length;
    }
    return total;
}

DeltaResult planUpload(const BlockSignature &base, RangeReader &newFile, qint64 newSize, const DeltaProgress &progress,
                       DeltaPlan *out, BlockSignature *newSignature, qint64 literalLimit)
{
    DeltaPlan plan;
    plan.newSize = newSize;
    qint64 written = 0;
    qint64 literal = 0;
    DeltaCommandParser::Handler handler;
    // position is in the base and must lie within it; written is where the copy lands in the new
    // version.
    handler.copy = [&](qint64 position, qint64 length) {
        if (length > base.fileSize - position)
            return false;
        addRange(&plan.ranges, DeltaRange::Base, position, length);
        written += length;
        return written <= newSize;
    };
    handler.literal = [&](qint64 length) {
        // A literal range takes its offset in the new version, which is where assembleDelta reads
        // it from the literal source.
        addRange(&plan.ranges, DeltaRange::Literal, written, length);
        written += length;
        literal += length;
        return written <= newSize && (literalLimit < 0 || literal <= literalLimit);
    };
    std::unique_ptr<SignatureBuilder> builder;
    if (newSignature)
        builder.reset(new SignatureBuilder(newSize));
    const DeltaResult result =
        runDelta(base, newFile, newSize, progress, handler,
                 [&builder](const char *data, qint64 length) { return !builder || builder->add(data, length) == 0; });
    // This is checked before the run's result, so a run cut short by the handler's refusal over
    // the limit returns Unprofitable rather than the run's own result.
    if (literalLimit >= 0 && literal > literalLimit)
        return DeltaResult::Unprofitable;
    if (result != DeltaResult::Done)
        return result;
    // Both handlers accept written falling short of newSize, so a delta that covers less than
    // newSize is rejected here.
    if (written != newSize || (builder && builder->finish(newSignature) < 0))
        return DeltaResult::Failed;
    *out = plan;
    return DeltaResult::Done;
}

DeltaResult planDownload(const BlockSignature &target, RangeReader &localFile, qint64 localSize,
                         const DeltaProgress &progress, DeltaPlan *out, qint64 literalLimit)
{
    if (!target.isWellFormed())
        return DeltaResult::Failed;
    const qint64 blockLength = target.blockLength;
    const qint64 blocks = target.blockCount();
    // The last block may be shorter: with fileSize 5000 and blockLength 2048, block 2 holds 904
    // bytes.
    auto lengthOf = [&](qint64 block) { return qMin(blockLength, target.fileSize - block * blockLength); };

    // Blocks with the same length and sums hold the same bytes; librsync names only the first
    // of them in its copies, so each block looks for the first one like it.
    const int entry = int(4 + target.strongLength);
    QVector<qint64> firstAlike(static_cast<int>(blocks));
    {
        QHash<QByteArray, qint64> seen;
        seen.reserve(int(blocks));
        for (qint64 block = 0; block < blocks; ++block) {
            // After the header, each block's entry in sums is its 4-byte weak sum followed by its
            // strong sum. The length is added to the key so a short last block never matches a
            // full one.
            QByteArray key = target.sums.mid(int(BlockSignatures::SumsHeaderLength + block * entry), entry);
            const qint64 length = lengthOf(block);
            key.append(reinterpret_cast<const char *>(&length), int(sizeof(length)));
            // insert stores the earlier index when a key was seen before: if blocks 0 and 5 match,
            // firstAlike[5] is 0.
            firstAlike[int(block)] = *seen.insert(key, seen.value(key, block));
        }
    }

    // Where the local file holds each block, or -1.
    QVector<qint64> localOffset(int(blocks), -1);
    qint64 scanned = 0;
    DeltaCommandParser::Handler handler;
    handler.copy = [&](qint64 position, qint64 length) {
        // A copy must start on a block boundary of the target and end within the target's size.
        if (position % blockLength != 0 || length > target.fileSize - position)
            return false;
        for (qint64 done = 0; done < length;) {
            const qint64 block = (position + done) / blockLength;
            const qint64 n = lengthOf(block);
            if (n > length - done)
                return false; // a copy that ends inside a block
            if (localOffset[int(block)] < 0)
                localOffset[int(block)] = scanned + done;
            done += n;
        }
        scanned += length;
        return scanned <= localSize;
    };
    handler.literal = [&](qint64 length) {
        scanned += length;
        return scanned <= localSize;
    };
    const DeltaResult result = runDelta(target, localFile, localSize, progress, handler);
    if (result != DeltaResult::Done)
        return result;
    if (scanned != localSize)
        return DeltaResult::Failed;

    DeltaPlan plan;
    plan.newSize = target.fileSize;
    for (qint64 block = 0; block < blocks; ++block) {
        // A block takes the local offset of its first alike block; a block found nowhere locally
        // becomes literal bytes at its offset in the target version.
        const qint64 local = localOffset[int(firstAlike[int(block)])];
        if (local >= 0)
            addRange(&plan.ranges, DeltaRange::Base, local, lengthOf(block));
        else
            addRange(&plan.ranges, DeltaRange::Literal, block * blockLength, lengthOf(block));
    }
    if (literalLimit >= 0 && plan.literalBytes() > literalLimit)
        return DeltaResult::Unprofitable;
    *out = plan;
    return DeltaResult::Done;
}
