// Checks the watcher against real inotify events produced by real file operations.
#include "unixfilesystemwatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

/** @brief Gives the test read access to the watcher's tables. */
class UnixFileSystemWatcherInspector
{
public:
    static QStringList watched(const UnixFileSystemWatcher &w)
    {
        // Both tables must hold the same pairs.
        if (w.watchDescriptors.size() != w.watchedPaths.size())
            return {QStringLiteral("<tables differ in size>")};
        for (auto it = w.watchDescriptors.constBegin(); it != w.watchDescriptors.constEnd(); ++it) {
            if (w.watchedPaths.value(it.value()) != it.key())
                return {QStringLiteral("<tables differ at ") + it.key() + QLatin1Char('>')};
        }
        return w.watchDescriptors.keys();
    }
};

using Action = std::function<void(const QString &root, const QString &outside)>;
Q_DECLARE_METATYPE(Action)

namespace {

void writeFile(const QString &path, const QByteArray &data = QByteArrayLiteral("data"))
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

void mkdirs(const QString &path)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
}

// Writes the way QSaveFile does it: on Linux an unnamed file (O_TMPFILE) linked in under the
// final name, or, when that name exists, under "name.XXXXXX" and renamed over it.
void saveFile(const QString &path, const QByteArray &data = QByteArrayLiteral("saved"))
{
    QSaveFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
    QVERIFY2(f.commit(), qPrintable(path));
}

void renamePath(const QString &from, const QString &to)
{
    QVERIFY2(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0, qPrintable(from));
}

/** Collects the watcher's signals as "changed <rel>" / "moved <rel> -> <rel>" lines. */
class Recorder : public QObject
{
public:
    Recorder(UnixFileSystemWatcher *w, const QString &root, const QString &outside)
        : m_root(root)
        , m_outside(outside)
    {
        connect(w, &FileSystemWatcher::onItemChanged, this,
                [this](const QString &p) { lines << QStringLiteral("changed ") + rel(p); });
        connect(w, &FileSystemWatcher::onItemMoved, this, [this](const QString &a, const QString &b) {
            lines << QStringLiteral("moved ") + rel(a) + QStringLiteral(" -> ") + rel(b);
        });
    }

    QString rel(const QString &p) const
    {
        if (p.startsWith(m_root + QLatin1Char('/')))
            return p.mid(m_root.size());
        return QStringLiteral("<foreign ") + p + QLatin1Char('>');
    }

    // Writes a sentinel file and waits for its report: everything queued before it has then
    // been delivered, because inotify keeps one ordered queue per instance.
    QStringList drain()
    {
        const QString sentinel = QStringLiteral("changed /zz-sentinel-%1").arg(++m_sentinels);
        writeFile(m_root + sentinel.mid(8));
        if (!QTest::qWaitFor([&] { return lines.contains(sentinel); }, 5000))
            return QStringList {QStringLiteral("<no sentinel>")} + lines;
        QFile::remove(m_root + sentinel.mid(8));
        QStringList out = lines;
        out.removeAll(sentinel);
        lines.clear();
        // The sentinel's removal is reported too; wait for it so it does not leak into the next step.
        (void)QTest::qWaitFor([&] { return !lines.isEmpty(); }, 2000);
        lines.removeAll(sentinel);
        return out;
    }

    QStringList lines;

private:
    QString m_root;
    QString m_outside;
    int m_sentinels = 0;
};

} // namespace

class TestUnixFileSystemWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void events_data();
    void events();
    void renamedDirectoryCarriesNewPaths();
    void moveOutReportedAfterWindow();
    void lateArrivalIsChangeOfBoth();
    void treeDeletionDropsWatches();
    void deletedRootSilencesWatcher();
    void symlinkLoopIsNotFollowed();

private:
    QTemporaryDir *m_tmp = nullptr;
    QString m_root;
    QString m_outside;
};

void TestUnixFileSystemWatcher::initTestCase()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestUnixFileSystemWatcher::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_root = m_tmp->path() + QStringLiteral("/root");
    m_outside = m_tmp->path() + QStringLiteral("/outside");
    mkdirs(m_outside);
    mkdirs(m_root);
}

void TestUnixFileSystemWatcher::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

void TestUnixFileSystemWatcher::events_data()
{
    QTest::addColumn<Action>("before");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("watchedAfter");

    const Action nothing = [](const QString &, const QString &) {};

    // clang-format off
    QTest::newRow("create then close file")
        << nothing << Action([](const QString &r, const QString &) { writeFile(r + "/a.txt"); })
        << QStringList{"changed /a.txt"} << QStringList{"/"};
    QTest::newRow("open for writing, close without writing")
        << Action([](const QString &r, const QString &) { writeFile(r + "/a.txt"); })
        << Action([](const QString &r, const QString &) {
               int fd = ::open(QFile::encodeName(r + "/a.txt").constData(), O_WRONLY);
        // clang-format on
        QVERIFY(fd >= 0);
        ::close(fd);
    }) << QStringList {"changed /a.txt"} << QStringList {"/"};
    // clang-format off
    QTest::newRow("file in subdirectory")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/d/e"); })
        << Action([](const QString &r, const QString &) { writeFile(r + "/d/e/x"); })
        << QStringList{"changed /d/e/x"} << QStringList{"/", "/d/", "/d/e/"};
    QTest::newRow("mkdir with contents")
        << nothing << Action([](const QString &r, const QString &) {
               // All of it exists before the watcher hears of /d: the subtree is picked up by listing.
               mkdirs(r + "/d/e/f");
        // clang-format on
    }) << QStringList {"changed /d"} << QStringList {"/", "/d/", "/d/e/", "/d/e/f/"};
    QTest::newRow("hidden directory is reported but not watched")
        << nothing << Action([](const QString &r, const QString &) { mkdirs(r + "/.hidden/sub"); })
        << QStringList {"changed /.hidden"} << QStringList {"/"};
    // clang-format off
    QTest::newRow("hidden file is reported")
        << nothing << Action([](const QString &r, const QString &) { writeFile(r + "/.h"); })
        << QStringList{"changed /.h"} << QStringList{"/"};
    QTest::newRow("existing hidden directory is not watched")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/.sync/client"); })
        << Action([](const QString &r, const QString &) { writeFile(r + "/.sync/client/x"); })
        << QStringList{} << QStringList{"/"};
    QTest::newRow("rename file inside")
        << Action([](const QString &r, const QString &) { writeFile(r + "/a"); })
        << Action([](const QString &r, const QString &) { renamePath(r + "/a", r + "/b"); })
        << QStringList{"moved /a -> /b"} << QStringList{"/"};
    QTest::newRow("rename file across directories")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/d1"); mkdirs(r + "/d2"); writeFile(r + "/d1/a"); })
        << Action([](const QString &r, const QString &) { renamePath(r + "/d1/a", r + "/d2/a"); })
        << QStringList{"moved /d1/a -> /d2/a"} << QStringList{"/", "/d1/", "/d2/"};
    QTest::newRow("rename directory inside")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/d/sub"); })
        << Action([](const QString &r, const QString &) { renamePath(r + "/d", r + "/e"); })
        << QStringList{"moved /d -> /e"} << QStringList{"/", "/e/", "/e/sub/"};
    QTest::newRow("move file in from outside")
        << Action([](const QString &, const QString &o) { writeFile(o + "/in"); })
        << Action([](const QString &r, const QString &o) { renamePath(o + "/in", r + "/in"); })
        << QStringList{"changed /in"} << QStringList{"/"};
    QTest::newRow("move directory tree in from outside")
        << Action([](const QString &, const QString &o) { mkdirs(o + "/t/u/v"); mkdirs(o + "/t/.hid"); })
        << Action([](const QString &r, const QString &o) { renamePath(o + "/t", r + "/t"); })
        << QStringList{"changed /t"} << QStringList{"/", "/t/", "/t/u/", "/t/u/v/"};
    QTest::newRow("delete file")
        << Action([](const QString &r, const QString &) { writeFile(r + "/a"); })
        << Action([](const QString &r, const QString &) { QVERIFY(QFile::remove(r + "/a")); })
        << QStringList{"changed /a"} << QStringList{"/"};
    QTest::newRow("delete directory tree")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/d/e"); writeFile(r + "/d/e/f"); writeFile(r + "/d/g"); })
        << Action([](const QString &r, const QString &) {
               // Deepest first, as rm -r does, so the order of reports is fixed.
               QVERIFY(QFile::remove(r + "/d/e/f"));
        // clang-format on
        QVERIFY(QDir().rmdir(r + "/d/e"));
        QVERIFY(QFile::remove(r + "/d/g"));
        QVERIFY(QDir().rmdir(r + "/d"));
    }) << QStringList {"changed /d/e/f", "changed /d/e", "changed /d/g", "changed /d"}
                                           << QStringList {"/"};

    // Saves that never close a writer under the final name. QSaveFile's temporary names
    // ("name.XXXXXX") are random; the test shows them as "name.XXXXXX".
    // clang-format off
    QTest::newRow("QSaveFile creates file")
        << nothing << Action([](const QString &r, const QString &) { saveFile(r + "/new.txt"); })
        << QStringList{"changed /new.txt"} << QStringList{"/"};
    QTest::newRow("QSaveFile creates file in subdirectory")
        << Action([](const QString &r, const QString &) { mkdirs(r + "/d"); })
        << Action([](const QString &r, const QString &) { saveFile(r + "/d/new.txt"); })
        << QStringList{"changed /d/new.txt"} << QStringList{"/", "/d/"};
    QTest::newRow("QSaveFile replaces file")
        << Action([](const QString &r, const QString &) { writeFile(r + "/doc.txt"); })
        << Action([](const QString &r, const QString &) { saveFile(r + "/doc.txt"); })
        << QStringList{"changed /doc.txt", "moved /doc.txt.XXXXXX -> /doc.txt"} << QStringList{"/"};
    QTest::newRow("editor writes temporary and renames it over file")
        << Action([](const QString &r, const QString &) { writeFile(r + "/doc.txt"); })
        << Action([](const QString &r, const QString &) {
               writeFile(r + "/doc.txt.Ab12Cd", "edited");
               // clang-format on
               renamePath(r + "/doc.txt.Ab12Cd", r + "/doc.txt");
           })
        << QStringList {"changed /doc.txt.XXXXXX", "moved /doc.txt.XXXXXX -> /doc.txt"} << QStringList {"/"};
    QTest::newRow("editor writes hidden temporary and renames it over file")
        << Action([](const QString &r, const QString &) { writeFile(r + "/doc.txt"); })
        << Action([](const QString &r, const QString &) {
               writeFile(r + "/.goutputstream-Q1W2E3", "edited");
               renamePath(r + "/.goutputstream-Q1W2E3", r + "/doc.txt");
           })
        << QStringList {"changed /.goutputstream-Q1W2E3", "moved /.goutputstream-Q1W2E3 -> /doc.txt"}
        << QStringList {"/"};
    QTest::newRow("rename over existing file") << Action([](const QString &r, const QString &) {
        writeFile(r + "/a");
        writeFile(r + "/b");
    }) << Action([](const QString &r, const QString &) { renamePath(r + "/a", r + "/b"); })
                                               << QStringList {"moved /a -> /b"} << QStringList {"/"};
}

void TestUnixFileSystemWatcher::events()
{
    QFETCH(Action, before);
    QFETCH(Action, action);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, watchedAfter);

    before(m_root, m_outside);
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    action(m_root, m_outside);
    QStringList got = rec.drain();
    got.replaceInStrings(QRegularExpression(QStringLiteral("(\\.[a-z]+)\\.[A-Za-z0-9]{6}( |$)")),
                         QStringLiteral("\\1.XXXXXX\\2"));
    QCOMPARE(got, expected);

    QStringList watched;
    for (const QString &p : UnixFileSystemWatcherInspector::watched(watcher))
        watched << (p.startsWith(m_root) ? p.mid(m_root.size()) : p);
    QCOMPARE(watched, watchedAfter);
}

void TestUnixFileSystemWatcher::renamedDirectoryCarriesNewPaths()
{
    mkdirs(m_root + "/d/sub");
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    renamePath(m_root + "/d", m_root + "/e");
    QCOMPARE(rec.drain(), QStringList {"moved /d -> /e"});
    writeFile(m_root + "/e/sub/x");
    mkdirs(m_root + "/e/sub/new");
    QCOMPARE(rec.drain(), (QStringList {"changed /e/sub/x", "changed /e/sub/new"}));
    writeFile(m_root + "/e/sub/new/y");
    QCOMPARE(rec.drain(), QStringList {"changed /e/sub/new/y"});
}

void TestUnixFileSystemWatcher::moveOutReportedAfterWindow()
{
    mkdirs(m_root + "/d");
    writeFile(m_root + "/a");
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    QElapsedTimer clock;
    clock.start();
    renamePath(m_root + "/a", m_outside + "/a");
    QTest::qWait(600);
    renamePath(m_root + "/d", m_outside + "/d");
    const qint64 secondMove = clock.elapsed();
    QVERIFY(QTest::qWaitFor([&] { return rec.lines.size() >= 2; }, 3000));
    const qint64 reportedAt = clock.elapsed();
    // Both are held until the window after the second move-away has run out.
    QVERIFY2(reportedAt - secondMove >= 900, qPrintable(QString::number(reportedAt - secondMove)));
    QStringList got = rec.lines;
    got.sort();
    QCOMPARE(got, (QStringList {"changed /a", "changed /d"}));
    rec.lines.clear();
    QCOMPARE(rec.drain(), QStringList {});

    QStringList watched = UnixFileSystemWatcherInspector::watched(watcher);
    QCOMPARE(watched, QStringList {m_root + "/"});
}

void TestUnixFileSystemWatcher::lateArrivalIsChangeOfBoth()
{
    writeFile(m_root + "/a");
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    renamePath(m_root + "/a", m_outside + "/a");
    QVERIFY(QTest::qWaitFor([&] { return !rec.lines.isEmpty(); }, 3000));
    renamePath(m_outside + "/a", m_root + "/b");
    QCOMPARE(rec.drain(), (QStringList {"changed /a", "changed /b"}));
}

void TestUnixFileSystemWatcher::treeDeletionDropsWatches()
{
    mkdirs(m_root + "/keep");
    mkdirs(m_root + "/d/e/f");
    mkdirs(m_root + "/dx"); // shares a prefix with /d but is not below it
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);
    QCOMPARE(UnixFileSystemWatcherInspector::watched(watcher).size(), 6);

    QVERIFY(QDir(m_root + "/d").removeRecursively());
    const QStringList got = rec.drain();
    QVERIFY2(got.contains("changed /d") && got.contains("changed /d/e/f") && got.contains("changed /d/e"),
             qPrintable(got.join(", ")));
    QCOMPARE(UnixFileSystemWatcherInspector::watched(watcher),
             (QStringList {m_root + "/", m_root + "/dx/", m_root + "/keep/"}));
}

void TestUnixFileSystemWatcher::deletedRootSilencesWatcher()
{
    mkdirs(m_root + "/d");
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    QVERIFY(QDir(m_root).removeRecursively());
    QVERIFY(QTest::qWaitFor([&] { return UnixFileSystemWatcherInspector::watched(watcher).isEmpty(); }, 3000));
    mkdirs(m_root);
    writeFile(m_root + "/later");
    QTest::qWait(200);
    QVERIFY2(!rec.lines.contains("changed /later"), qPrintable(rec.lines.join(", ")));
}

void TestUnixFileSystemWatcher::symlinkLoopIsNotFollowed()
{
    mkdirs(m_root + "/d");
    QVERIFY(QFile::link(m_root, m_root + "/d/up"));
    UnixFileSystemWatcher watcher(m_root, nullptr);
    Recorder rec(&watcher, m_root, m_outside);

    QCOMPARE(UnixFileSystemWatcherInspector::watched(watcher), (QStringList {m_root + "/", m_root + "/d/"}));
    writeFile(m_root + "/x");
    QCOMPARE(rec.drain(), QStringList {"changed /x"});
}

QTEST_GUILESS_MAIN(TestUnixFileSystemWatcher)
#include "tst_unixfilesystemwatcher.moc"
