// The whole program against the tools it replaces, through the real tunnel and smbd of the
// end-to-end fixture: the first sync of a share until the sync thread is idle against
// `smbclient mget` through the same tunnel; then the program's idle CPU (all its threads and every
// process it started: its openvpn, the notification and folder-scan children) against a plain
// `openvpn --config` with the same profile connected at the same time from a second client, and
// the program's resident memory.
//
// Usage (root): bench_e2e   BENCH_FILES (5000), BENCH_FOLDERS (100), BENCH_ROUNDS (3),
// BENCH_IDLE_SECONDS (60), BENCH_QUIET_SECONDS (0: quiet time before the idle window),
// BENCH_DROP_CACHES=1 to drop the page cache before each timed run.
// Each round is a fresh program with an empty home: tunnel up, then smbclient and the program's
// first sync one after the other on that tunnel, the order alternating from round to round.
#include "benchstats.h"
#include "e2ecommon.h"
#include "e2eprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace bench;
using namespace e2e;

namespace {

int intSetting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QString serverValue(E2eServer &server, const QString &key)
{
    QFile env(server.workDir() + QStringLiteral("/server/server.env"));
    if (!env.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : env.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).remove(QLatin1Char('\''));
    }
    return QString();
}

/** The program process of a client (the one started with --program and that home). */
pid_t programPid(const QString &home)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains("--program"))
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains("HOME=" + home.toUtf8()))
            return pid;
    }
    return 0;
}

QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> out;
    for (const QString &task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &p : f.readAll().simplified().split(' '))
                if (!p.isEmpty())
                    out << pid_t(p.toInt());
        }
    }
    return out;
}

/** A field of /proc/PID/status in MiB (VmRSS, VmHWM). */
double statusMiB(pid_t pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field)) + 1).simplified().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

/** Every process below @p pid, children first. */
QList<pid_t> descendantsOf(pid_t pid)
{
    QList<pid_t> out;
    for (pid_t child : childrenOf(pid))
        out << child << descendantsOf(child);
    return out;
}

/** CPU seconds of the children @p pid has waited for (cutime + cstime): children that ended. */
double endedChildrenSeconds(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The fields after the command name, which may hold spaces: state is field 3, cutime 16.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(13).toDouble() + fields.value(14).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QString commName(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

double mget(E2eServer &server, const QString &ns, const QString &into)
{
    QDir().mkpath(into);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("smbclient"),
             QStringLiteral("//%1/documents").arg(serverValue(server, QStringLiteral("TUNNEL_SERVER"))),
             QStringLiteral("-U"), server.user() + QLatin1Char('%') + server.password(), QStringLiteral("-c"),
             QStringLiteral("lcd \"%1\"; prompt OFF; recurse ON; mget *").arg(into)});
    p.waitForFinished(-1);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (p.exitCode() != 0) {
        fprintf(stderr, "smbclient failed: %s\n", p.readAll().constData());
        return -1;
    }
    return seconds;
}

/** A plain openvpn with the fixture's client profile in namespace @p ns, up when this returns true. */
bool startPlainOpenvpn(E2eServer &server, const QString &ns, QProcess &p)
{
    p.setProcessChannelMode(QProcess::MergedChannels);
    // `ip netns exec` executes openvpn in its own process: the process id is openvpn's.
    p.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("openvpn"), QStringLiteral("--config"),
             server.workDir() + QStringLiteral("/server/vpn/client.ovpn")});
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning)
            break;
        out += p.readAll();
        if (out.contains("Initialization Sequence Completed"))
            return true;
    }
    fprintf(stderr, "plain openvpn did not come up:\n%s\n", out.right(2000).constData());
    return false;
}

int countFiles(const QString &root)
{
    return filesUnder(root).size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--program") == 0)
        return runE2eProgram(argc, argv);
    QCoreApplication app(argc, argv);
    const int files = intSetting("BENCH_FILES", 5000);
    const int folders = intSetting("BENCH_FOLDERS", 100);
    const int rounds = intSetting("BENCH_ROUNDS", 3);
    const int idleSeconds = intSetting("BENCH_IDLE_SECONDS", 60);
    // Seconds the program stays quiet before the idle window: its watch of the server slows down
    // while nothing changes, so the window right after the sync is not its steady state.
    const int quietSeconds = qEnvironmentVariableIntValue("BENCH_QUIET_SECONDS");

    E2eServer server;
    const QString error = server.start(2); // the second client runs the plain openvpn
    if (!error.isEmpty()) {
        fprintf(stderr, "cannot start the server: %s\n", qPrintable(error));
        return 2;
    }
    const QString ns = server.clientNamespaces().at(0);
    const QString name = server.name();
    const QString tree = server.shareDir(QStringLiteral("documents")) + QStringLiteral("/bench");
    for (int i = 0; i < files; ++i) {
        const QString dir = tree + QStringLiteral("/d%1").arg(i % folders);
        if (i < folders)
            QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/f%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(randomBytes(512 + (i * 37) % 7680)) < 0) {
            fprintf(stderr, "cannot write the share\n");
            return 1;
        }
    }
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), tree});
    const int onShare = countFiles(server.shareDir(QStringLiteral("documents")));
    printf("share: %d files (%d in %d folders made for the benchmark); %d rounds; caches %s; load %s\n", onShare, files,
           folders, rounds, qEnvironmentVariableIntValue("BENCH_DROP_CACHES") == 1 ? "dropped" : "kept",
           qPrintable(loadAverage()));
    fflush(stdout);

    QVector<double> ours, peer, ratios;
    std::unique_ptr<E2eClient> last;
    double rssBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        last.reset();
        QString why;
        auto client = connectedClient(server, ns, QStringLiteral("bench%1").arg(round), &why);
        if (!client) {
            fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        const pid_t pid = programPid(client->home());
        rssBefore = statusMiB(pid, "VmRSS:");
        const QString mgetDir = server.workDir() + QStringLiteral("/mget%1").arg(round);
        double peerTime = -1, ourTime = -1;
        const auto runPeer = [&] {
            settle();
            peerTime = mget(server, ns, mgetDir);
        };
        const auto runOurs = [&] {
            settle();
            client->mark();
            QElapsedTimer t;
            t.start();
            client->send({QStringLiteral("login"), name, server.user(), server.password()});
            if (waitForIdle(*client, name, 1800000))
                ourTime = t.nsecsElapsed() / 1e9;
        };
        if (round % 2 == 0) {
            runPeer();
            runOurs();
        } else {
            runOurs();
            runPeer();
        }
        const int arrived = countFiles(client->shareDir(QStringLiteral("documents")));
        const int peerArrived = countFiles(mgetDir);
        QDir(mgetDir).removeRecursively();
        printf("round %d: smbclient mget %.2f s (%d files), program until idle %.2f s (%d files); load %s\n", round,
               peerTime, peerArrived, ourTime, arrived, qPrintable(loadAverage()));
        fflush(stdout);
        if (peerTime <= 0 || ourTime <= 0 || arrived < onShare) {
            fprintf(stderr, "round %d failed:\n%s\n", round, qPrintable(client->tail()));
            return 1;
        }
        ours << ourTime;
        peer << peerTime;
        ratios << ourTime / peerTime;
        last = std::move(client);
    }
    const Spread o = spreadOf(ours), p = spreadOf(peer), r = spreadOf(ratios);
    printf("first sync until idle: program %.2f s [%.2f-%.2f], smbclient mget %.2f s [%.2f-%.2f]; RATIO median %.2f "
           "[%.2f-%.2f] over %d pairs (target <= 1.5); load %s\n",
           o.median, o.low, o.high, p.median, p.low, p.high, r.median, r.low, r.high, int(ratios.size()),
           qPrintable(loadAverage()));
    fflush(stdout);

    // The last program stays connected and synchronized: idle CPU and memory, side by side with a
    // plain openvpn of the same profile over the same seconds, so that the machine's load hits both.
    const pid_t pid = programPid(last->home());
    last->mark();
    last->send({QStringLiteral("stop-watching-dialogs")});
    if (!last->waitFor(QStringLiteral("DONE stop-watching-dialogs"), 30000)) {
        fprintf(stderr, "the driver did not answer\n");
        return 1;
    }
    QProcess plain;
    if (!startPlainOpenvpn(server, server.clientNamespaces().at(1), plain))
        return 1;
    settle();
    if (quietSeconds > 0) {
        printf("quiet for %d s before the idle window\n", quietSeconds);
        fflush(stdout);
        waitUntil([] { return false; }, quietSeconds * 1000);
    }
    const QList<pid_t> below = descendantsOf(pid);
    const auto cpuOf = [](const QList<pid_t> &pids, bool openvpn) {
        double sum = 0;
        for (pid_t p : pids) {
            if ((commName(p) == QLatin1String("openvpn")) == openvpn)
                sum += cpuSeconds(p);
        }
        return sum;
    };
    QMap<pid_t, double> child0;
    for (pid_t p : below)
        child0.insert(p, cpuSeconds(p));
    const double hwm = statusMiB(pid, "VmHWM:");
    const QMap<QString, double> threads0 = threadSeconds(pid);
    const double program0 = cpuSeconds(pid), vpn0 = cpuOf(below, true);
    const double others0 = cpuOf(below, false) + endedChildrenSeconds(pid);
    const double plain0 = cpuSeconds(pid_t(plain.processId()));
    waitUntil([] { return false; }, idleSeconds * 1000);
    const QMap<QString, double> threads1 = threadSeconds(pid);
    const double program = cpuSeconds(pid) - program0, vpn = cpuOf(below, true) - vpn0;
    const double others = cpuOf(below, false) + endedChildrenSeconds(pid) - others0;
    const double plainCpu = cpuSeconds(pid_t(plain.processId())) - plain0;
    for (auto it = threads1.cbegin(); it != threads1.cend(); ++it)
        printf("  idle thread %s: %.4f s\n", qPrintable(it.key()), it.value() - threads0.value(it.key()));
    for (pid_t p : below)
        printf("  idle child %d (%s): %.4f s\n", int(p), qPrintable(commName(p)), cpuSeconds(p) - child0.value(p));
    printf("idle %d s after the sync: program %.4f s CPU, its openvpn %.4f s, its other children %.4f s; plain "
           "openvpn %.4f s; load %s\n",
           idleSeconds, program, vpn, others, plainCpu, qPrintable(loadAverage()));
    if (plainCpu > 0)
        printf("RATIO idle (program + every child) / plain openvpn: %.2f (target <= 1.2); its openvpn alone %.2f\n",
               (program + vpn + others) / plainCpu, vpn / plainCpu);
    plain.terminate();
    plain.waitForFinished(10000);
    printf("resident memory: %.1f MiB connected before the first sync, %.1f MiB idle with %d files (peak %.1f MiB)\n",
           rssBefore, statusMiB(pid, "VmRSS:"), onShare, hwm);
    fflush(stdout);
    last->quit();
    server.stop();
    return 0;
}
