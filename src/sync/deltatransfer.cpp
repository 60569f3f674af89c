/*
 * Moves a new version as a delta in two steps, a plan and then an assembly. Up: planUpload matches
 * the new local file against the stored base signature, and an SmbDeltaOutput builds the result on
 * the share by copying base ranges inside the server and writing the literal bytes. Down:
 * planDownload scans the local old file for the target's blocks, and assembleVerified fills the
 * sink from local blocks and share ranges, checking the target's digest. Both steps cap literal
 * bytes at half the size and turn the step's DeltaResult into an Outcome.
 */
#include "deltatransfer.h"

#include "deltaplan.h"
#include "filesystemdeltaio.h"

namespace {

// Beyond this share of the file moving anyway, a delta saves little and its scan costs most.
qint64 literalLimit(qint64 size)
{
    // For a 100 MiB file the limit is 50 MiB; a plan needing more literal bytes ends Unprofitable,
    // which the caller sees as NotApplicable.
    return size / 2;
}

DeltaTransfer::Outcome outcomeOf(DeltaResult result)
{
    switch (result) {
    case DeltaResult::Done:
        return DeltaTransfer::Outcome::Done;
    case DeltaResult::Stopped:
        return DeltaTransfer::Outcome::Stopped;
    case DeltaResult::Mismatch:
    // Both mean a whole copy will do, not that anything broke.
    case DeltaResult::Unprofitable:
        return DeltaTransfer::Outcome::NotApplicable;
    case DeltaResult::Failed:
        break;
    }
    // Failed breaks out of the switch to reach this return, and so does any value outside the
    // enum.
    return DeltaTransfer::Outcome::Failed;
}

} // namespace

DeltaTransfer::Outcome DeltaTransfer::upload(const Upload &upload, BlockSignature *newSignature, qint64 *sent)
{
    *sent = 0;
    // A missing pointer fails before any scan, with *sent already 0.
    if (!upload.share || !upload.baseFile || !upload.output || !upload.base || !upload.newFile)
        return Outcome::Failed;
    DeltaPlan plan;
    // Scanning moves nothing yet: a stop is all the caller can say meanwhile.
    const DeltaProgress scanning = [&upload](qint64) { return !upload.progress || upload.progress(0); };
    // newSignature is built in this same scan.
    DeltaResult result = planUpload(*upload.base, *upload.newFile, upload.newSize, scanning, &plan, newSignature,
                                    literalLimit(upload.newSize));
    if (result != DeltaResult::Done)
        return outcomeOf(result);
    SmbDeltaOutput out(upload.share, upload.baseFile, upload.output);
    // The callback reports the running count of literal bytes written, so *sent ends at the bytes
    // that crossed the link.
    result = assembleDelta(plan, *upload.newFile, out, [&](qint64 moved) {
        *sent = moved;
        return !upload.progress || upload.progress(moved);
    });
    return outcomeOf(result);
}

DeltaTransfer::Outcome DeltaTransfer::download(const Download &download, qint64 *received)
{
    *received = 0;
    if (!download.share || !download.source || !download.target || !download.oldFile || !download.sink)
        return Outcome::Failed;
    DeltaPlan plan;
    const DeltaProgress scanning = [&download](qint64) { return !download.progress || download.progress(0); };
    // The limit follows the new version's size, since literals are fetched from it, not the old
    // file's size.
    DeltaResult result = planDownload(*download.target, *download.oldFile, download.oldSize, scanning, &plan,
                                      literalLimit(download.target->fileSize));
    if (result != DeltaResult::Done)
        return outcomeOf(result);
    // Literal ranges are read from the share's new version through the source handle.
    SmbRangeReader literals(download.share, download.source);
    result =
        assembleVerified(plan, *download.oldFile, literals, download.sink, download.target->digest, [&](qint64 moved) {
            *received = moved;
            return !download.progress || download.progress(moved);
        });
    return outcomeOf(result);
}
