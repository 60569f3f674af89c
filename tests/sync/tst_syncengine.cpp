// The sync engine over two real local folders and a real SQLite store.
#include "excludedpaths.h"
#include "ownwrites.h"
#include "posixnotifiablefilesystem.h"
#include "qtfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Returns 0 when stat fails. The move test compares inodes before and after, to tell a rename on
// the origin from a delete followed by a re-upload.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// One reportEvent call; origin is true when the call named the engine's origin file system.
struct Event
{
    SynchronizationCallback::SyncOperation operation;
    bool origin;
    QString path;
    int percent;
};

/** Records steps and failures; exclusion and stopping are set by the test. */
class RecordingCallback : public SynchronizationCallback
{
public:
    // Conflicts are kept apart as "path: message", where the message is the conflict copy's name.
    // Every other failure becomes "side operation path: message" with the operation as a number,
    // e.g. "origin 1 /b: Connection lost (Input/output error)". Both branches return 0.
    int reportError(SyncEngine *engine, SynchronizableFileSystem *fs, SyncOperation operation, const char *path,
                    const ItemErrorInfo &, const char *message) override
    {
        if (operation == Conflict) {
            conflicts << QStringLiteral("%1: %2").arg(QString::fromUtf8(path), QString::fromUtf8(message));
            return 0;
        }
        errors << QStringLiteral("%1 %2 %3: %4")
                      .arg(fs == engine->origin() ? QStringLiteral("origin") : QStringLiteral("local"))
                      .arg(int(operation))
                      .arg(QString::fromUtf8(path), QString::fromUtf8(message));
        return 0;
    }
    // The event is recorded before stopWhen is asked, so the event that stops a pass is in events
    // too. Returning false tells the engine to stop.
    bool reportEvent(SyncEngine *engine, SynchronizableFileSystem *fs, SyncOperation operation, const char *path,
                     int percent) override
    {
        const Event event {operation, fs == engine->origin(), QString::fromUtf8(path), percent};
        events.append(event);
        return !(stopWhen && stopWhen(event));
    }
    // Exclusion comes from exclusionState over excludedPaths, so a test sets exclusions by listing
    // paths.
    int checkPath(SyncEngine *, const char *path) override
    {
        return int(exclusionState(excludedPaths, QString::fromUtf8(path)));
    }
    bool isMovePending(SyncEngine *, const char *path) override
    {
        return pendingMoves.contains(QString::fromUtf8(path));
    }

    // Records each question as (deletions, synchronized items) and gives the preset answer, which
    // is DeleteItems unless a test changes it.
    MassDeletionAnswer confirmMassDeletion(SyncEngine *, int deletions, int synchronizedItems) override
    {
        massQuestions << qMakePair(deletions, synchronizedItems);
        return massAnswer;
    }

    QStringList errors;
    QStringList conflicts; // "path: name of the copy"
    MassDeletionAnswer massAnswer = DeleteItems;
    QVector<QPair<int, int>> massQuestions; // (deletions, synchronized items)
    QVector<Event> events;
    QStringList excludedPaths; // sync paths; "" excludes everything
    QSet<QString> pendingMoves; // both names of local renames waiting to be carried out
    // When set, returning true for an event stops the pass. Tests also use it as a hook that
    // changes the folders mid-pass and returns false.
    std::function<bool(const Event &)> stopWhen;
};

/**
 * A real folder whose lookups and listings can be made to fail: for chosen names, or all of
 * them once it is "down" (a lost connection). A hook runs before every lookup, so a test can
 * change an item between the engine's decision and its action.
 */
template <class Base> class Faulty : public Base
{
public:
    using Base::Base;
    // The hook runs before the fault check, so a hook that sets down makes this very lookup fail.
    // Tests use that to lose the share at a chosen name.
    int lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override
    {
        if (beforeLookup)
            beforeLookup(QByteArray(name));
        if (down || failingNames.contains(QByteArray(name)))
            return fail(out);
        return Base::lookup(directory, name, out);
    }
    // failingLists matches the listed directory's own name, with "" for the root, whose name is
    // null.
    int listEntries(const SyncableFileInfo *directory, FileNameList *list) override
    {
        if (down || failingLists.contains(QByteArray(directory->name ? directory->name : "")))
            return fail(nullptr);
        return Base::listEntries(directory, list);
    }
    // Only a lost connection breaks this listing; failingLists does not apply here.
    int listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess) override
    {
        if (down)
            return fail(nullptr);
        return Base::listDirectories(directory, list, checkAccess);
    }
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override
    {
        // The handle is reset, so a failed open leaves no stale handle for the caller.
        if (down) {
            *handle = SyncableFileHandle();
            return fail(nullptr);
        }
        return Base::openRead(item, handle);
    }

    QSet<QByteArray> failingNames;
    QSet<QByteArray> failingLists; // directory names ("" for the root)
    bool down = false;
    std::function<void(const QByteArray &)> beforeLookup;

private:
    // Clears the out parameter so the caller sees no partial item, then sets the error with EIO.
    // The reported message then reads "Connection lost (Input/output error)".
    int fail(SyncableFileInfo *out)
    {
        if (out)
            *out = SyncableFileInfo();
        this->BaseFileSystem::setError("Connection lost", EIO);
        return -1;
    }
};

/** The origin folder, with files that can be made unreadable. */
class TestOrigin : public Faulty<PosixNotifiableFileSystem>
{
public:
    using Faulty<PosixNotifiableFileSystem>::Faulty;
    // Unreadable names fail before any other check, with error code 0. The error therefore reads
    // plainly "File opening error" with no system text, as failuresAreReportedPerItem expects.
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override
    {
        if (item->name && unreadable.contains(QByteArray(item->name))) {
            *handle = SyncableFileHandle();
            QtFileSystem::setError("File opening error", 0);
            return -1;
        }
        return Faulty<PosixNotifiableFileSystem>::openRead(item, handle);
    }
    QSet<QByteArray> unreadable;
};

using TestLocal = Faulty<QtFileSystem>;

/** Lists names no honest file system would, on top of a real folder. */
class HostileFileSystem : public TestLocal
{
public:
    using TestLocal::TestLocal;
    // Adds the fake names only after a successful real listing, so the engine sees them beside
    // real entries. open(true) puts this file system on the local side, and
    // hiddenAndHostileNamesAreSkipped checks that none of the fake names creates anything.
    int listEntries(const SyncableFileInfo *directory, FileNameList *list) override
    {
        const int result = TestLocal::listEntries(directory, list);
        if (result == 0) {
            for (const char *name : {"..", ".", "../escaped", "a/b", "/abs"})
                appendName(list, name);
        }
        return result;
    }
};

// Creates the parent directories, writes the content, then sets both access and modification time
// to mtime with zero nanoseconds. The tests thereby control the whole-second times the engine
// compares.
void writeFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// Whole seconds, the resolution the stored times use.
qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

/**
 * Creates an item from a short description: "missing", "file:<content>:<mtime>",
 * "dir" (with a file "inner" holding "in"), "dir:empty".
 */
void create(const QString &path, const QString &shape)
{
    // "missing" creates nothing, so that side starts without the item.
    if (shape == QLatin1String("missing"))
        return;
    if (shape.startsWith(QLatin1String("dir"))) {
        QVERIFY(QDir().mkpath(path));
        // A plain "dir" holds "inner" with "in" at time 1000; "dir:empty" is just the directory.
        if (shape == QLatin1String("dir"))
            writeFile(path + QStringLiteral("/inner"), "in", 1000);
        return;
    }
    // "file:O:1000" splits into "file", "O" and "1000", giving content O and time 1000; the
    // content therefore cannot contain a colon.
    const QStringList parts = shape.split(QLatin1Char(':'));
    writeFile(path, parts.at(1).toUtf8(), parts.at(2).toLongLong());
}

/** Describes an item the way create() takes it, without times: "missing", "file:<content>", "dir:<inner>". */
QString describe(const QString &path)
{
    // Times are left out, so comparisons hold whatever times the engine stamped. A directory reads
    // "dir:" followed by its inner file's content, or nothing after the colon when there is no
    // inner file.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("missing");
    if (info.isDir()) {
        QFile inner(path + QStringLiteral("/inner"));
        return QStringLiteral("dir:")
               + (inner.open(QIODevice::ReadOnly) ? QString::fromUtf8(inner.readAll()) : QString());
    }
    QFile file(path);
    // Returning "unreadable" makes a comparison fail with a readable value.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    return QStringLiteral("file:") + QString::fromUtf8(file.readAll());
}

} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, so the engine goes before the
    // callback it reports to. open() and cleanup() also reset the rest in an explicit order.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_originRoot;
    QString m_localRoot;
    std::unique_ptr<TestOrigin> m_origin;
    std::unique_ptr<TestLocal> m_local;
    std::unique_ptr<SQLiteDataStorage> m_store;
    // Survives open(), so questions and errors recorded before a reopen are still there after it;
    // init() resets it for each test.
    RecordingCallback m_callback;
    std::unique_ptr<SyncEngine> m_engine;

    void open(bool hostileOrigin = false)
    {
        // The engine goes first because it holds pointers to the store and both file systems.
        m_engine.reset();
        m_store.reset();
        m_origin.reset();
        m_local.reset();
        m_origin = std::make_unique<TestOrigin>(QFile::encodeName(m_originRoot).constData(), "me");
        m_local = hostileOrigin ? std::make_unique<HostileFileSystem>(QFile::encodeName(m_localRoot).constData(), "me")
                                : std::make_unique<TestLocal>(QFile::encodeName(m_localRoot).constData(), "me");
        // Called before the store is made; the store lives below the local root in
        // /.sync/metadata.
        m_local->ensurePrepared();
        // The same connection name is reused on every open. The old store was destroyed above, so
        // the name is free.
        m_store = std::make_unique<SQLiteDataStorage>(
            QFile::encodeName(m_localRoot + QStringLiteral("/.sync/metadata")).constData(), "db_me_test");
        // The engine reaches all four objects through pointers, and the test keeps them alive
        // until the engine is reset.
        m_engine = std::make_unique<SyncEngine>(m_origin.get(), m_local.get(), m_store.get(), &m_callback);
        // "tester" is the client name that conflictCopies() searches for in copy names.
        m_engine->setClientName(QStringLiteral("tester"));
    }

    // The engine's state for a path is two qint64 values, local time then origin time, e.g.
    // "1000,1000". A load of 0 bytes means nothing is stored.
    QString stored(const char *path)
    {
        qint64 state[2] = {0, 0};
        const int n = m_store->loadData(path, state, int(sizeof state));
        if (n == 0)
            return QStringLiteral("none");
        return QStringLiteral("%1,%2").arg(state[0]).arg(state[1]);
    }
    // Writes a state the way the engine stores it, and checks that all 16 bytes were taken.
    void store(const char *path, qint64 localTime, qint64 originTime)
    {
        const qint64 state[2] = {localTime, originTime};
        QCOMPARE(m_store->saveData(path, state, int(sizeof state)), int(sizeof state));
    }
    QString origin(const QString &relative) { return m_originRoot + relative; }
    QString local(const QString &relative) { return m_localRoot + relative; }
    // The origin's change log under /.sync/notifications, or empty when the file does not exist.
    QByteArray notifications()
    {
        QFile file(m_originRoot + QStringLiteral("/.sync/notifications"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    /** Names of conflict copies of "x" directly below root. */
    static QStringList conflictCopies(const QString &root)
    {
        return QDir(root).entryList(QStringList {QStringLiteral("x (conflict tester *)*")},
                                    QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Lists local /.sync/me, "me" being the name the file systems were created with. Tests expect
    // it to be empty after a pass.
    QStringList clientDirectoryEntries()
    {
        return QDir(m_localRoot + QStringLiteral("/.sync/me")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    // Runs before each test: a fresh temporary tree, a reset callback and a new engine.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_originRoot = m_dir->path() + QStringLiteral("/origin");
        m_localRoot = m_dir->path() + QStringLiteral("/local");
        m_callback = RecordingCallback();
        open();
    }
    // Tears down in the same order as open(): the engine before what it points to, and the
    // temporary tree last.
    void cleanup()
    {
        m_engine.reset();
        m_store.reset();
        m_origin.reset();
        m_local.reset();
        m_dir.reset();
    }

    // Each row sets up "/x" on both sides with create() and optional stored times, runs a full
    // pass and describes the outcome. storedAfter "times" means the stored pair must equal the
    // real mtimes, which the engine may have moved on; copyAfter is the conflict copy's content on
    // both sides.
    void decisionTable_data()
    {
        QTest::addColumn<QString>("originBefore");
        QTest::addColumn<QString>("localBefore");
        QTest::addColumn<QString>("storedBefore"); // "none", "l,o"
        QTest::addColumn<QString>("originAfter");
        QTest::addColumn<QString>("localAfter");
        QTest::addColumn<QString>("storedAfter"); // "none", "times" (local, origin mtimes), "1,1"
        QTest::addColumn<QString>("copyAfter"); // the conflict copy on both sides, or "none"

        // clang-format off
        QTest::newRow("new on origin: download") << "file:O:1000" << "missing" << "none"
                                                 << "file:O" << "file:O" << "times" << "none";
        QTest::newRow("new locally: upload") << "missing" << "file:L:1000" << "none"
                                             << "file:L" << "file:L" << "times" << "none";
        QTest::newRow("deleted locally: delete on origin") << "file:O:1000" << "missing" << "1000,1000"
                                                           << "missing" << "missing" << "none" << "none";
        QTest::newRow("deleted on origin: delete locally") << "missing" << "file:L:1000" << "1000,1000"
                                                           << "missing" << "missing" << "none" << "none";
        QTest::newRow("changed on origin") << "file:new:2000" << "file:old:1000" << "1000,1000"
                                           << "file:new" << "file:new" << "times" << "none";
        QTest::newRow("changed locally") << "file:old:1000" << "file:new:2000" << "1000,1000"
                                         << "file:new" << "file:new" << "times" << "none";
        // The origin moved 2000 from the stored 1000 and the local side 500. So "ori" takes the
        // name on both sides and "loc" survives as the copy on both sides.
        QTest::newRow("both changed, origin moved further: keep both") << "file:ori:3000" << "file:loc:1500"
                                                                       << "1000,1000" << "file:ori" << "file:ori"
                                                                       << "times" << "file:loc";
        QTest::newRow("both changed, local moved further: keep both") << "file:ori:1500" << "file:loc:3000"
                                                                      << "1000,1000" << "file:loc" << "file:loc"
                                                                      << "times" << "file:ori";
        // Two edits of the same length in the same second: only the contents tell them apart.
        QTest::newRow("equal advance, equal size: keep both") << "file:aaa:2000" << "file:bbb:2000" << "1000,1000"
                                                              << "file:aaa" << "file:aaa" << "times" << "file:bbb";
        // Same contents: no copy is made, and the stored pair becomes the shared time 2000,2000.
        QTest::newRow("equal advance, same contents") << "file:aaa:2000" << "file:aaa:2000" << "1000,1000"
                                                      << "file:aaa" << "file:aaa" << "2000,2000" << "none";
        QTest::newRow("equal advance, sizes differ: keep both") << "file:aaaa:2000" << "file:bb:2000"
                                                                << "1000,1000" << "file:aaaa" << "file:aaaa"
                                                                << "times" << "file:bb";
        QTest::newRow("same second, sizes differ: keep both") << "file:aaaa:1000" << "file:bb:1000" << "1000,1000"
                                                              << "file:aaaa" << "file:aaaa" << "times" << "file:bb";
        // Never synchronized (a first pass into a filled folder): equal contents are recorded,
        // different ones both kept, the newer under the name.
        QTest::newRow("never synchronized, same contents, other times") << "file:same:1000" << "file:same:2000"
                                                                        << "none" << "file:same" << "file:same"
                                                                        << "2000,1000" << "none";
        QTest::newRow("never synchronized, same time and size: keep both") << "file:xy:1000" << "file:zw:1000"
                                                                           << "none" << "file:xy" << "file:xy"
                                                                           << "times" << "file:zw";
        QTest::newRow("never synchronized, same time, sizes differ: keep both") << "file:xyz:1000" << "file:z:1000"
                                                                                << "none" << "file:xyz"
                                                                                << "file:xyz" << "times"
                                                                                << "file:z";
        QTest::newRow("never synchronized, local newer: keep both") << "file:old:1000" << "file:new:2000" << "none"
                                                                    << "file:new" << "file:new" << "times"
                                                                    << "file:old";
        QTest::newRow("never synchronized, origin newer: keep both") << "file:newer:2000" << "file:old:1000"
                                                                     << "none" << "file:newer" << "file:newer"
                                                                     << "times" << "file:old";
        QTest::newRow("unchanged") << "file:same:1000" << "file:same:1000" << "1000,1000"
                                   << "file:same" << "file:same" << "1000,1000" << "none";
        QTest::newRow("deleted on origin, edited locally: upload") << "missing" << "file:L:2000" << "1000,1000"
                                                                   << "file:L" << "file:L" << "times" << "none";
        QTest::newRow("deleted locally, edited on origin: download") << "file:O:2000" << "missing" << "1000,1000"
                                                                     << "file:O" << "file:O" << "times" << "none";
        QTest::newRow("new directory on origin") << "dir" << "missing" << "none"
                                                 << "dir:in" << "dir:in" << "1,1" << "none";
        QTest::newRow("new directory locally") << "missing" << "dir" << "none"
                                               << "dir:in" << "dir:in" << "1,1" << "none";
        QTest::newRow("directory deleted locally") << "dir" << "missing" << "1,1"
                                                   << "missing" << "missing" << "none" << "none";
        QTest::newRow("directory deleted on origin") << "missing" << "dir" << "1,1"
                                                     << "missing" << "missing" << "none" << "none";
        QTest::newRow("directory on both sides") << "dir" << "dir:empty" << "none"
                                                 << "dir:in" << "dir:in" << "1,1" << "none";
        // The local file's time equals the stored one, so the directory replaces it without a
        // copy. The stored state becomes the directory's 1,1.
        QTest::newRow("directory on origin, file locally") << "dir" << "file:L:1000" << "1000,1000"
                                                           << "dir:in" << "dir:in" << "1,1" << "none";
        // With "1,1" stored and inner recorded too, the local directory counts as unchanged and
        // gives way to the origin's file.
        QTest::newRow("file on origin, directory locally") << "file:O:1000" << "dir" << "1,1"
                                                           << "file:O" << "file:O" << "times" << "none";
        QTest::newRow("directory on origin, edited file locally: keep both") << "dir" << "file:L:2000"
                                                                             << "1000,1000" << "dir:in" << "dir:in"
                                                                             << "1,1" << "file:L";
        QTest::newRow("directory on origin, new file locally: keep both") << "dir" << "file:L:1000" << "none"
                                                                          << "dir:in" << "dir:in" << "1,1"
                                                                          << "file:L";
        QTest::newRow("file on origin, new directory locally: keep both") << "file:O:1000" << "dir" << "none"
                                                                          << "file:O" << "file:O" << "times"
                                                                          << "dir:in";
        // clang-format on
    }
    void decisionTable()
    {
        QFETCH(QString, originBefore);
        QFETCH(QString, localBefore);
        QFETCH(QString, storedBefore);
        QFETCH(QString, originAfter);
        QFETCH(QString, localAfter);
        QFETCH(QString, storedAfter);
        QFETCH(QString, copyAfter);

        create(origin(QStringLiteral("/x")), originBefore);
        create(local(QStringLiteral("/x")), localBefore);
        if (storedBefore != QLatin1String("none")) {
            // "1000,1000" becomes local 1000 and origin 1000 for /x.
            const QStringList times = storedBefore.split(QLatin1Char(','));
            store("/x", times.at(0).toLongLong(), times.at(1).toLongLong());
            if (storedBefore == QLatin1String("1,1"))
                store("/x/inner", 1000, 1000); // the directory's content was synchronized too
        }

        // fullSync returns true when the pass ran to its end; per-item problems show up in errors
        // instead.
        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(describe(origin(QStringLiteral("/x"))), originAfter);
        QCOMPARE(describe(local(QStringLiteral("/x"))), localAfter);
        // Both sides must end with the same time. The expected pair is then built from the real
        // times, local first.
        if (storedAfter == QLatin1String("times")) {
            QCOMPARE(mtimeOf(local(QStringLiteral("/x"))), mtimeOf(origin(QStringLiteral("/x"))));
            storedAfter = QStringLiteral("%1,%2")
                              .arg(mtimeOf(local(QStringLiteral("/x"))))
                              .arg(mtimeOf(origin(QStringLiteral("/x"))));
        }
        QCOMPARE(stored("/x"), storedAfter);
        // No leftovers may remain under the client directory after the pass.
        QCOMPARE(clientDirectoryEntries(), QStringList());

        // The other version is kept beside it on both sides, and reported once.
        const QStringList originCopies = conflictCopies(m_originRoot);
        const QStringList localCopies = conflictCopies(m_localRoot);
        // The copy names must agree on both sides.
        QCOMPARE(localCopies, originCopies);
        if (copyAfter == QLatin1String("none")) {
            QCOMPARE(localCopies, QStringList());
            QCOMPARE(m_callback.conflicts, QStringList());
        } else {
            QCOMPARE(localCopies.size(), 1);
            const QString copy = QLatin1Char('/') + localCopies.first();
            QCOMPARE(describe(origin(copy)), copyAfter);
            QCOMPARE(describe(local(copy)), copyAfter);
            // The conflict is reported once, with the copy's name as the message.
            QCOMPARE(m_callback.conflicts, QStringList {QStringLiteral("/x: ") + localCopies.first()});
        }

        // A second pass finds nothing to do and keeps the state.
        m_callback.events.clear();
        QVERIFY(m_engine->fullSync());
        QVERIFY(m_callback.errors.isEmpty());
        for (const Event &event : qAsConst(m_callback.events)) {
            QVERIFY2(event.operation == SynchronizationCallback::Scan
                         || event.operation == SynchronizationCallback::Check,
                     qPrintable(QStringLiteral("second pass did %1 on %2").arg(event.operation).arg(event.path)));
        }
        QCOMPARE(describe(origin(QStringLiteral("/x"))), originAfter);
        QCOMPARE(describe(local(QStringLiteral("/x"))), localAfter);
        QCOMPARE(stored("/x"), storedAfter);
        // The conflict is not reported a second time.
        QCOMPARE(m_callback.conflicts.size(), copyAfter == QLatin1String("none") ? 0 : 1);
    }

    // Times are whole seconds and an item whose time is the stored one counts as unchanged: no
    // new version may carry a time that the version it replaces, or a later edit, could have.
    void uploadOverAVersionOfTheSameSecondMovesTheTimeOn()
    {
        // Another client stored the share's version with its time 2000; this client's edit has
        // the same time. Stamped 2000 on the share, the upload would pass for no change there.
        writeFile(origin(QStringLiteral("/x")), "v1", 2000);
        writeFile(local(QStringLiteral("/x")), "v1 and an edit", 2000);
        // Stored local 1000 against local 2000 is an edit. Stored origin 2000 equals the share's
        // 2000, so the share is unchanged and the edit goes up.
        store("/x", 1000, 2000);
        QVERIFY(m_engine->syncPath("/x"));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(describe(origin(QStringLiteral("/x"))), QStringLiteral("file:v1 and an edit"));
        // The upload is stamped 2001, one past the stored 2000, and the stored pair becomes local
        // 2000, origin 2001.
        QCOMPARE(mtimeOf(origin(QStringLiteral("/x"))), qint64(2001));
        QCOMPARE(stored("/x"), QStringLiteral("2000,2001"));
    }
    void editRightAfterADownloadIsSeen()
    {
        // The share's version was written this very second; an edit of the downloaded copy in
        // the same second must not keep the time stored for the copy.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        writeFile(origin(QStringLiteral("/x")), "from the share", now);
        QVERIFY(m_engine->syncPath("/x"));
        QCOMPARE(describe(local(QStringLiteral("/x"))), QStringLiteral("file:from the share"));
        // The downloaded copy gets a time before the current second, so an edit within that second
        // gives it a time other than the stored one.
        QVERIFY(mtimeOf(local(QStringLiteral("/x"))) < now);
        QFile file(local(QStringLiteral("/x")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(" and an edit");
        file.close();

        // The appended edit must go up as a plain change, without a conflict.
        QVERIFY(m_engine->syncPath("/x"));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(describe(origin(QStringLiteral("/x"))), QStringLiteral("file:from the share and an edit"));
        QCOMPARE(m_callback.conflicts, QStringList());
    }
    void editRightAfterAnUploadIsSeen()
    {
        // Uploaded while its second still ran, the file could be edited again in that second
        // and keep the stored time; a newer version from another client would then replace it.
        writeFile(local(QStringLiteral("/x")), "mine", QDateTime::currentSecsSinceEpoch());
        QVERIFY(m_engine->syncPath("/x"));
        QCOMPARE(describe(origin(QStringLiteral("/x"))), QStringLiteral("file:mine"));
        QFile file(local(QStringLiteral("/x")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(" and more");
        file.close();
        // Another client's version, ten seconds ahead, means both sides changed.
        writeFile(origin(QStringLiteral("/x")), "theirs", QDateTime::currentSecsSinceEpoch() + 10);

        QVERIFY(m_engine->syncPath("/x"));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        // Both versions are kept: the one that moved further takes the name.
        QCOMPARE(m_callback.conflicts.size(), 1);
        const QString copy = QLatin1Char('/') + conflictCopies(m_localRoot).value(0);
        // A set comparison checks that both versions survive, one under the name and one as the
        // copy, without fixing which is where.
        QCOMPARE(QSet<QString>({describe(local(QStringLiteral("/x"))), describe(local(copy))}),
                 QSet<QString>({QStringLiteral("file:theirs"), QStringLiteral("file:mine and more")}));
        // The copy is on the share too, with the same contents.
        QCOMPARE(describe(origin(copy)), describe(local(copy)));
    }
    // Without a client id the copy name is the plain client name. Each id turns it into "tester-"
    // followed by something that differs between ids, so two installations with one name make
    // distinct copies.
    void conflictCopiesOfInstallationsOfTheSameNameDiffer()
    {
        QCOMPARE(m_engine->copyClientName(), QStringLiteral("tester"));
        m_engine->setClientId("installation-1");
        const QString first = m_engine->copyClientName();
        m_engine->setClientId("installation-2");
        const QString second = m_engine->copyClientName();
        QVERIFY2(first.startsWith(QStringLiteral("tester-")) && second.startsWith(QStringLiteral("tester-")),
                 qPrintable(first + QLatin1Char(' ') + second));
        QVERIFY(first != second);

        // The copy carries it.
        writeFile(origin(QStringLiteral("/x")), "theirs", 3000);
        writeFile(local(QStringLiteral("/x")), "mine", 2000);
        store("/x", 1000, 1000);
        QVERIFY(m_engine->syncPath("/x"));
        // The copy carries the name in effect for the second id.
        const QStringList copies = QDir(m_localRoot).entryList({QStringLiteral("x (conflict *")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies.first().startsWith(QStringLiteral("x (conflict ") + second + QLatin1Char(' ')),
                 qPrintable(copies.first()));
    }

    void folderDeletedWithChangesInsideComesBack_data()
    {
        QTest::addColumn<bool>("deletedOnOrigin");
        // clang-format off
        QTest::newRow("deleted on origin, new and edited files locally") << true;
        QTest::newRow("deleted locally, new and edited files on origin") << false;
        // clang-format on
    }
    // One side still has folder d, with old, edited and new content. The stored state says d, old,
    // edited, sub and sub/old were synchronized, while new and sub2/new never were. The folder
    // deleted on the other side must come back with only what changed.
    void folderDeletedWithChangesInsideComesBack()
    {
        QFETCH(bool, deletedOnOrigin);
        // The side where the folder still exists; the other side has nothing.
        const QString kept = deletedOnOrigin ? m_localRoot : m_originRoot;
        writeFile(kept + QStringLiteral("/d/old"), "old", 1000);
        writeFile(kept + QStringLiteral("/d/edited"), "edited", 2000);
        writeFile(kept + QStringLiteral("/d/new"), "new", 1000);
        writeFile(kept + QStringLiteral("/d/sub/old"), "old", 1000);
        writeFile(kept + QStringLiteral("/d/sub2/new"), "new", 1000);
        store("/d", 1, 1);
        store("/d/old", 1000, 1000);
        // edited has time 2000 against this stored 1000, so it counts as changed.
        store("/d/edited", 1000, 1000);
        store("/d/sub", 1, 1);
        store("/d/sub/old", 1000, 1000);
        // sub2 is stored but its file is not, so sub2 holds something new.
        store("/d/sub2", 1, 1);

        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        for (const QString &root : {m_originRoot, m_localRoot}) {
            // The folder is back with what changed in it; what did not change is gone.
            QCOMPARE(describe(root + QStringLiteral("/d/edited")), QStringLiteral("file:edited"));
            QCOMPARE(describe(root + QStringLiteral("/d/new")), QStringLiteral("file:new"));
            QCOMPARE(describe(root + QStringLiteral("/d/sub2/new")), QStringLiteral("file:new"));
            // old is unchanged and goes. sub holds only unchanged items and goes as a whole.
            QCOMPARE(describe(root + QStringLiteral("/d/old")), QStringLiteral("missing"));
            QCOMPARE(describe(root + QStringLiteral("/d/sub")), QStringLiteral("missing"));
        }
        QCOMPARE(stored("/d"), QStringLiteral("1,1"));
        QCOMPARE(stored("/d/old"), QStringLiteral("none"));
        // The restored edit is recorded with its own time on both sides.
        QCOMPARE(stored("/d/edited"), QStringLiteral("2000,2000"));
        QVERIFY(m_callback.conflicts.isEmpty());
    }

    void staleDeletionIsDecidedAfresh_data()
    {
        QTest::addColumn<bool>("deletedLocally");
        // clang-format off
        QTest::newRow("deleted locally, newer version uploaded meanwhile") << true;
        QTest::newRow("deleted on origin, edited locally meanwhile") << false;
        // clang-format on
    }
    void staleDeletionIsDecidedAfresh()
    {
        // The engine decides to delete the copy that is left; right before it acts, another
        // writer puts a newer version there. The newer version must survive on both sides.
        QFETCH(bool, deletedLocally);
        // The side that still has the file. The other side's copy is gone, so the first decision
        // is to delete.
        const QString kept = deletedLocally ? m_originRoot : m_localRoot;
        writeFile(kept + QStringLiteral("/f"), "old", 1000);
        store("/f", 1000, 1000);
        int lookups = 0;
        auto writer = [&](const QByteArray &name) {
            // The second lookup of f on that side writes the newer version, after the first lookup
            // has shown the old file.
            if (name == "f" && ++lookups == 2)
                writeFile(kept + QStringLiteral("/f"), "newer", 2000);
        };
        if (deletedLocally)
            m_origin->beforeLookup = writer;
        else
            m_local->beforeLookup = writer;

        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(describe(origin(QStringLiteral("/f"))), QStringLiteral("file:newer"));
        QCOMPARE(describe(local(QStringLiteral("/f"))), QStringLiteral("file:newer"));
        QCOMPARE(stored("/f"), QStringLiteral("2000,2000"));
        // No Delete event occurs at all: the deletion was dropped, not undone.
        for (const Event &e : qAsConst(m_callback.events))
            QVERIFY2(e.operation != SynchronizationCallback::Delete, qPrintable(e.path));
    }

    void overwriteOfAChangedFileKeepsBoth()
    {
        // A download is under way when the local file is saved again: the download does not
        // replace it; both versions end up on both sides.
        writeFile(origin(QStringLiteral("/f")), "share", 2000);
        writeFile(local(QStringLiteral("/f")), "local", 1000);
        // Origin 2000 against the stored 1000 is changed and local 1000 is not, so a download is
        // chosen.
        store("/f", 1000, 1000);
        int lookups = 0;
        m_local->beforeLookup = [&](const QByteArray &name) {
            // The second local lookup of f, during the download, finds a new save with time 5000.
            if (name == "f" && ++lookups == 2)
                writeFile(local(QStringLiteral("/f")), "local edit", 5000);
        };
        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        const QStringList copies =
            QDir(m_localRoot).entryList(QStringList {QStringLiteral("f (conflict tester *)")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        for (const QString &root : {m_originRoot, m_localRoot}) {
            // The local edit keeps the name on both sides, and the share's version becomes the
            // copy on both.
            QCOMPARE(describe(root + QStringLiteral("/f")), QStringLiteral("file:local edit"));
            QCOMPARE(describe(root + QLatin1Char('/') + copies.first()), QStringLiteral("file:share"));
        }
        QCOMPARE(m_callback.conflicts, QStringList {QStringLiteral("/f: ") + copies.first()});
    }

    void writeDuringAConflictMoveLosesNothing()
    {
        // Both sides changed: the local version moves aside as the conflict copy, and before the
        // share's version comes down under the name, the user's program writes the file anew
        // (an append to a path that was just moved away). The new file is no newer version of
        // the share's: both must stay. (It replaced the share's version once, a newer file
        // winning over one never synchronized with it: a write of another client lost.)
        writeFile(origin(QStringLiteral("/x")), "ori", 3000);
        writeFile(local(QStringLiteral("/x")), "loc", 1500);
        store("/x", 1000, 1000);
        bool written = false;
        m_local->beforeLookup = [&](const QByteArray &name) {
            // Fires once, at the first local lookup of x after a conflict copy exists locally: the
            // local version has been moved aside and the share's version has not yet arrived.
            if (name == "x" && !written && !conflictCopies(m_localRoot).isEmpty()) {
                written = true;
                writeFile(local(QStringLiteral("/x")), "late line", 4000);
            }
        };
        QVERIFY(m_engine->fullSync());
        QVERIFY(written);
        // A second pass without the hook settles whatever the first pass left.
        m_local->beforeLookup = nullptr;
        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        for (const QString &root : {m_originRoot, m_localRoot}) {
            QSet<QString> versions {describe(root + QStringLiteral("/x"))};
            for (const QString &copy : conflictCopies(root))
                versions << describe(root + QLatin1Char('/') + copy);
            // Each side holds all three versions, one under the name and two as copies, whichever
            // is where.
            QCOMPARE(versions, (QSet<QString> {"file:ori", "file:loc", "file:late line"}));
        }
    }

    void goneOnBothSidesIsForgotten()
    {
        // Deleted on both sides before a pass saw it: the stored state goes in the same pass, so a
        // file created under the name later is new, not "deleted on the share".
        QDir().mkpath(origin(QStringLiteral("/d")));
        QDir().mkpath(local(QStringLiteral("/d")));
        store("/d", 1, 1);
        store("/d/f", 1000, 1000);
        // Both sides lack f while d exists, so a targeted pass on the path forgets the stored
        // state.
        QVERIFY(m_engine->syncPath("/d/f"));
        QCOMPARE(stored("/d/f"), QStringLiteral("none"));

        writeFile(local(QStringLiteral("/d/f")), "re-created", 1000); // even with the old time
        // Had the state survived, local time 1000 equal to the stored one would mark the file as
        // unchanged and deleted on the share, and it would be deleted locally. Instead it is
        // uploaded as new.
        QVERIFY(m_engine->syncPath("/d/f"));
        QCOMPARE(describe(local(QStringLiteral("/d/f"))), QStringLiteral("file:re-created"));
        QCOMPARE(describe(origin(QStringLiteral("/d/f"))), QStringLiteral("file:re-created"));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void failedLookupIsNotAbsence_data()
    {
        QTest::addColumn<bool>("onOrigin");
        // clang-format off
        QTest::newRow("origin lookup fails") << true;
        QTest::newRow("local lookup fails") << false;
        // clang-format on
    }
    void failedLookupIsNotAbsence()
    {
        // a, b and c exist on both sides and are stored as synchronized.
        for (const char *name : {"a", "b", "c"}) {
            writeFile(origin(QLatin1Char('/') + QLatin1String(name)), "x", 1000);
            writeFile(local(QLatin1Char('/') + QLatin1String(name)), "x", 1000);
            store((QByteArray("/") + name).constData(), 1000, 1000);
        }
        // Only c is edited locally, which shows that the pass goes on past the failure at b.
        writeFile(local(QStringLiteral("/c")), "edited", 2000);
        QFETCH(bool, onOrigin);
        if (onOrigin)
            m_origin->failingNames.insert("b");
        else
            m_local->failingNames.insert("b");

        // The pass returns true: a lookup failure of one name is reported and skipped, unlike a
        // lost connection.
        QVERIFY(m_engine->fullSync());
        QCOMPARE(m_callback.errors,
                 QStringList {QStringLiteral("%1 1 /b: Connection lost (Input/output error)")
                                  .arg(onOrigin ? QStringLiteral("origin") : QStringLiteral("local"))});
        QCOMPARE(describe(origin(QStringLiteral("/b"))), QStringLiteral("file:x"));
        QCOMPARE(describe(local(QStringLiteral("/b"))), QStringLiteral("file:x"));
        // b keeps its state. Had the failed lookup counted as absence, b would have been deleted
        // on the other side and forgotten.
        QCOMPARE(stored("/b"), QStringLiteral("1000,1000"));
        QCOMPARE(describe(origin(QStringLiteral("/c"))), QStringLiteral("file:edited")); // the others go on
    }

    void lostOriginEndsThePass()
    {
        // The share stops answering in the middle of a pass: one error, then the pass ends;
        // nothing is deleted and nothing is stored on the strength of the failures.
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("/d/f%1").arg(i);
            writeFile(origin(name), "x", 1000);
            writeFile(local(name), "x", 1000);
            store(name.toUtf8().constData(), 1000, 1000);
        }
        // All six files sit in /d, stored as synchronized.
        store("/d", 1, 1);
        writeFile(local(QStringLiteral("/d/f5")), "pending edit", 2000);
        // The share goes down at the lookup of f2, which the hook itself triggers, so that lookup
        // already fails.
        m_origin->beforeLookup = [this](const QByteArray &name) {
            if (name == "f2")
                m_origin->down = true;
        };
        // A lost connection makes fullSync return false.
        QVERIFY(!m_engine->fullSync());
        // The folder's plan looks at its entries first: the walk meets the lost share at its first entry.
        QCOMPARE(m_callback.errors,
                 QStringList {QStringLiteral("origin 1 /d/f0: Connection lost (Input/output error)")});
        // Every file stays on both sides with its state unchanged.
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("/d/f%1").arg(i);
            QVERIFY2(QFileInfo::exists(local(name)), qPrintable(name));
            QVERIFY2(QFileInfo::exists(origin(name)), qPrintable(name));
            QCOMPARE(stored(name.toUtf8().constData()), QStringLiteral("1000,1000"));
        }

        // Targeted passes and moves do no better while it is away.
        m_callback.errors.clear();
        // With the share away, f0 is deleted locally. The calls below must neither delete it on
        // the share nor forget it.
        QVERIFY(QFile::remove(local(QStringLiteral("/d/f0"))));
        // Each of the three calls ends at its first failure.
        QVERIFY(!m_engine->syncPath("/d/f1"));
        QVERIFY(!m_engine->movePath("/d/f0", "/d/g0"));
        QVERIFY(!m_engine->syncPath("/d"));
        QVERIFY(QFileInfo::exists(origin(QStringLiteral("/d/f0"))));
        QCOMPARE(describe(local(QStringLiteral("/d/f1"))), QStringLiteral("file:x"));
        QCOMPARE(m_callback.errors.size(), 3); // one per call

        // Back again: the pending edit goes up.
        m_origin->beforeLookup = nullptr;
        m_origin->down = false;
        m_callback.errors.clear();
        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        // The edit to f5, made before the loss, is uploaded once the share answers again.
        QCOMPARE(describe(origin(QStringLiteral("/d/f5"))), QStringLiteral("file:pending edit"));
    }

    // Only the local listing of d fails. g exists only on the share with state stored, which would
    // read as deleted locally; the failure must not be taken for that.
    void failedListingForgetsNothing()
    {
        writeFile(origin(QStringLiteral("/d/f")), "x", 1000);
        writeFile(local(QStringLiteral("/d/f")), "x", 1000);
        writeFile(origin(QStringLiteral("/d/g")), "y", 1000); // deleted locally
        store("/d", 1, 1);
        store("/d/f", 1000, 1000);
        store("/d/g", 1000, 1000);
        m_local->failingLists.insert("d");
        QVERIFY(m_engine->fullSync());
        QCOMPARE(m_callback.errors.size(), 2); // the pass's listing and the clean-up's
        QCOMPARE(stored("/d/f"), QStringLiteral("1000,1000"));
        QCOMPARE(stored("/d/g"), QStringLiteral("1000,1000"));
        // g stays on the share, and both states remain.
        QVERIFY(QFileInfo::exists(origin(QStringLiteral("/d/g"))));
    }

    // syncChildren resolves the folder once on each side for all the names it is given, so each
    // side looks up "d" a single time. Names that are hidden, missing, empty or lead outside the
    // folder do nothing, and names not given are left alone.
    void gatheredEntriesWalkToTheirFolderOnce()
    {
        writeFile(origin(QStringLiteral("/d/e/down")), "down", 1000);
        writeFile(local(QStringLiteral("/d/e/up")), "up", 1000);
        writeFile(local(QStringLiteral("/d/e/sub/inner")), "inner", 1000);
        writeFile(local(QStringLiteral("/d/e/.hidden")), "hidden", 1000);
        writeFile(local(QStringLiteral("/d/e/other")), "not named", 1000);
        writeFile(local(QStringLiteral("/d/escape")), "outside", 1000);
        QVERIFY(QDir().mkpath(origin(QStringLiteral("/d/e"))));
        store("/d", 1, 1);
        store("/d/e", 1, 1);
        int originWalks = 0;
        int localWalks = 0;
        // Counts lookups of the name "d" on each side, i.e. the walks from the root down to /d/e.
        m_origin->beforeLookup = [&](const QByteArray &name) { originWalks += name == "d"; };
        m_local->beforeLookup = [&](const QByteArray &name) { localWalks += name == "d"; };

        QVERIFY(m_engine->syncChildren("/d/e", {"up", "down", "sub", "missing", ".hidden", "../escape", ""}));
        QCOMPARE(originWalks, 1);
        QCOMPARE(localWalks, 1);
        QCOMPARE(describe(origin(QStringLiteral("/d/e/up"))), QStringLiteral("file:up"));
        QCOMPARE(describe(local(QStringLiteral("/d/e/down"))), QStringLiteral("file:down"));
        // A named directory is synchronized with its content, so sub/inner goes up.
        QCOMPARE(describe(origin(QStringLiteral("/d/e/sub/inner"))), QStringLiteral("file:inner"));
        // .hidden is skipped as hidden, other because it was not named, escape because "../escape"
        // does not reach it, and missing because it exists nowhere.
        for (const char *left : {"/d/e/.hidden", "/d/e/other", "/d/escape", "/d/e/missing"})
            QVERIFY2(!QFileInfo::exists(origin(QLatin1String(left))), left);
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void gatheredEntriesFailSafely_data()
    {
        // failure is "side name", or "lost name" to make the share go down at that name. error is
        // the reported prefix, othersGoOn says whether "up" still goes up, and result is what
        // syncChildren returns.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("othersGoOn");
        QTest::addColumn<bool>("result");
        // clang-format off
        QTest::newRow("folder lookup fails on origin") << "origin e" << "origin 0 /d/e" << false << true;
        QTest::newRow("folder lookup fails locally") << "local e" << "local 0 /d/e" << false << true;
        QTest::newRow("entry lookup fails on origin") << "origin gone" << "origin 0 /d/e/gone" << true << true;
        QTest::newRow("entry lookup fails locally") << "local gone" << "local 0 /d/e/gone" << true << true;
        QTest::newRow("share lost at an entry") << "lost gone" << "origin 0 /d/e/gone" << false << false;
        // clang-format on
    }
    void gatheredEntriesFailSafely()
    {
        // A failed lookup is never an absence: the locally deleted "gone" stays on the share with
        // its stored state, and is deleted once the lookups work again.
        for (const char *name : {"/d/e/gone", "/d/e/kept"}) {
            writeFile(origin(QLatin1String(name)), "x", 1000);
            store(name, 1000, 1000);
        }
        writeFile(local(QStringLiteral("/d/e/kept")), "x", 1000);
        writeFile(local(QStringLiteral("/d/e/up")), "up", 1000);
        store("/d", 1, 1);
        store("/d/e", 1, 1);
        QFETCH(QString, failure);
        const QStringList parts = failure.split(QLatin1Char(' '));
        const QByteArray name = parts.at(1).toUtf8();
        if (parts.at(0) == QLatin1String("origin")) {
            m_origin->failingNames.insert(name);
        } else if (parts.at(0) == QLatin1String("local")) {
            m_local->failingNames.insert(name);
        } else {
            // The share goes down at the lookup of the given name, and that lookup already fails.
            m_origin->beforeLookup = [this, name](const QByteArray &looked) {
                if (looked == name)
                    m_origin->down = true;
            };
        }
        // gone comes first, so its failure happens before up and kept are handled.
        const QVector<QByteArray> names {"gone", "up", "kept"};

        QFETCH(bool, result);
        QCOMPARE(m_engine->syncChildren("/d/e", names), result);
        QFETCH(QString, error);
        QCOMPARE(m_callback.errors, QStringList {error + QStringLiteral(": Connection lost (Input/output error)")});
        QCOMPARE(describe(origin(QStringLiteral("/d/e/gone"))), QStringLiteral("file:x"));
        QCOMPARE(stored("/d/e/gone"), QStringLiteral("1000,1000"));
        QCOMPARE(stored("/d/e/kept"), QStringLiteral("1000,1000"));
        QCOMPARE(describe(local(QStringLiteral("/d/e/kept"))), QStringLiteral("file:x"));
        QFETCH(bool, othersGoOn);
        // up reaches the share only where the failure was limited to one entry.
        QCOMPARE(QFileInfo::exists(origin(QStringLiteral("/d/e/up"))), othersGoOn);

        m_origin->failingNames.clear();
        m_local->failingNames.clear();
        m_origin->beforeLookup = nullptr;
        m_origin->down = false;
        m_callback.errors.clear();
        // With all faults cleared, the same call deletes gone on the share and forgets its state.
        QVERIFY(m_engine->syncChildren("/d/e", names));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/d/e/gone"))));
        QCOMPARE(stored("/d/e/gone"), QStringLiteral("none"));
        QCOMPARE(describe(origin(QStringLiteral("/d/e/up"))), QStringLiteral("file:up"));
        QCOMPARE(describe(origin(QStringLiteral("/d/e/kept"))), QStringLiteral("file:x"));
    }

    void massDeletionAsksFirst_data()
    {
        // The share has "files" items, "deleted" of which were deleted locally. answer is what
        // confirmMassDeletion returns; asked and goneOnOrigin are the expected outcomes.
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("answer"); // SynchronizationCallback::MassDeletionAnswer
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("goneOnOrigin");

        const int hold = SynchronizationCallback::HoldDeletions;
        const int keep = SynchronizationCallback::KeepItems;
        const int del = SynchronizationCallback::DeleteItems;
        // Limits in this test: more than half, and more than 4 items.
        // clang-format off
        QTest::newRow("below the count: deleted") << 10 << 4 << hold << false << true;
        QTest::newRow("half, not more: deleted") << 10 << 5 << hold << false << true;
        QTest::newRow("above: held while unanswered") << 10 << 6 << hold << true << false;
        QTest::newRow("above, keep: restored") << 10 << 6 << keep << true << false;
        QTest::newRow("above, delete: deleted") << 10 << 6 << del << true << true;
        // 2 of 2 is every item, so the user is asked though 2 is not more than 4.
        QTest::newRow("every item, few of them: held") << 2 << 2 << hold << true << false;
        // clang-format on
    }
    void massDeletionAsksFirst()
    {
        QFETCH(int, files);
        QFETCH(int, deleted);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, goneOnOrigin);
        // Sets a fraction of 0.5 and a count of 4 for this engine.
        m_engine->setMassDeletionLimits(0.5, 4);
        m_callback.massAnswer = SynchronizationCallback::MassDeletionAnswer(answer);
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("/f%1").arg(i);
            writeFile(origin(name), "x", 1000);
            if (i >= deleted)
                writeFile(local(name), "x", 1000);
            store(name.toUtf8().constData(), 1000, 1000);
        }
        // Goes up whatever the answer (and is then synchronized too); left out where every
        // synchronized item is deleted.
        const bool withNew = deleted < files;
        if (withNew)
            writeFile(local(QStringLiteral("/new")), "new", 1000);

        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(m_callback.massQuestions.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(m_callback.massQuestions.first(), qMakePair(deleted, files + (withNew ? 1 : 0)));
        if (withNew)
            QCOMPARE(describe(origin(QStringLiteral("/new"))), QStringLiteral("file:new"));
        for (int i = 0; i < deleted; ++i) {
            const QString name = QStringLiteral("/f%1").arg(i);
            QCOMPARE(describe(origin(name)), goneOnOrigin ? QStringLiteral("missing") : QStringLiteral("file:x"));
            // Answering keep downloads the items back locally; holding leaves them missing locally
            // while they stay on the share.
            const bool restored = answer == SynchronizationCallback::KeepItems && asked;
            QCOMPARE(describe(local(name)), restored ? QStringLiteral("file:x") : QStringLiteral("missing"));
            QCOMPARE(stored(name.toUtf8().constData()),
                     goneOnOrigin ? QStringLiteral("none") : QStringLiteral("1000,1000"));
        }
        // Held deletions are counted until answered. Nothing is held when the user was not asked
        // or has answered.
        QCOMPARE(m_engine->heldDeletions(), answer == SynchronizationCallback::HoldDeletions && asked ? deleted : 0);

        // Unanswered, the next pass asks again and still deletes nothing; answered, it goes.
        if (answer == SynchronizationCallback::HoldDeletions && asked) {
            QVERIFY(m_engine->fullSync());
            QCOMPARE(m_callback.massQuestions.size(), 2);
            QCOMPARE(describe(origin(QStringLiteral("/f0"))), QStringLiteral("file:x"));
            // The held deletions go as soon as an answer comes, even during a pass on one path
            // only.
            m_callback.massAnswer = SynchronizationCallback::DeleteItems;
            QVERIFY(m_engine->syncPath("/f0")); // any call settles what is held
            QCOMPARE(describe(origin(QStringLiteral("/f0"))), QStringLiteral("missing"));
            QCOMPARE(m_engine->heldDeletions(), 0);
        }
    }

    // Deletions made one path at a time add up against the same limits as the deletions of a
    // single pass.
    void deletionsOneByOneCountTogether()
    {
        m_engine->setMassDeletionLimits(0.5, 4);
        m_callback.massAnswer = SynchronizationCallback::HoldDeletions;
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("/f%1").arg(i);
            writeFile(origin(name), "x", 1000);
            writeFile(local(name), "x", 1000);
        }
        // The first pass records all ten as synchronized.
        QVERIFY(m_engine->fullSync());
        // A new engine (the program started again) counts what the store holds.
        open();
        // The limits are set on the new engine as well. The callback, with its recorded questions,
        // survives the reopen.
        m_engine->setMassDeletionLimits(0.5, 4);
        for (int i = 0; i < 10; ++i) {
            QVERIFY(QFile::remove(local(QStringLiteral("/f%1").arg(i))));
            QVERIFY(m_engine->syncPath(QStringLiteral("/f%1").arg(i).toUtf8().constData()));
            // The first five go, because 5 of 10 is not more than half.
            if (i < 5)
                QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/f%1").arg(i))));
        }
        // The sixth deletion in a row crosses the limit: asked, and held from there on.
        QCOMPARE(m_callback.massQuestions.first(), qMakePair(6, 10));
        // With the answer set to hold, f5 through f9 stay on the share.
        for (int i = 5; i < 10; ++i)
            QVERIFY(QFileInfo::exists(origin(QStringLiteral("/f%1").arg(i))));
    }

    void passLeavesAWaitingRenameAlone()
    {
        // A pass that meets a local rename before the rename itself is carried out leaves both
        // names alone: the rename then moves the share's file instead of a new upload beside a
        // deletion.
        writeFile(origin(QStringLiteral("/a")), "x", 1000);
        // The first pass downloads /a and records it.
        QVERIFY(m_engine->fullSync());
        QVERIFY(QFile::rename(local(QStringLiteral("/a")), local(QStringLiteral("/b"))));
        // The rename is announced as pending for both names.
        m_callback.pendingMoves = {QStringLiteral("/a"), QStringLiteral("/b")};
        QVERIFY(m_engine->fullSync());
        QCOMPARE(describe(origin(QStringLiteral("/a"))), QStringLiteral("file:x"));
        QCOMPARE(describe(origin(QStringLiteral("/b"))), QStringLiteral("missing"));
        // The pass neither uploads b nor deletes a, and a's state is kept for the move.
        QVERIFY(stored("/a") != QStringLiteral("none"));
        m_callback.pendingMoves.clear();
        const ino_t before = inodeOf(origin(QStringLiteral("/a")));
        QVERIFY(m_engine->movePath("/a", "/b"));
        QCOMPARE(describe(origin(QStringLiteral("/b"))), QStringLiteral("file:x"));
        QCOMPARE(describe(origin(QStringLiteral("/a"))), QStringLiteral("missing"));
        // The same inode shows the share's file was renamed, not deleted and uploaded anew.
        QCOMPARE(inodeOf(origin(QStringLiteral("/b"))), before);
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void folderMovedAwayDuringThePassIsNoFailure()
    {
        // Another writer renames a folder on the share between the listing of its parent and
        // the look inside: nothing failed, and the next pass brings the move.
        writeFile(origin(QStringLiteral("/d/f")), "x", 1000);
        QVERIFY(m_engine->fullSync());
        QCOMPARE(describe(local(QStringLiteral("/d/f"))), QStringLiteral("file:x"));
        bool moved = false;
        // Serves as a hook: at the Scan event for /d the origin folder is renamed to /e. It
        // returns false, so it never stops the pass.
        m_callback.stopWhen = [&](const Event &e) {
            if (!moved && e.operation == SynchronizationCallback::Scan && e.path == QLatin1String("/d"))
                moved = QDir().rename(origin(QStringLiteral("/d")), origin(QStringLiteral("/e")));
            return false;
        };
        QVERIFY(m_engine->fullSync());
        QVERIFY(moved);
        m_callback.stopWhen = nullptr;
        // The vanished folder causes no error.
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        // The next pass sees the folder as /e: it comes down under its new name, and /d goes
        // locally.
        QVERIFY(m_engine->fullSync());
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
        QCOMPARE(describe(local(QStringLiteral("/e/f"))), QStringLiteral("file:x"));
        QCOMPARE(describe(local(QStringLiteral("/d"))), QStringLiteral("missing"));

        // The same on the local side: the user renames the folder while the pass looks at it.
        moved = false;
        m_callback.stopWhen = [&](const Event &e) {
            if (!moved && e.operation == SynchronizationCallback::Scan && e.path == QLatin1String("/e"))
                moved = QDir().rename(local(QStringLiteral("/e")), local(QStringLiteral("/g")));
            return false;
        };
        // The local rename during the scan must also pass without an error.
        QVERIFY(m_engine->fullSync());
        QVERIFY(moved);
        m_callback.stopWhen = nullptr;
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void itemsAddedSinceTheFullPassCountToo()
    {
        // Two items at the full pass, four more since: deleting the first two one by one is a
        // third of the share, not all of it.
        m_engine->setMassDeletionLimits(0.5, 4);
        m_callback.massAnswer = SynchronizationCallback::HoldDeletions;
        for (const char *name : {"/old0", "/old1"}) {
            writeFile(origin(QString::fromLatin1(name)), "x", 1000);
            writeFile(local(QString::fromLatin1(name)), "x", 1000);
        }
        // The full pass counts two items.
        QVERIFY(m_engine->fullSync());
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("/new%1").arg(i);
            writeFile(local(name), "n", 1000);
            // Each new item is uploaded by a targeted pass and counts toward the total.
            QVERIFY(m_engine->syncPath(name.toUtf8().constData()));
            QCOMPARE(describe(origin(name)), QStringLiteral("file:n"));
        }
        for (const char *name : {"/old0", "/old1"}) {
            QVERIFY(QFile::remove(local(QString::fromLatin1(name))));
            QVERIFY(m_engine->syncPath(name));
            QCOMPARE(describe(origin(QString::fromLatin1(name))), QStringLiteral("missing"));
        }
        // Two of six known items is a third, so there is no question. Had the count stayed at the
        // two from the full pass, deleting both would have been every item.
        QVERIFY(m_callback.massQuestions.isEmpty());
    }

    void hiddenAndHostileNamesAreSkipped()
    {
        writeFile(origin(QStringLiteral("/.hidden")), "h", 1000);
        writeFile(local(QStringLiteral("/.dot")), "d", 1000);
        writeFile(origin(QStringLiteral("/ok")), "ok", 1000);
        // Reopening replaces the engine, the store and the file systems, but the files written
        // above stay.
        open(true); // the local side also lists "..", "../escaped", "a/b", "/abs"
        QVERIFY(m_engine->fullSync());
        QCOMPARE(describe(local(QStringLiteral("/ok"))), QStringLiteral("file:ok"));
        // Hidden names are copied in neither direction.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("/.hidden"))));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/.dot"))));
        // "../escaped", listed locally, would point outside the local root, and nothing appears
        // there.
        QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/escaped")));
        // "a/b" and "/abs" create nothing on the origin.
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/a"))));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/abs"))));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void stopDuringTransfer()
    {
        // More than three transfer chunks, so the copy reports progress before it finishes.
        QByteArray big(3 * SyncEngine::TransferChunk + 17, 'n');
        writeFile(origin(QStringLiteral("/big")), big, 3000);
        writeFile(local(QStringLiteral("/big")), "old", 1000);
        store("/big", 1000, 1000);
        // Stops the pass at the first progress report above 0 of any update.
        m_callback.stopWhen = [](const Event &e) {
            return e.operation == SynchronizationCallback::Update && e.percent > 0;
        };
        QVERIFY(!m_engine->fullSync());
        // The stopped download left the local file as it was: same content, time and stored state,
        // and no partial file in the client directory.
        QCOMPARE(describe(local(QStringLiteral("/big"))), QStringLiteral("file:old"));
        QCOMPARE(mtimeOf(local(QStringLiteral("/big"))), qint64(1000));
        QCOMPARE(stored("/big"), QStringLiteral("1000,1000"));
        QCOMPARE(clientDirectoryEntries(), QStringList());

        m_callback.stopWhen = nullptr;
        m_callback.events.clear();
        QVERIFY(m_engine->fullSync());
        // The five extra characters are the "file:" prefix added by describe().
        QCOMPARE(describe(local(QStringLiteral("/big"))).size(), big.size() + 5);
        // Both sides end at the share's time, 3000.
        QCOMPARE(stored("/big"), QStringLiteral("3000,3000"));
        int lastPercent = -1;
        for (const Event &e : qAsConst(m_callback.events)) {
            if (e.operation == SynchronizationCallback::Update) {
                // The download writes locally, so every update event names the local side.
                // Progress never goes backward and ends at 100.
                QVERIFY(!e.origin);
                QVERIFY(e.percent >= lastPercent);
                lastPercent = e.percent;
            }
        }
        QCOMPARE(lastPercent, 100);
    }

    void stopBeforeDeletion()
    {
        writeFile(origin(QStringLiteral("/f")), "keep", 1000);
        store("/f", 1000, 1000); // deleted locally since
        // Stops at the deletion of /f, which was deleted locally after being stored.
        m_callback.stopWhen = [](const Event &e) { return e.operation == SynchronizationCallback::Delete; };
        m_engine->fullSync(); // the refused item counts as handled; the next stop check would end the pass
        QCOMPARE(describe(origin(QStringLiteral("/f"))), QStringLiteral("file:keep"));
        // The directory's clean-up still forgets the locally missing child, so the next pass
        // downloads it again rather than deleting it: stopping never loses a file.
        QCOMPARE(stored("/f"), QStringLiteral("none"));
        m_callback.stopWhen = nullptr;
        QVERIFY(m_engine->fullSync());
        // The next pass downloads f again as new on the share.
        QCOMPARE(describe(local(QStringLiteral("/f"))), QStringLiteral("file:keep"));
    }

    void excludedDirectory()
    {
        writeFile(origin(QStringLiteral("/ex/a")), "a", 1000); // only on origin
        writeFile(local(QStringLiteral("/both/ex2/b")), "b", 1000); // only locally, but known
        QDir().mkpath(origin(QStringLiteral("/both")));
        // /both/ex2 is recorded as synchronized, so its absence on the share would otherwise read
        // as a deletion there.
        store("/both/ex2", 1, 1);
        writeFile(origin(QStringLiteral("/in/c")), "c", 1000);
        // Exclusion covers a path and everything below it.
        m_callback.excludedPaths = QStringList {QStringLiteral("/ex"), QStringLiteral("/both/ex2")};
        QVERIFY(m_engine->fullSync());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("/ex")))); // not created
        QCOMPARE(describe(local(QStringLiteral("/both/ex2/b"))), QStringLiteral("file:b")); // not deleted
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/both/ex2")))); // not created
        QCOMPARE(describe(local(QStringLiteral("/in/c"))), QStringLiteral("file:c"));
        // Under /ex only Check events occur: the engine asks about it but neither copies nor scans
        // it.
        for (const Event &e : qAsConst(m_callback.events))
            QVERIFY2(!e.path.startsWith(QLatin1String("/ex")) || e.operation == SynchronizationCallback::Check,
                     qPrintable(e.path));
        // No event at all carries the path /both/ex2.
        for (const Event &e : qAsConst(m_callback.events))
            QVERIFY2(e.path != QLatin1String("/both/ex2"), "excluded directory entered");

        // Excluded on the origin side too, with a file locally in its place: left alone.
        writeFile(local(QStringLiteral("/ex")), "local file", 1000);
        QVERIFY(m_engine->fullSync());
        // The local file is not uploaded, deleted or replaced.
        QCOMPARE(describe(local(QStringLiteral("/ex"))), QStringLiteral("file:local file"));
    }

    void excludedRootVisitsOnlyDirectories()
    {
        writeFile(origin(QStringLiteral("/rootfile")), "r", 1000);
        writeFile(origin(QStringLiteral("/sub/f")), "f", 1000);
        // The share root is excluded, its subdirectory is not.
        struct Partial : RecordingCallback
        {
            // Returns -1 for the root, whose path is empty, and 1 for every other path.
            int checkPath(SyncEngine *, const char *path) override { return *path ? 1 : -1; }
        } partial;
        // A separate engine over the same folders and store, reporting to this callback.
        SyncEngine engine(m_origin.get(), m_local.get(), m_store.get(), &partial);
        QVERIFY(engine.fullSync());
        // The root's own file is not downloaded, yet the pass still walks into sub and downloads
        // sub/f.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("/rootfile"))));
        QCOMPARE(describe(local(QStringLiteral("/sub/f"))), QStringLiteral("file:f"));
    }

    // Stored state for children that exist on neither side is dropped, deeper levels included,
    // while the folder's own state stays.
    void vanishedChildLosesState()
    {
        QDir().mkpath(origin(QStringLiteral("/d")));
        QDir().mkpath(local(QStringLiteral("/d")));
        store("/d", 1, 1);
        store("/d/ghost", 1000, 1000);
        // Stored without its parent ghostdir, which also exists nowhere.
        store("/d/ghostdir/deep", 1000, 1000);
        QVERIFY(m_engine->fullSync());
        QCOMPARE(stored("/d"), QStringLiteral("1,1"));
        QCOMPARE(stored("/d/ghost"), QStringLiteral("none"));
        QCOMPARE(stored("/d/ghostdir/deep"), QStringLiteral("none"));
        FileNameList list;
        // Nothing below /d is left in the store.
        QCOMPARE(m_store->listChildren("/d", &list), 0);
        QCOMPARE(list.count, 0);
        m_store->freeNameList(&list);
    }

    void movePathRenamesOnOrigin()
    {
        writeFile(origin(QStringLiteral("/dir/a")), "content", 1000);
        writeFile(local(QStringLiteral("/dir/b")), "content", 1000); // renamed locally from a
        QDir().mkpath(origin(QStringLiteral("/to")));
        store("/dir/a", 1000, 1000);
        // Sets the origin file system's clock, which appears in the change log lines.
        m_origin->clock = 42;
        // The origin has the file under the old name and its times match the stored ones, so the
        // move renames it on the share and carries the state across.
        QVERIFY(m_engine->movePath("/dir/a", "/dir/b"));
        QCOMPARE(describe(origin(QStringLiteral("/dir/b"))), QStringLiteral("file:content"));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/dir/a"))));
        QCOMPARE(stored("/dir/b"), QStringLiteral("1000,1000"));
        QCOMPARE(stored("/dir/a"), QStringLiteral("none"));
        // Each log line is "client:clock:folder" after a newline. Here there are two lines for
        // /dir, the folder of both the old and the new name.
        QCOMPARE(notifications(), QByteArray("\nme:42:/dir\nme:42:/dir"));

        // Into a directory directly below the root, then to the root itself.
        QVERIFY(QDir().mkpath(local(QStringLiteral("/to"))));
        QVERIFY(QFile::rename(local(QStringLiteral("/dir/b")), local(QStringLiteral("/to/c"))));
        QVERIFY(m_engine->movePath("/dir/b", "/to/c"));
        QVERIFY(QFile::rename(local(QStringLiteral("/to/c")), local(QStringLiteral("/top"))));
        QVERIFY(m_engine->movePath("/to/c", "/top"));
        QCOMPARE(describe(origin(QStringLiteral("/top"))), QStringLiteral("file:content"));
        QCOMPARE(stored("/top"), QStringLiteral("1000,1000"));
        QVERIFY(m_callback.errors.isEmpty());
    }

    void renameThatNoLongerStandsMovesNothing()
    {
        // The report of a rename the engine made itself (a local version kept as a conflict
        // copy, and the share's version brought in under the old name): the share's file must
        // not be moved to the copy's name.
        writeFile(origin(QStringLiteral("/f")), "theirs", 1000);
        writeFile(local(QStringLiteral("/f")), "theirs", 1000);
        // The locally kept copy, under the name the report gives as the target.
        writeFile(local(QStringLiteral("/f (copy)")), "mine", 1000);
        store("/f", 1000, 1000);
        // Local /f still exists, so no rename happens. Both names are synchronized instead, and
        // the copy goes up.
        QVERIFY(m_engine->movePath("/f", "/f (copy)"));
        QCOMPARE(describe(origin(QStringLiteral("/f"))), QStringLiteral("file:theirs"));
        QCOMPARE(describe(origin(QStringLiteral("/f (copy)"))), QStringLiteral("file:mine"));
        // Nor is a file that changed on the share since: it is synchronized name by name.
        writeFile(origin(QStringLiteral("/g")), "edited on the share", 2000);
        writeFile(local(QStringLiteral("/h")), "g", 1000);
        // Origin /g at 2000 differs from the stored 1000.
        store("/g", 1000, 1000);
        // The move is refused: g comes down locally and h goes up.
        QVERIFY(m_engine->movePath("/g", "/h"));
        QCOMPARE(describe(origin(QStringLiteral("/g"))), QStringLiteral("file:edited on the share"));
        QCOMPARE(describe(local(QStringLiteral("/g"))), QStringLiteral("file:edited on the share"));
        QCOMPARE(describe(origin(QStringLiteral("/h"))), QStringLiteral("file:g"));
        QVERIFY2(m_callback.errors.isEmpty(), qPrintable(m_callback.errors.join(QLatin1Char('\n'))));
    }

    void movePathFallsBackToTwoPasses()
    {
        // The origin never had the file: both paths are synchronized instead (an upload).
        writeFile(local(QStringLiteral("/b")), "fresh", 1000);
        // Neither /a nor its state exists, so both paths are synchronized and /b is uploaded.
        QVERIFY(m_engine->movePath("/a", "/b"));
        QCOMPARE(describe(origin(QStringLiteral("/b"))), QStringLiteral("file:fresh"));
        QCOMPARE(stored("/b"), QStringLiteral("1000,1000"));

        // The origin has the file but the target name is taken: the old name is deleted
        // there and the new one uploaded over the other file.
        writeFile(origin(QStringLiteral("/c")), "c", 1000);
        writeFile(origin(QStringLiteral("/d")), "old d", 900);
        writeFile(local(QStringLiteral("/d")), "c", 1000);
        store("/c", 1000, 1000);
        // /d is recorded at 900, and local /d at 1000 differs from that, so it counts as a local
        // edit.
        store("/d", 900, 900);
        // The target name is taken on the share. So /c is deleted there, /d is uploaded over the
        // share's old d, and /c's state is dropped.
        QVERIFY(m_engine->movePath("/c", "/d"));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/c"))));
        QCOMPARE(describe(origin(QStringLiteral("/d"))), QStringLiteral("file:c"));
        QCOMPARE(stored("/c"), QStringLiteral("none"));
    }

    void syncPathDoesNotDescend()
    {
        writeFile(origin(QStringLiteral("/d/f")), "f", 1000);
        writeFile(origin(QStringLiteral("/d/sub/g")), "g", 1000);
        writeFile(origin(QStringLiteral("/other")), "o", 1000);
        // A path pass handles the item and its direct children only. f comes down and sub is
        // created, while g and /other are untouched.
        QVERIFY(m_engine->syncPath("/d"));
        QCOMPARE(describe(local(QStringLiteral("/d/f"))), QStringLiteral("file:f"));
        QVERIFY(QFileInfo(local(QStringLiteral("/d/sub"))).isDir());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("/d/sub/g"))));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("/other"))));

        QVERIFY(m_engine->syncPath("/d/sub/g"));
        QCOMPARE(describe(local(QStringLiteral("/d/sub/g"))), QStringLiteral("file:g"));

        // A locally deleted file named by path has its deletion propagated.
        QVERIFY(QFile::remove(local(QStringLiteral("/d/f"))));
        QVERIFY(m_engine->syncPath("/d/f"));
        QVERIFY(!QFileInfo::exists(origin(QStringLiteral("/d/f"))));
        // The empty path synchronizes the root's children, which brings /other down.
        QVERIFY(m_engine->syncPath(""));
        QCOMPARE(describe(local(QStringLiteral("/other"))), QStringLiteral("file:o"));
    }

    void killedPassLosesOnlyBookkeeping()
    {
        // A process that dies in the middle of a pass (here: _exit at the 40th copy) may lose
        // the newest bookkeeping, never a file; the next pass settles everything without
        // copying an old version back.
        for (int i = 0; i < 100; ++i)
            writeFile(origin(QStringLiteral("/d%1/f%2").arg(i % 4).arg(i)), "version 1", 1000);
        QVERIFY(m_engine->fullSync());
        for (int i = 0; i < 100; ++i)
            writeFile(origin(QStringLiteral("/d%1/f%2").arg(i % 4).arg(i)), "version 2!", 2000);
        // The parent's engine and store are closed before fork, so during the pass only the child
        // has the database open.
        m_engine.reset();
        m_store.reset();

        // Pending stdio output is written before fork, so the child does not write the same buffer
        // a second time.
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            struct Killer : RecordingCallback
            {
                bool reportEvent(SyncEngine *engine, SynchronizableFileSystem *fs, SyncOperation operation,
                                 const char *path, int percent) override
                {
                    // _exit ends the child at once, without destructors or stdio flushes, while
                    // the 40th copy is under way.
                    if (operation == Update && percent > 0 && ++copies == 40)
                        _exit(0);
                    return RecordingCallback::reportEvent(engine, fs, operation, path, percent);
                }
                int copies = 0;
            } killer;
            // The child opens its own store on the same database, under its own connection name.
            SQLiteDataStorage store(QFile::encodeName(m_localRoot + QStringLiteral("/.sync/metadata")).constData(),
                                    "db_me_child");
            SyncEngine engine(m_origin.get(), m_local.get(), &store, &killer);
            engine.fullSync();
            _exit(1); // not reached: the pass has more than 40 copies
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // Exit status 0 means the child reached the 40th copy.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        int updated = 0;
        for (int i = 0; i < 100; ++i) {
            const QString content = describe(local(QStringLiteral("/d%1/f%2").arg(i % 4).arg(i)));
            QVERIFY2(content == QLatin1String("file:version 1") || content == QLatin1String("file:version 2!"),
                     qPrintable(content));
            updated += content == QLatin1String("file:version 2!");
        }
        // At least 39 copies completed before the child died, but not all 100.
        QVERIFY(updated >= 39 && updated < 100);

        open();
        // The next pass brings every file to version 2 on both sides and records 2000,2000.
        QVERIFY(m_engine->fullSync());
        QVERIFY(m_callback.errors.isEmpty());
        for (int i = 0; i < 100; ++i) {
            const QString name = QStringLiteral("/d%1/f%2").arg(i % 4).arg(i);
            QCOMPARE(describe(origin(name)), QStringLiteral("file:version 2!"));
            QCOMPARE(describe(local(name)), QStringLiteral("file:version 2!"));
            QCOMPARE(stored(name.toUtf8().constData()), QStringLiteral("2000,2000"));
        }
        // Every update in the settling pass ran on the local side.
        for (const Event &e : qAsConst(m_callback.events))
            QVERIFY2(e.operation != SynchronizationCallback::Update || !e.origin, "copied back to the origin");
    }

    void operationTravelsInQueuedSignals()
    {
        // The operation type must be registered with the meta-type system under its full name for
        // queued signals to carry it.
        const int id = QMetaType::type("SynchronizationCallback::SyncOperation");
        QVERIFY(id != QMetaType::UnknownType);
        QCOMPARE(id, qMetaTypeId<SynchronizationCallback::SyncOperation>());
        const QVariant value = QVariant::fromValue(SynchronizationCallback::Move);
        QCOMPARE(value.value<SynchronizationCallback::SyncOperation>(), SynchronizationCallback::Move);
        // Pins the numeric value of Notification, so any reordering of the enum shows up here.
        QCOMPARE(int(SynchronizationCallback::Notification), 7);
    }

    void actionLines()
    {
        writeFile(local(QStringLiteral("/up")), "u", 1000);
        writeFile(origin(QStringLiteral("/gone")), "g", 1000);
        store("/gone", 1000, 1000);
        fflush(stdout);
        // Standard output is redirected to a temporary file for the pass and restored afterwards.
        // stdout is flushed before each switch, so no output lands on the wrong descriptor.
        const int saved = dup(1);
        FILE *capture = tmpfile();
        dup2(fileno(capture), 1);
        const bool ok = m_engine->fullSync();
        fflush(stdout);
        dup2(saved, 1);
        ::close(saved);
        rewind(capture);
        QByteArray out;
        char buffer[4096];
        size_t n;
        // Reads back everything captured.
        while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
            out.append(buffer, int(n));
        fclose(capture);
        QVERIFY(ok);
        // Lines read "SYNC: [side] operation: path".
        QVERIFY2(out.contains("SYNC: [origin] delete: /gone\n"), out.constData());
        // The notification line has an empty path.
        QVERIFY(out.contains("SYNC: [origin] notification: \n"));
        // The upload of /up shows update lines that name both sides.
        QVERIFY(out.contains("SYNC: [local] update start: /up\n"));
        QVERIFY(out.contains("SYNC: [local] update finish: /up\n"));
        QVERIFY(out.contains("SYNC: [origin] update start: /up\n"));
    }

    // Uploads and created folders are announced in the origin's change log as
    // "client:clock:folder" lines. Downloads add nothing that another installation would read.
    void uploadsAreAnnouncedInTheChangeLog()
    {
        writeFile(local(QStringLiteral("/docs/2015/a.txt")), "a", 1000);
        writeFile(local(QStringLiteral("/top.txt")), "t", 1000);
        m_origin->clock = 7;
        QVERIFY(m_engine->fullSync());
        const QByteArray log = notifications();
        // a.txt in /docs/2015 announces that folder; the check also allows it to be the last line.
        QVERIFY2(log.contains("\nme:7:/docs/2015\n") || log.endsWith("\nme:7:/docs/2015"), log.constData());
        // top.txt in the root announces the empty folder name.
        QVERIFY(log.contains("\nme:7:\n") || log.endsWith("\nme:7:")); // the root
        QVERIFY(log.contains("\nme:7:/docs\n")); // mkdir of /docs/2015

        // Another installation reading the log sees them; nothing comes from downloads.
        PosixNotifiableFileSystem other(QFile::encodeName(m_originRoot).constData(), "other");
        FileNameList list;
        // A first read, before the download; its names are not checked.
        QCOMPARE(other.readEvents(&list), 0);
        other.freeNameList(&list);
        writeFile(origin(QStringLiteral("/new")), "n", 2000);
        QVERIFY(m_engine->fullSync());
        QCOMPARE(other.readEvents(&list), 0);
        QCOMPARE(list.count, 0);
        other.freeNameList(&list);
    }

    // With a store that cannot open, nothing gets recorded, so every item found on one side only
    // looks new. Both passes copy a and b across and never delete.
    void unopenableStoreDeletesNothing()
    {
        writeFile(origin(QStringLiteral("/a")), "a", 1000);
        writeFile(local(QStringLiteral("/b")), "b", 1000);
        m_engine.reset();
        m_store.reset();
        // A directory where the database file belongs.
        QVERIFY(QDir(m_localRoot + QStringLiteral("/.sync/metadata")).removeRecursively());
        QVERIFY(QDir().mkpath(m_localRoot + QStringLiteral("/.sync/metadata/metadb.sqlite")));
        m_store = std::make_unique<SQLiteDataStorage>(
            QFile::encodeName(m_localRoot + QStringLiteral("/.sync/metadata")).constData(), "db_broken");
        QVERIFY(!m_store->isOpen());
        m_engine = std::make_unique<SyncEngine>(m_origin.get(), m_local.get(), m_store.get(), &m_callback);
        // The second pass matters: a pass that had recorded something would now see the copies as
        // known.
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(m_engine->fullSync());
            QCOMPARE(describe(local(QStringLiteral("/a"))), QStringLiteral("file:a"));
            QCOMPARE(describe(origin(QStringLiteral("/b"))), QStringLiteral("file:b"));
        }
    }

    void failuresAreReportedPerItem()
    {
        writeFile(origin(QStringLiteral("/bad")), "b", 1000);
        writeFile(origin(QStringLiteral("/z")), "z", 1000);
        // bad's file on the origin cannot be opened.
        m_origin->unreadable.insert("bad");
        QVERIFY(m_engine->fullSync());
        // Only bad fails, and the message carries no system text because the error code is 0.
        QCOMPARE(m_callback.errors, QStringList {QStringLiteral("origin 3 /bad: File opening error")});
        QCOMPARE(describe(local(QStringLiteral("/z"))), QStringLiteral("file:z"));
        QCOMPARE(describe(local(QStringLiteral("/bad"))), QStringLiteral("missing"));
        // The failed download leaves nothing locally and records nothing, so the next pass treats
        // bad as new.
        QCOMPARE(stored("/bad"), QStringLiteral("none"));

        // The next pass retries naturally.
        m_origin->unreadable.clear();
        m_callback.errors.clear();
        QVERIFY(m_engine->fullSync());
        QVERIFY(m_callback.errors.isEmpty());
        QCOMPARE(describe(local(QStringLiteral("/bad"))), QStringLiteral("file:b"));
    }

    void downloadIsKnownAsOwnWrite_data()
    {
        // afterwards is what happens to the downloaded file before the watcher's question; echo is
        // whether takeEcho must then report the engine's own write.
        QTest::addColumn<QString>("afterwards");
        QTest::addColumn<bool>("echo");

        // clang-format off
        QTest::newRow("untouched") << "nothing" << true;
        QTest::newRow("asked a second time") << "ask" << false;
        // Rewritten with the same size, one second later.
        QTest::newRow("rewritten, same size") << "rewrite" << false;
        QTest::newRow("appended to") << "append" << false;
        // Replaced by a different file with the same size and time.
        QTest::newRow("replaced by another file") << "replace" << false;
        QTest::newRow("deleted") << "delete" << false;
        // clang-format on
    }
    // The watcher reports the engine's own commit like anybody's write; only that very write is
    // passed over, never an edit made after it.
    void downloadIsKnownAsOwnWrite()
    {
        QFETCH(QString, afterwards);
        QFETCH(bool, echo);
        OwnWrites ownWrites;
        // The engine records each local file it writes in the OwnWrites it is given.
        m_engine->setOwnWrites(&ownWrites);
        writeFile(origin(QStringLiteral("/x")), "from the share", 1000);
        QVERIFY(m_engine->fullSync());
        // The download is the only record.
        QCOMPARE(ownWrites.count(), 1);
        const QString path = local(QStringLiteral("/x"));
        const QByteArray encoded = QFile::encodeName(path);

        if (afterwards == QLatin1String("ask")) {
            // The first question consumes the record, so the second question below is answered
            // false.
            QVERIFY(ownWrites.takeEcho(encoded));
        } else if (afterwards == QLatin1String("rewrite")) {
            writeFile(path, "FROM THE SHARE", 1001); // same size, a second later
        } else if (afterwards == QLatin1String("append")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("!");
        } else if (afterwards == QLatin1String("replace")) {
            writeFile(path + QStringLiteral(".new"), "FROM THE SHARE", 1000); // same size and time
            QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), encoded.constData()) == 0);
        } else if (afterwards == QLatin1String("delete")) {
            QVERIFY(QFile::remove(path));
        }
        // takeEcho is true only for the file exactly as the engine left it, and the record is gone
        // afterwards either way.
        QCOMPARE(ownWrites.takeEcho(encoded), echo);
        QCOMPARE(ownWrites.count(), 0);

        // An upload writes nothing locally.
        writeFile(local(QStringLiteral("/y")), "made here", 2000);
        // An upload adds no record.
        QVERIFY(m_engine->fullSync());
        QCOMPARE(ownWrites.count(), 0);
    }

    void folderPlansForetellTheWork()
    {
        // Each listed folder tells what its entries will cost before the walk works in it: a
        // conflict is two copies, excluded and agreeing items cost nothing, and only the folders
        // the walk goes into count.
        writeFile(origin(QStringLiteral("/new.txt")), "abc", 1000);
        writeFile(local(QStringLiteral("/up.txt")), "hello", 1000);
        writeFile(origin(QStringLiteral("/same.txt")), "s", 1000);
        writeFile(local(QStringLiteral("/same.txt")), "s", 1000);
        // same.txt agrees with its stored state, so it costs nothing.
        store("/same.txt", 1000, 1000);
        writeFile(origin(QStringLiteral("/both.txt")), "ooo", 2000);
        writeFile(local(QStringLiteral("/both.txt")), "ll", 3000);
        // Local 3000 moved further than origin 2000, so both.txt is a conflict and costs two
        // copies.
        store("/both.txt", 1000, 1000);
        writeFile(origin(QStringLiteral("/d/x.txt")), "xxxx", 1000);
        writeFile(origin(QStringLiteral("/ex/a.txt")), "aaaaa", 1000);
        m_callback.excludedPaths = QStringList {QStringLiteral("/ex")};
        struct Plans : RecordingCallback
        {
            // Records each folder's plan as "path: files bytes folders".
            void reportFolderPlan(SyncEngine *, const char *path, int files, qint64 bytes, int folders) override
            {
                plans << QStringLiteral("%1: %2 %3 %4").arg(QString::fromUtf8(path)).arg(files).arg(bytes).arg(folders);
            }
            QStringList plans;
        } plans;
        plans.excludedPaths = m_callback.excludedPaths;
        SyncEngine engine(m_origin.get(), m_local.get(), m_store.get(), &plans);
        QVERIFY(engine.fullSync());
        QVERIFY2(plans.errors.isEmpty(), qPrintable(plans.errors.join(QLatin1Char('\n'))));
        // The root's plan covers new.txt down (3 bytes), up.txt up (5) and both.txt as two copies
        // (3 and 2), which makes 4 files and 13 bytes. /d is the one folder entered, since /ex is
        // excluded. /d's own plan is x.txt: 1 file of 4 bytes.
        QCOMPARE(plans.plans, (QStringList {QStringLiteral(": 4 13 1"), QStringLiteral("/d: 1 4 0")}));

        // A targeted pass looks into no subfolder.
        writeFile(local(QStringLiteral("/d/y.txt")), "yy", 1000);
        QDir().mkpath(local(QStringLiteral("/d/sub")));
        plans.plans.clear();
        QVERIFY(engine.syncPath("/d"));
        // Only y.txt (2 bytes) is to be copied, because x.txt is now synchronized. sub counts as
        // no folder, because a targeted pass does not go into it.
        QCOMPARE(plans.plans, QStringList {QStringLiteral("/d: 1 2 0")});

        // A plan whose looks turn slow (they went to the server after all) stops: the entries it
        // did not decide count as folders still to come, so the total is never told as final.
        writeFile(origin(QStringLiteral("/d/z.txt")), "z", 1000);
        bool listed = false;
        // Marks the moment the pass scans /d. It returns false, so it never stops the pass.
        plans.stopWhen = [&listed](const Event &e) {
            listed = listed || (e.operation == SynchronizationCallback::Scan && e.path == QLatin1String("/d"));
            return false;
        };
        // The first origin lookup after that scan sleeps 1100 ms, and only once.
        m_origin->beforeLookup = [&listed](const QByteArray &) {
            if (listed) {
                listed = false;
                QThread::msleep(1100); // longer than a plan may take
            }
        };
        plans.plans.clear();
        QVERIFY(engine.syncPath("/d"));
        QCOMPARE(plans.plans.size(), 1);
        QVERIFY2(plans.plans.first().endsWith(QLatin1String(" 3")), qPrintable(plans.plans.first())); // 4 entries
        // Cutting the plan short does not cut the pass short: z.txt still comes down.
        QCOMPARE(describe(local(QStringLiteral("/d/z.txt"))), QStringLiteral("file:z"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_syncengine.moc"
