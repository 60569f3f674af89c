// Changes from every writer arrive without waiting for a full pass: files written on the server
// itself come in through the server's change notifications (deeper down through a scan of the
// share's folders), or through frequent full passes when the server sends none; the subscription
// comes back after smbd restarts; a failed upload is retried once the server is back; local
// folders beyond the system's watch limit are scanned instead of watched.
#include "filesyncthread.h"
#include "sambaserver.h"
#include "smbsynchronizer.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

const int waitMs = 30000;
// A folder scan walks the share every 30 s at most; on a busy machine it may take longer.
const int scanWaitMs = 120000;

using testfiles::readAll;
using testfiles::writeFile;

bool hasLine(const QStringList &lines, const QString &start)
{
    for (const QString &line : lines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

/** One installation: a synchronizer on its sync thread and its activity lines. */
struct Client
{
    explicit Client(const QString &base)
        : localBase(base)
    {
        // A change-log read every 30 s and a full pass once a day: what arrives sooner came
        // through the server's notifications or the fallback.
        synchronizer = new SmbSynchronizer(base, QStringLiteral("live-client"), {}, 3600, 30);
        thread = new FileSyncThread(synchronizer);
        QObject::connect(synchronizer, &SmbSynchronizer::onIdle, synchronizer, [this] { ++idles; });
        QObject::connect(synchronizer, &SmbSynchronizer::onMonitorMessage, synchronizer,
                         [this](const QString &m) { messages << m; });
        QObject::connect(synchronizer, &SmbSynchronizer::onWatchLimitReached, synchronizer,
                         [this](int unwatched) { unwatchedReported << unwatched; });
    }
    ~Client()
    {
        thread->setRestartRequested(false);
        synchronizer->requestStop();
        thread->wait();
        delete thread;
    }
    void start(const SambaServer &server)
    {
        thread->setLogin(server.host(), server.user(), server.password());
        thread->start();
    }
    QString share(const QString &name) const { return localBase + QLatin1Char('/') + name; }

    QString localBase;
    SmbSynchronizer *synchronizer;
    FileSyncThread *thread;
    int idles = 0;
    QStringList messages;
    QList<int> unwatchedReported;
};

// The watch-limit case runs in a child process of this program, in a user namespace of its own
// whose inotify limit is set low: the machine's limit stays as it is.
const char childModeVariable[] = "VELTARO_LIVE_WATCHLIMIT_CHILD";
const int childFolders = 10;
const int childWatchLimit = 6;

int runWatchLimitChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QString::fromLocal8Bit(qgetenv(childModeVariable)).split(QLatin1Char('\n'));
    if (args.size() != 6)
        return 2;
    const QString base = args[0], serverShare = args[1], host = args[2], user = args[3], password = args[4];
    SambaServer::useClientHome(args[5]);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    auto *synchronizer = new SmbSynchronizer(base, QStringLiteral("limit-client"), {}, 3600, 30);
    synchronizer->setUnwatchedScanInterval(1);
    FileSyncThread thread(synchronizer);
    int told = -1;
    int idles = 0;
    QObject::connect(synchronizer, &SmbSynchronizer::onWatchLimitReached, synchronizer,
                     [&told](int unwatched) { told = unwatched; });
    QObject::connect(synchronizer, &SmbSynchronizer::onIdle, synchronizer, [&idles] { ++idles; });
    thread.setLogin(host, user, password);
    thread.start();

    auto waitFor = [](const std::function<bool()> &condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
    };
    const QString local = base + QStringLiteral("/data");
    bool ok = waitFor([&] {
        for (int i = 0; i < childFolders; ++i) {
            if (readAll(local + QStringLiteral("/f%1/a.txt").arg(i)) != "from the server")
                return false;
        }
        return told > 0 && idles > 0; // edits come after the first pass has stored what it brought
    });
    if (ok) {
        printf("WATCHLIMIT-TOLD %d\n", told);
        fflush(stdout);
        for (int i = 0; i < childFolders; ++i)
            writeFile(local + QStringLiteral("/f%1/a.txt").arg(i), "edited locally");
        // The edit must reach the server: under its name, or (when a pass was busy with the file
        // at that moment) kept beside it as a conflict copy; either way nothing is lost.
        const auto editOnServer = [&](int folder) {
            const QDir dir(serverShare + QStringLiteral("/f%1").arg(folder));
            for (const QString &name : dir.entryList({QStringLiteral("a*.txt")}, QDir::Files)) {
                if (readAll(dir.filePath(name)) == "edited locally")
                    return true;
            }
            return false;
        };
        ok = waitFor([&] {
            for (int i = 0; i < childFolders; ++i) {
                if (!editOnServer(i))
                    return false;
            }
            return true;
        });
        if (ok)
            printf("WATCHLIMIT-SYNCED\n");
    }
    thread.setRestartRequested(false);
    synchronizer->requestStop();
    thread.wait();
    return ok ? 0 : 1;
}

} // namespace

class TestLiveChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void serverWriteArrivesThroughNotifications();
    void serverDiskWriteInSubfolderArrives();
    void serverWriteArrivesWithoutNotifications();
    void subscriptionComesBackAfterRestart();
    void failedUploadIsRetriedAfterServerReturns();
    void renameOvertakesQueuedFolderPass();
    void watchLimitIsToldAndCovered();

private:
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_locals;
    std::unique_ptr<SambaServer> m_server; // sends change notifications
    std::unique_ptr<SambaServer> m_silent; // refuses them
};

void TestLiveChanges::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    m_server.reset(new SambaServer({QStringLiteral("data")}));
    m_silent.reset(new SambaServer({QStringLiteral("data")}));
    m_silent->setChangeNotify(false);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    QVERIFY2(m_silent->start(&error), qPrintable(error));
}

void TestLiveChanges::cleanupTestCase()
{
    m_server.reset();
    m_silent.reset();
}

void TestLiveChanges::init()
{
    if (!m_server || !m_silent)
        QSKIP("no server");
    for (SambaServer *server : {m_server.get(), m_silent.get()}) {
        QDir(server->sharePath("data")).removeRecursively();
        QDir().mkpath(server->sharePath("data"));
    }
    m_locals.reset(new QTemporaryDir);
}

void TestLiveChanges::serverWriteArrivesThroughNotifications()
{
    QVERIFY(writeFile(m_server->sharePath("data") + "/docs/old.txt", "from before"));
    Client client(m_locals->path() + "/a");
    client.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/old.txt"), QByteArray("from before"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.messages.contains("Server change notifications on for data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);

    // Written into the share's folder on the server, as another program there would: arrives
    // long before any full pass. (Samba sees such writes in the watched folder itself only.)
    QVERIFY(writeFile(m_server->sharePath("data") + "/new.txt", "written on the server"));
    QVERIFY(writeFile(m_server->sharePath("data") + "/fresh/inside.txt", "in a new folder"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/new.txt"), QByteArray("written on the server"), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/fresh/inside.txt"), QByteArray("in a new folder"),
                              waitMs);
    QVERIFY(client.messages.contains("Server change: " + client.share("data")));

    // Written deeper down by another SMB client: the subscription covers the whole share.
    if (!QStandardPaths::findExecutable(QStringLiteral("smbclient")).isEmpty()) {
        const QString source = m_locals->path() + "/source.txt";
        QVERIFY(writeFile(source, "from another client"));
        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral("smbclient"),
                    {QStringLiteral("//%1/data").arg(m_server->host()), QStringLiteral("-s"),
                     QStringLiteral("/dev/null"), QStringLiteral("-U"),
                     m_server->user() + QLatin1Char('%') + m_server->password(), QStringLiteral("-c"),
                     QStringLiteral("put \"%1\" docs/other.txt").arg(source)});
        QVERIFY(other.waitForFinished(waitMs));
        QVERIFY2(other.exitCode() == 0, other.readAll().constData());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/other.txt"), QByteArray("from another client"),
                                  waitMs);
        QVERIFY(client.messages.contains("Server change: " + client.share("data") + "/docs"));
    }

    // The program's own upload does not come back as work: once a later server change has
    // arrived, the upload's folder was never queued as a server change.
    QVERIFY(writeFile(client.share("data") + "/up/mine.txt", "saved locally"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_server->sharePath("data") + "/up/mine.txt"), QByteArray("saved locally"),
                              waitMs);
    QVERIFY(writeFile(m_server->sharePath("data") + "/later.txt", "after the upload"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/later.txt"), QByteArray("after the upload"), waitMs);
    QVERIFY2(!client.messages.contains("Server change: " + client.share("data") + "/up"),
             qPrintable(client.messages.join('\n')));
}

void TestLiveChanges::serverDiskWriteInSubfolderArrives()
{
    // Samba's kernel watch covers only the subscribed folder: what other programs write on the
    // server's disk deeper down is found by the folder scan, long before the daily full pass.
    const QString server = m_server->sharePath("data");
    QVERIFY(writeFile(server + "/docs/deeper/old.txt", "from before"));
    QVERIFY(writeFile(server + "/docs/edited.txt", "first version"));
    Client client(m_locals->path() + "/a");
    client.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/deeper/old.txt"), QByteArray("from before"),
                              waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.messages.contains("Server change notifications on for data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);

    // A new file two levels down, and an existing file rewritten in place one level down.
    QVERIFY(writeFile(server + "/docs/deeper/new.txt", "written on the server"));
    QVERIFY(writeFile(server + "/docs/edited.txt", "second version, longer"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/deeper/new.txt"),
                              QByteArray("written on the server"), scanWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/edited.txt"), QByteArray("second version, longer"),
                              scanWaitMs);
    // A pass started for another reason (the echo of the first download's folders, under load)
    // may bring the files first; the scan still reports the folder whose listing changed.
    QTRY_VERIFY2_WITH_TIMEOUT(client.messages.contains("Server change: " + client.share("data") + "/docs/deeper"),
                              qPrintable(client.messages.join('\n')), scanWaitMs);

    // The folder just changed is looked at again soon: the next write there arrives too.
    QVERIFY(writeFile(server + "/docs/deeper/again.txt", "once more"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/deeper/again.txt"), QByteArray("once more"),
                              scanWaitMs);
}

void TestLiveChanges::serverWriteArrivesWithoutNotifications()
{
    Client client(m_locals->path() + "/a");
    client.synchronizer->setFallbackFullSyncInterval(2);
    client.start(*m_silent);
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(client.messages, "Server change notifications unavailable for data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);

    QVERIFY(writeFile(m_silent->sharePath("data") + "/docs/new.txt", "written on the server"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/new.txt"), QByteArray("written on the server"),
                              waitMs);
}

void TestLiveChanges::subscriptionComesBackAfterRestart()
{
    Client client(m_locals->path() + "/a");
    client.start(*m_server);
    QTRY_VERIFY_WITH_TIMEOUT(client.messages.contains("Server change notifications on for data"), waitMs);

    QString error;
    QVERIFY2(m_server->restartDaemon(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(client.messages.contains("Server change notifications restored for data: full pass"),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);
    QVERIFY(writeFile(m_server->sharePath("data") + "/after restart.txt", "written on the server"));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/after restart.txt"), QByteArray("written on the server"),
                              waitMs);
}

void TestLiveChanges::failedUploadIsRetriedAfterServerReturns()
{
    // The server that sends no notifications: no full pass comes when they return, and the
    // fallback's full passes are pushed out of reach. Only a retry can bring the file over.
    // The delay keeps the upload under way long enough to be cut off in the middle.
    QVERIFY(m_silent->setLatency(100));
    struct Restore
    {
        SambaServer *server;
        ~Restore()
        {
            QString error;
            if (!server->isRunning())
                server->restartDaemon(&error);
            server->setLatency(0);
        }
    } restore {m_silent.get()};
    Client client(m_locals->path() + "/a");
    client.synchronizer->setFallbackFullSyncInterval(3600);
    QStringList failures;
    bool stopped = false;
    QObject::connect(client.synchronizer, &SmbSynchronizer::onSyncError, client.synchronizer,
                     [&failures](SynchronizationCallback::SyncOperation, bool, const QString &path, const QByteArray &,
                                 const QString &) { failures << path; });
    QObject::connect(
        client.synchronizer, &SmbSynchronizer::onSyncEvent, client.synchronizer,
        [&](SynchronizationCallback::SyncOperation op, bool origin, const QString &path, int percent) {
            if (stopped || op != SynchronizationCallback::Update || !origin || path != "/data/big.bin" || percent <= 0)
                return;
            // smbd and every connection of it end at once, as in a crash.
            stopped = true;
            QProcess::execute(QStringLiteral("sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("kill -KILL $(ip netns pids %1)").arg(m_silent->namespaceName())});
        });
    client.start(*m_silent);
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(client.messages, "Server change notifications unavailable for data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);

    const qint64 bigSize = 192 * 1024 * 1024;
    {
        QFile big(client.share("data") + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(bigSize));
    }
    QTRY_VERIFY_WITH_TIMEOUT(stopped, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(failures.contains("/data/big.bin"), waitMs);
    // Tried again while the server is away, after a pause that grows.
    const auto retries = [&client] {
        return client.messages.filter(QRegularExpression(QStringLiteral("^Retry( \\(skip\\))?: "))).size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(retries() >= 2, 60000);
    QVERIFY(!QFileInfo::exists(m_silent->sharePath("data") + "/big.bin"));
    QCOMPARE(failures.count("/data/big.bin"), 1); // told once, not at every retry

    QString error;
    QVERIFY2(m_silent->restartDaemon(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_silent->sharePath("data") + "/big.bin").size(), bigSize, 120000);
    QVERIFY(hasLine(client.messages, "Retry: "));
}

void TestLiveChanges::renameOvertakesQueuedFolderPass()
{
    QVERIFY(writeFile(m_server->sharePath("data") + "/docs/hello.txt", "hello"));
    Client client(m_locals->path() + "/a");
    client.start(*m_server);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(client.share("data") + "/docs/hello.txt"), QByteArray("hello"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.messages.contains("Server change notifications on for data"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.idles > 0, waitMs);
    struct stat before;
    QVERIFY(stat(QFile::encodeName(m_server->sharePath("data") + "/docs/hello.txt").constData(), &before) == 0);

    // A pass of the folder is queued (as a server notification would queue it), then the file is
    // renamed locally before the worker takes the queue up.
    client.messages.clear();
    client.synchronizer->itemChanged(client.share("data") + "/docs");
    QVERIFY(QFile::rename(client.share("data") + "/docs/hello.txt", client.share("data") + "/docs/renamed.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(client.messages, "File moved from "), waitMs);

    // The share's file was renamed (it is the same file), not uploaded anew beside a deletion.
    const QString renamed = m_server->sharePath("data") + "/docs/renamed.txt";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(renamed), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_server->sharePath("data") + "/docs/hello.txt"), waitMs);
    struct stat after;
    QVERIFY(stat(QFile::encodeName(renamed).constData(), &after) == 0);
    QCOMPARE(quint64(after.st_ino), quint64(before.st_ino));
    QCOMPARE(readAll(renamed), QByteArray("hello"));
}

void TestLiveChanges::watchLimitIsToldAndCovered()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("no unshare");
    for (int i = 0; i < childFolders; ++i)
        QVERIFY(writeFile(m_server->sharePath("data") + QStringLiteral("/f%1/a.txt").arg(i), "from the server"));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList args {m_locals->path() + "/limited",
                            m_server->sharePath("data"),
                            m_server->host(),
                            m_server->user(),
                            m_server->password(),
                            m_home.path()};
    env.insert(QString::fromLatin1(childModeVariable), args.join(QLatin1Char('\n')));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A user namespace of its own, whose watch limit only counts for the child's own watches.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-U"), QStringLiteral("-r"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("echo %1 > /proc/sys/user/max_inotify_watches && exec \"$0\"").arg(childWatchLimit),
                 QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    const bool exitedWell = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!exitedWell) // the whole of it: a message would be cut short
        fprintf(stderr, "%s\nexit status %d, code %d\n", qPrintable(output), int(child.exitStatus()), child.exitCode());
    QVERIFY(exitedWell);
    QVERIFY2(output.contains("WATCHLIMIT-TOLD "), qPrintable(output.right(4000)));
    QVERIFY2(output.contains("WATCHLIMIT-SYNCED"), qPrintable(output.right(4000)));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childModeVariable))
        return runWatchLimitChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLiveChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smblivechanges.moc"
