// The metadata store on a real SQLite database, and the one-file-per-item store.
#include "defaultdatastorage.h"
#include "sqlitedatastorage.h"
#include "synchronizablefilesystem.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

// Collects the names stored directly below path and sorts them, so comparisons do not depend on
// the order the store returns. The names are copied into QStrings before freeNameList releases the
// list, so the result outlives it.
QStringList storedChildren(SyncDataStorage &store, const char *path)
{
    FileNameList list;
    store.listChildren(path, &list);
    QStringList result;
    for (int i = 0; i < list.count; ++i)
        result << QString::fromUtf8(list.items[i]);
    store.freeNameList(&list);
    result.sort();
    return result;
}

// Reads at most capacity bytes and trims the buffer to the count loadData returns. With the
// default 64, a 16-byte value comes back whole; with 4, only its first four bytes ("0123") come
// back.
QByteArray load(SyncDataStorage &store, const char *path, int capacity = 64)
{
    QByteArray buffer(capacity, '\0');
    const int n = store.loadData(path, buffer.data(), capacity);
    return buffer.left(n);
}

/** Rows of the metadata table as "id:parent:name:hasData", read through a second connection. */
QStringList rows(const QString &directory)
{
    // The inspection runs on its own named connection, so it sees only what the store has
    // committed. The grouped-writes test relies on that to tell pending rows from committed ones.
    QStringList result;
    {
        // The inner scope ends the QSqlDatabase and QSqlQuery objects before removeDatabase runs,
        // because Qt warns about a connection that is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(directory + QStringLiteral("/metadb.sqlite"));
        if (db.open()) {
            // The fourth column is 1 when the row carries data and 0 when not, and a NULL parent
            // prints as "-". So the root row reads "0:-::0": id 0, no parent, empty name, no data.
            QSqlQuery query(QStringLiteral("SELECT item_id, parent_id, name, data IS NOT NULL FROM metadata "
                                           "ORDER BY item_id"),
                            db);
            while (query.next()) {
                result << QStringLiteral("%1:%2:%3:%4")
                              .arg(query.value(0).toLongLong())
                              .arg(query.value(1).isNull() ? QStringLiteral("-") : query.value(1).toString(),
                                   query.value(2).toString())
                              .arg(query.value(3).toInt());
            }
        }
    }
    // Removing the name lets the next call register "inspect" again without a duplicate-name
    // warning.
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return result;
}

} // namespace

class TestSQLiteDataStorage : public QObject
{
    Q_OBJECT

private slots:
    // Saving a deep path creates the missing ancestors as rows without data, and removing an
    // ancestor takes its whole subtree. The store is opened under a directory that does not exist
    // yet, and rows() then finds metadb.sqlite there.
    void ancestorsAndCascade()
    {
        QTemporaryDir dir;
        const QString metadata = dir.path() + QStringLiteral("/.sync/metadata");
        {
            SQLiteDataStorage store(QFile::encodeName(metadata).constData(), "db_test_share");
            QVERIFY(store.isOpen());
            QCOMPARE(store.saveData("/a/b/c", "0123456789abcdef", 16), 16);
            // /a/b was created only as an ancestor, so it has no value to load.
            QCOMPARE(load(store, "/a/b"), QByteArray());
            QCOMPARE(load(store, "/a/b/c"), QByteArray("0123456789abcdef"));
            QCOMPARE(storedChildren(store, "/a/b"), QStringList {QStringLiteral("c")});
            // An empty path names the root.
            QCOMPARE(storedChildren(store, ""), QStringList {QStringLiteral("a")});
            // Writes are grouped, so flush is needed before the second connection in rows() can
            // see them.
            store.flush();
            // Ids follow creation order, with each parent before its child: a=1 under root 0, b=2
            // under a, and c=3 under b as the only row holding data.
            QCOMPARE(rows(metadata), QStringList({QStringLiteral("0:-::0"), QStringLiteral("1:0:a:0"),
                                                  QStringLiteral("2:1:b:0"), QStringLiteral("3:2:c:1")}));

            QCOMPARE(store.saveData("/a/b/c", "fedcba9876543210", 16), 16); // update in place
            QCOMPARE(load(store, "/a/b/c"), QByteArray("fedcba9876543210"));
            // A null value of length 0 removes the item: the call returns 0 and takes b and c
            // below it as well.
            QCOMPARE(store.saveData("/a", nullptr, 0), 0);
            QCOMPARE(storedChildren(store, ""), QStringList());
            QCOMPARE(load(store, "/a/b/c"), QByteArray());
        }
        // Once the store is destroyed, only the root row remains in the file.
        QCOMPARE(rows(metadata), QStringList {QStringLiteral("0:-::0")});
    }

    // Saves stay in an open group until flush. A removal commits that group and itself at once,
    // which rows() shows through its separate connection.
    void writesAreGroupedRemovalsCommitAtOnce()
    {
        QTemporaryDir dir;
        SQLiteDataStorage store(QFile::encodeName(dir.path()).constData(), "db_group");
        QCOMPARE(store.saveData("/keep", "k", 1), 1);
        QCOMPARE(store.saveData("/gone", "g", 1), 1);
        store.flush();
        // The three rows are the root, keep and gone.
        QCOMPARE(rows(dir.path()).size(), 3);
        QCOMPARE(store.saveData("/later", "l", 1), 1);
        QCOMPARE(rows(dir.path()).size(), 3); // still in the open group
        // Ids are neither reused nor renumbered: later keeps id 3 after gone (id 2) is removed.
        QCOMPARE(store.saveData("/gone", nullptr, 0), 0);
        // A removal commits the pending group and itself before the caller deletes anything.
        QCOMPARE(rows(dir.path()),
                 QStringList({QStringLiteral("0:-::0"), QStringLiteral("1:0:keep:1"), QStringLiteral("3:0:later:1")}));
    }

    // Two stores share one connection name. Destroying the older store must not cut off the newer
    // one, which keeps saving and loading afterwards.
    void olderStoreWithTheSameNameLeavesTheNewOneAlone()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path());
        auto older = std::make_unique<SQLiteDataStorage>(path.constData(), "db_same");
        // Qt drops the older connection from its registry when the name is reused.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("connection 'db_same' is still in use")));
        // Both warnings come from registering the reused name for the newer store. ignoreMessage
        // marks them as expected so they do not fail the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("duplicate connection name")));
        SQLiteDataStorage newer(path.constData(), "db_same");
        // The older store is destroyed while the newer one is open. The save and load that follow
        // check that the newer connection still works.
        older.reset();
        QCOMPARE(newer.saveData("/a", "12345678", 8), 8);
        QCOMPARE(load(newer, "/a"), QByteArray("12345678"));
    }

    // No flush is called here, so whatever the first store held pending must be committed by the
    // time it is destroyed. The second store under the same name reads the value back.
    void stateSurvivesReopen()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path());
        {
            SQLiteDataStorage store(path.constData(), "db_one");
            QCOMPARE(store.saveData("/x/y", "12345678", 8), 8);
        }
        SQLiteDataStorage store(path.constData(), "db_one");
        QCOMPARE(load(store, "/x/y"), QByteArray("12345678"));
    }

    // Moving an item keeps its row id and carries its subtree along. The destination's missing
    // ancestors are created as they are for a save.
    void moveKeepsId()
    {
        QTemporaryDir dir;
        SQLiteDataStorage store(QFile::encodeName(dir.path()).constData(), "db_move");
        QCOMPARE(store.saveData("/a/b/c", "value-of-c......", 16), 16);
        QCOMPARE(store.saveData("/a/b/c/child", "child...........", 16), 16);
        // moveItem returns 0 on success and -1 on failure.
        QCOMPARE(store.moveItem("/a/b/c", "/a/b/d"), 0);
        QCOMPARE(load(store, "/a/b/d"), QByteArray("value-of-c......"));
        QCOMPARE(load(store, "/a/b/d/child"), QByteArray("child..........."));
        QCOMPARE(load(store, "/a/b/c"), QByteArray());
        // /x does not exist yet, so it is created as id 5, after a=1, b=2, c=3 and child=4. c's
        // row then reads "3:5:y:1": id 3 under parent 5, with its data kept.
        QCOMPARE(store.moveItem("/a/b/d", "/x/y"), 0);
        QCOMPARE(storedChildren(store, ""), QStringList({QStringLiteral("a"), QStringLiteral("x")}));
        QCOMPARE(load(store, "/x/y/child"), QByteArray("child..........."));
        store.flush();
        const QStringList table = rows(dir.path());
        QVERIFY2(table.contains(QStringLiteral("3:5:y:1")), qPrintable(table.join(QLatin1Char(' '))));

        // Moving a path that was never stored logs this debug message and fails.
        QTest::ignoreMessage(QtDebugMsg, "Item doesn't exists");
        QCOMPARE(store.moveItem("/not/stored", "/z"), -1);
        QCOMPARE(store.saveData("/x/other", "o", 1), 1);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Query execution error \\(move\\):")));
        QCOMPARE(store.moveItem("/x/other", "/x/y"), -1); // the name is taken
        // The failed move leaves the source where it was, with its value intact.
        QCOMPARE(load(store, "/x/other"), QByteArray("o"));
    }

    // Paths are normalized: repeated, trailing and missing leading slashes all name the same item,
    // so "a//b/" and "//a///b//" both reach /a/b.
    void capacityAndSeparators()
    {
        QTemporaryDir dir;
        SQLiteDataStorage store(QFile::encodeName(dir.path()).constData(), "db_sep");
        QCOMPARE(store.saveData("a//b/", "0123456789abcdef", 16), 16);
        // A capacity of 4 returns only the first 4 of the 16 stored bytes.
        QCOMPARE(load(store, "/a/b", 4), QByteArray("0123"));
        QCOMPARE(load(store, "//a///b//"), QByteArray("0123456789abcdef"));
        QCOMPARE(storedChildren(store, "/a/"), QStringList {QStringLiteral("b")});
        QCOMPARE(store.saveData("/", "root", 4), 0); // the root carries no value
        QCOMPARE(load(store, ""), QByteArray());
    }

    // A store whose database cannot be opened reports isOpen() false. Every call then comes back
    // empty: loads return nothing, saves return 0, and listings return 0 with no names.
    void unopenableDatabaseFailsQuietly()
    {
        QTemporaryDir dir;
        // A directory where the database file should be: SQLite cannot open it.
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/metadb.sqlite")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Metadata database open error: ")));
        SQLiteDataStorage store(QFile::encodeName(dir.path()).constData(), "db_broken");
        QVERIFY(!store.isOpen());
        QCOMPARE(load(store, "/a"), QByteArray());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Query execution error")));
        // The failed save logs a query error and returns 0 bytes written.
        QCOMPARE(store.saveData("/a", "12345678", 8), 0);
        FileNameList list;
        QCOMPARE(store.listChildren("", &list), 0);
        QCOMPARE(list.count, 0);
    }

    // Runs the one-file-per-item store through the same calls: ancestors without values, truncated
    // loads, a size query, moves, subtree removal and listing a missing directory.
    void defaultStorage()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/meta");
        DefaultDataStorage store(QFile::encodeName(root).constData());
        QCOMPARE(store.saveData("/a/b/c", "0123456789abcdef", 16), 16);
        QCOMPARE(load(store, "/a/b"), QByteArray());
        QCOMPARE(load(store, "/a/b/c", 3), QByteArray("012"));
        // A null buffer with capacity 0 returns the full stored size, 16, instead of a count of
        // bytes copied.
        QCOMPARE(store.loadData("/a/b/c", nullptr, 0), 16);
        QCOMPARE(storedChildren(store, "/a/b"), QStringList {QStringLiteral("c")});
        QCOMPARE(store.moveItem("/a/b/c", "/x"), 0);
        QCOMPARE(load(store, "/x"), QByteArray("0123456789abcdef"));
        // Removing /a takes /a/b with it, which leaves only /x at the root.
        QCOMPARE(store.saveData("/a", nullptr, 0), 0);
        QCOMPARE(storedChildren(store, ""), QStringList {QStringLiteral("x")});
        // A directory that was never stored lists as empty.
        QCOMPARE(storedChildren(store, "/missing"), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSQLiteDataStorage)
#include "tst_sqlitedatastorage.moc"
