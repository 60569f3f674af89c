// Where the real smbd cannot hold or refuses what the local folder has: names that differ only
// in case (the share does not tell them apart), names it cannot hold, and writes it refuses (a
// folder of another account, a read-only share, a full disk). The real engine and store first,
// then whole synchronizers for what is told and retried.
#include "qtfilesystem.h"
#include "smbclientfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"
#include "synchronizerclient.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int waitMs = 30000;
const char kTeamAccount[] = "daemon"; // an account of every Debian system, not the test's own

using testfiles::readAll;
using testfiles::writeFile;

/** Keeps what the engine reports; never stops, excludes nothing. */
class Reports : public SynchronizationCallback
{
public:
    int reportError(SyncEngine *, SynchronizableFileSystem *, SyncOperation operation, const char *path,
                    const ItemErrorInfo &, const char *message) override
    {
        const QString line = QString::fromUtf8(path) + QStringLiteral(": ") + QString::fromUtf8(message);
        if (operation == Conflict)
            conflicts << line;
        else if (operation == CaseClash)
            clashes << line;
        else if (operation == NameRefused)
            refusedNames << line;
        else
            errors << line;
        return 0;
    }
    bool reportEvent(SyncEngine *, SynchronizableFileSystem *, SyncOperation operation, const char *path,
                     int) override
    {
        if (operation == Update || operation == Delete || operation == Mkdir || operation == Move)
            actions << QString::fromUtf8(path);
        return true;
    }
    int checkPath(SyncEngine *, const char *) override { return 1; }

    void clear() { *this = Reports(); }

    QStringList errors;
    QStringList conflicts;
    QStringList clashes; // "path: the name kept"
    QStringList refusedNames; // "path: why"
    QStringList actions; // paths of steps that change a side
};

/** The visible names in folder, sorted as QStringList::sort() does. */
QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QStringList conflictCopies(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("* (conflict *")}, QDir::Files, QDir::Name);
}

ino_t inode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void clashingLocalNamesSynchronizeOne_data();
    void clashingLocalNamesSynchronizeOne();
    void localSpellingMeetsTheShares_data();
    void localSpellingMeetsTheShares();
    void caseOnlyRenameRenamesOnTheShare();
    void namesTheShareCannotHoldAreLeftAlone();
    void nameNotUtf8IsToldByARunningClient();
    void refusedWriteKeepsTheLocalFileAndIsToldOnce_data();
    void refusedWriteKeepsTheLocalFileAndIsToldOnce();
    void fullShareDuringUpload();

private:
    void openEngine();
    QString onShare(const QString &relative) const { return m_server->sharePath(QStringLiteral("names")) + relative; }
    QString local(const QString &relative) const { return m_dir->path() + QStringLiteral("/local") + relative; }
    /** What the share holds under any spelling of @p name in @p folder (case folded), as "name=content". */
    QStringList spellingsOnShare(const QString &folder, const QString &name) const;

    QTemporaryDir m_home;
    std::unique_ptr<SambaServer> m_server;
    bool m_teamShare = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SmbClientFileSystem> m_origin;
    std::unique_ptr<QtFileSystem> m_local;
    std::unique_ptr<SQLiteDataStorage> m_store;
    Reports m_reports;
    std::unique_ptr<SyncEngine> m_engine;
};

void TestServerLimits::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QStringList shares {QStringLiteral("names"), QStringLiteral("data"), QStringLiteral("ro"), QStringLiteral("small")};
    m_teamShare = getpwnam(kTeamAccount) != nullptr;
    if (m_teamShare)
        shares << QStringLiteral("team");
    m_server.reset(new SambaServer(shares));
    m_server->setShareOptions(QStringLiteral("ro"), {QStringLiteral("read only = yes")});
    m_server->setShareOptions(QStringLiteral("team"), {QStringLiteral("force user = %1").arg(kTeamAccount)});
    m_server->setShareSize(QStringLiteral("small"), QStringLiteral("1M"));
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestServerLimits::cleanupTestCase()
{
    m_server.reset();
}

void TestServerLimits::init()
{
    if (!m_server)
        QSKIP("no server");
    for (const QString &share : {QStringLiteral("names"), QStringLiteral("data"), QStringLiteral("ro"),
                                 QStringLiteral("small"), QStringLiteral("team")}) {
        const QString path = m_server->sharePath(share);
        for (const QString &entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString item = path + QLatin1Char('/') + entry;
            if (QFileInfo(item).isDir())
                QDir(item).removeRecursively();
            else
                QFile::remove(item);
        }
    }
    m_dir = std::make_unique<QTemporaryDir>();
    m_reports.clear();
    openEngine();
}

void TestServerLimits::cleanup()
{
    m_engine.reset();
    m_store.reset();
    m_local.reset();
    m_origin.reset();
    m_dir.reset();
}

void TestServerLimits::openEngine()
{
    m_engine.reset();
    m_store.reset();
    m_local.reset();
    m_origin.reset();
    m_origin = std::make_unique<SmbClientFileSystem>(m_server->host().toUtf8().constData(), "names", "me",
                                                     m_server->user().toUtf8().constData(),
                                                     m_server->password().toUtf8().constData());
    m_local = std::make_unique<QtFileSystem>(QFile::encodeName(local(QString())).constData(), "me");
    m_local->ensurePrepared();
    m_store = std::make_unique<SQLiteDataStorage>(QFile::encodeName(local(QStringLiteral("/.sync/metadata"))).constData(),
                                                  "db_me_limits");
    m_engine = std::make_unique<SyncEngine>(m_origin.get(), m_local.get(), m_store.get(), &m_reports);
    m_engine->setClientName(QStringLiteral("tester"));
}

QStringList TestServerLimits::spellingsOnShare(const QString &folder, const QString &name) const
{
    QStringList found;
    for (const QString &entry : entries(onShare(folder))) {
        if (entry.toCaseFolded() == name.toCaseFolded())
            found << entry + QLatin1Char('=') + QString::fromUtf8(readAll(onShare(folder + QLatin1Char('/') + entry)));
    }
    return found;
}

void TestServerLimits::clashingLocalNamesSynchronizeOne_data()
{
    QTest::addColumn<QString>("onShareBefore"); // "name" holding "from the share", or empty
    QTest::addColumn<QString>("synchronizedBefore"); // the local name synchronized before the other came, or empty
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("left");
    // clang-format off
    QTest::newRow("first pass, nothing on the share: the first in byte order") << "" << ""
                                                                              << "Report.txt" << "report.txt";
    QTest::newRow("first pass, the share's spelling") << "report.txt" << "" << "report.txt" << "Report.txt";
    QTest::newRow("the one synchronized before") << "" << "report.txt" << "report.txt" << "Report.txt";
    // clang-format on
}

// Two local names the share cannot tell apart: one is synchronized, the other is left alone and
// told, in targeted passes (as the watcher starts them) and full ones alike; a rename resolves it.
void TestServerLimits::clashingLocalNamesSynchronizeOne()
{
    QFETCH(QString, onShareBefore);
    QFETCH(QString, synchronizedBefore);
    QFETCH(QString, kept);
    QFETCH(QString, left);
    const QByteArray keptContent = "kept: " + kept.toUtf8();
    const QByteArray leftContent = "left alone: " + left.toUtf8() + " and longer";
    if (!onShareBefore.isEmpty()) {
        QVERIFY(writeFile(onShare("/docs/" + onShareBefore), keptContent));
        QVERIFY(writeFile(local("/docs/" + onShareBefore), keptContent));
    }
    if (!synchronizedBefore.isEmpty()) {
        QVERIFY(writeFile(local("/docs/" + synchronizedBefore), keptContent));
        QVERIFY(m_engine->fullSync());
        QCOMPARE(readAll(onShare("/docs/" + synchronizedBefore)), keptContent);
    }
    QVERIFY(writeFile(local("/docs/" + kept), keptContent));
    QVERIFY(writeFile(local("/docs/" + left), leftContent));
    m_reports.clear();

    QVERIFY(m_engine->syncChildren("/docs", {left.toUtf8(), kept.toUtf8()}));
    QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(m_reports.conflicts, QStringList());
    QCOMPARE(spellingsOnShare("/docs", kept), QStringList {kept + '=' + QString::fromUtf8(keptContent)});
    QCOMPARE(readAll(local("/docs/" + kept)), keptContent);
    QCOMPARE(readAll(local("/docs/" + left)), leftContent);
    QCOMPARE(QSet<QString>(m_reports.clashes.cbegin(), m_reports.clashes.cend()),
             QSet<QString> {"/docs/" + left + ": " + kept});

    // Renamed, the one left alone is synchronized like any new file.
    m_reports.clear();
    QVERIFY(QFile::rename(local("/docs/" + left), local("/docs/renamed.txt")));
    QVERIFY(m_engine->movePath(("/docs/" + left).toUtf8().constData(), "/docs/renamed.txt"));
    QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(m_reports.clashes, QStringList());
    QCOMPARE(readAll(onShare("/docs/renamed.txt")), leftContent);
    QCOMPARE(spellingsOnShare("/docs", kept), QStringList {kept + '=' + QString::fromUtf8(keptContent)});
    QStringList both {kept, QStringLiteral("renamed.txt")};
    both.sort();
    QCOMPARE(entries(local("/docs")), both);
}

void TestServerLimits::localSpellingMeetsTheShares_data()
{
    QTest::addColumn<QByteArray>("localContent");
    QTest::addColumn<qint64>("localAge"); // seconds before the share's version
    QTest::addColumn<bool>("kept"); // both versions kept
    // clang-format off
    QTest::newRow("same contents") << QByteArray("the same words") << qint64(0) << false;
    QTest::newRow("other contents, local older") << QByteArray("older local words") << qint64(100) << true;
    QTest::newRow("other contents, local newer") << QByteArray("newer local words") << qint64(-100) << true;
    // clang-format on
}

// A first pass meets README.txt in the local folder and readme.txt on the share: one item under
// two spellings, never two uploads over each other. Each side keeps its spelling; a deletion of
// the local one deletes the share's.
void TestServerLimits::localSpellingMeetsTheShares()
{
    QFETCH(QByteArray, localContent);
    QFETCH(qint64, localAge);
    QFETCH(bool, kept);
    const QByteArray shareContent = "the same words";
    QVERIFY(writeFile(onShare("/readme.txt"), shareContent));
    QVERIFY(writeFile(local("/README.txt"), localContent));
    const qint64 shareTime = QFileInfo(onShare("/readme.txt")).lastModified().toSecsSinceEpoch();
    struct timespec times[2] = {{time_t(shareTime - localAge), 0}, {time_t(shareTime - localAge), 0}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(local("/README.txt")).constData(), times, 0) == 0);

    for (int pass = 0; pass < 2; ++pass)
        QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(m_reports.clashes, QStringList());
    const QStringList localCopies = conflictCopies(local(QString()));
    QCOMPARE(localCopies.size(), kept ? 1 : 0);
    QCOMPARE(conflictCopies(onShare(QString())), localCopies);
    QStringList localNames {QStringLiteral("README.txt")};
    localNames += localCopies;
    localNames.sort();
    QCOMPARE(entries(local(QString())), localNames);
    const QStringList onShareNow = spellingsOnShare(QString(), QStringLiteral("readme.txt"));
    QCOMPARE(onShareNow.size(), 1);
    QCOMPARE(onShareNow.first().section('=', 1).toUtf8(), readAll(local("/README.txt")));
    if (kept) {
        const QSet<QByteArray> versions {readAll(local("/README.txt")), readAll(local('/' + localCopies.first()))};
        QCOMPARE(versions, (QSet<QByteArray> {localContent, shareContent}));
    } else {
        QCOMPARE(onShareNow, QStringList {"readme.txt=" + QString::fromUtf8(shareContent)});
        QCOMPARE(m_reports.actions, QStringList());
    }

    QVERIFY(QFile::remove(local("/README.txt")));
    QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(spellingsOnShare(QString(), QStringLiteral("readme.txt")), QStringList());
    QVERIFY(!QFileInfo::exists(local("/readme.txt")));
}

// A rename that only changes case is a rename on the share too: the same file, the new spelling.
void TestServerLimits::caseOnlyRenameRenamesOnTheShare()
{
    QVERIFY(writeFile(local("/notes.txt"), "notes"));
    QVERIFY(m_engine->fullSync());
    const ino_t before = inode(onShare("/notes.txt"));
    QVERIFY(before != 0);

    QVERIFY(QFile::rename(local("/notes.txt"), local("/Notes.txt")));
    QVERIFY(m_engine->movePath("/notes.txt", "/Notes.txt"));
    QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(entries(onShare(QString())), QStringList {"Notes.txt"});
    QCOMPARE(inode(onShare("/Notes.txt")), before);
    QCOMPARE(entries(local(QString())), QStringList {"Notes.txt"});
    QCOMPARE(m_reports.conflicts, QStringList());
}

// Linux takes any bytes for a name, the share does not: such an item is told and left alone
// before anything is sent, in full and targeted passes, and the others go on.
void TestServerLimits::namesTheShareCannotHoldAreLeftAlone()
{
    const QByteArray latin1 = QByteArray("caf\xe9.txt");
    const QString root = local(QString());
    const auto localBytes = [&root](const QByteArray &relative) { return QFile::encodeName(root) + relative; };
    for (const QByteArray &name : {latin1, QByteArray("10:30.txt")}) {
        const int fd = ::open(localBytes('/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, "kept here", 9) == 9);
        ::close(fd);
    }
    QVERIFY(::mkdir(localBytes("/what?").constData(), 0755) == 0);
    QVERIFY(writeFile(local("/what?/inside.txt"), "inside"));
    QVERIFY(writeFile(local("/fine.txt"), "fine"));

    QVERIFY(m_engine->fullSync());
    QVERIFY(m_engine->syncChildren("", {latin1, "10:30.txt", "what?", "fine.txt"}));
    QVERIFY(m_engine->syncPath("/what?/inside.txt"));
    QVERIFY(m_engine->fullSync());
    QVERIFY2(m_reports.errors.isEmpty(), qPrintable(m_reports.errors.join('\n')));
    QCOMPARE(entries(onShare(QString())), QStringList {"fine.txt"});
    QCOMPARE(QSet<QString>(m_reports.actions.cbegin(), m_reports.actions.cend()),
             QSet<QString> {"/fine.txt"}); // nothing else was even tried
    const QString notText = QStringLiteral("/caf\ufffd.txt: ") + SynchronizationCallback::nameNotText;
    const QString characters = QStringLiteral(": ") + SynchronizationCallback::nameCharacters;
    QCOMPARE(QSet<QString>(m_reports.refusedNames.cbegin(), m_reports.refusedNames.cend()),
             (QSet<QString> {notText, "/10:30.txt" + characters, "/what?" + characters}));
    QCOMPARE(m_reports.refusedNames.count(notText), 3); // each pass that met it told it
    qint64 state[2] = {0, 0};
    QCOMPARE(m_store->loadData(('/' + latin1).constData(), state, int(sizeof state)), 0);
    QCOMPARE(::unlink(localBytes('/' + latin1).constData()), 0); // Qt cannot name it to remove it
}

// The watcher cannot carry such a name to the engine (Qt replaces what is not UTF-8): the pass
// of its folder finds it, tells it once, and the client settles instead of trying again.
void TestServerLimits::nameNotUtf8IsToldByARunningClient()
{
    QTemporaryDir locals;
    SynchronizerClient client(locals.path(), QStringLiteral("client-a"));
    int idlesWhenTold = -1;
    QObject::connect(client.synchronizer, &SmbSynchronizer::onSyncError, client.synchronizer,
                     [&] { idlesWhenTold = idlesWhenTold < 0 ? client.idles : idlesWhenTold; });
    client.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);

    const QByteArray name = QFile::encodeName(client.share("data")) + "/caf\xe9.txt";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "kept here", 9) == 9);
    ::close(fd);
    QVERIFY(writeFile(client.share("data") + "/plain.txt", "plain"));

    const QString told = QStringLiteral("/data/caf\ufffd.txt: ") + SynchronizationCallback::nameNotText;
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, QStringList {told}, waitMs);
    QCOMPARE(client.errorOperations.value(0), SynchronizationCallback::NameRefused);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_server->sharePath("data") + "/plain.txt"), QByteArray("plain"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > idlesWhenTold, waitMs);
    QCOMPARE(client.errors, QStringList {told});
    QCOMPARE(entries(m_server->sharePath("data")), QStringList {"plain.txt"});
    QVERIFY(client.stop());
    QCOMPARE(::unlink(name.constData()), 0); // Qt cannot name it to remove it
}

void TestServerLimits::refusedWriteKeepsTheLocalFileAndIsToldOnce_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("item"); // below the share; on the server before the first pass unless new
    QTest::addColumn<QString>("change"); // "edit", "new" or "delete"
    // clang-format off
    QTest::newRow("folder of another account, edit") << "team" << "/locked/f.txt" << "edit";
    QTest::newRow("folder of another account, new file") << "team" << "/locked/new.txt" << "new";
    QTest::newRow("read-only share, edit") << "ro" << "/sub/r.txt" << "edit";
    QTest::newRow("read-only share, deletion") << "ro" << "/sub/r.txt" << "delete";
    // clang-format on
}

// The server refuses a write: the local file stays as the user left it (a deletion the server
// refuses is undone), it is told once in plain words, tried again only with the growing pause,
// and the other items go on.
void TestServerLimits::refusedWriteKeepsTheLocalFileAndIsToldOnce()
{
    QFETCH(QString, share);
    QFETCH(QString, item);
    QFETCH(QString, change);
    if (share == QLatin1String("team") && !m_teamShare)
        QSKIP("no account to own the share");
    const QString serverDir = m_server->sharePath(share);
    const QString folder = serverDir + QFileInfo(item).path();
    QVERIFY(QDir().mkpath(folder));
    if (share == QLatin1String("team")) {
        // The share is the other account's; this folder in it is root's, readable by everyone.
        QVERIFY(chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    const QByteArray theirs = "the server's version";
    if (change != QLatin1String("new"))
        QVERIFY(writeFile(serverDir + item, theirs));

    QTemporaryDir locals;
    SynchronizerClient client(locals.path(), QStringLiteral("client-a"));
    // The passes counted when the item's folder is tried again (the pass that follows is not).
    int idlesAtRetry = -1;
    QObject::connect(client.synchronizer, &SmbSynchronizer::onMonitorMessage, client.synchronizer,
                     [&](const QString &message) {
                         if (idlesAtRetry < 0 && message.startsWith(QStringLiteral("Retry"))
                             && message.contains(client.share(share)))
                             idlesAtRetry = client.idles;
                     });
    client.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);
    // Read-only on the server and unchanged here: downloaded as any file.
    if (change != QLatin1String("new"))
        QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share(share) + item), theirs, waitMs);
    QVERIFY2(client.errors.isEmpty(), qPrintable(client.errors.join('\n')));

    const QByteArray mine = "edited here, where the server will not take it";
    if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(client.share(share) + item));
    else
        QVERIFY(writeFile(client.share(share) + item, mine));
    QVERIFY(writeFile(client.share("data") + "/bystander.txt", "goes on"));

    const QString told = '/' + share + item + QStringLiteral(": ") + SynchronizationCallback::refusedAccess;
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, QStringList {told}, waitMs);
    QCOMPARE(client.errorOperations.value(0), SynchronizationCallback::Refused);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_server->sharePath("data") + "/bystander.txt"), QByteArray("goes on"), waitMs);

    // Tried again after a pause, and not told again.
    QTRY_VERIFY_WITH_TIMEOUT(idlesAtRetry >= 0, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > idlesAtRetry, waitMs);
    QCOMPARE(client.errors, QStringList {told});

    QCOMPARE(readAll(client.share(share) + item), change == QLatin1String("delete") ? theirs : mine);
    QCOMPARE(readAll(serverDir + item), change == QLatin1String("new") ? QByteArray("<missing>") : theirs);
    // No copy of the refused upload stays behind on the server.
    QCOMPARE(QDir(serverDir + "/.sync/client-a").entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(client.stop());
}

// The server's disk fills during an upload: nothing half-written reaches the share or stays in
// it, the user is told, and what still fits goes on.
void TestServerLimits::fullShareDuringUpload()
{
    QTemporaryDir locals;
    SynchronizerClient client(locals.path(), QStringLiteral("client-a"));
    client.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);
    const QString serverDir = m_server->sharePath("small");
    QVERIFY2(QFileInfo(serverDir + "/.sync").isDir(), qPrintable(serverDir));

    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    QVERIFY(writeFile(client.share("small") + "/big.bin", big));
    QVERIFY(writeFile(client.share("small") + "/note.txt", "fits"));

    QTRY_COMPARE_WITH_TIMEOUT(readAll(serverDir + "/note.txt"), QByteArray("fits"), waitMs);
    const QString told = QStringLiteral("/small/big.bin: ") + SynchronizationCallback::refusedFull;
    QTRY_COMPARE_WITH_TIMEOUT(client.errors, QStringList {told}, waitMs);
    QVERIFY(!QFileInfo::exists(serverDir + "/big.bin"));
    QCOMPARE(QDir(serverDir + "/.sync/client-a").entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(readAll(client.share("small") + "/big.bin"), big);
    QVERIFY(client.stop());
}

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_serverlimits.moc"
