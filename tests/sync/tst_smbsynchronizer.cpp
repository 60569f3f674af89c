// Two installations on one real Samba share, each with its synchronizer on its own sync
// thread: changes travel through the watcher, the share and the change log.
#include "synchronizerclient.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

const int waitMs = 20000;

using testfiles::readAll;
using testfiles::writeFile;

// The way QSaveFile writes on Linux: an unnamed file linked in complete under the final name, or
// under "name.XXXXXX" renamed over it when the name exists. No writer is ever closed under the name.
bool saveFile(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

bool renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

ino_t inode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

using Client = SynchronizerClient;

/**
 * Holds the sync thread at the upload of one file until opened, so that a burst of changes is
 * queued in full before the worker takes any of it. Made before its client (the thread may still
 * report while the client ends); opened at the latest by an Opener made after the client.
 */
struct Gate
{
    void arm(Client &client, const QString &path)
    {
        QObject::connect(
            client.synchronizer, &SmbSynchronizer::onSyncEvent, client.synchronizer,
            [this, path](SynchronizationCallback::SyncOperation op, bool, const QString &reported, int) {
                if (op == SynchronizationCallback::Update && reported == path && armed.testAndSetOrdered(1, 0)) {
                    held.release();
                    release.acquire();
                }
            },
            Qt::DirectConnection);
    }
    bool waitHeld()
    {
        return QTest::qWaitFor([this] { return held.available() > 0; }, waitMs);
    }
    void open() { release.release(); }

    QSemaphore held;
    QSemaphore release;
    QAtomicInt armed {1};
};

struct Opener
{
    Gate &gate;
    ~Opener() { gate.open(); }
};

} // namespace

class TestSmbSynchronizer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void changesTravelBetweenTwoClients();
    void savesTravelBetweenTwoClients();
    void editsOnBothClientsAreBothKept();
    void massDeletionWaitsForAnswer();
    void massDeletionThreshold_data();
    void massDeletionThreshold();
    void answeredDeletionsAreNotAskedAgain();
    void replacedOrEmptiedSideDeletesNothing_data();
    void replacedOrEmptiedSideDeletesNothing();
    void excludedShareIsLeftAlone();
    void refusedLoginRunsNoPass_data();
    void refusedLoginRunsNoPass();
    void stopDuringTransferLeavesDestination();
    void restartUsesNewCredentials();
    void stopBeforeRunBeginsHolds();
    void overflowingQueueBecomesFullPass();
    void lostChangeLogRecordsBringFullPass();
    void burstIsGatheredByFolder();
    void serverLostDuringGatheredPassLosesNothing();

private:
    QString sharePath(const QString &share) const { return m_server->sharePath(share); }

    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_locals;
    std::unique_ptr<SambaServer> m_server;
};

void TestSmbSynchronizer::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    m_server.reset(new SambaServer({QStringLiteral("data"), QStringLiteral("other")}));
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestSmbSynchronizer::cleanupTestCase()
{
    m_server.reset();
}

void TestSmbSynchronizer::init()
{
    if (!m_server)
        QSKIP("no server");
    for (const QString &share : {QStringLiteral("data"), QStringLiteral("other")}) {
        QDir(sharePath(share)).removeRecursively();
        QDir().mkpath(sharePath(share));
    }
    m_locals.reset(new QTemporaryDir);
}

void TestSmbSynchronizer::changesTravelBetweenTwoClients()
{
    writeFile(sharePath("data") + "/existing/old.txt", "from before");
    Client a(m_locals->path() + "/a", "client-a");
    Client b(m_locals->path() + "/b", "client-b");
    a.start(*m_server);
    b.start(*m_server);

    // The first full pass brings down what the share already holds.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/existing/old.txt"), QByteArray("from before"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/existing/old.txt"), QByteArray("from before"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0 && b.idles > 0, waitMs);
    QCOMPARE(a.shareLists.value(0), (QStringList {"data", "other"}));

    // A file written in a arrives in b, told by the share's change log or by the server's change
    // notification, whichever comes first.
    QVERIFY(writeFile(a.share("data") + "/existing/hello.txt", "hello from a"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/existing/hello.txt"), QByteArray("hello from a"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/existing/hello.txt"), QByteArray("hello from a"), waitMs);

    // A new folder and a deletion.
    QVERIFY(QDir().mkpath(a.share("data") + "/made in a"));
    QVERIFY(QFile::remove(a.share("data") + "/existing/old.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(b.share("data") + "/made in a").isDir(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(b.share("data") + "/existing/old.txt"), waitMs);
    QVERIFY(!QFileInfo::exists(sharePath("data") + "/existing/old.txt"));

    // A rename in b reaches the share and a. It is a rename on the share (the server's file keeps
    // its inode) unless a pass that the server's notifications started in b took the new name in
    // first; then it arrives as an upload and the old name goes, which loses nothing either.
    const ino_t before = inode(sharePath("data") + "/existing/hello.txt");
    QVERIFY(before != 0);
    QVERIFY(QFile::rename(b.share("data") + "/existing/hello.txt", b.share("data") + "/existing/renamed.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sharePath("data") + "/existing/renamed.txt"), waitMs);
    if (inode(sharePath("data") + "/existing/renamed.txt") != before)
        qInfo("the rename arrived as an upload");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sharePath("data") + "/existing/hello.txt"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/existing/renamed.txt"), QByteArray("hello from a"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(a.share("data") + "/existing/hello.txt"), waitMs);

    // A folder renamed in a: renamed on the share with what is inside, and so in b. As with the
    // file, a pass that took the new name in before the rename was queued makes a new folder
    // and removes the old one instead.
    const ino_t folderBefore = inode(sharePath("data") + "/existing");
    QVERIFY(QFile::rename(a.share("data") + "/existing", a.share("data") + "/moved"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/moved/renamed.txt"), QByteArray("hello from a"), waitMs);
    if (inode(sharePath("data") + "/moved") != folderBefore)
        qInfo("the folder rename arrived as a new folder");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sharePath("data") + "/existing"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/moved/renamed.txt"), QByteArray("hello from a"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(b.share("data") + "/existing"), waitMs);

    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY2(b.errors.isEmpty(), qPrintable(b.errors.join('\n')));
    QVERIFY(a.stop());
    QVERIFY(b.stop());
}

void TestSmbSynchronizer::savesTravelBetweenTwoClients()
{
    writeFile(sharePath("data") + "/docs/a.txt", "a as it was");
    writeFile(sharePath("data") + "/docs/b.txt", "b as it was");
    Client a(m_locals->path() + "/a", "client-a");
    Client b(m_locals->path() + "/b", "client-b");
    a.start(*m_server);
    b.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/docs/b.txt"), QByteArray("b as it was"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/docs/b.txt"), QByteArray("b as it was"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0 && b.idles > 0, waitMs);
    // Times are compared in whole seconds; an edit in the very second of the download would
    // count as unchanged (not what this test is about).
    QTest::qWait(1100);

    // Editors write a temporary next to the file and rename it over the file. Each way is
    // repeated: every save must arrive, not just the first or a lucky one.
    const QString docs = QStringLiteral("/docs/");
    for (int round = 1; round <= 3; ++round) {
        const QByteArray text = QByteArray("round ") + QByteArray::number(round);
        const QString created = QStringLiteral("saved %1.txt").arg(round);
        // File times have one-second resolution: a save of the same size within the same second
        // as the previous one cannot be told apart, so rounds are a second apart.
        if (round > 1)
            QTest::qWait(1100);

        // QSaveFile on a new name: the file appears complete, its writer closes no named file.
        QVERIFY(saveFile(a.share("data") + docs + created, "new " + text));
        // QSaveFile over an existing file.
        QVERIFY(saveFile(a.share("data") + docs + "a.txt", "a " + text));
        // A temporary written and renamed over the file (as gedit, LibreOffice do).
        QVERIFY(writeFile(a.share("data") + docs + ".goutputstream-R" + QByteArray::number(round), "b " + text));
        QVERIFY(renamePath(a.share("data") + docs + ".goutputstream-R" + QByteArray::number(round),
                           a.share("data") + docs + "b.txt"));

        for (const QString &path : {sharePath("data"), b.share("data")}) {
            QTRY_COMPARE_WITH_TIMEOUT(readAll(path + docs + created), "new " + text, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(readAll(path + docs + "a.txt"), "a " + text, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(readAll(path + docs + "b.txt"), "b " + text, waitMs);
        }
    }

    // A named temporary that stays long enough to be uploaded, then is renamed over a file
    // that is on the share too; and a plain rename of one synchronized file over another.
    QVERIFY(writeFile(a.share("data") + docs + "a.txt.Xy12Zw", "a from temporary"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + docs + "a.txt.Xy12Zw"), QByteArray("a from temporary"),
                              waitMs);
    // Let b finish its copy: the share refuses to delete a file another client has open.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + docs + "a.txt.Xy12Zw"), QByteArray("a from temporary"), waitMs);
    QTest::qWait(1000);
    QVERIFY(renamePath(a.share("data") + docs + "a.txt.Xy12Zw", a.share("data") + docs + "a.txt"));
    QVERIFY(renamePath(a.share("data") + docs + "saved 1.txt", a.share("data") + docs + "saved 2.txt"));
    for (const QString &path : {sharePath("data"), b.share("data")}) {
        QTRY_COMPARE_WITH_TIMEOUT(readAll(path + docs + "a.txt"), QByteArray("a from temporary"), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(path + docs + "saved 2.txt"), QByteArray("new round 1"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path + docs + "a.txt.Xy12Zw"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path + docs + "saved 1.txt"), waitMs);
    }

    // Temporaries never reach the share or the other client.
    const QStringList left = QDir(sharePath("data") + docs).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, (QStringList {"a.txt", "b.txt", "saved 2.txt", "saved 3.txt"}));
    QCOMPARE(QDir(b.share("data") + docs).entryList(QDir::Files | QDir::Hidden), left);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY2(b.errors.isEmpty(), qPrintable(b.errors.join('\n')));
    QVERIFY(a.stop());
    QVERIFY(b.stop());
}

void TestSmbSynchronizer::editsOnBothClientsAreBothKept()
{
    writeFile(sharePath("data") + "/docs/f.txt", "as it was");
    Client a(m_locals->path() + "/a", "client-a");
    Client b(m_locals->path() + "/b", "client-b");
    a.start(*m_server);
    b.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/docs/f.txt"), QByteArray("as it was"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/docs/f.txt"), QByteArray("as it was"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0 && b.idles > 0, waitMs);
    QVERIFY(b.stop());
    QTest::qWait(1100); // file times have one-second resolution

    // Both edit the same file while b is away; a's edit reaches the share first.
    QVERIFY(writeFile(a.share("data") + "/docs/f.txt", "edited in a"));
    QVERIFY(writeFile(b.share("data") + "/docs/f.txt", "edited in b, while away"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/docs/f.txt"), QByteArray("edited in a"), waitMs);
    b.start(*m_server);

    // Both versions end up everywhere: one under the name, the other as b's conflict copy.
    const QSet<QByteArray> versions {"edited in a", "edited in b, while away"};
    const QStringList filter {"f (conflict *-*-* *).txt"};
    auto versionsIn = [&](const QString &docs) {
        const QStringList copies = QDir(docs).entryList(filter, QDir::Files);
        if (copies.size() != 1)
            return QSet<QByteArray>();
        return QSet<QByteArray> {readAll(docs + "/f.txt"), readAll(docs + "/" + copies.first())};
    };
    for (const QString &root : {sharePath("data"), b.share("data"), a.share("data")})
        QTRY_COMPARE_WITH_TIMEOUT(versionsIn(root + "/docs"), versions, waitMs);
    const QString copy = QDir(sharePath("data") + "/docs").entryList(filter, QDir::Files).value(0);
    QCOMPARE(readAll(a.share("data") + "/docs/f.txt"), readAll(sharePath("data") + "/docs/f.txt"));
    QCOMPARE(readAll(b.share("data") + "/docs/f.txt"), readAll(sharePath("data") + "/docs/f.txt"));

    // Told once, by the client that kept the copy.
    QTRY_COMPARE_WITH_TIMEOUT(b.errors, QStringList {"/data/docs/f.txt: " + copy}, waitMs);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
    QVERIFY(b.stop());
}

void TestSmbSynchronizer::massDeletionWaitsForAnswer()
{
    for (int i = 0; i < 6; ++i)
        writeFile(sharePath("data") + QStringLiteral("/many/f%1.txt").arg(i), "keep me");
    {
        Client before(m_locals->path() + "/a", "client-a");
        before.start(*m_server);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(before.share("data") + "/many/f5.txt"), QByteArray("keep me"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(before.idles > 0, waitMs);
        QVERIFY(before.stop());
    }

    // Most local copies vanish while the program is not running (a disk not mounted, a mistaken rm).
    for (int i = 0; i < 5; ++i)
        QVERIFY(QFile::remove(m_locals->path() + QStringLiteral("/a/data/many/f%1.txt").arg(i)));
    QVERIFY(writeFile(m_locals->path() + "/a/data/many/new.txt", "new"));
    Client a(m_locals->path() + "/a", "client-a");
    a.synchronizer->setMassDeletionLimits(0.5, 2);
    QStringList questions;
    QObject::connect(a.synchronizer, &SmbSynchronizer::onMassDeletion, a.synchronizer,
                     [&questions](const QString &share, int deletions, int items) {
                         questions << QStringLiteral("%1 %2 %3").arg(share).arg(deletions).arg(items);
                     });
    a.start(*m_server);

    // Asked once; meanwhile everything but the deletions goes on.
    QTRY_COMPARE_WITH_TIMEOUT(questions, QStringList {"data 5 8"}, waitMs); // 6 files, new.txt, the folder
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/many/new.txt"), QByteArray("new"), waitMs);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(readAll(sharePath("data") + QStringLiteral("/many/f%1.txt").arg(i)), QByteArray("keep me"));

    // Keep: the items come back from the share.
    a.synchronizer->answerMassDeletion("data", false);
    for (int i = 0; i < 5; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + QStringLiteral("/many/f%1.txt").arg(i)),
                                  QByteArray("keep me"), waitMs);
    QCOMPARE(questions.size(), 1);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::massDeletionThreshold_data()
{
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("asked");
    // 6 files and their folder are synchronized; limits: more than half and more than 2.
    // clang-format off
    QTest::newRow("below the limits: deleted") << 2 << false;
    QTest::newRow("above, answered Delete: deleted") << 5 << true;
    // clang-format on
}

void TestSmbSynchronizer::massDeletionThreshold()
{
    QFETCH(int, removed);
    QFETCH(bool, asked);
    for (int i = 0; i < 6; ++i)
        writeFile(sharePath("data") + QStringLiteral("/many/f%1.txt").arg(i), "content");
    const QString local = m_locals->path() + "/a/data";
    {
        Client before(m_locals->path() + "/a", "client-a");
        before.start(*m_server);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + "/many/f5.txt"), QByteArray("content"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(before.idles > 0, waitMs);
        QVERIFY(before.stop());
    }
    // Removed while the program is not running: one pass sees them all.
    for (int i = 0; i < removed; ++i)
        QVERIFY(QFile::remove(local + QStringLiteral("/many/f%1.txt").arg(i)));

    Client a(m_locals->path() + "/a", "client-a");
    a.synchronizer->setMassDeletionLimits(0.5, 2);
    QStringList questions;
    QObject::connect(a.synchronizer, &SmbSynchronizer::onMassDeletion, a.synchronizer,
                     [&questions](const QString &share, int deletions, int items) {
                         questions << QStringLiteral("%1 %2 %3").arg(share).arg(deletions).arg(items);
                     });
    a.start(*m_server);
    if (asked) {
        QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, waitMs);
        QCOMPARE(questions.first(), QStringLiteral("data %1 7").arg(removed));
        QVERIFY(QFileInfo::exists(sharePath("data") + "/many/f0.txt"));
        a.synchronizer->answerMassDeletion("data", true);
    }
    for (int i = 0; i < removed; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sharePath("data") + QStringLiteral("/many/f%1.txt").arg(i)),
                                 waitMs);
    for (int i = removed; i < 6; ++i)
        QCOMPARE(readAll(sharePath("data") + QStringLiteral("/many/f%1.txt").arg(i)), QByteArray("content"));
    QCOMPARE(questions.size(), asked ? 1 : 0);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::answeredDeletionsAreNotAskedAgain()
{
    // A folder of 6 files and two single files: 9 synchronized items.
    for (int i = 0; i < 6; ++i)
        writeFile(sharePath("data") + QStringLiteral("/batch/f%1.txt").arg(i), "content");
    writeFile(sharePath("data") + "/one.txt", "one");
    writeFile(sharePath("data") + "/two.txt", "two");
    Client a(m_locals->path() + "/a", "client-a");
    a.synchronizer->setMassDeletionLimits(0.5, 2);
    QStringList questions;
    QObject::connect(a.synchronizer, &SmbSynchronizer::onMassDeletion, a.synchronizer,
                     [&questions](const QString &share, int deletions, int items) {
                         questions << QStringLiteral("%1 %2 %3").arg(share).arg(deletions).arg(items);
                     });
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/two.txt"), QByteArray("two"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);

    // The folder goes on the server while the program runs: asked, answered Delete.
    QVERIFY(QDir(sharePath("data") + "/batch").removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, waitMs);
    a.synchronizer->answerMassDeletion("data", true);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(a.share("data") + "/batch"), waitMs);

    // One more deletion is one deletion: the answered ones do not count again.
    QVERIFY(QFile::remove(sharePath("data") + "/one.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(a.share("data") + "/one.txt"), waitMs);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(readAll(a.share("data") + "/two.txt"), QByteArray("two"));
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::replacedOrEmptiedSideDeletesNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("question"); // "server", "local" (a pause) or "mass" (many deletions)
    QTest::addColumn<bool>("startOver");
    // clang-format off
    QTest::newRow("share folder replaced, no .sync, restored") << "server-empty" << "server" << false;
    QTest::newRow("share folder replaced, with .sync, start over") << "server-sync" << "server" << true;
    QTest::newRow("local files gone, store kept") << "local-files" << "mass" << false;
    QTest::newRow("local folder replaced, store kept, restored") << "local-mark" << "local" << false;
    // clang-format on
}

void TestSmbSynchronizer::replacedOrEmptiedSideDeletesNothing()
{
    QFETCH(QString, change);
    QFETCH(QString, question);
    QFETCH(bool, startOver);
    const QStringList files {"many/f0.txt", "many/f1.txt", "many/deep/f2.txt", "top.txt"};
    for (const QString &file : files)
        writeFile(sharePath("data") + '/' + file, file.toUtf8());
    const QString local = m_locals->path() + "/a/data";
    {
        Client first(m_locals->path() + "/a", "client-a");
        first.start(*m_server);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + "/top.txt"), QByteArray("top.txt"), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(first.idles > 0, waitMs);
        QVERIFY(first.stop());
    }
    QVERIFY(QFileInfo::exists(sharePath("data") + "/.sync/share-id"));
    QVERIFY(QFileInfo::exists(local + "/.veltaro-folder"));
    // A file that exists only locally, made before the change.
    QVERIFY(writeFile(local + "/only-local.txt", "mine"));

    // What the other side still holds afterwards, and where files must come back.
    QString kept = local;
    QString emptied = sharePath("data");
    if (change.startsWith("server")) {
        QVERIFY(QDir(sharePath("data")).removeRecursively());
        QVERIFY(QDir().mkpath(sharePath("data")));
        if (change == "server-sync")
            QVERIFY(QDir().mkpath(sharePath("data") + "/.sync"));
    } else {
        std::swap(kept, emptied);
        QVERIFY(QFile::remove(local + "/only-local.txt"));
        QVERIFY(QDir(local + "/many").removeRecursively());
        QVERIFY(QFile::remove(local + "/top.txt"));
        if (change == "local-mark")
            QVERIFY(QFile::remove(local + "/.veltaro-folder"));
    }

    Client a(m_locals->path() + "/a", "client-a");
    QStringList asked;
    QObject::connect(a.synchronizer, &SmbSynchronizer::onShareReplaced, a.synchronizer,
                     [&asked](const QString &share, bool serverSide) {
                         asked << share + (serverSide ? QStringLiteral(" server") : QStringLiteral(" local"));
                     });
    QObject::connect(a.synchronizer, &SmbSynchronizer::onMassDeletion, a.synchronizer,
                     [&asked](const QString &share, int, int) { asked << share + QStringLiteral(" mass"); });
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList {"data " + question}, waitMs);
    // The pass that asked ends, and deleted nothing on the side that kept its files.
    const int idlesAtQuestion = a.idles;
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > idlesAtQuestion, waitMs);
    for (const QString &file : files)
        QCOMPARE(readAll(kept + '/' + file), file.toUtf8());
    if (change.startsWith("server"))
        QCOMPARE(readAll(local + "/only-local.txt"), QByteArray("mine"));

    if (question == "mass")
        a.synchronizer->answerMassDeletion("data", false);
    else
        a.synchronizer->answerShareReplaced("data", startOver);
    for (const QString &file : files)
        QTRY_COMPARE_WITH_TIMEOUT(readAll(emptied + '/' + file), file.toUtf8(), waitMs);
    for (const QString &file : files)
        QCOMPARE(readAll(kept + '/' + file), file.toUtf8());
    if (change.startsWith("server"))
        QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/only-local.txt"), QByteArray("mine"), waitMs);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());

    // The marks agree again: the next run goes without a question.
    Client again(m_locals->path() + "/a", "client-a");
    QObject::connect(again.synchronizer, &SmbSynchronizer::onShareReplaced, again.synchronizer,
                     [&asked](const QString &share, bool) { asked << share; });
    again.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(again.idles > 0, waitMs);
    QCOMPARE(asked.size(), 1);
    QVERIFY(again.stop());
}

void TestSmbSynchronizer::excludedShareIsLeftAlone()
{
    writeFile(sharePath("other") + "/o.txt", "other");
    writeFile(sharePath("data") + "/d.txt", "data");
    Client a(m_locals->path() + "/a", "client-a", {"/other/"});
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/d.txt"), QByteArray("data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);
    QVERIFY(!QFileInfo::exists(a.share("other")));
    QVERIFY(!QFileInfo::exists(sharePath("other") + "/.sync"));
    QVERIFY(QSqlDatabase::contains("db_client-a_data"));
    QVERIFY(!QSqlDatabase::contains("db_client-a_other"));

    // Excluding a share while running destroys its engine and leaves its folder as it is.
    a.synchronizer->setUnsyncPaths({"/other/", "/data/"});
    QTRY_VERIFY_WITH_TIMEOUT(!QSqlDatabase::contains("db_client-a_data"), waitMs);
    QVERIFY(writeFile(a.share("data") + "/local only.txt", "stays here"));
    QTest::qWait(2500);
    QVERIFY(!QFileInfo::exists(sharePath("data") + "/local only.txt"));
    QCOMPARE(readAll(a.share("data") + "/d.txt"), QByteArray("data"));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::refusedLoginRunsNoPass_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // clang-format off
    QTest::newRow("empty user") << QString() << QStringLiteral("anything");
    QTest::newRow("wrong password") << QStringLiteral("veltaro") << QStringLiteral("not the password");
    // clang-format on
}

void TestSmbSynchronizer::refusedLoginRunsNoPass()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    writeFile(sharePath("data") + "/d.txt", "data");
    SmbSynchronizer synchronizer(m_locals->path() + "/a", "client-a", {}, 3600, 1);
    int authErrors = 0;
    connect(&synchronizer, &SmbSynchronizer::onAuthError, this, [&] { ++authErrors; });
    QCOMPARE(synchronizer.synchronize(m_server->host(), user, password), false);
    QCOMPARE(authErrors, 1);
    QVERIFY(!QFileInfo::exists(m_locals->path() + "/a/data"));
    QVERIFY(!QFileInfo::exists(sharePath("data") + "/.sync"));
}

void TestSmbSynchronizer::stopDuringTransferLeavesDestination()
{
    {
        QFile big(sharePath("data") + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(200 * 1024 * 1024));
    }
    Client c(m_locals->path() + "/c", "client-c");
    QObject::connect(c.synchronizer, &SmbSynchronizer::onSyncEvent, c.synchronizer,
                     [&c](SynchronizationCallback::SyncOperation op, bool, const QString &path, int percent) {
                         if (op == SynchronizationCallback::Update && path == "/data/big.bin" && percent > 0)
                             c.synchronizer->requestStop();
                     });
    c.start(*m_server);
    QVERIFY2(QTest::qWaitFor([&] { return c.thread->isFinished(); }, waitMs), qPrintable(c.events.join('\n')));
    QVERIFY2(c.events.filter("/data/big.bin").size() > 0, "the transfer never started");
    QVERIFY2(!c.events.contains(QStringLiteral("%1 0 /data/big.bin 100").arg(int(SynchronizationCallback::Update))),
             "the transfer finished before the stop");
    QVERIFY(!QFileInfo::exists(c.share("data") + "/big.bin"));
    QCOMPARE(QFileInfo(sharePath("data") + "/big.bin").size(), qint64(200 * 1024 * 1024));
}

void TestSmbSynchronizer::restartUsesNewCredentials()
{
    Client a(m_locals->path() + "/a", "client-a");
    a.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);
    QCOMPARE(a.authErrors, 0);

    // What the session does for a new login: values and restart flag under the mutex, then a stop.
    a.thread->setLogin(m_server->host(), m_server->user(), QStringLiteral("changed and wrong"));
    a.thread->setRestartRequested(true);
    a.synchronizer->requestStop();
    QTRY_COMPARE_WITH_TIMEOUT(a.authErrors, 1, waitMs);
    QVERIFY(a.thread->wait(waitMs)); // the refused run ends the thread
    QCOMPARE(a.shareLists.size(), 2);
}

void TestSmbSynchronizer::stopBeforeRunBeginsHolds()
{
    writeFile(sharePath("data") + "/d.txt", "data");
    Client a(m_locals->path() + "/a", "client-a");
    // Requested on the new thread before run() is entered: the run must not begin at all.
    const QMetaObject::Connection early = QObject::connect(
        a.thread, &QThread::started, a.synchronizer, [&a] { a.synchronizer->requestStop(); }, Qt::DirectConnection);
    for (int round = 0; round < 3; ++round) {
        a.start(*m_server);
        QVERIFY2(a.thread->wait(waitMs), "a stop requested before the run began was lost");
    }
    QCoreApplication::processEvents(); // the runs' queued reports
    QCOMPARE(a.idles, 0);
    QVERIFY(!QFileInfo::exists(a.share("data") + "/d.txt"));

    // The stop belonged to those runs: the next start synchronizes, and a stop for good that
    // comes while the run is busy ends it.
    QObject::disconnect(early);
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/d.txt"), QByteArray("data"), waitMs);
    QVERIFY(a.stop());

    // A restart consumes the stop that ended its run; a stop for good right after still holds.
    a.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);
    const int shareLists = a.shareLists.size();
    a.thread->setRestartRequested(true);
    a.synchronizer->requestStop();
    QTRY_COMPARE_WITH_TIMEOUT(a.shareLists.size(), shareLists + 1, waitMs);
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::overflowingQueueBecomesFullPass()
{
    Client a(m_locals->path() + "/a", "client-a");
    a.synchronizer->setMaxPendingChanges(5);
    a.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);

    // Written in one burst into a watched folder, far more changes than the queue keeps: they
    // are dropped for one full pass, which still brings every file to the share.
    QVERIFY(QDir().mkpath(a.share("data") + "/burst"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(sharePath("data") + "/burst").isDir(), waitMs);
    const int files = 60;
    for (int i = 0; i < files; ++i)
        QVERIFY(writeFile(a.share("data") + QStringLiteral("/burst/f%1.txt").arg(i), QByteArray::number(i)));
    for (int i = 0; i < files; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + QStringLiteral("/burst/f%1.txt").arg(i)),
                                  QByteArray::number(i), waitMs);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(a.messages.contains("Change queue full: every share is passed in full instead"),
                              qPrintable(a.messages.join('\n')), waitMs);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::lostChangeLogRecordsBringFullPass()
{
    writeFile(sharePath("data") + "/deep/inner/a.txt", "first");
    Client b(m_locals->path() + "/b", "client-b");
    b.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/deep/inner/a.txt"), QByteArray("first"), waitMs);

    // b has read a record of another client, and remembers it.
    const QString log = sharePath("data") + "/.sync/notifications";
    QVERIFY(writeFile(sharePath("data") + "/.sync/notifications.lock", QByteArray()));
    QVERIFY(writeFile(log, "\nclient-x:1:/deep"));
    QTRY_VERIFY2_WITH_TIMEOUT(b.messages.contains("Notification: " + b.share("data") + "/deep"),
                              qPrintable(b.messages.join('\n')), waitMs);

    // The log is rewritten by someone else, longer than a read takes and without that record;
    // the record of a change made meanwhile (on the server's disk below the top folder, which the
    // server does not announce) is among what is gone.
    QVERIFY(writeFile(sharePath("data") + "/deep/inner/a.txt", "second, longer"));
    QByteArray rewritten = "\nclient-x:2:/deep/inner";
    while (rewritten.size() <= 2 * 1024 * 1024)
        rewritten += "\nclient-x:3:/somewhere/else";
    QVERIFY(writeFile(log, rewritten));

    QTRY_COMPARE_WITH_TIMEOUT(readAll(b.share("data") + "/deep/inner/a.txt"), QByteArray("second, longer"), waitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(b.messages.contains("Change log lost records: full pass of data"),
                              qPrintable(b.messages.join('\n')), waitMs);
    QVERIFY2(b.errors.isEmpty(), qPrintable(b.errors.join('\n')));
    QCOMPARE(readAll(sharePath("data") + "/deep/inner/a.txt"), QByteArray("second, longer"));
    QVERIFY(b.stop());
}

void TestSmbSynchronizer::burstIsGatheredByFolder()
{
    writeFile(sharePath("data") + "/one/old.txt", "to be deleted");
    QVERIFY(QDir().mkpath(sharePath("data") + "/two"));
    Gate gate;
    Client a(m_locals->path() + "/a", "client-a");
    Opener opener {gate};
    gate.arm(a, "/data/one/gate.txt");
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/one/old.txt"), QByteArray("to be deleted"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(a.share("data") + "/two").isDir() && a.idles > 0, waitMs);

    QVERIFY(writeFile(a.share("data") + "/one/gate.txt", "gate"));
    QVERIFY2(gate.waitHeld(), qPrintable(a.messages.join('\n')));

    // Many files into two folders, a new subfolder with a file, and a deletion.
    const int files = 50;
    QStringList reported {a.share("data") + "/one/old.txt", a.share("data") + "/one/sub"};
    QVERIFY(QFile::remove(a.share("data") + "/one/old.txt"));
    QVERIFY(writeFile(a.share("data") + "/one/sub/deep.txt", "deep"));
    for (const QString &folder : {QStringLiteral("one"), QStringLiteral("two")}) {
        for (int i = 0; i < files; ++i) {
            const QString path = a.share("data") + QStringLiteral("/%1/f%2.txt").arg(folder).arg(i);
            QVERIFY(writeFile(path, (folder + QString::number(i)).toUtf8()));
            reported << path;
        }
    }
    const auto allQueued = [&] {
        for (const QString &path : qAsConst(reported)) {
            if (!a.messages.contains("Directory changed (schedule update): " + path))
                return false;
        }
        return true;
    };
    QVERIFY2(QTest::qWaitFor(allQueued, waitMs), qPrintable(a.messages.join('\n')));
    gate.open();

    for (const QString &folder : {QStringLiteral("one"), QStringLiteral("two")}) {
        for (int i = 0; i < files; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + QStringLiteral("/%1/f%2.txt").arg(folder).arg(i)),
                                      (folder + QString::number(i)).toUtf8(), waitMs);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + "/one/sub/deep.txt"), QByteArray("deep"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sharePath("data") + "/one/old.txt"), waitMs);
    QCOMPARE(readAll(sharePath("data") + "/one/gate.txt"), QByteArray("gate"));

    // Each folder's queued changes went in one pass: the files, and in "one" the deletion and
    // the new subfolder too.
    const auto gathered = [&](const QString &folder) {
        const QRegularExpression line("^Changes gathered \\((\\d+)\\): " + QRegularExpression::escape(folder) + "$");
        int most = 0;
        for (const QString &message : qAsConst(a.messages)) {
            const QRegularExpressionMatch match = line.match(message);
            if (match.hasMatch())
                most = qMax(most, match.captured(1).toInt());
        }
        return most;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(gathered(a.share("data") + "/one") >= files + 2, qPrintable(a.messages.join('\n')),
                              waitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(gathered(a.share("data") + "/two") >= files, qPrintable(a.messages.join('\n')), waitMs);
    QVERIFY2(a.errors.isEmpty(), qPrintable(a.errors.join('\n')));
    QVERIFY(a.stop());
}

void TestSmbSynchronizer::serverLostDuringGatheredPassLosesNothing()
{
    writeFile(sharePath("data") + "/one/old.txt", "to be deleted");
    Gate gate;
    QAtomicInt uploads; // counted on the sync thread, which may report until the client ends
    Client a(m_locals->path() + "/a", "client-a");
    Opener opener {gate};
    gate.arm(a, "/data/one/gate.txt");
    // smbd and every connection of it end at once, as in a crash, when the gathered pass begins
    // its first upload: the rest of the pass meets a share that no longer answers.
    QObject::connect(
        a.synchronizer, &SmbSynchronizer::onSyncEvent, a.synchronizer,
        [&](SynchronizationCallback::SyncOperation op, bool origin, const QString &path, int percent) {
            if (op != SynchronizationCallback::Update || !origin || percent != 0 || !path.startsWith("/data/one/f"))
                return;
            if (uploads.fetchAndAddOrdered(1) == 0)
                QProcess::execute(QStringLiteral("sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("kill -KILL $(ip netns pids %1)").arg(m_server->namespaceName())});
        },
        Qt::DirectConnection);
    struct Restore
    {
        SambaServer *server;
        ~Restore()
        {
            QString error;
            if (!server->isRunning())
                server->restartDaemon(&error);
        }
    } restore {m_server.get()};
    a.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(a.share("data") + "/one/old.txt"), QByteArray("to be deleted"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.idles > 0, waitMs);

    QVERIFY(writeFile(a.share("data") + "/one/gate.txt", "gate"));
    QVERIFY2(gate.waitHeld(), qPrintable(a.messages.join('\n')));
    const int files = 30;
    QStringList reported {a.share("data") + "/one/old.txt"};
    QVERIFY(QFile::remove(a.share("data") + "/one/old.txt"));
    for (int i = 0; i < files; ++i) {
        const QString path = a.share("data") + QStringLiteral("/one/f%1.txt").arg(i);
        QVERIFY(writeFile(path, QByteArray::number(i)));
        reported << path;
    }
    const auto allQueued = [&] {
        for (const QString &path : qAsConst(reported)) {
            if (!a.messages.contains("Directory changed (schedule update): " + path))
                return false;
        }
        return true;
    };
    QVERIFY2(QTest::qWaitFor(allQueued, waitMs), qPrintable(a.messages.join('\n')));
    gate.open();

    QTRY_VERIFY_WITH_TIMEOUT(uploads.loadAcquire() > 0, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!a.errors.isEmpty(), waitMs);
    QString error;
    QVERIFY2(m_server->restartDaemon(&error), qPrintable(error));

    // Once the share answers again every file arrives and the deletion goes through; nothing
    // comes back, nothing is deleted locally.
    for (int i = 0; i < files; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(readAll(sharePath("data") + QStringLiteral("/one/f%1.txt").arg(i)),
                                  QByteArray::number(i), 60000);
        QCOMPARE(readAll(a.share("data") + QStringLiteral("/one/f%1.txt").arg(i)), QByteArray::number(i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sharePath("data") + "/one/old.txt"), 60000);
    QVERIFY(!QFileInfo::exists(a.share("data") + "/one/old.txt"));
    QCOMPARE(QDir(sharePath("data") + "/one").entryList(QDir::Files).size(), files + 1); // and the gate
    QVERIFY(a.stop());
}

QTEST_GUILESS_MAIN(TestSmbSynchronizer)
#include "tst_smbsynchronizer.moc"
