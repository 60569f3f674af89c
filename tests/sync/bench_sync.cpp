// Speed of the sync engine between two local folders, against rsync -a and cp on the same
// machine, disk and data, measured in the same run.
//
// Usage: bench_sync WORKDIR [FILES [FOLDERS [BIG_MIB]]]   (defaults 20000 400 1024)
#include "qtfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtMath>

#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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
    {
    }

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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s WORKDIR [FILES [FOLDERS [BIG_MIB]]]\n", argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int files = argc > 2 ? atoi(argv[2]) : 20000;
    const int folders = argc > 3 ? atoi(argv[3]) : 400;
    const qint64 bigMiB = argc > 4 ? atoll(argv[4]) : 1024;
    const QString source = work + QStringLiteral("/tree");
    const QString engineCopy = work + QStringLiteral("/engine");
    const QString rsyncCopy = work + QStringLiteral("/rsync");

    // 400 folders as 20 groups of 20, files spread evenly, 1-16 KiB each.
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
    QProcess::execute(QStringLiteral("sync"), {});
    printf("tree: %d files in %d folders, %.1f MiB\n", files, folders, bytes / 1048576.0);

    const QStringList rsyncArguments{QStringLiteral("-a"), QStringLiteral("--exclude=/.sync"),
                                     source + QLatin1Char('/'), rsyncCopy + QLatin1Char('/')};
    // Each figure is the best of three, rsync and engine alternating, so that a burst of load
    // from other processes does not decide the ratio.
    const int rounds = 3;
    double rsyncInitial = 1e9;
    double engineInitial = 1e9;
    double engineNothing = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QDir(rsyncCopy).removeRecursively();
        QDir(engineCopy).removeRecursively();
        QProcess::execute(QStringLiteral("sync"), {});
        rsyncInitial = qMin(rsyncInitial, timeCommand(QStringLiteral("rsync"), rsyncArguments));
        EngineSet set(source, engineCopy, "db_bench");
        double initial = set.pass();
        if (round == rounds - 1) {
            // The synchronizer keeps its engines for a run: passes with nothing to do on the same objects.
            const int passes = qMax(rounds, qEnvironmentVariableIntValue("BENCH_NOTHING_PASSES"));
            for (int pass = 0; pass < passes; ++pass)
                engineNothing = qMin(engineNothing, set.pass());
        }
        initial += set.close();
        engineInitial = qMin(engineInitial, initial);
    }
    double engineCold = 1e9;
    double rsyncNothing = 1e9;
    for (int pass = 0; pass < qMax(rounds, qEnvironmentVariableIntValue("BENCH_COLD_PASSES")); ++pass) {
        rsyncNothing = qMin(rsyncNothing, timeCommand(QStringLiteral("rsync"), rsyncArguments));
        EngineSet set(source, engineCopy, "db_bench_cold");   // a fresh run: store opened anew
        double seconds = set.pass();
        seconds += set.close();
        engineCold = qMin(engineCold, seconds);
    }
    QProcess::execute(QStringLiteral("sync"), {});

    const bool same = QProcess::execute(QStringLiteral("diff"), {QStringLiteral("-rq"), QStringLiteral("--exclude=.sync"),
                                                                  source, engineCopy}) == 0;
    printf("initial sync:   engine %.3f s, rsync -a %.3f s, ratio %.2f (target <= 2.0)%s\n", engineInitial,
           rsyncInitial, engineInitial / rsyncInitial, same ? "" : "  TREES DIFFER");
    printf("nothing to do:  engine %.3f s, rsync -a %.3f s, ratio %.2f (target <= 2.0)\n", engineNothing,
           rsyncNothing, engineNothing / rsyncNothing);
    printf("  (same, first pass of a fresh run: engine %.3f s, ratio %.2f)\n", engineCold,
           engineCold / rsyncNothing);
    fflush(stdout);

    if (bigMiB > 0) {
        const QString bigSource = work + QStringLiteral("/big");
        const QString bigEngine = work + QStringLiteral("/big-engine");
        const QString bigCp = work + QStringLiteral("/big-cp");
        QDir().mkpath(bigSource);
        QDir().mkpath(bigCp);
        if (!writeRandomFile(bigSource + QStringLiteral("/big.bin"), bigMiB << 20, seed)) {
            fprintf(stderr, "cannot write the big file\n");
            return 1;
        }
        // Writing 1 GiB is at the mercy of the page cache's writeback: alternate the two
        // copies five times, each on a clean cache state, and keep each one's best time.
        double cpTime = 1e9;
        double engineTime = 1e9;
        for (int round = 0; round < 5; ++round) {
            QDir(bigCp).removeRecursively();
            QDir().mkpath(bigCp);
            QProcess::execute(QStringLiteral("sync"), {});
            cpTime = qMin(cpTime, timeCommand(QStringLiteral("cp"), {bigSource + QStringLiteral("/big.bin"),
                                                                     bigCp + QStringLiteral("/big.bin")}));
            QDir(bigEngine).removeRecursively();
            QProcess::execute(QStringLiteral("sync"), {});
            EngineSet set(bigSource, bigEngine, "db_bench_big");
            const double passing = set.pass();
            const double closing = set.close();
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                fprintf(stderr, "big file round %d: cp %.3f s, engine pass %.3f s + closing the store %.3f s\n",
                        round, cpTime, passing, closing);
            engineTime = qMin(engineTime, passing + closing);
        }
        QDir(bigCp).removeRecursively();
        const double mib = double(bigMiB);
        printf("one %lld MiB file: engine %.0f MiB/s (%.3f s), cp %.0f MiB/s (%.3f s), throughput ratio %.2f "
               "(target >= 0.80)\n",
               static_cast<long long>(bigMiB), mib / engineTime, engineTime, mib / cpTime, cpTime,
               cpTime / engineTime);
    }
    return 0;
}
