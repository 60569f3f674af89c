// The real engine and the real store, with the share on a real smbd or in a local folder,
// where the local side meets what it must not touch or cannot hold: links to folders outside
// it, folders swapped for such links in the middle of a pass, and a full disk.
#include "localroot.h"
#include "qtfilesystem.h"
#include "sambaserver.h"
#include "smbclientfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <atomic>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

/** Keeps the failures the engine reports; never stops, excludes nothing. */
class ErrorLog : public SynchronizationCallback
{
public:
    int reportError(SyncEngine *, SynchronizableFileSystem *, SyncOperation, const char *path, const ItemErrorInfo &,
                    const char *message) override
    {
        errors << QString::fromUtf8(path) + QStringLiteral(": ") + QString::fromUtf8(message);
        return 0;
    }
    bool reportEvent(SyncEngine *, SynchronizableFileSystem *, SyncOperation, const char *, int) override
    {
        return true;
    }
    int checkPath(SyncEngine *, const char *) override { return 1; }

    QStringList errors;
};

void writeFile(const QString &path, const QByteArray &content, qint64 mtime = 1500000000)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/** Every entry below folder (hidden ones too, links not followed) with its type, size, time and content hash. */
QStringList snapshot(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
            out << path + QStringLiteral(" <gone>");
            continue;
        }
        const QByteArray hash = S_ISREG(st.st_mode)
                                    ? QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex()
                                    : QByteArray();
        out << QStringLiteral("%1 mode=%2 size=%3 mtime=%4 %5")
                   .arg(path.mid(folder.size()))
                   .arg(st.st_mode, 0, 8)
                   .arg(qint64(st.st_size))
                   .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                   .arg(QString::fromLatin1(hash));
    }
    out.sort();
    return out;
}

/**
 * The local folder of a share that runs a hook right before it changes, creates, removes or
 * opens an item: the moment between the engine's look at a folder and its use of it.
 */
class PausingFileSystem : public QtFileSystem
{
public:
    using QtFileSystem::QtFileSystem;

    /** Called once, with the operation and the item's path, before the first operation below /docs/. */
    std::function<void(const QByteArray &operation)> pause;

    int makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source, SyncableFileInfo *out) override
    {
        pauseAt("mkdir", parent ? parent->path : nullptr);
        return QtFileSystem::makeDirectory(parent, source, out);
    }
    int remove(SyncableFileInfo *item) override
    {
        pauseAt("remove", item ? item->path : nullptr);
        return QtFileSystem::remove(item);
    }
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override
    {
        pauseAt("read", item ? item->path : nullptr);
        return QtFileSystem::openRead(item, handle);
    }
    int commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out) override
    {
        pauseAt("commit", handle->pendingSave ? handle->pendingSave->finalPath : nullptr);
        return QtFileSystem::commitFile(handle, source, out);
    }

private:
    void pauseAt(const char *operation, const char *path)
    {
        if (pause && path && QByteArray(path).contains("/docs")) {
            const auto run = std::move(pause);
            pause = nullptr;
            run(operation);
        }
    }
};

/** An origin (a share or a folder), a local folder, the store and the engine between them. */
struct Pair
{
    Pair(std::unique_ptr<SynchronizableFileSystem> originFs, const QString &localRoot, const QString &storeFolder)
        : origin(std::move(originFs))
        , local(QFile::encodeName(localRoot).constData(), "me")
    {
        local.ensurePrepared();
        QDir().mkpath(storeFolder);
        store = std::make_unique<SQLiteDataStorage>(QFile::encodeName(storeFolder).constData(), "db_me_safety");
        engine = std::make_unique<SyncEngine>(origin.get(), &local, store.get(), &log);
    }
    ~Pair()
    {
        engine.reset();
        store.reset();
    }

    std::unique_ptr<SynchronizableFileSystem> origin;
    PausingFileSystem local;
    std::unique_ptr<SQLiteDataStorage> store;
    ErrorLog log;
    std::unique_ptr<SyncEngine> engine;
};

} // namespace

class TestLocalSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void linkToOutsideFolderIsLeftAlone_data();
    void linkToOutsideFolderIsLeftAlone();
    void folderSwappedForLinkDuringPass_data();
    void folderSwappedForLinkDuringPass();
    void folderFlippingWithLinkThroughoutPass_data();
    void folderFlippingWithLinkThroughoutPass();
    void fullDiskReportsTheSystemText();

private:
    QTemporaryDir m_home;
    std::unique_ptr<SambaServer> m_server;
};

void TestLocalSafety::initTestCase()
{
    if (!SambaServer::unavailableReason().isEmpty())
        return; // the rows over a share are skipped
    SambaServer::useClientHome(m_home.path());
    m_server = std::make_unique<SambaServer>(QStringList {QStringLiteral("data")});
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestLocalSafety::cleanupTestCase()
{
    m_server.reset();
}

void TestLocalSafety::linkToOutsideFolderIsLeftAlone_data()
{
    QTest::addColumn<bool>("overSmb");
    QTest::addColumn<bool>("synchronizedBefore");
    // clang-format off
    QTest::newRow("share, link made before the first pass") << true << false;
    QTest::newRow("share, synchronized folder replaced by a link") << true << true;
    QTest::newRow("folder, link made before the first pass") << false << false;
    QTest::newRow("folder, synchronized folder replaced by a link") << false << true;
    // clang-format on
}

// A local link named like a folder of the share, pointing to a folder outside the sync folder
// that holds a file of the same name as one on the share and one of its own.
void TestLocalSafety::linkToOutsideFolderIsLeftAlone()
{
    QFETCH(bool, overSmb);
    QFETCH(bool, synchronizedBefore);
    if (overSmb && !m_server)
        QSKIP(qPrintable(SambaServer::unavailableReason()));
    QTemporaryDir dir;
    QString originRoot = dir.path() + QStringLiteral("/origin");
    std::unique_ptr<SynchronizableFileSystem> originFs;
    if (overSmb) {
        originRoot = m_server->sharePath(QStringLiteral("data"));
        QDir(originRoot).removeRecursively();
        QDir().mkpath(originRoot);
        originFs = std::make_unique<SmbClientFileSystem>(m_server->host().toUtf8().constData(), "data", "me",
                                                         m_server->user().toUtf8().constData(),
                                                         m_server->password().toUtf8().constData());
    } else {
        originFs = std::make_unique<QtFileSystem>(QFile::encodeName(originRoot).constData(), "me");
    }
    const QString localRoot = dir.path() + QStringLiteral("/local");
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(originRoot + QStringLiteral("/docs/victim.txt"), "the share's version", 1600000000);
    writeFile(originRoot + QStringLiteral("/docs/new.txt"), "only on the share");
    writeFile(originRoot + QStringLiteral("/docs/sub/deep.txt"), "deep");
    writeFile(originRoot + QStringLiteral("/plain.txt"), "plain");
    writeFile(originRoot + QStringLiteral("/note.txt"), "the share's note");
    writeFile(outside + QStringLiteral("/victim.txt"), "precious, outside", 1400000000);
    writeFile(outside + QStringLiteral("/outsider.txt"), "never to be uploaded");
    QDir().mkpath(outside + QStringLiteral("/sub"));
    const QStringList originBefore = snapshot(originRoot);

    Pair pair(std::move(originFs), localRoot, dir.path() + QStringLiteral("/store"));
    if (synchronizedBefore) {
        QVERIFY(pair.engine->fullSync());
        QVERIFY2(pair.log.errors.isEmpty(), qPrintable(pair.log.errors.join('\n')));
        QCOMPARE(readAll(localRoot + QStringLiteral("/docs/victim.txt")), QByteArray("the share's version"));
        QVERIFY(QDir(localRoot + QStringLiteral("/docs")).removeRecursively());
        QVERIFY(QFile::remove(localRoot + QStringLiteral("/note.txt")));
    }
    QVERIFY(QFile::link(outside, localRoot + QStringLiteral("/docs")));
    QVERIFY(QFile::link(outside + QStringLiteral("/outsider.txt"), localRoot + QStringLiteral("/note.txt")));
    const QStringList outsideBefore = snapshot(outside);

    for (int pass = 0; pass < 2; ++pass)
        QVERIFY(pair.engine->fullSync());

    QCOMPARE(snapshot(outside), outsideBefore);
    QCOMPARE(snapshot(originRoot).filter(QRegularExpression(QStringLiteral("^/(docs|note|plain)"))),
             originBefore.filter(QRegularExpression(QStringLiteral("^/(docs|note|plain)"))));
    QVERIFY(QFileInfo(localRoot + QStringLiteral("/docs")).isSymLink());
    QVERIFY(QFileInfo(localRoot + QStringLiteral("/note.txt")).isSymLink());
    QCOMPARE(readAll(localRoot + QStringLiteral("/plain.txt")), QByteArray("plain"));
    QVERIFY2(pair.log.errors.contains(QStringLiteral("/docs: Symbolic link skipped")),
             qPrintable(pair.log.errors.join('\n')));
    QVERIFY2(pair.log.errors.contains(QStringLiteral("/note.txt: Symbolic link skipped")),
             qPrintable(pair.log.errors.join('\n')));
}

void TestLocalSafety::folderSwappedForLinkDuringPass_data()
{
    QTest::addColumn<QString>("change"); // what makes the pass act inside the synchronized folder "docs"
    QTest::addColumn<QString>("operation"); // the step at which "docs" is swapped
    QTest::addColumn<QString>("item"); // the item the pass acts on
    QTest::addColumn<bool>("walkOnly"); // resolve folder by folder instead of with openat2
    // clang-format off
    for (const bool walk : {false, true}) {
        const char *how = walk ? "walk" : "openat2";
        QTest::newRow(qPrintable(QStringLiteral("download below it, %1").arg(QLatin1String(how))))
            << "download" << "commit" << "/docs/sub/new.txt" << walk;
        QTest::newRow(qPrintable(QStringLiteral("folder made in it, %1").arg(QLatin1String(how))))
            << "mkdir" << "mkdir" << "/docs/newdir" << walk;
        QTest::newRow(qPrintable(QStringLiteral("deletion in it, %1").arg(QLatin1String(how))))
            << "delete" << "remove" << "/docs/old.txt" << walk;
        QTest::newRow(qPrintable(QStringLiteral("upload from it, %1").arg(QLatin1String(how))))
            << "upload" << "read" << "/docs/upload.txt" << walk;
    }
    // clang-format on
}

// A synchronized folder is moved away and a link to a folder outside takes its place while the
// pass is between its look at the folder and its use of it: nothing outside the local folder
// (neither the link's target nor the moved folder) changes, nothing of them reaches the share,
// and the item is reported instead of acted on.
void TestLocalSafety::folderSwappedForLinkDuringPass()
{
    QFETCH(QString, change);
    QFETCH(QString, operation);
    QFETCH(QString, item);
    QFETCH(bool, walkOnly);
    LocalRoot::setWalkOnly(walkOnly);
    const auto restore = qScopeGuard([] { LocalRoot::setWalkOnly(false); });

    QTemporaryDir dir;
    const QString originRoot = dir.path() + QStringLiteral("/origin");
    const QString localRoot = dir.path() + QStringLiteral("/local");
    const QString outside = dir.path() + QStringLiteral("/outside");
    const QString attic = dir.path() + QStringLiteral("/attic"); // where the real folder goes
    writeFile(originRoot + QStringLiteral("/docs/keep.txt"), "kept");
    writeFile(originRoot + QStringLiteral("/docs/old.txt"), "old");
    writeFile(originRoot + QStringLiteral("/docs/sub/deep.txt"), "deep");
    for (const char *name : {"/old.txt", "/upload.txt", "/sub/new.txt", "/keep.txt"})
        writeFile(outside + QLatin1String(name), "outside, precious", 1400000000);
    QDir().mkpath(outside + QStringLiteral("/newdir-not-here"));

    Pair pair(std::make_unique<QtFileSystem>(QFile::encodeName(originRoot).constData(), "me"), localRoot,
              dir.path() + QStringLiteral("/store"));
    QVERIFY(pair.engine->fullSync());
    QVERIFY2(pair.log.errors.isEmpty(), qPrintable(pair.log.errors.join('\n')));

    if (change == QLatin1String("download"))
        writeFile(originRoot + item, "new on the share", 1600000000);
    else if (change == QLatin1String("mkdir"))
        QVERIFY(QDir().mkpath(originRoot + item));
    else if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(originRoot + item));
    else
        writeFile(localRoot + item, "new here", 1600000000);
    const QStringList originBefore = snapshot(originRoot);

    QStringList outsideBefore;
    QStringList atticBefore;
    QString pausedAt;
    pair.local.pause = [&](const QByteArray &at) {
        pausedAt = QString::fromLatin1(at);
        QVERIFY(QFile::rename(localRoot + QStringLiteral("/docs"), attic));
        QVERIFY(QFile::link(outside, localRoot + QStringLiteral("/docs")));
        outsideBefore = snapshot(outside);
        atticBefore = snapshot(attic);
    };
    for (int pass = 0; pass < 2; ++pass)
        pair.engine->fullSync();

    QCOMPARE(pausedAt, operation);
    QCOMPARE(snapshot(outside), outsideBefore);
    QCOMPARE(snapshot(attic), atticBefore);
    QCOMPARE(snapshot(originRoot), originBefore);
    QVERIFY2(!pair.log.errors
                  .filter(QRegularExpression(QStringLiteral("^%1: .*(Outside the synchronized folder|Symbolic "
                                                            "link skipped)")
                                                 .arg(QRegularExpression::escape(item))))
                  .isEmpty(),
             qPrintable(pair.log.errors.join('\n')));
}

void TestLocalSafety::folderFlippingWithLinkThroughoutPass_data()
{
    QTest::addColumn<bool>("deletions"); // the share deleted the files instead of adding them
    QTest::addColumn<bool>("walkOnly");
    // clang-format off
    QTest::newRow("downloads, openat2") << false << false;
    QTest::newRow("deletions, openat2") << true << false;
    QTest::newRow("downloads, walk") << false << true;
    QTest::newRow("deletions, walk") << true << true;
    // clang-format on
}

// A synchronized folder and a link to a folder outside change places again and again (one atomic
// exchange each time) while a pass writes and removes in it: whenever a write or a removal meets
// the link, between any look and any use, it is refused. Nothing outside changes, nothing of it
// reaches the share, and nothing is lost.
void TestLocalSafety::folderFlippingWithLinkThroughoutPass()
{
    QFETCH(bool, deletions);
    QFETCH(bool, walkOnly);
    LocalRoot::setWalkOnly(walkOnly);
    const auto restore = qScopeGuard([] { LocalRoot::setWalkOnly(false); });

    QTemporaryDir dir;
    const QString originRoot = dir.path() + QStringLiteral("/origin");
    const QString localRoot = dir.path() + QStringLiteral("/local");
    const QString outside = dir.path() + QStringLiteral("/outside");
    const int files = 200;
    QDir().mkpath(originRoot + QStringLiteral("/docs"));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("/f%1.txt").arg(i);
        writeFile(outside + name, "outside, precious", 1400000000);
        if (deletions)
            writeFile(originRoot + QStringLiteral("/docs") + name, "synchronized", 1500000000);
    }

    Pair pair(std::make_unique<QtFileSystem>(QFile::encodeName(originRoot).constData(), "me"), localRoot,
              dir.path() + QStringLiteral("/store"));
    QVERIFY(pair.engine->fullSync());
    QVERIFY2(pair.log.errors.isEmpty(), qPrintable(pair.log.errors.join('\n')));
    for (int i = 0; i < files; ++i) {
        const QString name = originRoot + QStringLiteral("/docs/f%1.txt").arg(i);
        if (deletions)
            QVERIFY(QFile::remove(name));
        else
            writeFile(name, "new on the share", 1600000000);
    }
    const QStringList originBefore = snapshot(originRoot);
    const QStringList outsideBefore = snapshot(outside);

    // The link waits beside the folder under a hidden name, which no pass looks at.
    const QByteArray docs = QFile::encodeName(localRoot + QStringLiteral("/docs"));
    const QByteArray spare = QFile::encodeName(localRoot + QStringLiteral("/.spare"));
    QVERIFY(QFile::link(outside, QString::fromUtf8(spare)));
    std::atomic<bool> stop {false};
    std::atomic<int> exchanges {0};
    std::thread flipper([&] {
        while (!stop) {
            if (renameat2(AT_FDCWD, docs.constData(), AT_FDCWD, spare.constData(), RENAME_EXCHANGE) == 0)
                ++exchanges;
        }
    });
    pair.engine->fullSync();
    stop = true;
    flipper.join();
    if (QFileInfo(QString::fromUtf8(docs)).isSymLink())
        QVERIFY(renameat2(AT_FDCWD, docs.constData(), AT_FDCWD, spare.constData(), RENAME_EXCHANGE) == 0);
    QVERIFY(exchanges > 0);
    QCOMPARE(snapshot(outside), outsideBefore);
    if (!deletions)
        QCOMPARE(snapshot(originRoot), originBefore);

    // The next pass brings both sides in step. A removal that met the link is not made: the file
    // stays, and (having been forgotten right before the removal) comes back to the share as new.
    QVERIFY(pair.engine->fullSync());
    QCOMPARE(snapshot(outside), outsideBefore);
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("/docs/f%1.txt").arg(i);
        const QByteArray local = readAll(localRoot + name);
        QCOMPARE(readAll(originRoot + name), local);
        if (deletions)
            QVERIFY2(local == "<missing>" || local == "synchronized", local.constData());
        else
            QCOMPARE(local, QByteArray("new on the share"));
    }
}

// A download onto a full file system: the system's reason reaches the error line, the partial
// file is discarded, and what was there stays.
/** What a download onto a full file system left, as seen from inside its mount namespace. */
struct FullDiskOutcome
{
    QString failure; // why it could not run
    QStringList errors;
    bool partialLeft = true;
    QByteArray small;
    QByteArray kept;
};

/**
 * Mounts a 256 KiB tmpfs as localRoot in a mount namespace of the calling thread's own (the
 * mount disappears with the thread whatever happens, and nobody else sees it) and runs a
 * full pass from originRoot onto it.
 */
FullDiskOutcome passOntoFullDisk(const QString &originRoot, const QString &localRoot, const QString &storeFolder)
{
    FullDiskOutcome outcome;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", QFile::encodeName(localRoot).constData(), "tmpfs", 0, "size=256k") != 0) {
        outcome.failure = QString::fromLocal8Bit(strerror(errno));
        return outcome;
    }
    {
        QFile kept(localRoot + QStringLiteral("/kept.txt"));
        if (kept.open(QIODevice::WriteOnly))
            kept.write("was here before");
    }
    {
        Pair pair(std::make_unique<QtFileSystem>(QFile::encodeName(originRoot).constData(), "me"), localRoot,
                  storeFolder);
        pair.engine->fullSync();
        outcome.errors = pair.log.errors;
    }
    outcome.partialLeft = QFileInfo::exists(localRoot + QStringLiteral("/big.bin"))
                          || !QDir(localRoot + QStringLiteral("/.sync/me")).isEmpty();
    outcome.small = readAll(localRoot + QStringLiteral("/small.txt"));
    outcome.kept = readAll(localRoot + QStringLiteral("/kept.txt"));
    umount2(QFile::encodeName(localRoot).constData(), MNT_DETACH);
    return outcome;
}

void TestLocalSafety::fullDiskReportsTheSystemText()
{
    if (geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QString originRoot = dir.path() + QStringLiteral("/origin");
    const QString localRoot = dir.path() + QStringLiteral("/local");
    QVERIFY(QDir().mkpath(localRoot));
    QByteArray big(2 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + i / 997);
    writeFile(originRoot + QStringLiteral("/big.bin"), big, 1600000000);
    writeFile(originRoot + QStringLiteral("/small.txt"), "fits", 1600000000);

    FullDiskOutcome outcome;
    std::thread pass([&] { outcome = passOntoFullDisk(originRoot, localRoot, dir.path() + QStringLiteral("/store")); });
    pass.join();
    if (!outcome.failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no small file system in a mount namespace: ") + outcome.failure));
    QVERIFY2(outcome.errors.contains(QStringLiteral("/big.bin: File writing error (No space left on device)")),
             qPrintable(outcome.errors.join('\n')));
    QVERIFY(!outcome.partialLeft);
    QCOMPARE(outcome.small, QByteArray("fits"));
    QCOMPARE(outcome.kept, QByteArray("was here before"));
    QCOMPARE(readAll(originRoot + QStringLiteral("/big.bin")), big);
}

QTEST_GUILESS_MAIN(TestLocalSafety)
#include "tst_localsafety.moc"
