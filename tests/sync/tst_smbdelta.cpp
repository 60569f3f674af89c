// Delta transfers against a real smbd: ranged reads, server-side copies of ranges (counted on
// the server's link), signature files below .sync, and uploads and downloads made as the
// transfer step will make them, byte for byte, stopped or refused when they must be.
#include "deltatransfer.h"
#include "filesystemdeltaio.h"
#include "qtfilesystem.h"
#include "sambaserver.h"
#include "sharesignaturefiles.h"
#include "signaturefile.h"
#include "signaturestore.h"
#include "smbclientfilesystem.h"
#include "syncresources.h"
#include "testfiles.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

const qint64 mib = 1024 * 1024;
const qint64 shareTime = 1700000000;

SyncableFileInfo rootMarker()
{
    SyncableFileInfo root;
    root.isDirectory = true;
    return root;
}

bool setTime(const QString &path, qint64 time)
{
    struct utimbuf times = {time_t(time), time_t(time)};
    return utime(path.toUtf8().constData(), &times) == 0;
}

/** A share's file opened for reading, and a new file of the share being written, while it lives. */
class CopyEnds
{
public:
    CopyEnds(SmbClientFileSystem *fs, const char *from, const char *to)
        : item(fs)
        , input(fs)
        , output(fs)
    {
        SyncableFileInfo root = rootMarker();
        input.isOpen = fs->lookup(&root, from, &item.info) == 0 && fs->openRead(&item.info, &input.handle) == 0;
        output.isOpen = input.isOpen && fs->createFile(&root, to, &output.handle) == 0;
    }
    bool isOpen() const { return output.isOpen; }

    OwnedFileInfo item;
    OpenFile input;
    OpenFile output;
};

/** A local file opened for reading while it lives. */
class LocalFile
{
public:
    explicit LocalFile(const QString &path)
        : m_fd(open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC))
        , reader(m_fd)
    { }
    ~LocalFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    qint64 size() const
    {
        struct stat st;
        return fstat(m_fd, &st) == 0 ? st.st_size : -1;
    }

private:
    int m_fd;

public:
    DescriptorRangeReader reader;
};

} // namespace

class TestSmbDelta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void rangedReads_data();
    void rangedReads();
    void serverSideCopyMovesNoData();
    void copyEndsWhenStoppedOrServerLost_data();
    void copyEndsWhenStoppedOrServerLost();
    void signaturesOnTheShare();
    void uploadAndDownload_data();
    void uploadAndDownload();
    void downloadOfARewrittenFileIsRefused();
    void stopMidTransferLeavesBothVersions();

private:
    std::unique_ptr<SmbClientFileSystem> share(const char *clientId = "client-a");
    QString docs() const { return m_server->sharePath(QStringLiteral("docs")); }
    /** Bytes that crossed the server's link so far, in both directions ("tx" to the server, "rx" back). */
    qint64 linkBytes(const char *direction) const;
    /**
     * Uploads newData over the share's oldData as a delta, as the transfer step will, and leaves
     * its signature on the share; sent: the bytes that crossed the link.
     */
    DeltaTransfer::Outcome uploadDelta(const QByteArray &oldData, const QByteArray &newData, const char *name,
                                       qint64 *sent, const DeltaProgress &progress = nullptr);
    /** Downloads the share's version of name over the local oldData (in the folder "b") as a delta. */
    DeltaTransfer::Outcome downloadDelta(const QByteArray &oldData, const char *name, qint64 *received,
                                         const DeltaProgress &progress = nullptr);

    QTemporaryDir m_home;
    QTemporaryDir m_local;
    std::unique_ptr<SambaServer> m_server;
};

void TestSmbDelta::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
    m_server.reset(new SambaServer({QStringLiteral("docs")}));
    m_server->setChangeNotify(false);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestSmbDelta::cleanupTestCase()
{
    m_server.reset();
}

void TestSmbDelta::init()
{
    if (!m_server)
        QSKIP("no server");
    for (const QString &dir : {docs(), m_local.path()}) {
        for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (fi.isDir())
                QDir(fi.filePath()).removeRecursively();
            else
                QFile::remove(fi.filePath());
        }
    }
}

std::unique_ptr<SmbClientFileSystem> TestSmbDelta::share(const char *clientId)
{
    return std::make_unique<SmbClientFileSystem>(m_server->address().toUtf8().constData(), "docs", clientId,
                                                 m_server->user().toUtf8().constData(),
                                                 m_server->password().toUtf8().constData());
}

qint64 TestSmbDelta::linkBytes(const char *direction) const
{
    // The host's end of the server's veth link ("vsmb-N" is the namespace, "vsmbh-N" the link).
    const QString link = QStringLiteral("vsmbh-") + m_server->namespaceName().mid(5);
    return testfiles::readAll(
               QStringLiteral("/sys/class/net/%1/statistics/%2_bytes").arg(link, QLatin1String(direction)))
        .trimmed()
        .toLongLong();
}

void TestSmbDelta::rangedReads_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("length");
    // Bytes read through read() before, which fetches ahead of the caller.
    QTest::addColumn<int>("readBefore");
    const qint64 size = 9 * mib + 123;
    // clang-format off
    QTest::newRow("the start") << qint64(0) << 1000 << 0;
    QTest::newRow("several MiB from the middle") << 2 * mib + 7 << int(5 * mib) << 0;
    QTest::newRow("across the end") << size - 100 << 4096 << 0;
    QTest::newRow("at the end") << size << 10 << 0;
    QTest::newRow("beyond the end") << size + 5000 << 10 << 0;
    QTest::newRow("behind what was fetched ahead") << qint64(10) << 100 << 200000;
    QTest::newRow("beyond what was fetched ahead") << 6 * mib << 1000 << 200000;
    // clang-format on
}

void TestSmbDelta::rangedReads()
{
    QFETCH(qint64, offset);
    QFETCH(int, length);
    QFETCH(int, readBefore);
    const QByteArray data = testfiles::noise(9 * mib + 123, 1);
    QVERIFY(testfiles::writeFile(docs() + "/ranges.bin", data));
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    OwnedFileInfo item(fs.get());
    QCOMPARE(fs->lookup(&root, "ranges.bin", &item.info), 0);
    OpenFile file(fs.get());
    QCOMPARE(fs->openRead(&item.info, &file.handle), 0);
    file.isOpen = true;
    QByteArray buffer(qMax(length, readBefore), Qt::Uninitialized);
    if (readBefore > 0)
        QCOMPARE(fs->read(&file.handle, buffer.data(), readBefore), readBefore);
    const int n = fs->readAt(&file.handle, offset, buffer.data(), length);
    QVERIFY2(n >= 0, fs->lastError());
    QVERIFY(buffer.left(n) == data.mid(int(qMin<qint64>(offset, data.size())), length));
    // Reading on continues after the range.
    if (offset + n < data.size()) {
        char next;
        QCOMPARE(fs->read(&file.handle, &next, 1), 1);
        QCOMPARE(next, data.at(int(offset + n)));
    }
}

void TestSmbDelta::serverSideCopyMovesNoData()
{
    const QByteArray base = testfiles::noise(40 * mib, 2);
    QVERIFY(testfiles::writeFile(docs() + "/base.bin", base));
    auto fs = share();
    CopyEnds ends(fs.get(), "base.bin", "built.bin");
    QVERIFY2(ends.isOpen(), fs->lastError());
    OpenFile &input = ends.input;
    OpenFile &output = ends.output;

    const qint64 before = linkBytes("tx") + linkBytes("rx");
    QCOMPARE(fs->write(&output.handle, "head", 4), 4);
    QCOMPARE(fs->appendCopy(&output.handle, &input.handle, mib + 3, 30 * mib), 0);
    QCOMPARE(fs->write(&output.handle, "middle", 6), 6);
    QCOMPARE(fs->appendCopy(&output.handle, &input.handle, 0, 5 * mib), 0);
    const qint64 moved = linkBytes("tx") + linkBytes("rx") - before;
    // A range reaching past the end of the base is refused, never filled up.
    QCOMPARE(fs->appendCopy(&output.handle, &input.handle, base.size() - 10, 20), -1);
    QVERIFY(fs->lastError());

    OwnedFileInfo committed(fs.get());
    SyncableFileInfo source;
    source.modificationTime = shareTime;
    output.isOpen = false;
    QCOMPARE(fs->commitFile(&output.handle, &source, &committed.info), 0);
    const QByteArray expected = "head" + base.mid(int(mib + 3), int(30 * mib)) + "middle" + base.left(int(5 * mib));
    QVERIFY(testfiles::readAll(docs() + "/built.bin") == expected);
    QVERIFY2(moved < 256 * 1024, qPrintable(QStringLiteral("%1 bytes crossed the link").arg(moved)));
}

void TestSmbDelta::copyEndsWhenStoppedOrServerLost_data()
{
    QTest::addColumn<bool>("serverLost");
    QTest::newRow("stopped") << false;
    QTest::newRow("server lost") << true;
}

void TestSmbDelta::copyEndsWhenStoppedOrServerLost()
{
    QFETCH(bool, serverLost);
    const QByteArray base = testfiles::noise(40 * mib, 3);
    QVERIFY(testfiles::writeFile(docs() + "/big.bin", base));
    auto fs = share();
    CopyEnds ends(fs.get(), "big.bin", "big.bin");
    QVERIFY2(ends.isOpen(), fs->lastError());
    OpenFile &input = ends.input;
    OpenFile &output = ends.output;
    int calls = 0;
    QString error;
    const int result = fs->appendCopy(&output.handle, &input.handle, 0, base.size(), [&](qint64) {
        ++calls;
        if (serverLost && calls == 1)
            return m_server->restartDaemon(&error);
        return serverLost;
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(result, -1);
    QVERIFY(fs->lastError());
    QCOMPARE(calls, 1);
    output.isOpen = false;
    fs->close(&output.handle);
    // The file the copy was meant to replace is as it was.
    QVERIFY(testfiles::readAll(docs() + "/big.bin") == base);
}

void TestSmbDelta::signaturesOnTheShare()
{
    auto fs = share();
    SignatureStore store(std::make_unique<ShareSignatureFiles>(fs.get()));
    const QByteArray data = testfiles::noise(3 * mib, 4);
    MemoryRangeReader reader(data);
    BlockSignature signature;
    QCOMPARE(computeSignature(reader, data.size(), nullptr, &signature), 0);
    signature.modificationTime = shareTime;
    BlockSignature out;

    using L = SignatureStore::Lookup;
    QCOMPARE(store.read("/photos/2015/a.img", data.size(), shareTime, &out), L::Missing);
    QCOMPARE(store.write("/photos/2015/a.img", signature), 0);
    const QString stored = docs() + "/.sync/signatures/photos.dir/2015.dir/a.img.sig";
    QCOMPARE(testfiles::readAll(stored), SignatureFile::encode(signature));
    QCOMPARE(store.read("/photos/2015/a.img", data.size(), shareTime, &out), L::Found);
    QCOMPARE(out.digest, signature.digest);
    QCOMPARE(store.read("/photos/2015/a.img", data.size(), shareTime + 1, &out), L::Stale);
    // Names that URLs would read otherwise, or that would leave the folder.
    QCOMPARE(store.write("/100%/a%41b", signature), 0);
    QCOMPARE(store.read("/100%/a%41b", data.size(), shareTime, &out), L::Found);
    QVERIFY(QFileInfo::exists(docs() + "/.sync/signatures/100%.dir/a%41b.sig"));
    QCOMPARE(store.write("/a\\..\\b", signature), -1);

    // Damaged, or far longer than a signature of that size may be.
    QByteArray damaged = SignatureFile::encode(signature);
    damaged[500] = char(damaged.at(500) ^ 1);
    QVERIFY(testfiles::writeFile(stored, damaged));
    QCOMPARE(store.read("/photos/2015/a.img", data.size(), shareTime, &out), L::Refused);
    QVERIFY(testfiles::writeFile(stored, SignatureFile::encode(signature) + QByteArray(int(8 * mib), 'x')));
    QCOMPARE(store.read("/photos/2015/a.img", data.size(), shareTime, &out), L::Refused);

    QCOMPARE(store.write("/photos/2015/a.img", signature), 0);
    QCOMPARE(store.move("/photos", "/pictures", true), 0);
    QCOMPARE(store.read("/pictures/2015/a.img", data.size(), shareTime, &out), L::Found);
    QCOMPARE(store.forget("/pictures", true), 0);
    QCOMPARE(store.read("/pictures/2015/a.img", data.size(), shareTime, &out), L::Missing);
    QCOMPARE(store.forget("/100%/a%41b", false), 0);
    QCOMPARE(QDir(docs() + "/.sync/signatures").entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::AllDirs),
             QStringList {"100%.dir"});
    // Temporaries of the writes go to the client's own folder and never stay.
    QCOMPARE(QDir(docs() + "/.sync/client-a").entryList(QDir::Files), QStringList());
}

DeltaTransfer::Outcome TestSmbDelta::uploadDelta(const QByteArray &oldData, const QByteArray &newData, const char *name,
                                                 qint64 *sent, const DeltaProgress &progress)
{
    using Outcome = DeltaTransfer::Outcome;
    // The share holds the old version, which this client synchronized and signed.
    const QString onShare = docs() + '/' + name;
    if (!testfiles::writeFile(onShare, oldData) || !setTime(onShare, shareTime))
        return Outcome::Failed;
    MemoryRangeReader oldReader(oldData);
    BlockSignature base;
    if (computeSignature(oldReader, oldData.size(), nullptr, &base) != 0)
        return Outcome::Failed;
    base.modificationTime = shareTime;
    const QString localPath = m_local.path() + "/new-" + name;
    if (!testfiles::writeFile(localPath, newData))
        return Outcome::Failed;
    LocalFile local(localPath);

    auto fs = share();
    SyncableFileInfo root = rootMarker();
    OwnedFileInfo item(fs.get());
    if (fs->lookup(&root, name, &item.info) != 0 || !base.describes(item.info.size, item.info.modificationTime))
        return Outcome::NotApplicable;
    const qint64 before = linkBytes("tx");
    OpenFile baseFile(fs.get());
    OpenFile output(fs.get());
    if (fs->openRead(&item.info, &baseFile.handle) != 0)
        return Outcome::Failed;
    baseFile.isOpen = true;
    if (fs->createFile(&root, name, &output.handle) != 0)
        return Outcome::Failed;
    output.isOpen = true;
    DeltaTransfer::Upload upload;
    upload.share = fs.get();
    upload.baseFile = &baseFile.handle;
    upload.output = &output.handle;
    upload.base = &base;
    upload.newFile = &local.reader;
    upload.newSize = local.size();
    upload.progress = progress;
    BlockSignature newSignature;
    qint64 literal = 0;
    const Outcome outcome = DeltaTransfer::upload(upload, &newSignature, &literal);
    if (outcome != Outcome::Done)
        return outcome;
    // The server replaces the old version only once nothing holds it open.
    baseFile.isOpen = false;
    fs->close(&baseFile.handle);
    SyncableFileInfo source;
    source.modificationTime = shareTime + 10;
    OwnedFileInfo committed(fs.get());
    output.isOpen = false;
    if (fs->commitFile(&output.handle, &source, &committed.info) != 0)
        return Outcome::Failed;
    *sent = linkBytes("tx") - before;
    if (literal > *sent)
        return Outcome::Failed; // the count of bytes sent must not claim more than went out
    // The uploader leaves the new version's signature for the other clients.
    newSignature.modificationTime = committed.info.modificationTime;
    SignatureStore store(std::make_unique<ShareSignatureFiles>(fs.get()));
    return store.write(name, newSignature) == 0 ? Outcome::Done : Outcome::Failed;
}

DeltaTransfer::Outcome TestSmbDelta::downloadDelta(const QByteArray &oldData, const char *name, qint64 *received,
                                                   const DeltaProgress &progress)
{
    using Outcome = DeltaTransfer::Outcome;
    auto fs = share("client-b");
    SyncableFileInfo root = rootMarker();
    OwnedFileInfo item(fs.get());
    if (fs->lookup(&root, name, &item.info) != 0)
        return Outcome::Failed;
    const qint64 before = linkBytes("rx");
    SignatureStore store(std::make_unique<ShareSignatureFiles>(fs.get()));
    BlockSignature target;
    if (store.read(name, item.info.size, item.info.modificationTime, &target) != SignatureStore::Lookup::Found)
        return Outcome::NotApplicable;

    // The local folder holds the old version.
    const QString localRoot = m_local.path() + "/b";
    if (!testfiles::writeFile(localRoot + '/' + name, oldData))
        return Outcome::Failed;
    LocalFile local(localRoot + '/' + name);
    OpenFile remote(fs.get());
    if (fs->openRead(&item.info, &remote.handle) != 0)
        return Outcome::Failed;
    remote.isOpen = true;
    QtFileSystem localFs(localRoot.toUtf8().constData(), "client-b");
    OpenFile output(&localFs);
    if (localFs.createFile(&root, name, &output.handle) != 0)
        return Outcome::Failed;
    output.isOpen = true;
    DeltaTransfer::Download download;
    download.share = fs.get();
    download.source = &remote.handle;
    download.target = &target;
    download.oldFile = &local.reader;
    download.oldSize = local.size();
    download.sink = fileSystemSink(&localFs, &output.handle);
    download.progress = progress;
    qint64 fetched = 0;
    const Outcome outcome = DeltaTransfer::download(download, &fetched);
    *received = linkBytes("rx") - before;
    if (outcome != Outcome::Done)
        return outcome;
    OwnedFileInfo committed(&localFs);
    output.isOpen = false;
    if (localFs.commitFile(&output.handle, &item.info, &committed.info) != 0 || fetched > *received)
        return Outcome::Failed;
    return Outcome::Done;
}

void TestSmbDelta::uploadAndDownload_data()
{
    QTest::addColumn<QByteArray>("oldData");
    QTest::addColumn<QByteArray>("newData");
    QTest::addColumn<qint64>("changed");
    const QByteArray base = testfiles::noise(24 * mib, 5);
    // clang-format off
    QTest::newRow("1 MiB overwritten in the middle")
        << base << QByteArray(base).replace(int(12 * mib), int(mib), testfiles::noise(mib, 6)) << mib;
    QTest::newRow("100 bytes inserted at the start") << base << testfiles::noise(100, 7) + base << qint64(100);
    QTest::newRow("4 MiB appended") << base << base + testfiles::noise(4 * mib, 8) << 4 * mib;
    // clang-format on
}

void TestSmbDelta::uploadAndDownload()
{
    QFETCH(QByteArray, oldData);
    QFETCH(QByteArray, newData);
    QFETCH(qint64, changed);
    // Each direction moves about the changed bytes: at most twice them plus 1 % of the file, and
    // what the requests themselves take.
    const qint64 allowed = 2 * changed + newData.size() / 100 + 128 * 1024;

    qint64 sent = 0;
    QCOMPARE(uploadDelta(oldData, newData, "big.img", &sent), DeltaTransfer::Outcome::Done);
    QVERIFY(testfiles::readAll(docs() + "/big.img") == newData);
    QVERIFY2(sent <= allowed, qPrintable(QStringLiteral("%1 bytes sent").arg(sent)));

    qint64 received = 0;
    QCOMPARE(downloadDelta(oldData, "big.img", &received), DeltaTransfer::Outcome::Done);
    QVERIFY(testfiles::readAll(m_local.path() + "/b/big.img") == newData);
    QVERIFY2(received <= allowed, qPrintable(QStringLiteral("%1 bytes received").arg(received)));
}

void TestSmbDelta::downloadOfARewrittenFileIsRefused()
{
    const QByteArray oldData = testfiles::noise(12 * mib, 9);
    const QByteArray newData = QByteArray(oldData).replace(int(6 * mib), 5000, testfiles::noise(5000, 10));
    qint64 moved = 0;
    QCOMPARE(uploadDelta(oldData, newData, "doc.bin", &moved), DeltaTransfer::Outcome::Done);
    // Another program rewrites the changed part on the server and puts size and time back as
    // they were, so the signature still names the file. (With a new time the signature is stale
    // and never read; what a download takes from the local file it cannot see.)
    struct stat st;
    const QString onShare = docs() + "/doc.bin";
    QCOMPARE(stat(onShare.toUtf8().constData(), &st), 0);
    QVERIFY(testfiles::writeFile(onShare, QByteArray(newData).replace(int(6 * mib), 5000, testfiles::noise(5000, 11))));
    QVERIFY(setTime(onShare, st.st_mtime));

    QCOMPARE(downloadDelta(oldData, "doc.bin", &moved), DeltaTransfer::Outcome::NotApplicable);
    // Nothing took the local file's place.
    QVERIFY(testfiles::readAll(m_local.path() + "/b/doc.bin") == oldData);
}

void TestSmbDelta::stopMidTransferLeavesBothVersions()
{
    const QByteArray oldData = testfiles::noise(16 * mib, 12);
    const QByteArray newData = oldData + testfiles::noise(6 * mib, 13);
    // Asked to stop once some bytes went across: whatever was built is dropped, and the old
    // version stays in its place on the share, and then locally.
    const DeltaProgress stopWhenMoving = [](qint64 moved) { return moved == 0; };
    qint64 moved = 0;
    QCOMPARE(uploadDelta(oldData, newData, "part.img", &moved, stopWhenMoving), DeltaTransfer::Outcome::Stopped);
    QVERIFY(testfiles::readAll(docs() + "/part.img") == oldData);
    QCOMPARE(uploadDelta(oldData, newData, "part.img", &moved), DeltaTransfer::Outcome::Done);
    QCOMPARE(downloadDelta(oldData, "part.img", &moved, stopWhenMoving), DeltaTransfer::Outcome::Stopped);
    QVERIFY(testfiles::readAll(m_local.path() + "/b/part.img") == oldData);
}

QTEST_GUILESS_MAIN(TestSmbDelta)
#include "tst_smbdelta.moc"
