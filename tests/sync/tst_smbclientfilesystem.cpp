// The SMB file system against a real smbd: listings, lookups, uploads, moves, removal, names
// that must never be joined, the change log on the share, and what reaches the console.
#include "sambaserver.h"
#include "smbclientfilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <libsmbclient.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <atomic>
#include <thread>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char *const clientA = "client-a";
const char *const clientB = "client-b";

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
    f.close();
    if (mtime > 0)
        QVERIFY(f.open(QIODevice::ReadWrite)
                && f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
}

QStringList names(const FileNameList &list)
{
    QStringList out;
    for (int i = 0; i < list.count; ++i)
        out << QString::fromUtf8(list.items[i]);
    out.sort();
    return out;
}

/** The files in a client directory on the server's side. */
QStringList clientFiles(const QString &shareDir, const char *clientId)
{
    return QDir(shareDir + "/.sync/" + clientId).entryList(QDir::Files | QDir::Hidden);
}

/** Stops (SIGSTOP) every process of the server's namespace while it lives: connections stay up, nothing answers. */
class FrozenServer
{
public:
    explicit FrozenServer(const QString &netns)
    {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), netns});
        ip.waitForFinished();
        for (const QByteArray &line : ip.readAllStandardOutput().split('\n')) {
            bool ok = false;
            const pid_t pid = pid_t(line.trimmed().toInt(&ok));
            if (ok && pid > 0 && ::kill(pid, SIGSTOP) == 0)
                m_pids << pid;
        }
    }
    ~FrozenServer()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
    }
    bool frozeSomething() const { return !m_pids.isEmpty(); }

private:
    QList<pid_t> m_pids;
};

SyncableFileInfo rootMarker()
{
    SyncableFileInfo root;
    root.isDirectory = true;
    return root;
}

/** Captures everything written to file descriptor 2 while it lives. */
class StderrCapture
{
public:
    StderrCapture()
    {
        fflush(stderr);
        m_file.open();
        m_saved = dup(2);
        dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { finish(); }
    QByteArray finish()
    {
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            m_text = readAll(m_file.fileName());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_text;
};

/** Holds a file on the share open with a deny-all share mode, as a busy client would. */
class ExclusiveOpen
{
public:
    ExclusiveOpen(const QString &url, const QString &user, const QString &password)
        : m_password(password.toUtf8())
    {
        m_ctx = smbc_new_context();
        smbc_setOptionUserData(m_ctx, m_password.data());
        smbc_setFunctionAuthDataWithContext(
            m_ctx, [](SMBCCTX *c, const char *, const char *, char *, int, char *, int, char *pw, int pwlen) {
                qstrncpy(pw, static_cast<const char *>(smbc_getOptionUserData(c)), uint(pwlen));
            });
        smbc_setUser(m_ctx, user.toUtf8().constData());
        smbc_setOptionOpenShareMode(m_ctx, SMBC_SHAREMODE_DENY_ALL);
        smbc_init_context(m_ctx);
        m_file = smbc_getFunctionOpen(m_ctx)(m_ctx, url.toUtf8().constData(), O_RDWR | O_CREAT, 0644);
    }
    ~ExclusiveOpen()
    {
        if (m_file)
            smbc_getFunctionClose(m_ctx)(m_ctx, m_file);
        smbc_free_context(m_ctx, 1);
    }
    bool isOpen() const { return m_file; }

private:
    QByteArray m_password;
    SMBCCTX *m_ctx = nullptr;
    SMBCFILE *m_file = nullptr;
};

} // namespace

class TestSmbClientFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void shareListing();
    void refusedLogin_data();
    void refusedLogin();
    void listingAndLookup();
    void lookupFollowsChangesOfThisClient();
    void freshLookupSeesOtherClientsChanges();
    void unreachableItemIsNotMissing();
    void namesThatAreNeverJoined_data();
    void namesThatAreNeverJoined();
    void downloadReadsWholeFile_data();
    void downloadReadsWholeFile();
    void uploadCarriesSourceTime();
    void abandonedUploadLeavesTargetAlone();
    void uploadAfterKilledInstance();
    void teardownWithServerNotAnswering();
    void moveOntoExistingNameFails();
    void removeDirectoryTree();
    void changeLogBetweenTwoClients();
    void changeLogLockBusy();
    void changeLockKeepsOtherWritersOut();
    void changeLogWithFiveWriters();
    void changeLogShortenedOnShare();
    void passwordNeverReachesTheConsole();

private:
    std::unique_ptr<SmbClientFileSystem> share(const char *clientId = clientA, const QString &password = QString());
    QString docs() const { return m_server->sharePath(QStringLiteral("docs")); }
    QByteArray host() const { return m_server->address().toUtf8(); }

    QTemporaryDir m_home;
    std::unique_ptr<SambaServer> m_server;
};

void TestSmbClientFileSystem::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
    m_server.reset(new SambaServer({QStringLiteral("docs"), QStringLiteral("photos"), QStringLiteral(".dotshare")}));
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestSmbClientFileSystem::cleanupTestCase()
{
    m_server.reset();
}

void TestSmbClientFileSystem::init()
{
    if (!m_server)
        QSKIP("no server");
    QDir dir(docs());
    for (const QFileInfo &fi : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (fi.isDir())
            QDir(fi.filePath()).removeRecursively();
        else
            QFile::remove(fi.filePath());
    }
}

std::unique_ptr<SmbClientFileSystem> TestSmbClientFileSystem::share(const char *clientId, const QString &password)
{
    const QByteArray pw = (password.isNull() ? m_server->password() : password).toUtf8();
    return std::make_unique<SmbClientFileSystem>(host().constData(), "docs", clientId,
                                                 m_server->user().toUtf8().constData(), pw.constData());
}

void TestSmbClientFileSystem::shareListing()
{
    SmbClientFileSystem server(host().constData(), nullptr, nullptr, m_server->user().toUtf8().constData(),
                               m_server->password().toUtf8().constData());
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    QCOMPARE(server.listDirectories(&root, &list, true), 0);
    QCOMPARE(names(list), (QStringList {"docs", "photos"})); // no IPC$, no dot names
    server.freeNameList(&list);
    QCOMPARE(list.count, 0);

    // Browsing goes on into a share's folders with the same instance.
    QDir().mkpath(docs() + "/folder/sub");
    writeFile(docs() + "/file", "f");
    SyncableFileInfo share;
    QCOMPARE(server.lookup(&root, "docs", &share), 0);
    QVERIFY(share.isDirectory);
    QCOMPARE(server.listDirectories(&share, &list, false), 0);
    QCOMPARE(names(list), QStringList {"folder"});
    server.freeNameList(&list);
    SyncableFileInfo folder;
    QCOMPARE(server.lookup(&share, "folder", &folder), 0);
    QVERIFY(folder.isDirectory);
    QCOMPARE(server.listDirectories(&folder, &list, true), 0);
    QCOMPARE(names(list), QStringList {"sub"});
    server.freeNameList(&list);
    server.freeFileInfo(&folder);
    server.freeFileInfo(&share);
    // A server-wide instance has nothing to prepare and creates no sync directory anywhere.
    for (const char *s : {"docs", "photos", ".dotshare"})
        QVERIFY(!QFileInfo::exists(m_server->sharePath(QString::fromLatin1(s)) + "/.sync"));
}

void TestSmbClientFileSystem::refusedLogin_data()
{
    QTest::addColumn<bool>("serverWide");
    QTest::addColumn<QString>("user");
    // clang-format off
    QTest::newRow("share list, wrong password") << true << m_server->user();
    QTest::newRow("share list, unknown user") << true << QStringLiteral("nobody-here");
    QTest::newRow("share, wrong password") << false << m_server->user();
    // clang-format on
}

void TestSmbClientFileSystem::refusedLogin()
{
    QFETCH(bool, serverWide);
    QFETCH(QString, user);
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    if (serverWide) {
        // The server answers a wrong password by falling back to an anonymous session that
        // may list shares but open none: the access check must turn that into EACCES.
        SmbClientFileSystem server(host().constData(), nullptr, nullptr, user.toUtf8().constData(), "wrong");
        QCOMPARE(server.listDirectories(&root, &list, true), EACCES);
        server.freeNameList(&list);
    } else {
        SmbClientFileSystem fs(host().constData(), "docs", clientA, user.toUtf8().constData(), "wrong");
        QCOMPARE(fs.listEntries(&root, &list), -1);
        QVERIFY2(QByteArray(fs.lastError()).startsWith("Couldn't open directory"), fs.lastError());
        QCOMPARE(fs.listDirectories(&root, &list, false), EACCES);
    }
}

void TestSmbClientFileSystem::listingAndLookup()
{
    writeFile(docs() + "/file.txt", "12345", 1400000000);
    writeFile(docs() + "/.hidden", "h");
    writeFile(docs() + "/a%41b", "percent");
    writeFile(docs() + "/aAb", "A");
    writeFile(docs() + "/sub/inner", "x");
    QDir().mkpath(docs() + "/.hiddendir");

    auto fs = share();
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    QCOMPARE(fs->listEntries(&root, &list), 0);
    QCOMPARE(names(list), (QStringList {"a%41b", "aAb", "file.txt", "sub"}));
    fs->freeNameList(&list);
    QCOMPARE(fs->listDirectories(&root, &list, false), 0);
    QCOMPARE(names(list), QStringList {"sub"});
    fs->freeNameList(&list);

    SyncableFileInfo info;
    QCOMPARE(fs->lookup(&root, "file.txt", &info), 0);
    QCOMPARE(QByteArray(info.path), QByteArray("smb://" + host() + "/docs/file.txt"));
    QCOMPARE(QByteArray(info.name), QByteArray("file.txt"));
    QCOMPARE(info.size, 5);
    QCOMPARE(info.modificationTime, 1400000000);
    QVERIFY(!info.isDirectory);
    fs->freeFileInfo(&info);

    // "%41" must not be decoded into "A": the lookup addresses exactly the listed name, also
    // when it has to ask the server (no listing to answer from).
    QCOMPARE(fs->lookup(&root, "a%41b", &info), 0);
    QCOMPARE(info.size, 7);
    fs->freeFileInfo(&info);
    auto fresh = share(clientB);
    QCOMPARE(fresh->lookup(&root, "a%41b", &info), 0);
    QCOMPARE(info.size, 7);
    fresh->freeFileInfo(&info);

    QCOMPARE(fs->lookup(&root, "sub", &info), 0);
    QVERIFY(info.isDirectory);
    QCOMPARE(info.size, 0);
    SyncableFileInfo inner;
    QCOMPARE(fs->lookup(&info, "inner", &inner), 0);
    QCOMPARE(inner.size, 1);
    fs->freeFileInfo(&inner);
    fs->freeFileInfo(&info);

    QCOMPARE(fs->lookup(&root, "missing", &info), 0);
    QVERIFY(!info.path);
    QCOMPARE(QByteArray(info.name), QByteArray("missing"));
    QVERIFY(!fileInfoExists(&info) || info.isDirectory == false);
    QCOMPARE(info.size, 0);
    QCOMPARE(info.modificationTime, 0);
    fs->freeFileInfo(&info);

    // The first operation through the root prepared the sync and client directories.
    QVERIFY(QFileInfo(docs() + "/.sync/" + clientA).isDir());
}

void TestSmbClientFileSystem::lookupFollowsChangesOfThisClient()
{
    writeFile(docs() + "/f", "old");
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    QCOMPARE(fs->listEntries(&root, &list), 0);
    fs->freeNameList(&list);

    SyncableFileHandle h;
    QCOMPARE(fs->createFile(&root, "f", &h), 0);
    QCOMPARE(fs->write(&h, "newer content", 13), 13);
    SyncableFileInfo source;
    source.modificationTime = 1500000000;
    SyncableFileInfo out;
    QCOMPARE(fs->commitFile(&h, &source, &out), 0);
    fs->freeFileInfo(&out);

    SyncableFileInfo info;
    QCOMPARE(fs->lookup(&root, "f", &info), 0);
    QCOMPARE(info.size, 13);
    QCOMPARE(info.modificationTime, 1500000000);
    fs->freeFileInfo(&info);
}

// A lookup right after a listing may answer from it; the last look before an item is replaced
// must see what another client wrote since.
void TestSmbClientFileSystem::freshLookupSeesOtherClientsChanges()
{
    writeFile(docs() + "/f", "old", 1400000000);
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    QCOMPARE(fs->listEntries(&root, &list), 0);
    fs->freeNameList(&list);

    writeFile(docs() + "/f", "written by another client", 1400000005);
    SyncableFileInfo info;
    QCOMPARE(fs->lookupFresh(&root, "f", &info), 0);
    QCOMPARE(info.size, qint64(25));
    QCOMPARE(info.modificationTime, qint64(1400000005));
    fs->freeFileInfo(&info);
}

// Only the server's own "no such item" makes an item missing; once the server is gone, a lookup
// fails with the reason instead of describing a missing item (which would read as a deletion).
void TestSmbClientFileSystem::unreachableItemIsNotMissing()
{
    SambaServer server({QStringLiteral("gone")});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    writeFile(server.sharePath(QStringLiteral("gone")) + "/file", "content");
    QDir().mkpath(server.sharePath(QStringLiteral("gone")) + "/folder");
    const QByteArray address = server.address().toUtf8();
    SmbClientFileSystem fs(address.constData(), "gone", clientA, server.user().toUtf8().constData(),
                           server.password().toUtf8().constData());
    SyncableFileInfo root = rootMarker();
    SyncableFileInfo file;
    QCOMPARE(fs.lookup(&root, "file", &file), 0);
    QVERIFY(fileInfoExists(&file));
    SyncableFileInfo folder;
    QCOMPARE(fs.lookup(&root, "folder", &folder), 0);
    QVERIFY(folder.isDirectory);

    // Positively missing: not there, or below a file.
    SyncableFileInfo info;
    QCOMPARE(fs.lookup(&root, "missing", &info), 0);
    QVERIFY(!info.path);
    fs.freeFileInfo(&info);
    QCOMPARE(fs.lookup(&file, "below a file", &info), 0);
    QVERIFY(!info.path);
    fs.freeFileInfo(&info);
    QVERIFY(!fs.lastError());

    server.stop();
    for (const char *name : {"file", "missing"}) {
        QCOMPARE(fs.lookup(&root, name, &info), -1);
        QVERIFY(!info.path);
        QVERIFY2(QByteArray(fs.lastError()).startsWith("Couldn't examine file or folder ("), fs.lastError());
        fs.freeFileInfo(&info);
    }
    QCOMPARE(fs.lookup(&folder, "inner", &info), -1);
    fs.freeFileInfo(&info);
    fs.freeFileInfo(&folder);
    fs.freeFileInfo(&file);
}

void TestSmbClientFileSystem::namesThatAreNeverJoined_data()
{
    QTest::addColumn<QByteArray>("name");
    // clang-format off
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("slash") << QByteArray("sub/inner");
    QTest::newRow("escape") << QByteArray("../docs/victim");
    QTest::newRow("backslash") << QByteArray("sub\\inner");
    QTest::newRow("empty") << QByteArray("");
    // clang-format on
}

void TestSmbClientFileSystem::namesThatAreNeverJoined()
{
    QFETCH(QByteArray, name);
    writeFile(docs() + "/sub/inner", "keep");
    writeFile(docs() + "/victim", "keep");
    auto fs = share();
    SyncableFileInfo root = rootMarker();

    SyncableFileInfo info;
    QCOMPARE(fs->lookup(&root, name.constData(), &info), 0);
    QVERIFY(!info.path);
    QVERIFY(!info.isDirectory);
    fs->freeFileInfo(&info);

    SyncableFileHandle h;
    QCOMPARE(fs->createFile(&root, name.constData(), &h), -1);
    fs->close(&h);

    SyncableFileInfo source;
    source.name = name.data();
    QCOMPARE(fs->makeDirectory(&root, &source, &info), -1);

    SyncableFileInfo victim;
    QCOMPARE(fs->lookup(&root, "victim", &victim), 0);
    QCOMPARE(fs->move(&victim, &root, name.constData()), -1);
    QVERIFY(victim.path);
    fs->freeFileInfo(&victim);

    QCOMPARE(readAll(docs() + "/sub/inner"), QByteArray("keep"));
    QCOMPARE(readAll(docs() + "/victim"), QByteArray("keep"));
}

void TestSmbClientFileSystem::downloadReadsWholeFile_data()
{
    // The file system fetches big files ahead of the caller in pieces of several MiB; every
    // read but the last must still fill the caller's buffer, whatever its size.
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");
    // Bytes added to the file after it was looked up (its size as seen at opening is stale).
    QTest::addColumn<int>("grownBy");
    const int mib = 1024 * 1024;
    // clang-format off
    QTest::newRow("empty") << 0 << 262144 << 0;
    QTest::newRow("smaller than a chunk") << 1000 << 262144 << 0;
    QTest::newRow("exactly one chunk") << 262144 << 262144 << 0;
    QTest::newRow("several chunks and a bit") << 3 * 262144 + 17 << 262144 << 0;
    QTest::newRow("exactly four MiB") << 4 * mib << 262144 << 0;
    QTest::newRow("several MiB and a bit, odd chunks") << 9 * mib + 12345 << 100003 << 0;
    QTest::newRow("chunks bigger than the file") << 5 * mib + 1 << 8 * mib << 0;
    QTest::newRow("small file grown big since looked up") << 1000 << 262144 << 6 * mib;
    QTest::newRow("big file grown since looked up") << 5 * mib << 262144 << 3 * mib + 7;
    // clang-format on
}

void TestSmbClientFileSystem::downloadReadsWholeFile()
{
    QFETCH(int, size);
    QFETCH(int, chunk);
    QFETCH(int, grownBy);
    QByteArray data(size + grownBy, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    writeFile(docs() + "/download.bin", data.left(size));
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    SyncableFileInfo item;
    QCOMPARE(fs->lookup(&root, "download.bin", &item), 0);
    if (grownBy > 0)
        writeFile(docs() + "/download.bin", data);
    SyncableFileHandle h;
    QCOMPARE(fs->openRead(&item, &h), 0);
    QByteArray got;
    QByteArray buffer(chunk, Qt::Uninitialized);
    int n;
    while ((n = fs->read(&h, buffer.data(), buffer.size())) == chunk)
        got.append(buffer.constData(), n);
    QVERIFY2(n >= 0, fs->lastError());
    got.append(buffer.constData(), n);
    QCOMPARE(fs->read(&h, buffer.data(), buffer.size()), 0);
    QCOMPARE(fs->close(&h), 0);
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    fs->freeFileInfo(&item);
}

void TestSmbClientFileSystem::uploadCarriesSourceTime()
{
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    SyncableFileInfo dir;
    SyncableFileInfo source;
    source.name = const_cast<char *>("new dir");
    QCOMPARE(fs->makeDirectory(&root, &source, &dir), 0);
    QVERIFY(dir.isDirectory);
    QVERIFY(QFileInfo(docs() + "/new dir").isDir());

    // Names with URL syntax in them land under exactly that name. Each file is bigger than one
    // piece sent to the server, written in small chunks that are gathered, in chunks as big as a
    // piece or bigger that are sent as they come, or in both by turns.
    const int mib = 1024 * 1024;
    const QVector<QPair<const char *, QVector<int>>> uploads {
        {"report 100%41.txt", {262144}}, {"x@y#z;w+v.txt", {4 * mib + 1}}, {"mixed", {1000, 4 * mib, 3 * mib}}};
    for (const auto &upload : uploads) {
        const char *name = upload.first;
        SyncableFileHandle h;
        QCOMPARE(fs->createFile(&dir, name, &h), 0);
        QByteArray data(9 * mib + 12345, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i % 253);
        for (int done = 0, turn = 0; done < data.size(); ++turn) {
            const int n = qMin(upload.second[turn % upload.second.size()], data.size() - done);
            QCOMPARE(fs->write(&h, data.constData() + done, n), n);
            done += n;
        }
        // Nothing under the final name until the commit.
        QVERIFY(!QFileInfo::exists(docs() + "/new dir/" + name));
        SyncableFileInfo src;
        src.modificationTime = 1234567890;
        SyncableFileInfo out;
        QCOMPARE(fs->commitFile(&h, &src, &out), 0);
        QVERIFY(!h.pendingSave);
        QCOMPARE(out.size, data.size());
        QCOMPARE(out.modificationTime, 1234567890);
        QCOMPARE(QByteArray(out.name), QByteArray(name));
        fs->freeFileInfo(&out);
        const QString target = docs() + "/new dir/" + QString::fromUtf8(name);
        QVERIFY(readAll(target) == data);
        QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), 1234567890);
        QVERIFY(!QFileInfo::exists(docs() + "/.sync/" + clientA + "/" + name));
        QCOMPARE(clientFiles(docs(), clientA), QStringList());
    }
    fs->freeFileInfo(&dir);

    // A name the server refuses fails instead of being cut at the '?' (which would write "why").
    SyncableFileHandle h;
    QCOMPARE(fs->createFile(&root, "why?", &h), 0);
    QCOMPARE(fs->write(&h, "?", 1), 1);
    SyncableFileInfo out;
    QCOMPARE(fs->commitFile(&h, &root, &out), -1);
    QVERIFY(QByteArray(fs->lastError()).startsWith("File saving error"));
    QVERIFY(!QFileInfo::exists(docs() + "/why"));
    QVERIFY(!h.pendingSave);
}

void TestSmbClientFileSystem::abandonedUploadLeavesTargetAlone()
{
    writeFile(docs() + "/target", "original");
    {
        auto fs = share();
        SyncableFileInfo root = rootMarker();
        SyncableFileHandle h;
        QCOMPARE(fs->createFile(&root, "target", &h), 0);
        QCOMPARE(fs->write(&h, "half of the new", 15), 15);
        QCOMPARE(fs->close(&h), 0);
        QVERIFY(!h.pendingSave);
        QVERIFY(!h.file);
        QCOMPARE(readAll(docs() + "/target"), QByteArray("original"));
        // The temporary file goes with it: retries on a full share or in a folder the server
        // refuses must not pile up copies there.
        QCOMPARE(clientFiles(docs(), clientA), QStringList());

        // Killed mid-write: the file system goes away with the upload still open.
        QCOMPARE(fs->createFile(&root, "target", &h), 0);
        QCOMPARE(fs->write(&h, "second try", 10), 10);
    }
    QCOMPARE(readAll(docs() + "/target"), QByteArray("original"));
}

// The program killed during an upload: its server session lives on (the tunnel died with it, so
// the server never learns that the connection is gone) and keeps its temporary open. The next
// run of the program, with the same client id, must still get the file into place.
void TestSmbClientFileSystem::uploadAfterKilledInstance()
{
    writeFile(docs() + "/big", "old");
    SyncableFileInfo root = rootMarker();
    auto killed = share(clientA);
    SyncableFileHandle stale;
    QCOMPARE(killed->createFile(&root, "big", &stale), 0);
    QCOMPARE(killed->write(&stale, "partial", 7), 7);

    {
        auto restarted = share(clientA);
        for (int round = 0; round < 2; ++round) {
            const QByteArray data = "complete content " + QByteArray::number(round);
            SyncableFileHandle h;
            QCOMPARE(restarted->createFile(&root, "big", &h), 0);
            QCOMPARE(restarted->write(&h, data.constData(), data.size()), data.size());
            SyncableFileInfo out;
            QVERIFY2(restarted->commitFile(&h, &root, &out) == 0, restarted->lastError());
            restarted->freeFileInfo(&out);
            QCOMPARE(readAll(docs() + "/big"), data);
        }
    }

    killed.reset();

    // A dead session's handle with a deny-all share mode in the client directory stops nothing.
    {
        ExclusiveOpen holder(m_server->url(QStringLiteral("docs")) + "/.sync/" + clientA + "/upload-0123456789abcdef",
                             m_server->user(), m_server->password());
        QVERIFY(holder.isOpen());
        auto again = share(clientA);
        SyncableFileHandle h;
        QCOMPARE(again->createFile(&root, "big", &h), 0);
        QCOMPARE(again->write(&h, "third", 5), 5);
        SyncableFileInfo out;
        QVERIFY2(again->commitFile(&h, &root, &out) == 0, again->lastError());
        again->freeFileInfo(&out);
        QCOMPARE(readAll(docs() + "/big"), QByteArray("third"));
        QVERIFY(clientFiles(docs(), clientA).contains("upload-0123456789abcdef"));
    }
    // What nobody holds any more is cleaned up by the next start, and an upload abandoned now
    // goes at once.
    {
        auto later = share(clientA);
        SyncableFileHandle h;
        QCOMPARE(later->createFile(&root, "small", &h), 0);
        QCOMPARE(later->close(&h), 0);
    }
    QCOMPARE(clientFiles(docs(), clientA), QStringList());
    QCOMPARE(readAll(docs() + "/big"), QByteArray("third"));
}

// Stopping synchronization when the server no longer answers (the tunnel is gone): the file
// systems must go at once instead of waiting out the library's 20 s timeout per connection.
void TestSmbClientFileSystem::teardownWithServerNotAnswering()
{
    writeFile(docs() + "/a.txt", "a");
    SyncableFileInfo root = rootMarker();
    auto browse = std::make_unique<SmbClientFileSystem>(host().constData(), nullptr, nullptr,
                                                        m_server->user().toUtf8().constData(),
                                                        m_server->password().toUtf8().constData());
    auto fs = share(clientA);
    FileNameList list;
    QCOMPARE(browse->listDirectories(&root, &list, false), 0);
    browse->freeNameList(&list);
    QCOMPARE(fs->listEntries(&root, &list), 0);
    QCOMPARE(names(list), QStringList {"a.txt"});
    fs->freeNameList(&list);
    SyncableFileHandle upload;
    QCOMPARE(fs->createFile(&root, "b.txt", &upload), 0);
    QCOMPARE(fs->write(&upload, "bbb", 3), 3);
    // Another instance that stays: its connection must not be harmed by the others' teardown.
    auto other = share(clientB);
    QCOMPARE(other->listEntries(&root, &list), 0);
    other->freeNameList(&list);

    {
        FrozenServer frozen(m_server->namespaceName());
        QVERIFY(frozen.frozeSomething());
        QElapsedTimer timer;
        timer.start();
        fs.reset();
        browse.reset();
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed) + " ms"));
    }
    // The server never saw b.txt completed, and the remaining instance still works.
    QVERIFY(!QFileInfo::exists(docs() + "/b.txt"));
    QCOMPARE(other->listEntries(&root, &list), 0);
    QCOMPARE(names(list), QStringList {"a.txt"});
    other->freeNameList(&list);
}

void TestSmbClientFileSystem::moveOntoExistingNameFails()
{
    writeFile(docs() + "/x", "xx");
    writeFile(docs() + "/y", "yyy");
    QDir().mkpath(docs() + "/d");
    auto fs = share();
    SyncableFileInfo root = rootMarker();
    SyncableFileInfo x;
    QCOMPARE(fs->lookup(&root, "x", &x), 0);
    const QByteArray oldPath = x.path;

    QCOMPARE(fs->move(&x, &root, "y"), -1);
    QVERIFY2(QByteArray(fs->lastError()).startsWith("Moving error"), fs->lastError());
    QCOMPARE(QByteArray(x.path), oldPath);
    QCOMPARE(readAll(docs() + "/x"), QByteArray("xx"));
    QCOMPARE(readAll(docs() + "/y"), QByteArray("yyy"));

    SyncableFileInfo d;
    QCOMPARE(fs->lookup(&root, "d", &d), 0);
    QCOMPARE(fs->move(&x, &d, "z"), 0);
    QCOMPARE(QByteArray(x.path), QByteArray("smb://" + host() + "/docs/d/z"));
    QCOMPARE(x.size, 2);
    QCOMPARE(readAll(docs() + "/d/z"), QByteArray("xx"));
    QVERIFY(!QFileInfo::exists(docs() + "/x"));
    fs->freeFileInfo(&x);
    fs->freeFileInfo(&d);
}

void TestSmbClientFileSystem::removeDirectoryTree()
{
    writeFile(docs() + "/tree/a/b/c.txt", "c");
    writeFile(docs() + "/tree/a/.hidden", "h");
    writeFile(docs() + "/tree/top", "t");
    writeFile(docs() + "/tree/50% off", "p");
    QDir().mkpath(docs() + "/tree/empty");
    writeFile(docs() + "/single", "s");
    auto fs = share();
    SyncableFileInfo root = rootMarker();

    SyncableFileInfo tree;
    QCOMPARE(fs->lookup(&root, "tree", &tree), 0);
    QCOMPARE(fs->remove(&tree), 0);
    QVERIFY(!tree.path && !tree.name && !tree.isDirectory);
    QVERIFY(!QFileInfo::exists(docs() + "/tree"));

    SyncableFileInfo single;
    QCOMPARE(fs->lookup(&root, "single", &single), 0);
    QCOMPARE(fs->remove(&single), 0);
    QVERIFY(!QFileInfo::exists(docs() + "/single"));

    SyncableFileInfo gone;
    QCOMPARE(fs->lookup(&root, "single", &gone), 0);
    gone.path = strdup(("smb://" + host() + "/docs/single").constData());
    QCOMPARE(fs->remove(&gone), -1);
    QVERIFY(QByteArray(fs->lastError()).startsWith("Couldn't delete file or folder"));
    fs->freeFileInfo(&gone);
}

void TestSmbClientFileSystem::changeLogBetweenTwoClients()
{
    auto a = share(clientA);
    auto b = share(clientB);
    SyncableFileInfo root = rootMarker();
    FileNameList list;
    QCOMPARE(a->listEntries(&root, &list), 0); // prepares .sync
    a->freeNameList(&list);

    QCOMPARE(b->readEvents(&list), 0); // no log yet: an empty log
    QCOMPARE(list.count, 0);
    QCOMPARE(a->notify("/docs/2015"), 0);
    QByteArray log = readAll(docs() + "/.sync/notifications");
    QVERIFY2(log.startsWith("\nclient-a:") && log.endsWith(":/docs/2015"), log.constData());

    // b saw that there was no log, so the very first record is new to it.
    QCOMPARE(b->readEvents(&list), 0);
    QCOMPARE(names(list), QStringList {"/docs/2015"});
    b->freeNameList(&list);
    // A client that starts on an existing log only learns where it ends.
    auto c = share("client-c");
    QCOMPARE(c->readEvents(&list), 0);
    QCOMPARE(list.count, 0);
    QCOMPARE(a->notify(""), 0);
    QCOMPARE(a->notify("/x:y"), 0);
    QCOMPARE(b->notify("/own"), 0);
    QCOMPARE(b->readEvents(&list), 0);
    QCOMPARE(names(list), (QStringList {"", "/x:y"}));
    b->freeNameList(&list);
    QCOMPARE(b->readEvents(&list), 0); // unchanged log
    QCOMPARE(list.count, 0);

    QCOMPARE(a->readEvents(&list), 0);
    QCOMPARE(list.count, 0); // a's first read
    QCOMPARE(b->notify("/from-b"), 0);
    QCOMPARE(a->readEvents(&list), 0);
    QCOMPARE(names(list), QStringList {"/from-b"});
    a->freeNameList(&list);
}

void TestSmbClientFileSystem::changeLogLockBusy()
{
    auto a = share(clientA);
    QCOMPARE(a->notify("/first"), 0);
    {
        ExclusiveOpen holder(m_server->url(QStringLiteral("docs")) + "/.sync/notifications.lock", m_server->user(),
                             m_server->password());
        QVERIFY(holder.isOpen());
        QCOMPARE(a->notify("/blocked"), -1);
        QVERIFY2(QByteArray(a->lastError()).startsWith("Notification locking error"), a->lastError());
    }
    QCOMPARE(a->notify("/after"), 0);
    QByteArray log = readAll(docs() + "/.sync/notifications");
    QVERIFY(!log.contains("/blocked"));
    QVERIFY(log.endsWith(":/after"));

    // A writer that dies holding the lock: the server ends its session, and the writer that
    // was waiting goes on.
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CHANGELOG_WRITER_PASSWORD"), m_server->password());
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--changelog-lock-holder"), QString::fromUtf8(host()), m_server->user()});
    QVERIFY(holder.waitForStarted());
    QByteArray said;
    while (!said.contains("holding the lock\n") && holder.waitForReadyRead(20000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("holding the lock\n"), said.constData());
    const qint64 pid = holder.processId();
    std::thread killer([pid] {
        usleep(300 * 1000);
        ::kill(pid_t(pid), SIGKILL);
    });
    const int result = a->notify("/after a dead holder");
    killer.join();
    holder.waitForFinished();
    QVERIFY2(result == 0, a->lastError());
    log = readAll(docs() + "/.sync/notifications");
    QVERIFY(log.endsWith(":/after a dead holder"));
}

// A change made under the held lock is recorded with it, and another client's writer waits
// until it is released.
void TestSmbClientFileSystem::changeLockKeepsOtherWritersOut()
{
    auto a = share(clientA);
    auto b = share(clientB);
    QCOMPARE(a->notify("/first"), 0);
    QCOMPARE(a->lockChanges(), 0);
    std::atomic<int> otherResult {1};
    std::thread other([&b, &otherResult] { otherResult = b->notify("/other"); });
    QCOMPARE(a->notify("/under the lock"), 0);
    QCOMPARE(otherResult.load(), 1);
    a->unlockChanges();
    other.join();
    QCOMPARE(otherResult.load(), 0);
    const QByteArray log = readAll(docs() + "/.sync/notifications");
    QVERIFY2(log.indexOf(":/under the lock") >= 0 && log.indexOf(":/under the lock") < log.indexOf(":/other"),
             log.constData());
}

// Five installations appending to one change log at the same time, each a process of its own
// (the process-wide lock would serialize threads): every record arrives once and whole.
void TestSmbClientFileSystem::changeLogWithFiveWriters()
{
    const int writers = 5;
    const int records = 200;
    {
        auto prepare = share(clientA);
        QCOMPARE(prepare->notify("/start"), 0);
    }
    QList<QProcess *> processes;
    for (int w = 0; w < writers; ++w) {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CHANGELOG_WRITER_PASSWORD"), m_server->password());
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--changelog-writer"), QString::fromUtf8(host()), m_server->user(),
                        QStringLiteral("writer-%1").arg(w), QString::number(records)});
        processes << process;
    }
    for (QProcess *process : qAsConst(processes)) {
        QVERIFY(process->waitForFinished(120000));
        const QByteArray out = process->readAllStandardOutput();
        QVERIFY2(process->exitCode() == 0, out.constData());
        QVERIFY2(out.contains("failed 0\n"), out.constData());
        delete process;
    }

    const QByteArray log = readAll(docs() + "/.sync/notifications");
    QMap<QByteArray, int> seen;
    QList<QByteArray> garbled;
    const QRegularExpression shape(QStringLiteral("^writer-(\\d):\\d+:/w\\1/\\d+$"));
    const QList<QByteArray> lines = log.split('\n');
    for (const QByteArray &line : lines.mid(1)) {
        if (line.startsWith("client-a:"))
            continue;
        if (!shape.match(QString::fromLatin1(line)).hasMatch())
            garbled << line;
        else
            ++seen[line.mid(line.lastIndexOf(':') + 1)];
    }
    QVERIFY2(garbled.isEmpty(), garbled.join(" | ").left(2000).constData());
    QCOMPARE(seen.size(), writers * records);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
}

/** One writer of changeLogWithFiveWriters: appends count records and prints how many failed. */
static int runChangeLogWriter(const QStringList &arguments)
{
    const QByteArray host = arguments.value(2).toUtf8();
    const QByteArray user = arguments.value(3).toUtf8();
    const QByteArray id = arguments.value(4).toUtf8();
    const int count = arguments.value(5).toInt();
    const QByteArray password = qgetenv("CHANGELOG_WRITER_PASSWORD");
    SmbClientFileSystem fs(host.constData(), "docs", id.constData(), user.constData(), password.constData());
    int failed = 0;
    QByteArray firstError;
    for (int i = 0; i < count; ++i) {
        const QByteArray directory = "/w" + id.mid(id.indexOf('-') + 1) + '/' + QByteArray::number(i);
        if (fs.notify(directory.constData()) != 0) {
            ++failed;
            if (firstError.isEmpty())
                firstError = fs.lastError();
        }
    }
    printf("failed %d\n%s\n", failed, firstError.constData());
    return 0;
}

void TestSmbClientFileSystem::changeLogShortenedOnShare()
{
    auto a = share(clientA);
    QCOMPARE(a->notify("/start"), 0);
    const QString logPath = docs() + "/.sync/notifications";
    QByteArray big;
    const QByteArray record = "\nother:1400000000000:/some/directory/name";
    while (big.size() <= SimpleNotifiableFileSystem::TruncateThreshold)
        big += record;
    big.truncate(int(SimpleNotifiableFileSystem::TruncateThreshold) + 1);
    writeFile(logPath, big);

    QCOMPARE(a->notify("/after-shortening"), 0);
    const QByteArray log = readAll(logPath);
    const QByteArray tail = big.right(int(SimpleNotifiableFileSystem::TruncateKeep));
    QVERIFY(log.startsWith(tail));
    QVERIFY(log.mid(tail.size()).startsWith("\nclient-a:"));
    QVERIFY(log.endsWith(":/after-shortening"));
    QVERIFY(!QFileInfo::exists(docs() + "/.sync/notifications.trunc"));
}

void TestSmbClientFileSystem::passwordNeverReachesTheConsole()
{
    const QString wrong = QStringLiteral("Wr0ngButSecret-%1").arg(QCoreApplication::applicationPid());
    StderrCapture capture;
    {
        auto ok = share(clientA);
        SyncableFileInfo root = rootMarker();
        FileNameList list;
        ok->listEntries(&root, &list);
        ok->freeNameList(&list);
        ok->notify("/x");
        SyncableFileInfo nothing;
        ok->makeDirectory(&root, &nothing, &nothing); // fails: something is printed
        auto bad = share(clientB, wrong);
        bad->listEntries(&root, &list);
        bad->setCredentials(m_server->user().toUtf8().constData(), wrong.toUtf8().constData());
        bad->listEntries(&root, &list);
    }
    const QByteArray text = capture.finish();
    QVERIFY2(text.contains("FS ERROR"), text.constData()); // the capture did see the console
    QVERIFY(!text.contains(m_server->password().toUtf8()));
    QVERIFY(!text.contains(wrong.toUtf8()));
}

/** Holds the change log's lock as a writer does, until killed. */
static int holdChangeLogLock(const QStringList &arguments)
{
    const QByteArray host = arguments.value(2).toUtf8();
    const QByteArray user = arguments.value(3).toUtf8();
    const QByteArray password = qgetenv("CHANGELOG_WRITER_PASSWORD");
    ExclusiveOpen holder(QStringLiteral("smb://%1/docs/.sync/notifications.lock").arg(QString::fromUtf8(host)),
                         QString::fromUtf8(user), QString::fromUtf8(password));
    if (!holder.isOpen())
        return 1;
    printf("holding the lock\n");
    fflush(stdout);
    for (;;)
        pause();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--changelog-writer"))
        return runChangeLogWriter(app.arguments());
    if (app.arguments().value(1) == QLatin1String("--changelog-lock-holder"))
        return holdChangeLogLock(app.arguments());
    TestSmbClientFileSystem test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_smbclientfilesystem.moc"
