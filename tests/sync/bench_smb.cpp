// Throughput and round-trip cost of the SMB file system and a sync pass over it, against
// smbclient measured in the same run against the same smbd.
#include "benchstats.h"
#include "sambaserver.h"
#include "qtfilesystem.h"
#include "smbclientfilesystem.h"
#include "sqlitedatastorage.h"
#include "syncengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace bench;

namespace {

/** Counts the engine's steps and never stops it. */
class CountingCallback : public SynchronizationCallback
{
public:
    // Every error is counted, but only the first five are printed, so a failing pass cannot flood
    // stderr.
    int reportError(SyncEngine *, SynchronizableFileSystem *, SyncOperation, const char *path, const ItemErrorInfo &,
                    const char *message) override
    {
        ++errors;
        if (errors <= 5)
            std::fprintf(stderr, "sync error at %s: %s\n", path, message);
        return 0;
    }
    bool reportEvent(SyncEngine *, SynchronizableFileSystem *, SyncOperation op, const char *, int percent) override
    {
        // Each Update reported at 0 percent counts once, so updates counts files the engine began
        // to transfer. Section 3 uses it to show whether the idle pass moved anything.
        if (op == Update && percent == 0)
            ++updates;
        return true;
    }
    int checkPath(SyncEngine *, const char *) override { return 1; }

    int updates = 0;
    int errors = 0;
};

// Holds the running server, the credentials file passed to smbclient's -A, and the scratch folder
// for local copies.
struct Bench
{
    SambaServer *server;
    QString authFile;
    QString scratch;

    double smbclient(const QString &share, const QString &commands)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Any ":port" suffix is cut from the host, and the port goes in -p instead; a host of the
        // form name:port becomes //name/share.
        QStringList args {QStringLiteral("//%1/%2").arg(server->host().section(QLatin1Char(':'), 0, 0), share),
                          QStringLiteral("-A"),
                          authFile,
                          QStringLiteral("-p"),
                          QString::number(server->port()),
                          QStringLiteral("-c"),
                          commands};
        QElapsedTimer t;
        t.start();
        // The timed span includes smbclient's start-up and connection, just as ours includes
        // opening a new connection.
        p.start(QStringLiteral("smbclient"), args);
        p.waitForFinished(-1);
        const double s = t.nsecsElapsed() / 1e9;
        // A failed run returns -1, which best() treats as no result.
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "smbclient failed: %s\n", p.readAll().constData());
            return -1;
        }
        return s;
    }

    std::unique_ptr<SmbClientFileSystem> fileSystem(const char *share, const char *clientId)
    {
        // Each call opens a new connection. The transfer functions call it inside their timed
        // span, so connecting is counted.
        return std::make_unique<SmbClientFileSystem>(server->host().toUtf8().constData(), share, clientId,
                                                     server->user().toUtf8().constData(),
                                                     server->password().toUtf8().constData());
    }
};

SyncableFileInfo rootMarker()
{
    // A directory info with otherwise default fields stands for the share's root in createFile and
    // lookup.
    SyncableFileInfo r;
    r.isDirectory = true;
    return r;
}

double uploadOurs(Bench &b, const QString &localFile, const char *name)
{
    QElapsedTimer t;
    t.start();
    auto fs = b.fileSystem("bench", "bench-client");
    QFile in(localFile);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    SyncableFileInfo root = rootMarker();
    SyncableFileHandle h;
    if (fs->createFile(&root, name, &h) != 0)
        return -1;
    // Pieces of the engine's TransferChunk size. The loop stops at the first local read that
    // returns no bytes.
    QByteArray buf(SyncEngine::TransferChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n <= 0)
            break;
        // A short write to the share fails the whole upload.
        if (fs->write(&h, buf.constData(), int(n)) != n)
            return -1;
    }
    SyncableFileInfo source;
    // Only a fixed modification time is given for the committed file.
    source.modificationTime = 1400000000;
    SyncableFileInfo out;
    if (fs->commitFile(&h, &source, &out) != 0)
        return -1;
    // Frees what commitFile filled into out.
    fs->freeFileInfo(&out);
    return t.nsecsElapsed() / 1e9;
}

double downloadOurs(Bench &b, const char *name, const QString &localFile)
{
    QElapsedTimer t;
    t.start();
    auto fs = b.fileSystem("bench", "bench-client");
    SyncableFileInfo root = rootMarker();
    SyncableFileInfo item;
    fs->lookup(&root, name, &item);
    SyncableFileHandle h;
    // The lookup's result is not checked; a failed lookup shows up here, when opening fails.
    if (fs->openRead(&item, &h) != 0)
        return -1;
    QFile out(localFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray buf(SyncEngine::TransferChunk, Qt::Uninitialized);
    for (;;) {
        // Reads until the share returns 0 bytes; a negative count fails the download.
        const int n = fs->read(&h, buf.data(), buf.size());
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        out.write(buf.constData(), n);
    }
    fs->close(&h);
    out.close();
    fs->freeFileInfo(&item);
    return t.nsecsElapsed() / 1e9;
}

/** Sends standard output to /dev/null while it lives: the engine prints a line per step. */
class QuietStdout
{
public:
    QuietStdout()
    {
        // Flushed before redirecting, so earlier lines reach the real stdout. The destructor
        // flushes again, so the engine's buffered lines go to /dev/null before fd 1 is restored.
        std::fflush(stdout);
        m_saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved;
};

/** CPU seconds used so far by this process and its waited-for children (smbclient). */
double clientCpuSeconds()
{
    double total = 0;
    // RUSAGE_CHILDREN covers only children already waited for, so an smbclient run counts once
    // waitForFinished has returned.
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage;
        getrusage(who, &usage);
        // User plus system time. For example, 1 s 300000 µs of user and 0 s 200000 µs of system
        // time give 1.5.
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The smaller of two times, treating a negative one as missing: best(-1, 2.3) is 2.3, and with
// both negative the result is b.
double best(double a, double b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 bigMiB =
        qEnvironmentVariableIsSet("BENCH_BIG_MIB") ? qEnvironmentVariableIntValue("BENCH_BIG_MIB") : 1024;
    // 100 folders of 50 files make 5000 files; the 10 ms latency applies only to section 3.
    const int folders = 100, filesPerFolder = 50, latencyMs = 10;

    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        // Exit code 2 marks a machine without smbd, apart from the 1 used when a step fails.
        return 2;
    }
    QTemporaryDir home;
    SambaServer::useClientHome(home.path());

    // "bench" holds the big file of section 1, and "tree" the many small files of sections 2 and
    // 3.
    SambaServer server({QStringLiteral("bench"), QStringLiteral("tree")});
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "smbd: %s\n", qPrintable(error));
        return 1;
    }
    Bench b {&server, home.path() + QStringLiteral("/auth"), server.scratchPath()};
    {
        QFile auth(b.authFile);
        auth.open(QIODevice::WriteOnly);
        auth.write(QStringLiteral("username = %1\npassword = %2\n").arg(server.user(), server.password()).toUtf8());
    }

    // 1. One big file each way, over a link with BENCH_LATENCY_MS of added round trip if set.
    const int bigLatencyMs = qEnvironmentVariableIntValue("BENCH_LATENCY_MS");
    if (bigLatencyMs > 0 && !server.setLatency(bigLatencyMs)) {
        std::fprintf(stderr, "cannot add latency\n");
        return 1;
    }
    {
        const QString local = b.scratch + QStringLiteral("/big.bin");
        QFile f(local);
        f.open(QIODevice::WriteOnly);
        // One random 1 MiB block is written bigMiB times, so the file repeats that block
        // throughout.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); i += 4)
            *reinterpret_cast<quint32 *>(block.data() + i) = QRandomGenerator::global()->generate();
        for (qint64 i = 0; i < bigMiB; ++i)
            f.write(block);
        f.close();
        const double mib = double(bigMiB);

        QVector<double> peerPut, oursPut, peerGet, oursGet;
        // The client's CPU time per transfer (with added latency, the proxy's too): less
        // sensitive to the machine's other work than the wall clock.
        QVector<double> peerPutCpu, oursPutCpu, peerGetCpu, oursGetCpu;
        // Wall seconds come from the transfer's own return value, so a failed transfer records -1.
        // CPU time is measured around it in either case.
        auto timed = [](QVector<double> &seconds, QVector<double> &cpu, const std::function<double()> &transfer) {
            const double before = clientCpuSeconds();
            seconds.append(transfer());
            cpu.append(clientCpuSeconds() - before);
        };
        // At least 2 rounds, 5 by default.
        const int rounds =
            qMax(2, qEnvironmentVariableIntValue("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 5);
        // A B A B pairs (the order alternates): the machine is shared and single runs are noisy.
        // Before each transfer dirty pages are written out and, with BENCH_DROP_CACHES=1, the page
        // cache is dropped, so that no transfer pays for the write-back of the one before it.
        const QString share = server.sharePath(QStringLiteral("bench"));
        for (int round = 0; round < rounds; ++round) {
            auto putPeer = [&] {
                QFile::remove(share + QStringLiteral("/peer.bin")); // both uploads create a new file
                settle();
                timed(peerPut, peerPutCpu, [&] {
                    return b.smbclient(QStringLiteral("bench"), QStringLiteral("put \"%1\" peer.bin").arg(local));
                });
            };
            auto putOurs = [&] {
                QFile::remove(share + QStringLiteral("/ours.bin"));
                settle();
                timed(oursPut, oursPutCpu, [&] { return uploadOurs(b, local, "ours.bin"); });
            };
            // Both downloads fetch ours.bin, the file our upload wrote, so they read the same
            // data.
            auto getPeer = [&] {
                settle();
                timed(peerGet, peerGetCpu, [&] {
                    return b.smbclient(QStringLiteral("bench"),
                                       QStringLiteral("get ours.bin \"%1/peer-get.bin\"").arg(b.scratch));
                });
            };
            auto getOurs = [&] {
                settle();
                timed(oursGet, oursGetCpu,
                      [&] { return downloadOurs(b, "ours.bin", b.scratch + QStringLiteral("/ours-get.bin")); });
            };
            // Even rounds run smbclient first and odd rounds ours first; with 5 rounds, smbclient
            // leads 3 times.
            if (round % 2 == 0) {
                putPeer();
                putOurs();
                getPeer();
                getOurs();
            } else {
                putOurs();
                putPeer();
                getOurs();
                getPeer();
            }
        }
        // Throughput ratio ours / smbclient = smbclient's time / ours, per pair.
        const Spread up = ratioOf(peerPut, oursPut), down = ratioOf(peerGet, oursGet);
        const Spread pp = spreadOf(peerPut), op = spreadOf(oursPut), pg = spreadOf(peerGet), og = spreadOf(oursGet);
        // MiB/s is bigMiB over the median seconds; for example, 1024 MiB in 8 s gives 128.
        std::printf("upload %lld MiB, %d pairs: smbclient put %.2f s [%.2f-%.2f] (%.0f MiB/s), ours %.2f s [%.2f-%.2f] "
                    "(%.0f MiB/s)\n",
                    bigMiB, rounds, pp.median, pp.low, pp.high, mib / pp.median, op.median, op.low, op.high,
                    mib / op.median);
        std::printf("RATIO upload throughput ours / smbclient: median %.2f [%.2f-%.2f] (target >= 0.90); load %s\n",
                    up.median, up.low, up.high, qPrintable(loadAverage()));
        std::printf(
            "download %lld MiB, %d pairs: smbclient get %.2f s [%.2f-%.2f] (%.0f MiB/s), ours %.2f s [%.2f-%.2f] "
            "(%.0f MiB/s)\n",
            bigMiB, rounds, pg.median, pg.low, pg.high, mib / pg.median, og.median, og.low, og.high, mib / og.median);
        std::printf("RATIO download throughput ours / smbclient: median %.2f [%.2f-%.2f] (target >= 0.90); load %s\n",
                    down.median, down.low, down.high, qPrintable(loadAverage()));
        std::printf("client CPU per transfer, median s: put smbclient %.2f, ours %.2f; get smbclient %.2f, ours %.2f\n",
                    spreadOf(peerPutCpu).median, spreadOf(oursPutCpu).median, spreadOf(peerGetCpu).median,
                    spreadOf(oursGetCpu).median);
        // The added latency is removed here, so sections 2 and 3 start without it.
        if (bigLatencyMs > 0)
            server.setLatency(0);
        QFile::remove(local);
        QFile::remove(b.scratch + QStringLiteral("/peer-get.bin"));
        QFile::remove(b.scratch + QStringLiteral("/ours-get.bin"));
        QFile::remove(server.sharePath(QStringLiteral("bench")) + QStringLiteral("/peer.bin"));
        QFile::remove(server.sharePath(QStringLiteral("bench")) + QStringLiteral("/ours.bin"));
    }
    std::fflush(stdout);
    // Setting BENCH_BIG_ONLY to any value ends the run after section 1.
    if (qEnvironmentVariableIsSet("BENCH_BIG_ONLY"))
        return 0;

    // 2. Initial download of many small files, through the sync engine.
    const QString tree = server.sharePath(QStringLiteral("tree"));
    for (int d = 0; d < folders; ++d) {
        const QString dir = tree + QStringLiteral("/folder%1").arg(d);
        QDir().mkpath(dir);
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile f(dir + QStringLiteral("/file%1.txt").arg(i));
            f.open(QIODevice::WriteOnly);
            // File i holds 512 + (i*37) % 3000 copies of one letter: file 0 has 512 'a', file 1
            // has 549 'b', file 30 has 1622 'e'.
            f.write(QByteArray(512 + (i * 37) % 3000, char('a' + i % 26)));
        }
    }
    const int total = folders * filesPerFolder;
    QString localRoot;
    CountingCallback callback;
    double peerMget = -1, oursInitial = -1, oursIdle = -1, peerLs = -1;
    // Each of the two rounds uses a fresh local folder and database name, so both are initial
    // downloads and the best time is kept. localRoot ends as local1, which section 3 reuses.
    for (int round = 0; round < 2; ++round) {
        const QString peerDir = b.scratch + QStringLiteral("/mget%1").arg(round);
        QDir().mkpath(peerDir);
        peerMget = best(peerMget, b.smbclient(QStringLiteral("tree"),
                                              QStringLiteral("lcd \"%1\"; prompt; recurse; mget *").arg(peerDir)));
        QDir(peerDir).removeRecursively();

        localRoot = b.scratch + QStringLiteral("/local%1").arg(round);
        auto origin = b.fileSystem("tree", "bench-client");
        QtFileSystem local(localRoot.toUtf8().constData(), "bench-client");
        local.ensurePrepared();
        SQLiteDataStorage store((localRoot + QStringLiteral("/.sync/metadata")).toUtf8().constData(),
                                QStringLiteral("bench_db%1").arg(round).toUtf8().constData());
        SyncEngine engine(origin.get(), &local, &store, &callback);
        // Created after setup and destroyed at the end of the block, so only the lines printed by
        // fullSync and flush are hidden.
        QuietStdout quiet;
        QElapsedTimer t;
        t.start();
        engine.fullSync();
        // Writing out the metadata is part of the timed span.
        store.flush();
        oursInitial = best(oursInitial, t.nsecsElapsed() / 1e9);
    }
    int downloaded = 0;
    // Counts only the files of the last round's folder.
    for (int d = 0; d < folders; ++d)
        downloaded += QDir(localRoot + QStringLiteral("/folder%1").arg(d)).entryList(QDir::Files).size();
    std::printf("initial download of %d files in %d folders (best of 2): smbclient mget %.2f s, ours (sync engine) "
                "%.2f s, %d files arrived, %d errors\n",
                total, folders, peerMget, oursInitial, downloaded, callback.errors);
    std::printf("RATIO initial download time ours / smbclient: %.2f (target <= 2.0)\n", oursInitial / peerMget);
    std::fflush(stdout);

    // 3. A pass with nothing to do over a link with added latency.
    if (!server.setLatency(latencyMs)) {
        std::fprintf(stderr, "cannot add latency\n");
        return 1;
    }
    // Run after the latency is added, so both sides pay the same round trip.
    peerLs = b.smbclient(QStringLiteral("tree"), QStringLiteral("recurse; ls"));
    {
        // Reset so the figures printed below count the idle pass alone.
        callback.updates = 0;
        callback.errors = 0;
        auto origin = b.fileSystem("tree", "bench-client");
        QtFileSystem local(localRoot.toUtf8().constData(), "bench-client");
        SQLiteDataStorage store((localRoot + QStringLiteral("/.sync/metadata")).toUtf8().constData(), "bench_idle");
        SyncEngine engine(origin.get(), &local, &store, &callback);
        QuietStdout quiet;
        QElapsedTimer t;
        t.start();
        engine.fullSync();
        store.flush();
        oursIdle = t.nsecsElapsed() / 1e9;
    }
    std::printf("full pass with nothing to do, %d ms round trip: smbclient 'recurse; ls' %.2f s, ours %.2f s "
                "(%d transfers, %d errors; a stat per file would cost >= %.0f s)\n",
                latencyMs, peerLs, oursIdle, callback.updates, callback.errors, total * latencyMs / 1000.0);
    std::printf("RATIO idle full pass time ours / smbclient: %.2f (target <= 3.0)\n", oursIdle / peerLs);
    return 0;
}
