// Delta plans and their assembly as pure functions: an upload matched against the base
// version's signature, a download matched zsync's way against the new version's signature,
// and the new version built from both, without a disk or a server.
#include "deltaassembly.h"
#include "deltaplan.h"
#include "filedigest.h"
#include "testfiles.h"

#include <QtTest>

namespace {

QByteArray replaced(QByteArray data, int at, const QByteArray &with)
{
    return data.replace(at, with.size(), with);
}

BlockSignature signatureOf(const QByteArray &data)
{
    MemoryRangeReader reader(data);
    BlockSignature signature;
    if (computeSignature(reader, data.size(), nullptr, &signature) != 0)
        qFatal("no signature");
    return signature;
}

/** Assembles plan from base and literals into bytes; the digest must be expectedDigest. */
DeltaResult build(const DeltaPlan &plan, const QByteArray &base, const QByteArray &literals,
                  const QByteArray &expectedDigest, QByteArray *out)
{
    MemoryRangeReader baseReader(base);
    MemoryRangeReader literalReader(literals);
    out->clear();
    return assembleVerified(
        plan, baseReader, literalReader,
        [out](const char *data, qint64 length) {
            out->append(data, int(length));
            return 0;
        },
        expectedDigest, nullptr);
}

/** A reader of data that fails from offset failAt on. */
class FailingReader : public RangeReader
{
public:
    FailingReader(const QByteArray &data, qint64 failAt)
        : m_data(data)
        , m_failAt(failAt)
    { }
    qint64 readAt(qint64 offset, char *buffer, qint64 length) override
    {
        if (offset + length > m_failAt)
            return -1;
        return m_data.readAt(offset, buffer, length);
    }

private:
    MemoryRangeReader m_data;
    qint64 m_failAt;
};

const int block = 2048; // BlockSignatures::blockLengthFor(n) for every file below
const int size = 600 * 1024;

} // namespace

class TestDeltaPlan : public QObject
{
    Q_OBJECT

private slots:
    void matchAndAssemble_data()
    {
        QTest::addColumn<QByteArray>("oldData");
        QTest::addColumn<QByteArray>("newData");
        // The most bytes each direction may move (literal ranges).
        QTest::addColumn<int>("maxUp");
        QTest::addColumn<int>("maxDown");

        const QByteArray base = testfiles::noise(size, 1);
        const QByteArray zeros(64 * 1024, '\0');
        // clang-format off
        QTest::newRow("unchanged") << base << base << 0 << 0;
        QTest::newRow("overwrite in the middle")
            << base << replaced(base, 300 * 1024 + 5, testfiles::noise(10 * 1024, 2)) << 10 * 1024 + 2 * block << 10 * 1024 + 2 * block;
        QTest::newRow("100 bytes inserted at the start")
            << base << testfiles::noise(100, 3) + base << 100 << 2 * block;
        QTest::newRow("blocks moved (not on block boundaries)")
            << base << base.left(100003) + base.mid(400009, 65536) + base.mid(100003, 300006) + base.mid(465545)
            << 4 * block << 4 * block;
        QTest::newRow("appended")
            << base << base + testfiles::noise(50 * 1024, 4) << 50 * 1024 << 50 * 1024 + block;
        QTest::newRow("truncated mid-block") << base << base.left(400 * 1024 + 7) << block << block;
        QTest::newRow("emptied") << base << QByteArray() << 0 << 0;
        QTest::newRow("from empty") << QByteArray() << base << size << size;
        QTest::newRow("smaller than a block")
            << base.left(1000) << replaced(base.left(1000), 10, "changed") << 1000 << 1000;
        QTest::newRow("repeated blocks found once locally")
            << zeros.left(block) + base << zeros + zeros + base.left(block * 3) << 2 * block << 0;
        QTest::newRow("nothing in common") << base << testfiles::noise(size, 5) << size << size;
        // clang-format on
    }

    void matchAndAssemble()
    {
        QFETCH(QByteArray, oldData);
        QFETCH(QByteArray, newData);
        QFETCH(int, maxUp);
        QFETCH(int, maxDown);
        const BlockSignature oldSignature = signatureOf(oldData);
        const BlockSignature newSignature = signatureOf(newData);
        QCOMPARE(newSignature.blockLength, quint32(block));
        QCOMPARE(newSignature.digest, FileDigest::of(newData));

        // Up: the new local file against the base's signature; literals come from the new file,
        // the rest from the base on the share.
        MemoryRangeReader newReader(newData);
        DeltaPlan up;
        BlockSignature builtOnTheWay;
        QCOMPARE(planUpload(oldSignature, newReader, newData.size(), nullptr, &up, &builtOnTheWay), DeltaResult::Done);
        QVERIFY2(up.literalBytes() <= maxUp, qPrintable(QString::number(up.literalBytes())));
        QCOMPARE(builtOnTheWay.sums, newSignature.sums);
        QCOMPARE(builtOnTheWay.digest, newSignature.digest);
        QByteArray built;
        QCOMPARE(build(up, oldData, newData, newSignature.digest, &built), DeltaResult::Done);
        QVERIFY(built == newData);

        // Down: the local old file against the new version's signature; literals come from the
        // share's new version, the rest from the local file.
        MemoryRangeReader oldReader(oldData);
        DeltaPlan down;
        QCOMPARE(planDownload(newSignature, oldReader, oldData.size(), nullptr, &down), DeltaResult::Done);
        QVERIFY2(down.literalBytes() <= maxDown, qPrintable(QString::number(down.literalBytes())));
        QCOMPARE(build(down, oldData, newData, newSignature.digest, &built), DeltaResult::Done);
        QVERIFY(built == newData);
    }

    // The versions on the two ends are not the ones the signatures describe (rewritten by
    // another program): the result is never accepted.
    void signatureOfAnotherVersionIsCaught()
    {
        const QByteArray oldData = testfiles::noise(size, 1);
        const QByteArray newData = replaced(oldData, 1000, testfiles::noise(5000, 2));
        const QByteArray rewritten = replaced(oldData, 200 * 1024, testfiles::noise(5000, 3));
        const BlockSignature newSignature = signatureOf(newData);
        QByteArray built;

        // Down: the share now holds another version than the signature's.
        MemoryRangeReader oldReader(oldData);
        DeltaPlan down;
        QCOMPARE(planDownload(newSignature, oldReader, oldData.size(), nullptr, &down), DeltaResult::Done);
        QCOMPARE(build(down, oldData, rewritten, newSignature.digest, &built), DeltaResult::Mismatch);

        // Up, checked the same way: the base on the share is not the version signed.
        MemoryRangeReader newReader(newData);
        DeltaPlan up;
        QCOMPARE(planUpload(signatureOf(oldData), newReader, newData.size(), nullptr, &up), DeltaResult::Done);
        QCOMPARE(build(up, rewritten, newData, newSignature.digest, &built), DeltaResult::Mismatch);
    }

    void failuresAndStops()
    {
        const QByteArray oldData = testfiles::noise(size, 1);
        const QByteArray newData = replaced(oldData, 1000, testfiles::noise(5000, 2));
        const BlockSignature oldSignature = signatureOf(oldData);
        const BlockSignature newSignature = signatureOf(newData);
        DeltaPlan plan;
        const DeltaProgress stopAtOnce = [](qint64) { return false; };

        MemoryRangeReader newReader(newData);
        QCOMPARE(planUpload(oldSignature, newReader, newData.size(), stopAtOnce, &plan), DeltaResult::Stopped);
        FailingReader failing(newData, size / 2);
        QCOMPARE(planUpload(oldSignature, failing, newData.size(), nullptr, &plan), DeltaResult::Failed);
        // The file grew since its size was taken: another version.
        QCOMPARE(planUpload(oldSignature, newReader, newData.size() - 10, nullptr, &plan), DeltaResult::Failed);
        // A signature whose sums do not fit its header.
        BlockSignature damaged = oldSignature;
        damaged.sums.chop(1);
        QCOMPARE(planUpload(damaged, newReader, newData.size(), nullptr, &plan), DeltaResult::Failed);
        damaged = newSignature;
        damaged.sums[5] = char(damaged.sums[5] ^ 1); // librsync's block length in its own header
        MemoryRangeReader oldReader(oldData);
        QCOMPARE(planDownload(damaged, oldReader, oldData.size(), nullptr, &plan), DeltaResult::Failed);

        QCOMPARE(planDownload(newSignature, oldReader, oldData.size(), stopAtOnce, &plan), DeltaResult::Stopped);
        // Changes larger than the caller's limit: not worth a delta.
        QCOMPARE(planUpload(oldSignature, newReader, newData.size(), nullptr, &plan, nullptr, 4000),
                 DeltaResult::Unprofitable);
        QCOMPARE(planDownload(newSignature, oldReader, oldData.size(), nullptr, &plan, 4000),
                 DeltaResult::Unprofitable);
        QCOMPARE(planUpload(oldSignature, newReader, newData.size(), nullptr, &plan, nullptr, 100000),
                 DeltaResult::Done);
        QCOMPARE(planDownload(newSignature, oldReader, oldData.size(), nullptr, &plan), DeltaResult::Done);
        QByteArray built;
        MemoryRangeReader base(oldData);
        const auto sink = [&built](const char *data, qint64 length) {
            built.append(data, int(length));
            return 0;
        };
        QCOMPARE(assembleVerified(plan, base, newReader, sink, newSignature.digest, stopAtOnce), DeltaResult::Stopped);
        FailingReader literalsFail(newData, 0);
        QCOMPARE(assembleVerified(plan, base, literalsFail, sink, newSignature.digest, nullptr), DeltaResult::Failed);
        const auto sinkFails = [](const char *, qint64) { return -1; };
        QCOMPARE(assembleVerified(plan, base, newReader, sinkFails, newSignature.digest, nullptr), DeltaResult::Failed);
    }
};

QTEST_APPLESS_MAIN(TestDeltaPlan)
#include "tst_deltaplan.moc"
