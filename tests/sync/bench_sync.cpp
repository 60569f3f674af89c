// Speed of the sync engine between two local folders, against rsync -a and cp on the same
// machine, disk and data, measured in the same run.
//
// Usage: bench_sync WORKDIR [FILES [FOLDERS [BIG_MIB]]]   (defaults 20000 400 1024)
//        bench_sync --pass SOURCE DESTINATION CONNECTION   (one full pass as a process of its own)
//
// Every timed run is a whole process (this program re-run with --pass, or rsync/cp), so start-up,
// opening the store and exiting count on both sides. Rounds alternate A B A B; before each run
// dirty pages are written out (sync) and, with BENCH_DROP_CACHES=1 as root, the page cache is
// dropped, so that neither side pays for the other's writeback. Figures are medians with the
// range of the rounds; the load average is printed with them.
#include "benchstats.h"
#include "qtfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace bench;

namespace {

class BenchCallback : public SynchronizationCallback
{
public:
    int reportError(SyncEngine *, SynchronizableFileSystem *, SyncOperation operation, const char *path,
                    const ItemErrorInfo &, const char *message) override
    {
        if (++errors <= 5)
            fprintf(stderr, "error: %d %s: %s\n", int(operation), path, message);
        return 0;
    }
    bool reportEvent(SyncEngine *, SynchronizableFileSystem *, SyncOperation, const char *, int) override
    {
        return true;
    }
    int checkPath(SyncEngine *, const char *) override { return 1; }

    int errors = 0;
};

quint64 nextRandom(quint64 &state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

bool writeRandomFile(const QString &path, qint64 size, quint64 &seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(int(qMin<qint64>(size, 1 << 20)), Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        const int n = int(qMin<qint64>(left, chunk.size()));
        auto *words = reinterpret_cast<quint64 *>(chunk.data());
        for (int i = 0; i < n / 8; ++i)
            words[i] = nextRandom(seed);
        if (file.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

void printLine(const char *what, const QVector<double> &ours, const char *peer, const QVector<double> &theirs,
               const char *target)
{
    const Spread a = spreadOf(ours);
    const Spread b = spreadOf(theirs);
    const Spread r = ratioOf(ours, theirs);
    printf("%s: engine %.3f s [%.3f-%.3f], %s %.3f s [%.3f-%.3f]; RATIO median %.2f [%.2f-%.2f] over %d A B "
           "pairs (%s); load %s\n",
           what, a.median, a.low, a.high, peer, b.median, b.low, b.high, r.median, r.low, r.high, int(ours.size()),
           target, qPrintable(loadAverage()));
    fflush(stdout);
}

/** Runs a command, returns its wall time in seconds (negative on failure). */
double timeCommand(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(program, arguments);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (code != 0) {
        fprintf(stderr, "%s failed with %d\n", qPrintable(program), code);
        return -1;
    }
    return seconds;
}

/** Keeps the engine's standard output ("SYNC: " lines) out of the report while it lives. */
class QuietStdout
{
public:
    QuietStdout()
    {
        fflush(stdout);
        m_saved = dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved;
};

/**
 * The objects the synchronizer keeps for one share during a run: two file systems, the store
 * in local/.sync/metadata and the engine. Construction is part of the first timed pass.
 */
class EngineSet
{
public:
    EngineSet(const QString &originRoot, const QString &localRoot, const char *connection)
        : m_origin(QFile::encodeName(originRoot).constData(), "bench")
        , m_local(QFile::encodeName(localRoot).constData(), "bench")
        , m_localRoot(localRoot)
        , m_connection(connection)
    { }

    /** One full pass; wall time in seconds, including opening the store the first time. */
    double pass()
    {
        QuietStdout quiet;
        QElapsedTimer timer;
        timer.start();
        if (!m_engine) {
            m_local.ensurePrepared();
            m_store = std::make_unique<SQLiteDataStorage>(
                QFile::encodeName(m_localRoot + QStringLiteral("/.sync/metadata")).constData(),
                m_connection.constData());
            m_engine = std::make_unique<SyncEngine>(&m_origin, &m_local, m_store.get(), &m_callback);
        }
        const bool ok = m_engine->fullSync();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!ok || m_callback.errors)
            fprintf(stderr, "engine pass: ok=%d errors=%d\n", ok, m_callback.errors);
        return seconds;
    }
    /** Closes the store (commits its last group); timed. */
    double close()
    {
        QElapsedTimer timer;
        timer.start();
        m_engine.reset();
        m_store.reset();
        return timer.nsecsElapsed() / 1e9;
    }

private:
    QtFileSystem m_origin;
    QtFileSystem m_local;
    QString m_localRoot;
    QByteArray m_connection;
    BenchCallback m_callback;
    std::unique_ptr<SQLiteDataStorage> m_store;
    std::unique_ptr<SyncEngine> m_engine;
};

} // namespace

/** One full pass of a fresh engine over SOURCE (origin) and DESTINATION (local), as the program runs it. */
int runPass(const char *source, const char *destination, const char *connection)
{
    EngineSet set(QFile::decodeName(source), QFile::decodeName(destination), connection);
    set.pass();
    set.close();
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && strcmp(argv[1], "--pass") == 0)
        return runPass(argv[2], argv[3], argv[4]);
    if (argc < 2) {
        fprintf(stderr, "usage: %s WORKDIR [FILES [FOLDERS [BIG_MIB]]]\n", argv[0]);
        return 2;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int files = argc > 2 ? atoi(argv[2]) : 20000;
    const int folders = argc > 3 ? atoi(argv[3]) : 400;
    const qint64 bigMiB = argc > 4 ? atoll(argv[4]) : 1024;
    const int rounds =
        qMax(2, qEnvironmentVariableIntValue("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 5);
    const QString source = work + QStringLiteral("/tree");
    const QString engineCopy = work + QStringLiteral("/engine");
    const QString rsyncCopy = work + QStringLiteral("/rsync");

    // Folders as groups of about sqrt(folders), files spread evenly, 1-16 KiB each.
    quint64 seed = 0x9E3779B97F4A7C15ull;
    const int groups = qMax(1, int(qSqrt(double(folders))));
    QStringList folderPaths;
    for (int i = 0; i < folders; ++i)
        folderPaths << source + QStringLiteral("/g%1/f%2").arg(i % groups).arg(i);
    for (const QString &folder : qAsConst(folderPaths))
        QDir().mkpath(folder);
    qint64 bytes = 0;
    for (int i = 0; i < files; ++i) {
        const qint64 size = 1024 + qint64(nextRandom(seed) % (15 * 1024 + 1));
        bytes += size;
        if (!writeRandomFile(folderPaths.at(i % folders) + QStringLiteral("/file%1.bin").arg(i), size, seed)) {
            fprintf(stderr, "cannot write the tree\n");
            return 1;
        }
    }
    settle();
    printf("tree: %d files in %d folders, %.1f MiB; %d rounds; caches %s between runs; load %s\n", files, folders,
           bytes / 1048576.0, rounds,
           qEnvironmentVariableIntValue("BENCH_DROP_CACHES") == 1 ? "dropped" : "kept (dirty pages written out)",
           qPrintable(loadAverage()));
    fflush(stdout);

    const QStringList rsyncArguments {QStringLiteral("-a"), QStringLiteral("--exclude=/.sync"),
                                      source + QLatin1Char('/'), rsyncCopy + QLatin1Char('/')};
    const auto enginePass = [&](const QString &destination) {
        return timeCommand(self, {QStringLiteral("--pass"), source, destination, QStringLiteral("db_bench")});
    };

    // First sync into an empty folder, A B A B.
    QVector<double> engineInitial, rsyncInitial;
    for (int round = 0; round < rounds; ++round) {
        QDir(rsyncCopy).removeRecursively();
        QDir(engineCopy).removeRecursively();
        settle();
        rsyncInitial.append(timeCommand(QStringLiteral("rsync"), rsyncArguments));
        settle();
        engineInitial.append(enginePass(engineCopy));
    }
    const bool same = QProcess::execute(QStringLiteral("diff"),
                                        {QStringLiteral("-rq"), QStringLiteral("--exclude=.sync"), source, engineCopy})
                      == 0;
    printLine(same ? "initial sync" : "initial sync (TREES DIFFER)", engineInitial, "rsync -a", rsyncInitial,
              "target <= 2.0");

    // Nothing to do: both copies complete, each run a fresh process, A B A B.
    QVector<double> engineNothing, rsyncNothing;
    for (int round = 0; round < rounds; ++round) {
        settle();
        rsyncNothing.append(timeCommand(QStringLiteral("rsync"), rsyncArguments));
        settle();
        engineNothing.append(enginePass(engineCopy));
    }
    printLine("nothing to do", engineNothing, "rsync -a", rsyncNothing, "target <= 1.5");

    if (bigMiB > 0) {
        const QString bigSource = work + QStringLiteral("/big");
        const QString bigEngine = work + QStringLiteral("/big-engine");
        const QString bigCp = work + QStringLiteral("/big-cp");
        QDir().mkpath(bigSource);
        if (!writeRandomFile(bigSource + QStringLiteral("/big.bin"), bigMiB << 20, seed)) {
            fprintf(stderr, "cannot write the big file\n");
            return 1;
        }
        // Each copy ends with its data written out (cp; sync and the engine's pass; sync), so that
        // neither leaves its writeback to the other.
        QVector<double> cpTime, engineTime;
        for (int round = 0; round < rounds; ++round) {
            QDir(bigCp).removeRecursively();
            QDir().mkpath(bigCp);
            QDir(bigEngine).removeRecursively();
            settle();
            QElapsedTimer timer;
            timer.start();
            timeCommand(QStringLiteral("cp"),
                        {bigSource + QStringLiteral("/big.bin"), bigCp + QStringLiteral("/big.bin")});
            ::sync();
            cpTime.append(timer.nsecsElapsed() / 1e9);
            settle();
            timer.restart();
            timeCommand(self, {QStringLiteral("--pass"), bigSource, bigEngine, QStringLiteral("db_bench_big")});
            ::sync();
            engineTime.append(timer.nsecsElapsed() / 1e9);
        }
        QDir(bigCp).removeRecursively();
        char what[64];
        snprintf(what, sizeof what, "one %lld MiB file, until on disk", static_cast<long long>(bigMiB));
        printLine(what, engineTime, "cp + sync", cpTime, "time ratio, target <= 1.25");
    }
    return 0;
}
