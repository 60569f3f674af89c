// The program's own folders and files are the user's alone whatever the umask says, while the
// files it synchronizes keep the mode the umask gives, as a file manager's copy would. Everything
// here runs under umask 0, where a mode left to the umask would be readable by anyone.

#include "appsettings.h"
#include "programstart.h"
#include "qtfilesystem.h"
#include "sessionlogfile.h"
#include "sqlitedatastorage.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

/** The permission bits of path (not following a link), or -1 when it cannot be examined. */
int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT
public:
    explicit TestPrivateFiles(const TestHome& home)
        : m_home(home)
    { }

private slots:
    void initTestCase();
    void modes_data();
    void modes();

private:
    void runProgramOnce();
    void crashReport();

    const TestHome& m_home;
    std::unique_ptr<SQLiteDataStorage> m_store;
};

void TestPrivateFiles::initTestCase()
{
    ::umask(0);
    runProgramOnce();

    // A session log and its rotation.
    SessionLogFile log(QStringLiteral("office"));
    log.append(QStringLiteral("first line"));

    // A share's local folder with its store, written to as a pass does, and a file and a folder
    // synchronized into it.
    const QByteArray share = QFile::encodeName(m_home.path(QStringLiteral("storage/office/data")));
    QtFileSystem local(share.constData(), "me");
    local.ensurePrepared();
    // Open while the modes are looked at: SQLite removes its log and index when it closes.
    m_store = std::make_unique<SQLiteDataStorage>((share + "/.sync/metadata").constData(), "db_private");
    const QByteArray state(16, 'x');
    QCOMPARE(m_store->saveData("/docs/a.txt", state.constData(), state.size()), state.size());
    m_store->flush();
    SyncableFileInfo root;
    root.isDirectory = true;
    SyncableFileInfo source;
    source.name = const_cast<char*>("folder");
    source.modificationTime = 1500000000;
    SyncableFileInfo made;
    QCOMPARE(local.makeDirectory(&root, &source, &made), 0);
    local.freeFileInfo(&made);
    SyncableFileHandle handle;
    QCOMPARE(local.createFile(&root, "file.txt", &handle), 0);
    QCOMPARE(local.write(&handle, "content", 7), 7);
    QCOMPARE(local.commitFile(&handle, &source, &made), 0);
    local.freeFileInfo(&made);

    crashReport();
}

void TestPrivateFiles::runProgramOnce()
{
    // The program itself: its settings, written at the first start, and its crash folder.
    QVERIFY(m_home.configureQuietStart());
    // A configuration of an older version, made under the umask.
    QVERIFY(QFile::setPermissions(m_home.configFile(), QFile::Permissions(0x6666)));

    QByteArray output;
    QVERIFY2(startAndEnd(QStringLiteral(VELTARO_EXE), &output) == 0, output.constData());
}

void TestPrivateFiles::crashReport()
{
    // The reporter installed beside the program, run on a dump as the crash handler runs it.
    const QString dumps = m_home.home() + QStringLiteral("/VeltaroCrashReports");
    QFile dump(dumps + QStringLiteral("/crash.dmp"));
    QVERIFY(dump.open(QIODevice::WriteOnly));
    dump.write("MDMP");
    dump.close();
    const QString reporter = QFileInfo(QStringLiteral(VELTARO_EXE)).absolutePath() + QStringLiteral("/mkreport.sh");
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {reporter, dumps, m_home.path(QStringLiteral("symbols"))}), 0);
}

void TestPrivateFiles::modes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    const QString share = QStringLiteral("storage/office/data");
    // clang-format off
    QTest::newRow("settings folder") << "config/Veltaro" << 0700;
    QTest::newRow("settings file") << "config/Veltaro/Veltaro.conf" << 0600;
    QTest::newRow("crash folder") << "home/VeltaroCrashReports" << 0700;
    QTest::newRow("crash report") << "home/VeltaroCrashReports/crash.txt" << 0600;
    QTest::newRow("cache folder") << "cache/tst_privatefiles" << 0700;
    QTest::newRow("log folder") << "cache/tst_privatefiles/logs" << 0700;
    QTest::newRow("session log") << "cache/tst_privatefiles/logs/office.log" << 0600;
    QTest::newRow("state folder") << share + "/.sync" << 0700;
    QTest::newRow("store folder") << share + "/.sync/metadata" << 0700;
    QTest::newRow("state database") << share + "/.sync/metadata/metadb.sqlite" << 0600;
    QTest::newRow("its write-ahead log") << share + "/.sync/metadata/metadb.sqlite-wal" << 0600;
    QTest::newRow("its shared index") << share + "/.sync/metadata/metadb.sqlite-shm" << 0600;
    // What is synchronized is the user's own, with the umask's modes (here: none taken away).
    QTest::newRow("synchronized file") << share + "/file.txt" << 0666;
    QTest::newRow("synchronized folder") << share + "/folder" << 0777;
    // clang-format on
}

void TestPrivateFiles::modes()
{
    QFETCH(QString, path);
    QFETCH(int, mode);
    QCOMPARE(QString::number(modeOf(m_home.path(path)), 8), QString::number(mode, 8));
}

int main(int argc, char** argv)
{
    TestHome home; // before anything reads the home folder
    QCoreApplication app(argc, argv);
    TestPrivateFiles test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_privatefiles.moc"
