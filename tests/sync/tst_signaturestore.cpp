// The signature file format (every field checked, bounded, versioned) and the local store of
// signatures: private files, folders that mirror the share's, deletions and renames, links.
#include "filedigest.h"
#include "localsignaturefiles.h"
#include "signaturefile.h"
#include "signaturestore.h"
#include "testfiles.h"

#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Computes the block signature of in-memory bytes through a MemoryRangeReader and aborts the whole
// test run if that fails. It then stamps the given modification time, so the decode tests can ask
// for the same time or a different one.
BlockSignature signatureOf(const QByteArray &data, qint64 time)
{
    MemoryRangeReader reader(data);
    BlockSignature signature;
    if (computeSignature(reader, data.size(), nullptr, &signature) != 0)
        qFatal("no signature");
    signature.modificationTime = time;
    return signature;
}

/** bytes with a little-endian 32-bit value put at offset, and the checksum made right again. */
QByteArray resealed(QByteArray bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
    // The checksum covers every byte before the trailing ChecksumLength bytes, so the edited field
    // is covered too and decode has to reject the value itself.
    const int checked = bytes.size() - SignatureFile::ChecksumLength;
    return bytes.left(checked) + FileDigest::of(bytes.constData(), checked);
}

QByteArray flipped(QByteArray bytes, int offset)
{
    // XORs one bit and does not reseal. Inside the header or sums this breaks the checksum; at the
    // last byte it breaks the checksum directly.
    bytes[offset] = char(bytes.at(offset) ^ 0x10);
    return bytes;
}

int modeOf(const QString &path)
{
    struct stat st;
    // lstat reports a link's own mode, not its target's. Only the permission bits (07777) are
    // kept, so 0700 compares directly; -1 means the path does not exist.
    return lstat(path.toUtf8().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const qint64 fileTime = 1700000000;

} // namespace

class TestSignatureStore : public QObject
{
    Q_OBJECT

private slots:
    void fileFormat_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("askedSize");
        QTest::addColumn<qint64>("askedTime");
        QTest::addColumn<int>("status");

        // One valid encoding of 300 KiB + 17 bytes of noise (seed 1). Every other row derives from
        // it, so each row differs from "valid" in exactly one way.
        const QByteArray data = testfiles::noise(300 * 1024 + 17, 1);
        const qint64 size = data.size();
        const QByteArray good = SignatureFile::encode(signatureOf(data, fileTime));
        // Offsets from here on fall past the store's own header, in the part holding librsync's
        // header and the block sums.
        const int sums = SignatureFile::HeaderLength;
        using S = SignatureFile::Status;
        // clang-format off
        QTest::newRow("valid") << good << size << fileTime << int(S::Valid);
        // The bytes are intact and only the caller's time or size differs, so the result is Stale
        // rather than Corrupt.
        QTest::newRow("another modification time") << good << size << fileTime + 1 << int(S::Stale);
        QTest::newRow("another size") << good << size + 1 << fileTime << int(S::Stale);
        QTest::newRow("cut short by a byte") << good.chopped(1) << size << fileTime << int(S::Corrupt);
        QTest::newRow("a byte too many") << good + 'x' << size << fileTime << int(S::Corrupt);
        QTest::newRow("a block sum changed") << flipped(good, sums + 100) << size << fileTime << int(S::Corrupt);
        QTest::newRow("the digest changed") << flipped(good, 41) << size << fileTime << int(S::Corrupt);
        QTest::newRow("the checksum changed") << flipped(good, good.size() - 1) << size << fileTime << int(S::Corrupt);
        QTest::newRow("another magic") << flipped(good, 0) << size << fileTime << int(S::Corrupt);
        // Resealed, so only the raised format number is wrong. This gives Unsupported, kept apart
        // from Corrupt.
        QTest::newRow("a later format") << resealed(good, 8, 2) << size << fileTime << int(S::Unsupported);
        QTest::newRow("flags set") << resealed(good, 12, 1) << size << fileTime << int(S::Corrupt);
        QTest::newRow("another block length") << resealed(good, 32, 4096) << size << fileTime << int(S::Corrupt);
        QTest::newRow("another strong length") << resealed(good, 36, 8) << size << fileTime << int(S::Corrupt);
        // librsync's own header names another block length (big-endian 4096).
        QTest::newRow("librsync's header disagrees") << resealed(good, sums + 4, 0x00100000) << size << fileTime << int(S::Corrupt);
        // The checksum still matches, so this row is rejected only because the stored size field
        // disagrees with the data that follows it.
        QTest::newRow("size of a far bigger file") << resealed(good, 20, 1) << size << fileTime << int(S::Corrupt);
        QTest::newRow("only a header") << good.left(sums) << size << fileTime << int(S::Corrupt);
        QTest::newRow("empty") << QByteArray() << size << fileTime << int(S::Corrupt);
        // clang-format on
    }

    void fileFormat()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, askedSize);
        QFETCH(qint64, askedTime);
        QFETCH(int, status);
        BlockSignature out;
        // On Valid, re-encoding the decoded signature must give back the exact input bytes. The
        // digest must also equal one computed from freshly generated identical noise.
        QCOMPARE(int(SignatureFile::decode(bytes, askedSize, askedTime, &out)), status);
        if (status == int(SignatureFile::Status::Valid)) {
            QCOMPARE(SignatureFile::encode(out), bytes);
            QCOMPARE(out.digest, FileDigest::of(testfiles::noise(300 * 1024 + 17, 1)));
        } else {
            // On any failure the output must carry no sums, so a rejected file never yields a
            // partial signature.
            QVERIFY(out.sums.isEmpty());
        }
    }

    void sizeFollowsFromTheFile()
    {
        // A reader knows how long a signature may be before it reads any of it; a signature of
        // a large file takes a small part of it.
        const qint64 gib = qint64(1) << 30;
        // Even a zero-length file gets a header, 12 more bytes and the checksum.
        QCOMPARE(SignatureFile::lengthFor(0), qint64(SignatureFile::HeaderLength + 12 + SignatureFile::ChecksumLength));
        QVERIFY(SignatureFile::lengthFor(256 * 1024 * 1024) < 256 * 1024 * 1024 / 500);
        QVERIFY(SignatureFile::lengthFor(gib) < gib / 1000);
        // -1 marks a size the format will not hold: negative, or 64 TiB (2^30 · 1024 · 64).
        QCOMPARE(SignatureFile::lengthFor(-1), qint64(-1));
        QCOMPARE(SignatureFile::lengthFor(gib * 1024 * 64), qint64(-1)); // beyond what is kept
        BlockSignature damaged = signatureOf(testfiles::noise(5000, 2), fileTime);
        damaged.sums.chop(1);
        // With one sum removed, the signature no longer fits its own size, and encode returns an
        // empty array instead of writing such a file.
        QVERIFY(SignatureFile::encode(damaged).isEmpty());
    }

    void localStore()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/.sync/signatures";
        // Only the store's construction runs under umask 0; the writes below run under the
        // restored mask. Both the folders and the file must still end at 0700 and 0600.
        const mode_t mask = umask(0); // the store's modes must not depend on it
        SignatureStore store(std::make_unique<LocalSignatureFiles>(folder.toUtf8()));
        umask(mask);
        const QByteArray data = testfiles::noise(200 * 1024, 3);
        const BlockSignature signature = signatureOf(data, fileTime);
        BlockSignature out;

        using L = SignatureStore::Lookup;
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime, &out), L::Missing);
        QCOMPARE(store.write("/a/b/c.img", signature), 0);
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime, &out), L::Found);
        QCOMPARE(out.sums, signature.sums);
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime + 1, &out), L::Stale);
        // A path without the leading slash and with a doubled slash resolves to the same stored
        // file.
        QCOMPARE(store.read("a//b/c.img", data.size(), fileTime, &out), L::Found); // the same path
        QCOMPARE(modeOf(folder), 0700);
        // Each folder in the path becomes "<name>.dir" and the file becomes "<name>.sig". This is
        // why "/same" and "/same/inner" below can both be kept.
        QCOMPARE(modeOf(folder + "/a.dir"), 0700);
        QCOMPARE(modeOf(folder + "/a.dir/b.dir"), 0700);
        QCOMPARE(modeOf(folder + "/a.dir/b.dir/c.img.sig"), 0600);

        // A damaged file, and one far longer than a signature of that size can be.
        const QString stored = folder + "/a.dir/b.dir/c.img.sig";
        QByteArray bytes = SignatureFile::encode(signature);
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(flipped(bytes, 200)) > 0);
        file.close();
        // A damaged stored file is Refused rather than reported as Missing or Stale.
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime, &out), L::Refused);
        // 10 MiB of extra bytes make the file longer than a signature of that size can be, and it
        // is refused.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes + QByteArray(10 << 20, 'x')) > 0);
        file.close();
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime, &out), L::Refused);
        // Writing again replaces the refused file.
        QCOMPARE(store.write("/a/b/c.img", signature), 0);

        // Renames and deletions follow the items: a file, then the folder above.
        QCOMPARE(store.move("/a/b/c.img", "/a/b/d.img", false), 0);
        QCOMPARE(store.read("/a/b/c.img", data.size(), fileTime, &out), L::Missing);
        QCOMPARE(store.read("/a/b/d.img", data.size(), fileTime, &out), L::Found);
        QCOMPARE(store.write("/x/old.img", signature), 0);
        QCOMPARE(store.move("/a", "/x", true), 0); // replaces what was kept for the old /x
        QCOMPARE(store.read("/x/b/d.img", data.size(), fileTime, &out), L::Found);
        QCOMPARE(store.read("/x/old.img", data.size(), fileTime, &out), L::Missing);
        // Moving a path that has nothing stored still succeeds.
        QCOMPARE(store.move("/gone", "/elsewhere", false), 0);
        QCOMPARE(store.forget("/x", true), 0);
        QCOMPARE(store.read("/x/b/d.img", data.size(), fileTime, &out), L::Missing);
        // Forgetting the same folder twice returns 0 both times.
        QCOMPARE(store.forget("/x", true), 0);
        // Nothing is left behind, not even empty ".dir" folders.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // A file and a folder of the same name never meet in the store.
        QCOMPARE(store.write("/same", signature), 0);
        QCOMPARE(store.write("/same/inner", signature), 0);
        QCOMPARE(store.read("/same", data.size(), fileTime, &out), L::Found);
        QCOMPARE(store.read("/same/inner", data.size(), fileTime, &out), L::Found);
    }

    void localStoreNeverFollowsLinks()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString folder = dir.path() + "/signatures";
        SignatureStore store(std::make_unique<LocalSignatureFiles>(folder.toUtf8()));
        const QByteArray data = testfiles::noise(10 * 1024, 4);
        const BlockSignature signature = signatureOf(data, fileTime);
        // Links are placed exactly where the store would put the "a" folder and the "b" signature
        // file.
        QVERIFY(QFile::link(outside.path(), folder + "/a.dir"));
        QVERIFY(QFile::link(outside.path() + "/target", folder + "/b.sig"));
        // Writing through a linked folder fails with -1 and sets an error.
        QCOMPARE(store.write("/a/b", signature), -1);
        QVERIFY(store.lastError());
        BlockSignature out;
        QCOMPARE(store.read("/b", data.size(), fileTime, &out), SignatureStore::Lookup::Refused);
        QCOMPARE(store.forget("/a", true), 0); // the link goes, not what it points to
        QVERIFY(!QFileInfo::exists(folder + "/a.dir"));
        QVERIFY(QFileInfo::exists(outside.path()));
        // Write puts a regular file in place of the link, and nothing is ever created at the
        // link's target.
        QCOMPARE(store.write("/b", signature), 0); // replaces the link itself
        QVERIFY(!QFileInfo::exists(outside.path() + "/target"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void leftoversOfAnInterruptedWriteGo()
    {
        QTemporaryDir dir;
        // A leftover named like a store temporary file. Just constructing LocalSignatureFiles must
        // remove it.
        QVERIFY(QFile(dir.path() + "/.tmp-0123456789abcdef").open(QIODevice::WriteOnly));
        LocalSignatureFiles files(dir.path().toUtf8());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_APPLESS_MAIN(TestSignatureStore)
#include "tst_signaturestore.moc"
