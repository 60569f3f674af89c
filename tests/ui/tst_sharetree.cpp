/*
 * Tests the model behind the share tree. Listings are built as already finished futures, handed to
 * an item through watchListing and merged on the event loop, and the result is checked as child
 * names, item identity, tree paths and model indexes. Check boxes are set through setData and read
 * back as the shared session's unsync paths and per-row check states. A real smbd is listed at the
 * end. initTestCase imports one profile and opens the session that every test reuses, and main
 * must set s_env before that.
 */
#include "appsettings.h"
#include "connectionmanager.h"
#include "nimbrafile.h"
#include "nimbrasession.h"
#include "sambaserver.h"
#include "sharetreeitem.h"
#include "sharetreemodel.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QFutureInterface>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

namespace {

// Set by main to an environment that outlives qExec, and read by initTestCase; it is null until
// then.
WindowTestEnv* s_env = nullptr;

// The path and name are strdup'd heap strings, so each record must go to releaseFileInfo. For name
// "music" the path is "/music" and the name is "music".
SyncableFileInfo directoryRecord(const QByteArray& name)
{
    SyncableFileInfo info;
    info.path = strdup(("/" + name).constData());
    info.name = strdup(name.constData());
    info.isDirectory = true;
    return info;
}

// A finished listing with these names, as the listing task would return it.
QFuture<ListedRecords> listing(const QStringList& names)
{
    // Directory names from several rows are turned into records in listing order, duplicates
    // included, so the model's merge has to deal with them.
    ListedRecords records;
    for (const QString& name : names) {
        SyncableFileInfo info = directoryRecord(name.toUtf8());
        records.append(makeListedRecord(info));
        // Frees the strdup'd strings of the record once makeListedRecord has been called on it.
        releaseFileInfo(&info);
    }
    // Started, one result, finished: the future is already complete when it is returned, as a
    // listing task's would be on success.
    QFutureInterface<ListedRecords> promise;
    promise.reportStarted();
    promise.reportResult(records);
    promise.reportFinished();
    return promise.future();
}

// Counts realChildCount only, so a phantom or expand row never shows up among the names.
QStringList childNames(const ShareTreeItem* item)
{
    QStringList names;
    for (int i = 0; i < item->realChildCount(); ++i)
        names << item->childAt(i)->displayName();
    return names;
}

// Merges a listing into @p item: the watcher reports the finished future through the event loop.
void merge(ShareTreeItem* item, const QStringList& names)
{
    // The tests check the children right after these two event loop passes, with no waiting, so
    // the merge must be done by then.
    item->watchListing(listing(names));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Linear search by display name. It returns the first match, or nullptr when the name is absent.
ShareTreeItem* child(ShareTreeItem* item, const QString& name)
{
    for (int i = 0; i < item->realChildCount(); ++i) {
        if (item->childAt(i)->displayName() == name)
            return item->childAt(i);
    }
    return nullptr;
}

} // namespace

class TestShareTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void emptyRootHasPhantomRow();
    void mergeKeepsExistingItems_data();
    void mergeKeepsExistingItems();
    void checkBoxes_data();
    void checkBoxes();
    void listsRealServer();

private:
    // Opened once in initTestCase and never deleted here. cleanupTestCase destroys the connection
    // manager instead. checkBoxes rewrites its sync state on each row.
    NimbraSession* m_session = nullptr;
};

void TestShareTree::initTestCase()
{
    // The storage folder is set before any profile is imported or session opened.
    setStorageDir(appSettings(), s_env->storage());
    ConnectionManager* manager = ConnectionManager::instance();
    const QString file =
        WindowTestEnv::writeProfile(s_env->outside(), QStringLiteral("srv1.pvpn"), QStringLiteral("srv1"));
    QVERIFY(manager->addConnection(manager->importFile(file, nullptr), false));
    m_session = manager->openSession(manager->findConnection(QStringLiteral("srv1")));
    QVERIFY(m_session);
}

void TestShareTree::cleanupTestCase()
{
    ConnectionManager::destroyInstance();
}

void TestShareTree::emptyRootHasPhantomRow()
{
    ShareTreeModel model(m_session, nullptr);
    // With no children the root still reports one row, and its index is invalid: the phantom row.
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(!model.index(0, 0).isValid());
    QVERIFY(!model.hasServer());
    // Without a server, loading does nothing.
    model.loadChildren(QModelIndex());
    // Gives any wrongly started task time to land. The root must still have no real children.
    QTest::qWait(20);
    QCOMPARE(model.root()->realChildCount(), 0);
}

void TestShareTree::mergeKeepsExistingItems_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("after");

    const QStringList abc = {"a", "b", "c"};
    // clang-format off
    QTest::newRow("first listing") << QStringList() << abc << abc;
    QTest::newRow("same listing") << abc << abc << abc;
    // The existing a, b, c keep their places, and the new z and d follow in the order the listing
    // gives them, so the result is a b c z d.
    QTest::newRow("new names appended in listing order") << abc << QStringList{"z", "a", "b", "c", "d"}
                                                         << QStringList{"a", "b", "c", "z", "d"};
    // b vanished, and a and c keep their old relative order, not the listing's c, a.
    QTest::newRow("vanished removed") << abc << QStringList{"c", "a"} << QStringList{"a", "c"};
    QTest::newRow("empty listing empties") << abc << QStringList() << QStringList();
    // "A" is a new name and "a" counts as vanished, so the result is b c A.
    QTest::newRow("names compared case-sensitively") << abc << QStringList{"A", "b", "c"}
                                                     << QStringList{"b", "c", "A"};
    // The second "a" finds the first one already present.
    QTest::newRow("duplicate in listing added once") << QStringList() << QStringList{"a", "a", "b"}
                                                     << QStringList{"a", "b"};
    // clang-format on
}

void TestShareTree::mergeKeepsExistingItems()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, after);

    ShareTreeModel model(m_session, nullptr);
    ShareTreeItem* root = model.root();
    merge(root, before);
    QCOMPARE(childNames(root), before);
    QCOMPARE(model.shares(), before);

    // Each share has a listed folder below it: kept items keep their subtree.
    QHash<QString, ShareTreeItem*> kept;
    for (const QString& name : before) {
        kept.insert(name, child(root, name));
        // Each share gets a "sub" folder, so a kept item can be told apart from a rebuilt one by
        // its subtree.
        merge(child(root, name), {QStringLiteral("sub")});
    }

    merge(root, listed);
    QCOMPARE(childNames(root), after);
    QCOMPARE(model.shares(), after);
    // An empty result falls back to the single phantom row.
    QCOMPARE(model.rowCount(), after.isEmpty() ? 1 : after.size());
    for (const QString& name : after) {
        ShareTreeItem* item = child(root, name);
        // Tree paths have a leading and a trailing slash, and a child extends its parent's, as in
        // /a/sub/.
        QCOMPARE(item->treePath(), QStringLiteral("/%1/").arg(name));
        if (kept.contains(name)) {
            QCOMPARE(item, kept.value(name));
            QCOMPARE(childNames(item), QStringList {"sub"});
            QCOMPARE(item->childAt(0)->treePath(), QStringLiteral("/%1/sub/").arg(name));
        }
        const QModelIndex index = model.index(item->row(), 0);
        QCOMPARE(index.data().toString(), name);
        QCOMPARE(model.parent(index), QModelIndex());
    }
}

void TestShareTree::checkBoxes_data()
{
    // The tree: music { old { a, b }, new }, video. Known shares: music and video.
    QTest::addColumn<QStringList>("unsync");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("expected");
    // One letter per item in the order music, old, a, b, new, video.
    QTest::addColumn<QString>("states"); // music old a b new video: C = checked, P = partly, U = unchecked

    // clang-format off
    QTest::newRow("check a folder of an excluded share")
        << QStringList{"/music/"} << "/music/old/" << int(Qt::Checked) << QStringList{"/music/new/"} << "PCCCUC";
    QTest::newRow("check deep below an excluded share")
        << QStringList{"/music/"} << "/music/old/a/" << int(Qt::Checked)
        << QStringList{"/music/old/b/", "/music/new/"} << "PPCUUC";
    QTest::newRow("check below an excluded folder")
        << QStringList{"/music/old/"} << "/music/old/a/" << int(Qt::Checked) << QStringList{"/music/old/b/"}
        << "PPCUCC";
    // Unchecking old drops the exclusions below it and adds /music/old/ after the ones that
    // remain.
    QTest::newRow("uncheck a folder with exclusions below")
        << QStringList{"/music/old/a/", "/video/"} << "/music/old/" << int(Qt::Unchecked)
        << QStringList{"/video/", "/music/old/"} << "PUUUCU";
    QTest::newRow("partly checked share becomes checked")
        << QStringList{"/music/new/", "/music/old/b/"} << "/music/" << int(Qt::Checked) << QStringList()
        << "CCCCCC";
    QTest::newRow("check a new share") << QStringList{"/music/", "/video/"} << "/video/" << int(Qt::Checked)
                                       << QStringList{"/music/"} << "UUUUUC";
    // Any value other than Checked counts as taking the path out.
    QTest::newRow("partly checked value excludes") << QStringList() << "/music/new/"
                                                   << int(Qt::PartiallyChecked) << QStringList{"/music/new/"}
                                                   << "PCCCUC";
    // clang-format on
}

void TestShareTree::checkBoxes()
{
    QFETCH(QStringList, unsync);
    QFETCH(QString, clicked);
    QFETCH(int, value);
    QFETCH(QStringList, expected);
    QFETCH(QString, states);

    ShareTreeModel model(m_session, nullptr);
    ShareTreeItem* root = model.root();
    merge(root, {"music", "video"});
    ShareTreeItem* music = child(root, QStringLiteral("music"));
    merge(music, {"old", "new"});
    ShareTreeItem* old = child(music, QStringLiteral("old"));
    merge(old, {"a", "b"});

    // Known shares first (a share seen for the first time starts excluded), then the row's list.
    m_session->pathSyncState(model.shares(), QStringLiteral("/"));
    // After the shares are registered, "/" is included so that only the row's own exclusions
    // follow. The next line confirms this state.
    m_session->includePath(QStringLiteral("/"), true);
    for (const QString& path : unsync)
        m_session->excludePath(path);
    QCOMPARE(m_session->unsyncPaths(), unsync);

    const QList<ShareTreeItem*> items = {
        music, old, child(old, "a"), child(old, "b"), child(music, "new"), child(root, "video")};
    QHash<QString, QModelIndex> indexes;
    // Records the index of each valid row under its tree path and recurses into it. Invalid
    // indexes, which are phantom or expand rows, are skipped.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (!index.isValid())
                continue;
            indexes.insert(static_cast<ShareTreeItem*>(index.internalPointer())->treePath(), index);
            walk(index);
        }
    };
    walk(QModelIndex());
    QVERIFY(indexes.contains(clicked));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy excluded(&model, &ShareTreeModel::pathExcluded);
    // Edit role is refused. Only the check state role changes sync state.
    QVERIFY(!model.setData(indexes.value(clicked), value, Qt::EditRole));
    QVERIFY(model.setData(indexes.value(clicked), value, Qt::CheckStateRole));
    QCOMPARE(m_session->unsyncPaths(), expected);
    QCOMPARE(changed.count(), 1);
    // Taking a path out is announced, so that the window can tell what happens to its local files.
    QCOMPARE(excluded.count(), value == Qt::Checked ? 0 : 1);
    if (!excluded.isEmpty())
        QCOMPARE(excluded.first().first().toString(), clicked);
    QVERIFY(indexes.value(clicked)
                .data(Qt::ToolTipRole)
                .toString()
                .startsWith(value == Qt::Checked ? QStringLiteral("Synchronized")
                                                 : QStringLiteral("Not synchronized. Files of it already "
                                                                  "in the local folder stay there")));
    // The single dataChanged carries an invalid top-left index rather than the clicked one.
    QVERIFY(!changed.first().at(0).toModelIndex().isValid());

    QString shown;
    for (ShareTreeItem* item : items) {
        const int state = indexes.value(item->treePath()).data(Qt::CheckStateRole).toInt();
        shown += state == Qt::Checked            ? QLatin1Char('C')
                 : state == Qt::PartiallyChecked ? QLatin1Char('P')
                                                 : QLatin1Char('U');
    }
    QCOMPARE(shown, states);
    // Checkable rows are not editable.
    QCOMPARE(model.flags(indexes.value(clicked)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}

// Shares and folders listed from a real smbd: only directories, hidden names left out, a reload
// keeps known items and drops vanished ones, and closing the server keeps the items.
void TestShareTree::listsRealServer()
{
    // Skipped when no smbd can be run here.
    if (!SambaServer::unavailableReason().isEmpty())
        QSKIP(qPrintable(SambaServer::unavailableReason()));
    SambaServer server({QStringLiteral("music"), QStringLiteral("video")});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QDir share(server.sharePath(QStringLiteral("music")));
    // Only old and new are visible folders. .hidden and song.mp3 must stay out of the listing.
    QVERIFY(share.mkpath(QStringLiteral("old")) && share.mkpath(QStringLiteral("new")));
    QVERIFY(share.mkpath(QStringLiteral(".hidden")));
    QFile file(share.filePath(QStringLiteral("song.mp3")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ShareTreeModel model(m_session, nullptr);
    model.setServer(server.host(), server.user(), server.password());
    model.loadChildren(QModelIndex());
    QTRY_COMPARE_WITH_TIMEOUT(model.shares(), (QStringList {"music", "video"}), 10000);

    const QModelIndex music = model.index(0, 0);
    model.loadChildren(music);
    ShareTreeItem* musicItem = model.root()->childAt(0);
    // The names are sorted before the comparison, so the order the server lists them in is not
    // checked.
    QTRY_COMPARE_WITH_TIMEOUT(childNames(musicItem).size(), 2, 10000);
    QStringList names = childNames(musicItem);
    names.sort();
    QCOMPARE(names, (QStringList {"new", "old"}));
    ShareTreeItem* oldItem = child(musicItem, QStringLiteral("old"));

    QVERIFY(share.rmdir(QStringLiteral("new")));
    model.loadChildren(music);
    // Reloading after new was removed drops it, and old stays the same item object.
    QTRY_COMPARE_WITH_TIMEOUT(childNames(musicItem), QStringList {"old"}, 10000);
    QCOMPARE(child(musicItem, QStringLiteral("old")), oldItem);

    // A folder without subfolders keeps its expand row.
    model.loadChildren(model.index(0, 0, music));
    model.waitForTasks();
    QTest::qWait(20);
    QCOMPARE(model.rowCount(model.index(0, 0, music)), 1);

    // Once the server is closed, loading changes nothing and the known items and shares stay.
    model.closeServer();
    QVERIFY(!model.hasServer());
    model.loadChildren(music);
    model.waitForTasks();
    QCOMPARE(childNames(musicItem), QStringList {"old"});
    QCOMPARE(model.shares(), (QStringList {"music", "video"}));
}

int main(int argc, char** argv)
{
    // Built before QApplication, and kept on main's stack for the whole test run.
    WindowTestEnv env;
    s_env = &env;
    QApplication app(argc, argv);
    TestShareTree test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sharetree.moc"
