/*
 * Replays a DeltaPlan in order, copying Base ranges through the output and reading Literal ranges
 * in 1 MiB pieces. StreamingDeltaOutput streams the result to a sink while hashing it, so the
 * assembled version can be checked against an expected digest.
 */
#include "deltaassembly.h"

#include "filedigest.h"

namespace {

const qint64 piece = 1024 * 1024;

} // namespace

DeltaResult assembleDelta(const DeltaPlan &plan, RangeReader &literals, DeltaOutput &out, const DeltaProgress &progress)
{
    qint64 moved = 0;
    qint64 position = 0;
    bool stopped = false;
    // During base copies, progress always reports moved (the literal bytes so far) and ignores the
    // copy's own count; stopped tells a stop apart from a failure when copyFromBase returns
    // negative.
    const DeltaProgress baseProgress = [&](qint64) {
        stopped = progress && !progress(moved);
        return !stopped;
    };
    QByteArray buffer;
    for (const DeltaRange &range : plan.ranges) {
        if (range.length <= 0 || range.offset < 0)
            return DeltaResult::Failed;
        if (range.source == DeltaRange::Base) {
            if (!baseProgress(0))
                return DeltaResult::Stopped;
            if (out.copyFromBase(range.offset, range.length, baseProgress) < 0)
                return stopped ? DeltaResult::Stopped : DeltaResult::Failed;
        } else {
            // Literal ranges carry their offset in the new version, so each must start where the
            // ranges before it ended: after Base(0, 100), a literal range must start at 100.
            if (range.offset != position)
                return DeltaResult::Failed;
            if (buffer.isEmpty())
                buffer.resize(int(piece));
            for (qint64 done = 0; done < range.length;) {
                if (progress && !progress(moved))
                    return DeltaResult::Stopped;
                const qint64 wanted = qMin(piece, range.length - done);
                if (literals.readAt(range.offset + done, buffer.data(), wanted) != wanted
                    || out.append(buffer.constData(), wanted) < 0)
                    return DeltaResult::Failed;
                done += wanted;
                moved += wanted;
            }
        }
        position += range.length;
    }
    // Ranges that fall short of the new size, or run past it, fail the assembly.
    if (position != plan.newSize)
        return DeltaResult::Failed;
    if (progress && !progress(moved))
        return DeltaResult::Stopped;
    return DeltaResult::Done;
}

StreamingDeltaOutput::StreamingDeltaOutput(RangeReader &base, Sink sink)
    : m_base(base)
    , m_sink(std::move(sink))
    , m_digest(new FileDigest)
{ }

StreamingDeltaOutput::~StreamingDeltaOutput() = default;

int StreamingDeltaOutput::copyFromBase(qint64 offset, qint64 length, const DeltaProgress &progress)
{
    if (m_buffer.isEmpty())
        m_buffer.resize(int(piece));
    for (qint64 done = 0; done < length;) {
        // Here progress sees the bytes copied within this range, starting again at 0 for each
        // range.
        if (progress && !progress(done))
            return -1;
        const qint64 wanted = qMin(piece, length - done);
        if (m_base.readAt(offset + done, m_buffer.data(), wanted) != wanted || append(m_buffer.constData(), wanted) < 0)
            return -1;
        done += wanted;
    }
    return 0;
}

int StreamingDeltaOutput::append(const char *data, qint64 length)
{
    m_digest->add(data, length);
    return m_sink(data, length) < 0 ? -1 : 0;
}

QByteArray StreamingDeltaOutput::digest()
{
    return m_digest->finish();
}

DeltaResult assembleVerified(const DeltaPlan &plan, RangeReader &base, RangeReader &literals,
                             const StreamingDeltaOutput::Sink &sink, const QByteArray &expectedDigest,
                             const DeltaProgress &progress)
{
    StreamingDeltaOutput out(base, sink);
    const DeltaResult result = assembleDelta(plan, literals, out, progress);
    if (result != DeltaResult::Done)
        return result;
    // The sink has already received every byte when the digest is compared, so a Mismatch only
    // tells the caller to throw those bytes away.
    return out.digest() == expectedDigest ? DeltaResult::Done : DeltaResult::Mismatch;
}
