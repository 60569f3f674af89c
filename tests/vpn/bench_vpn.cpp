// Benchmark: time from start() to Connected, and the CPU an idle tunnel costs, against plain
// openvpn with the same profile on the same fixture in the same run. Run by scripts/bench-vpn.sh.

#include "benchstats.h"
#include "ovpnconnector.h"
#include "vpnfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

using bench::cpuSeconds;
using bench::threadSeconds;

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitForState(OvpnConnector& c, VPNConnector::State s, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (c.state() != s && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QObject::connect(&c, &VPNConnector::onStateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return c.state() == s;
}

/** The connector's openvpn child: an openvpn child of this process other than @p other. */
pid_t openvpnChild(pid_t other)
{
    const QByteArray me = QByteArray::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        if (!text.contains("(openvpn)"))
            continue;
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.value(1) == me && entry.toInt() != other)
            return entry.toInt();
    }
    return 0;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

QString profilePath()
{
    return VpnFixture::dir() + QStringLiteral("/client.ovpn");
}

void clearNetInfo()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/netinfo"))
        .removeRecursively();
}

/** Milliseconds from start() to Connected; negative on failure. */
double connectOurs(TestProfile& profile, bool stayConnected, OvpnConnector** keep)
{
    clearNetInfo();
    auto* c = new OvpnConnector(&profile, nullptr);
    QElapsedTimer t;
    t.start();
    c->start();
    const bool ok = waitForState(*c, VPNConnector::Connected, 30000);
    const double ms = t.nsecsElapsed() / 1e6;
    if (stayConnected && ok) {
        *keep = c;
        return ms;
    }
    c->stop();
    c->waitForStopped();
    QCoreApplication::processEvents();
    delete c;
    return ok ? ms : -1;
}

/** Milliseconds from starting plain openvpn to its "Initialization Sequence Completed". */
double connectPlain(QProcess& p)
{
    QElapsedTimer t;
    t.start();
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openvpn"), {QStringLiteral("--config"), profilePath()});
    QByteArray out;
    while (t.elapsed() < 30000) {
        if (!p.waitForReadyRead(50) && p.state() == QProcess::NotRunning)
            return -1;
        out += p.readAll();
        if (out.contains("Initialization Sequence Completed"))
            return t.nsecsElapsed() / 1e6;
    }
    return -1;
}

void stopPlain(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

int runBenchmark()
{
    const int rounds =
        qMax(1, qEnvironmentVariableIntValue("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 21);
    const int idleSeconds =
        qMax(1, qEnvironmentVariableIntValue("BENCH_IDLE_SECONDS") ? qEnvironmentVariableIntValue("BENCH_IDLE_SECONDS")
                                                                   : 10);
    TestProfile profile(VpnFixture::clientProfile(), QStringLiteral("bench"));

    // Warm-up: the first tunnel of a namespace pays for things neither side should be charged for.
    connectOurs(profile, false, nullptr);
    {
        QProcess p;
        connectPlain(p);
        stopPlain(p);
    }

    QList<double> ours, plain;
    for (int i = 0; i < rounds; ++i) {
        // Alternate who goes first, so that neither side profits from the server's state.
        double a = -1, b = -1;
        QProcess p;
        if (i % 2 == 0) {
            a = connectOurs(profile, false, nullptr);
            b = connectPlain(p);
            stopPlain(p);
        } else {
            b = connectPlain(p);
            stopPlain(p);
            a = connectOurs(profile, false, nullptr);
        }
        if (a < 0 || b < 0) {
            fprintf(stderr, "round %d failed (ours %.1f ms, plain %.1f ms)\n", i, a, b);
            return 1;
        }
        ours << a;
        plain << b;
        printf("round %d: connector %.1f ms, plain openvpn %.1f ms\n", i + 1, a, b);
    }
    const double mo = median(ours), mp = median(plain);
    const double fo = *std::min_element(ours.cbegin(), ours.cend());
    const double fp = *std::min_element(plain.cbegin(), plain.cend());
    printf("start to Connected, median of %d: connector %.1f ms, plain openvpn %.1f ms, ratio %.2f (target <= 1.2)\n",
           rounds, mo, mp, mo / mp);
    printf("start to Connected, fastest of %d: connector %.1f ms, plain openvpn %.1f ms, ratio %.2f\n", rounds, fo, fp,
           fo / fp);

    // Idle cost: our tunnel and a plain openvpn connected side by side (the server takes both on one
    // certificate), measured over the same idleSeconds so that the machine's load hits both alike.
    OvpnConnector* c = nullptr;
    if (connectOurs(profile, true, &c) < 0)
        return 1;
    QProcess p;
    if (connectPlain(p) < 0)
        return 1;
    waitMs(1000);
    const pid_t plainPid = pid_t(p.processId());
    const pid_t child = openvpnChild(plainPid);
    const double self0 = cpuSeconds(getpid()), child0 = cpuSeconds(child), plain0 = cpuSeconds(plainPid);
    const QMap<QString, double> threads0 = threadSeconds(getpid());
    waitMs(idleSeconds * 1000);
    const QMap<QString, double> threads1 = threadSeconds(getpid());
    const double selfCpu = cpuSeconds(getpid()) - self0, childCpu = cpuSeconds(child) - child0;
    const double plainCpu = cpuSeconds(plainPid) - plain0;
    const bool stillUp = c->state() == VPNConnector::Connected;
    c->stop();
    c->waitForStopped();
    QCoreApplication::processEvents();
    delete c;
    stopPlain(p);
    if (!stillUp) {
        fprintf(stderr, "the tunnel went down while idle\n");
        return 1;
    }

    double engineThreads = 0;
    for (auto it = threads1.cbegin(); it != threads1.cend(); ++it) {
        const double used = it.value() - threads0.value(it.key());
        printf("  idle thread %s: %.4f s\n", qPrintable(it.key()), used);
        if (it.key().startsWith(QLatin1String("OvpnThread")))
            engineThreads += used;
    }
    printf("idle %d s: engine thread %.4f s CPU, its openvpn %.4f s, whole connector process %.4f s; "
           "plain openvpn %.4f s\n",
           idleSeconds, engineThreads, childCpu, selfCpu, plainCpu);
    // The whole process counts: every thread Qt starts is part of what an idle tunnel costs.
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().trimmed() : QByteArray("?");
    if (plainCpu > 0)
        printf("RATIO idle (whole connector process + its openvpn) / plain openvpn: %.2f (target <= 1.2); "
               "engine thread + its openvpn alone: %.2f; load %s\n",
               (selfCpu + childCpu) / plainCpu, (engineThreads + childCpu) / plainCpu, load.constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return VpnFixture::runInClientNamespace(argc, argv, [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        // Engine output stays out of the benchmark's report.
        qputenv("QT_LOGGING_RULES", "*.debug=false");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return runBenchmark();
    });
}
