#pragma once

#include "deltaio.h"
#include "deltaplan.h"

#include <QByteArray>

#include <functional>
#include <memory>

class FileDigest;

/**
 * Builds the new version described by plan into out: Base ranges through out itself, Literal
 * ranges read from literals at their offset in the new version. progress gets the literal bytes
 * moved so far. A literal range that cannot be read whole fails the assembly.
 */
DeltaResult assembleDelta(const DeltaPlan &plan, RangeReader &literals, DeltaOutput &out,
                          const DeltaProgress &progress);

/**
 * @brief A DeltaOutput that reads the base ranges itself and hands every byte of the new version,
 *        in order, to a sink, keeping the digest of all it handed on.
 */
class StreamingDeltaOutput : public DeltaOutput
{
public:
    /** Takes the next bytes of the new version; 0 or negative. */
    using Sink = std::function<int(const char *data, qint64 length)>;

    StreamingDeltaOutput(RangeReader &base, Sink sink);
    ~StreamingDeltaOutput() override;

    int copyFromBase(qint64 offset, qint64 length, const DeltaProgress &progress) override;
    int append(const char *data, qint64 length) override;
    /** The SHA-256 of everything handed on. */
    QByteArray digest();

private:
    RangeReader &m_base;
    Sink m_sink;
    std::unique_ptr<FileDigest> m_digest;
    QByteArray m_buffer;
};

/**
 * Assembles plan into sink (base ranges read from base) and checks the digest of the result
 * against expectedDigest: Mismatch when it differs, and the sink's bytes must not be used.
 */
DeltaResult assembleVerified(const DeltaPlan &plan, RangeReader &base, RangeReader &literals,
                             const StreamingDeltaOutput::Sink &sink, const QByteArray &expectedDigest,
                             const DeltaProgress &progress);
