// What delta transfers cost and save, without a server: for each edit of a big file, the size
// of the signature, the bytes an upload and a download move, and the CPU time of each step,
// beside the file's size and the CPU time of reading it whole with its digest (what a full copy
// costs here at least). Built and run by scripts/bench-delta.sh.
#include "benchstats.h"
#include "deltaassembly.h"
#include "deltaplan.h"
#include "filedigest.h"
#include "signaturefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

const qint64 mib = 1024 * 1024;

// Returns the CPU seconds used so far by the calling thread alone, so other threads and time spent
// waiting do not count. The difference between two calls is the cost of the step between them.
double threadCpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Whole seconds and nanoseconds are joined into one double; for example, 2 s and 500000000 ns
    // give 2.5.
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

/** Fills a file with n bytes that no block repeats in, written in pieces. */
bool writeNoise(QFile *file, qint64 n, quint32 seed)
{
    // Fixed 4 MiB pieces keep memory bounded whatever n is; the last piece may be shorter.
    QByteArray piece(int(4 * mib), Qt::Uninitialized);
    // Each seed starts a different stream. The old file uses seed 1 and each kind of edit its own
    // seed, so new bytes never come from the old file's stream.
    quint32 x = seed * 2654435761u + 1;
    for (qint64 done = 0; done < n;) {
        const int take = int(qMin<qint64>(piece.size(), n - done));
        for (int i = 0; i < take; ++i) {
            // A 32-bit xorshift step; only the low byte of each state is written out.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            piece[i] = char(x);
        }
        // A short write fails the whole fill.
        if (file->write(piece.constData(), take) != take)
            return false;
        done += take;
    }
    return true;
}

/** An edit: the old file, and how the new one differs from it. */
struct Edit
{
    // Printed as the heading of the edit's results.
    const char *name;
    // The old file's size in bytes.
    qint64 size;
    enum Kind {
        Overwrite,
        Insert,
        Append
    } kind;
    // The bytes overwritten in the middle, inserted at the start, or appended, depending on kind.
    qint64 changed;
};

// Writes the old file from seed 1, then closes it and reopens it read-only, because the copy
// lambda reads its ranges back into the new file.
bool makeFiles(const Edit &edit, const QString &oldPath, const QString &newPath)
{
    QFile oldFile(oldPath);
    if (!oldFile.open(QIODevice::WriteOnly) || !writeNoise(&oldFile, edit.size, 1))
        return false;
    oldFile.close();
    QFile newFile(newPath);
    if (!newFile.open(QIODevice::WriteOnly) || !oldFile.open(QIODevice::ReadOnly))
        return false;
    // Seeks to from and moves length bytes in 4 MiB reads. A read that comes back empty before
    // length is reached fails the copy.
    const auto copy = [&](qint64 from, qint64 length) {
        oldFile.seek(from);
        for (qint64 done = 0; done < length;) {
            const QByteArray piece = oldFile.read(qMin<qint64>(4 * mib, length - done));
            if (piece.isEmpty() || newFile.write(piece) != piece.size())
                return false;
            done += piece.size();
        }
        return true;
    };
    switch (edit.kind) {
    case Edit::Overwrite: {
        // For 256 MiB with 1 MiB changed, this copies [0, 128 MiB), writes 1 MiB of noise, then
        // copies the last 127 MiB from 129 MiB on. The new file keeps the old size.
        const qint64 at = edit.size / 2;
        return copy(0, at) && writeNoise(&newFile, edit.changed, 2)
               && copy(at + edit.changed, edit.size - at - edit.changed);
    }
    case Edit::Insert:
        // The noise goes first, so every old byte sits 100 bytes later in the new file.
        return writeNoise(&newFile, edit.changed, 3) && copy(0, edit.size);
    case Edit::Append:
        return copy(0, edit.size) && writeNoise(&newFile, edit.changed, 4);
    }
    // Reached only for a kind outside the three handled above.
    return false;
}

// Gets the size by seeking to the end, which leaves the descriptor's offset there. An invalid
// descriptor gives -1.
qint64 fileSize(int fd)
{
    return lseek(fd, 0, SEEK_END);
}

// One round's CPU seconds per step, plus its byte counts. The counts come out the same in every
// round, so main reports those of the last round.
struct Round
{
    double fullRead = 0; // reading the new file whole with its digest
    double signature = 0; // signing the old version (kept at the last synchronization)
    double planUp = 0; // the new file against the old signature, signing the new one on the way
    double planDown = 0; // the old file scanned for the new version's blocks
    double assembleDown = 0; // the new version built locally from the old file and the fetched ranges
    qint64 signatureBytes = 0;
    qint64 upBytes = 0;
    qint64 downBytes = 0;
};

bool runRound(const QString &oldPath, const QString &newPath, const QString &outPath, Round *round)
{
    const int oldFd = open(oldPath.toUtf8().constData(), O_RDONLY);
    const int newFd = open(newPath.toUtf8().constData(), O_RDONLY);
    DescriptorRangeReader oldReader(oldFd);
    DescriptorRangeReader newReader(newFd);
    const qint64 oldSize = fileSize(oldFd);
    const qint64 newSize = fileSize(newFd);
    // Once ok turns false, every later step is skipped by short-circuit, but its near-zero time is
    // still stored and the round returns false.
    bool ok = oldFd >= 0 && newFd >= 0;

    double start = threadCpu();
    {
        FileDigest digest;
        QByteArray buffer(int(mib), Qt::Uninitialized);
        // A 256 MiB file takes 256 reads; 256 MiB plus 100 bytes takes 257, the last returning 100
        // bytes. The loop stops at the first read that returns nothing.
        for (qint64 offset = 0; ok && offset < newSize; offset += mib) {
            const qint64 n = newReader.readAt(offset, buffer.data(), mib);
            ok = n > 0;
            digest.add(buffer.constData(), n);
        }
        digest.finish();
    }
    round->fullRead = threadCpu() - start;

    BlockSignature oldSignature;
    start = threadCpu();
    ok = ok && computeSignature(oldReader, oldSize, nullptr, &oldSignature) == 0;
    round->signature = threadCpu() - start;

    DeltaPlan up;
    BlockSignature newSignature;
    start = threadCpu();
    // Planning the upload also signs the new file. planDown and the assembly need that
    // newSignature, so this step must run before them.
    ok = ok && planUpload(oldSignature, newReader, newSize, nullptr, &up, &newSignature) == DeltaResult::Done;
    round->planUp = threadCpu() - start;

    DeltaPlan down;
    start = threadCpu();
    ok = ok && planDownload(newSignature, oldReader, oldSize, nullptr, &down) == DeltaResult::Done;
    round->planDown = threadCpu() - start;

    QFile out(outPath);
    // Opening the output happens before the clock starts, so its cost is not counted as assembly.
    ok = ok && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    start = threadCpu();
    // The ranges the plan would fetch are read straight from the new file rather than from a
    // server. The result is checked against the new version's digest, and a short write makes the
    // callback return -1.
    ok = ok
         && assembleVerified(
                down, oldReader, newReader,
                [&out](const char *data, qint64 length) { return out.write(data, length) == length ? 0 : -1; },
                newSignature.digest, nullptr)
                == DeltaResult::Done;
    out.close();
    round->assembleDown = threadCpu() - start;

    // Each range of an upload costs a request of its own: counted as 64 bytes besides the literal data.
    round->signatureBytes = SignatureFile::lengthFor(newSize);
    round->upBytes = up.literalBytes() + 64 * up.ranges.size();
    // The download is also charged the new version's signature. For example, a plan with 2 ranges
    // and 1 MiB of literal data adds 1048576 + 128 bytes on top of it.
    round->downBytes = round->signatureBytes + down.literalBytes() + 64 * down.ranges.size();
    close(oldFd);
    close(newFd);
    return ok;
}

QString mb(double bytes)
{
    // Decimal megabytes, with 3 decimals below 10 MB and 1 above: 1048576 bytes print as "1.049
    // MB", 268435456 as "268.4 MB".
    return QString::number(bytes / 1e6, 'f', bytes < 1e7 ? 3 : 1) + QStringLiteral(" MB");
}

QString seconds(const bench::Spread &s)
{
    // The median, then the lowest and highest round, each to 3 decimals.
    return QStringLiteral("%1 s [%2-%3]").arg(s.median, 0, 'f', 3).arg(s.low, 0, 'f', 3).arg(s.high, 0, 'f', 3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        out << "usage: bench_delta WORKDIR [SCALE]   (SCALE divides the file sizes, default 1)\n";
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    // A SCALE of 0 or a non-number becomes 1, so the sizes below never divide by zero.
    const qint64 scale = argc > 2 ? qMax(1, atoi(argv[2])) : 1;
    const int rounds =
        qMax(1, qEnvironmentVariableIntValue("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 3);
    // Only the old sizes are divided by SCALE. The changed amounts stay fixed, so a larger SCALE
    // makes each edit a bigger share of the file.
    const Edit edits[] = {
        {"1 MiB overwritten in the middle", 256 * mib / scale, Edit::Overwrite, mib},
        {"100 bytes inserted at the start", 256 * mib / scale, Edit::Insert, 100},
        {"10 MiB appended", 128 * mib / scale, Edit::Append, 10 * mib},
    };
    out << "load before: " << bench::loadAverage() << "; " << rounds
        << " rounds, medians [range], CPU time of one thread\n";
    for (const Edit &edit : edits) {
        // The same three paths serve every edit, and makeFiles truncates them each time.
        const QString oldPath = work + QStringLiteral("/old");
        const QString newPath = work + QStringLiteral("/new");
        const QString outPath = work + QStringLiteral("/built");
        if (!makeFiles(edit, oldPath, newPath)) {
            out << "cannot write the files in " << work << "\n";
            return 1;
        }
        QVector<double> fullRead, signature, planUp, planDown, assembleDown;
        Round round;
        for (int i = 0; i < rounds; ++i) {
            bench::settle();
            if (!runRound(oldPath, newPath, outPath, &round)) {
                out << edit.name << ": a step failed\n";
                return 1;
            }
            fullRead << round.fullRead;
            signature << round.signature;
            planUp << round.planUp;
            planDown << round.planDown;
            assembleDown << round.assembleDown;
        }
        // The new file's size: an overwrite keeps the old size, the other kinds add changed. For
        // example, 128 MiB plus 10 MiB appended gives 144703488 bytes, printed "144.7 MB".
        const double size = double(edit.size + (edit.kind == Edit::Overwrite ? 0 : edit.changed));
        // Twice the changed bytes plus 1 % of the new size. For the 1 MiB overwrite of 256 MiB,
        // that is 2097152 + 2684354.56 = 4781506.56 bytes.
        const double target = 2.0 * double(edit.changed) + size / 100;
        out << "\n" << edit.name << ", " << mb(double(edit.size)) << " -> " << mb(size) << "\n";
        out << QStringLiteral("  signature         %1 (%2 % of the file)\n")
                   .arg(mb(double(round.signatureBytes)))
                   .arg(100.0 * double(round.signatureBytes) / size, 0, 'f', 3);
        out << QStringLiteral("  up moves          %1 (%2 % of the file, %3x the target of 2x changed + 1 %)\n")
                   .arg(mb(double(round.upBytes)))
                   .arg(100.0 * double(round.upBytes) / size, 0, 'f', 3)
                   .arg(double(round.upBytes) / target, 0, 'f', 3);
        out << QStringLiteral("  down moves        %1 (%2 % of the file, %3x the target)\n")
                   .arg(mb(double(round.downBytes)))
                   .arg(100.0 * double(round.downBytes) / size, 0, 'f', 3)
                   .arg(double(round.downBytes) / target, 0, 'f', 3);
        const bench::Spread base = bench::spreadOf(fullRead);
        const auto line = [&](const char *what, const QVector<double> &values) {
            const bench::Spread s = bench::spreadOf(values);
            // MB/s is the new file's size over the median CPU seconds, with the median floored at
            // 1e-9 to avoid dividing by zero. The last figure is the median of each round's step
            // time over that round's full read.
            out << QStringLiteral("  %1%2, %3 MB/s, %4x reading it whole with its digest\n")
                       .arg(QString::fromLatin1(what).leftJustified(18))
                       .arg(seconds(s))
                       .arg(size / 1e6 / qMax(s.median, 1e-9), 0, 'f', 0)
                       .arg(bench::ratioOf(values, fullRead).median, 0, 'f', 2);
        };
        out << QStringLiteral("  %1%2\n").arg(QStringLiteral("read + digest").leftJustified(18)).arg(seconds(base));
        line("sign the old", signature);
        line("plan the upload", planUp);
        line("plan the download", planDown);
        line("assemble the down", assembleDown);
        // Flushed after each edit, so its results appear before the next one's files are written.
        out.flush();
    }
    return 0;
}
