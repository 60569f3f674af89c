// How long a change takes to reach the other side, with the whole program on two computers
// (client namespaces) through the real tunnel and smbd of the end-to-end fixture:
//   (a) a file written into the share's folder on the server's own disk, until it is in A's folder
//   (b) a file saved by B, until it is in A's folder
//   (c) a file saved by A, until it is on the server's disk
//   (d) a file written on the server's disk into an existing subfolder (a different one each
//       time), until it is in A's folder: Samba does not notify such writes, the folder scan finds them
//   (e) the same, one after another into one subfolder (after the first, one that just changed)
// Median and 95th percentile, first with the server's change notifications, then with a server
// that refuses them (the change log every 30 s and a full pass every few minutes).
//
// Usage (root): bench_latency   BENCH_SAMPLES (30), BENCH_FALLBACK=0 to leave out the second server,
// BENCH_FALLBACK_WAIT_S (330: how long a change may take without notifications).
// (a)-(c) with notifications go one after another; (d) and everything without notifications are
// started every few seconds (every half second, all kinds interleaved) and timed each on its own,
// so that the run does not last hours.
#include "benchstats.h"
#include "e2ecommon.h"
#include "e2eprogram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace bench;
using namespace e2e;

namespace {

const QString share = QStringLiteral("documents");

int intSetting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/** Latencies in ms of one kind of change; -1 for one that did not arrive in time. */
struct Series
{
    QList<qint64> samples;
    qint64 giveUpMs = 0;

    QString figures() const
    {
        QList<qint64> arrived;
        for (qint64 s : samples) {
            if (s >= 0)
                arrived << s;
        }
        const int missing = samples.size() - arrived.size();
        if (arrived.isEmpty())
            return QStringLiteral("none of %1 within %2 s").arg(samples.size()).arg(giveUpMs / 1000);
        std::sort(arrived.begin(), arrived.end());
        // Missing samples count as slower than every arrived one.
        const int n = samples.size();
        auto at = [&](double q) -> QString {
            const int index = qMin(n - 1, int(q * (n - 1) + 0.5));
            return index < arrived.size() ? QString::number(arrived.at(index) / 1000.0, 'f', 2)
                                          : QStringLiteral(">%1").arg(giveUpMs / 1000);
        };
        QString text = QStringLiteral("median %1 s, p95 %2 s, max %3 s (n=%4)")
                           .arg(at(0.5), at(0.95))
                           .arg(arrived.last() / 1000.0, 0, 'f', 2)
                           .arg(n);
        if (missing)
            text += QStringLiteral(", %1 not within %2 s").arg(missing).arg(giveUpMs / 1000);
        return text;
    }
};

/** One change: make() makes it, arrived() says whether it is on the other side. */
struct Change
{
    std::function<void()> make;
    std::function<bool()> arrived;
};

/**
 * Times @p changes. With @p spacingMs 0 one after another (each waits for the one before);
 * otherwise one is started every spacingMs and each is timed on its own.
 */
QVector<qint64> measure(const QList<Change> &changes, int spacingMs, qint64 giveUpMs)
{
    const int n = changes.size();
    QVector<qint64> startedAt(n, -1), took(n, -1);
    QElapsedTimer clock;
    clock.start();
    int next = 0;
    int open = 0;
    for (;;) {
        const qint64 now = clock.elapsed();
        if (next < n && (spacingMs > 0 ? now >= qint64(next) * spacingMs : open == 0)) {
            startedAt[next] = clock.elapsed();
            changes[next].make();
            ++next;
            ++open;
        }
        for (int i = 0; i < next; ++i) {
            if (took[i] >= 0 || startedAt[i] < 0)
                continue;
            if (changes[i].arrived()) {
                took[i] = clock.elapsed() - startedAt[i];
                --open;
            } else if (clock.elapsed() - startedAt[i] > giveUpMs) {
                startedAt[i] = -1; // given up
                --open;
            }
        }
        if (next == n && open == 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(5000);
    }
    return took;
}

Series seriesOf(const QVector<qint64> &took, qint64 giveUpMs, int from = 0, int step = 1)
{
    Series series;
    series.giveUpMs = giveUpMs;
    for (int i = from; i < took.size(); i += step)
        series.samples << took.at(i);
    return series;
}

std::unique_ptr<E2eClient> syncingClient(E2eServer &server, int index, const QString &home)
{
    QString why;
    auto client = connectedClient(server, server.clientNamespaces().at(index), home, &why);
    if (!client) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return nullptr;
    }
    client->mark();
    client->send({QStringLiteral("login"), server.name(), server.user(), server.password()});
    if (!waitForIdle(*client, server.name(), 120000)) {
        fprintf(stderr, "the first pass did not end:\n%s\n", qPrintable(client->tail()));
        return nullptr;
    }
    return client;
}

bool runAgainst(bool notifications, int samples, qint64 fallbackWaitMs)
{
    // The fixture's Samba takes the setting from the environment of the script that starts it.
    qputenv("SAMBA_FIXTURE_CHANGE_NOTIFY", notifications ? "yes" : "no");
    E2eServer server;
    const QString error = server.start(2);
    if (!error.isEmpty()) {
        fprintf(stderr, "cannot start the server: %s\n", qPrintable(error));
        return false;
    }
    const QString onServer = server.shareDir(share);
    // Subfolders for (d), there before the programs start.
    for (int i = 0; i < samples; ++i)
        QDir().mkpath(onServer + QStringLiteral("/deep/f%1").arg(i));
    QDir().mkpath(onServer + QStringLiteral("/deep/again"));
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), onServer});

    const QString label = notifications ? QStringLiteral("notifications") : QStringLiteral("change log only");
    auto a = syncingClient(server, 0, QStringLiteral("latency-a"));
    auto b = a ? syncingClient(server, 1, QStringLiteral("latency-b")) : nullptr;
    if (!a || !b)
        return false;
    const QString told = notifications ? QStringLiteral("Server change notifications on for ")
                                       : QStringLiteral("Server change notifications unavailable for ");
    if (!waitUntil([&] { return a->output().contains(told + share) && b->output().contains(told + share); }, 120000))
        printf("%s: the programs did not report \"%s%s\"\n", qPrintable(label), qPrintable(told), qPrintable(share));
    // Whatever the start-up set going (a full pass when the notifications came) is over.
    a->mark();
    b->mark();
    waitUntil([] { return false; }, 5000);

    const QString onA = a->shareDir(share);
    const QString onB = b->shareDir(share);
    const QString tag = notifications ? QStringLiteral("n") : QStringLiteral("f");
    QList<Change> direct, other, saved, deep, again;
    for (int i = 0; i < samples; ++i) {
        const QByteArray text = QByteArray("change ") + QByteArray::number(i) + ' ' + randomBytes(64 + i).toHex();
        const QString d = QStringLiteral("/server-%1-%2.txt").arg(tag).arg(i);
        direct << Change {[=] { writeFileInPlace(onServer + d, text); }, [=] { return readAll(onA + d) == text; }};
        const QString o = QStringLiteral("/from-b/%1-%2.txt").arg(tag).arg(i);
        other << Change {[=] { writeFileInPlace(onB + o, text); }, [=] { return readAll(onA + o) == text; }};
        const QString s = QStringLiteral("/saved-%1-%2.txt").arg(tag).arg(i);
        saved << Change {[=] { writeFileInPlace(onA + s, text); }, [=] { return readAll(onServer + s) == text; }};
        const QString p = QStringLiteral("/deep/f%1/server-%2.txt").arg(i).arg(tag);
        deep << Change {[=] { writeFileInPlace(onServer + p, text); }, [=] { return readAll(onA + p) == text; }};
        const QString q = QStringLiteral("/deep/again/server-%1-%2.txt").arg(tag).arg(i);
        again << Change {[=] { writeFileInPlace(onServer + q, text); }, [=] { return readAll(onA + q) == text; }};
    }
    printf("%s, load %s\n", qPrintable(label), qPrintable(loadAverage()));
    fflush(stdout);
    Series sa, sb, sc, sd, se;
    if (notifications) {
        const qint64 waitMs = 40000;
        sa = seriesOf(measure(direct, 0, waitMs), waitMs);
        sb = seriesOf(measure(other, 0, waitMs), waitMs);
        sc = seriesOf(measure(saved, 0, waitMs), waitMs);
        sd = seriesOf(measure(deep, 2000, 120000), 120000);
        se = seriesOf(measure(again, 0, 120000), 120000);
    } else {
        // Minutes each: all four kinds at once, interleaved, one started every half second.
        QList<Change> all;
        for (int i = 0; i < samples; ++i)
            all << direct.at(i) << other.at(i) << saved.at(i) << deep.at(i);
        const QVector<qint64> took = measure(all, 500, fallbackWaitMs);
        sa = seriesOf(took, fallbackWaitMs, 0, 4);
        sb = seriesOf(took, fallbackWaitMs, 1, 4);
        sc = seriesOf(took, fallbackWaitMs, 2, 4);
        sd = seriesOf(took, fallbackWaitMs, 3, 4);
    }
    printf("%-16s (a) server disk -> A:      %s\n", qPrintable(label), qPrintable(sa.figures()));
    printf("%-16s (b) B -> A:                %s\n", qPrintable(label), qPrintable(sb.figures()));
    printf("%-16s (c) A -> server:           %s\n", qPrintable(label), qPrintable(sc.figures()));
    printf("%-16s (d) server disk subfolder: %s\n", qPrintable(label), qPrintable(sd.figures()));
    if (notifications)
        printf("%-16s (e) same subfolder again:  %s\n", qPrintable(label), qPrintable(se.figures()));
    printf("%s done, load %s\n", qPrintable(label), qPrintable(loadAverage()));
    fflush(stdout);
    a->quit();
    b->quit();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--program") == 0)
        return runE2eProgram(argc, argv);
    QCoreApplication app(argc, argv);
    const int samples = qMax(1, intSetting("BENCH_SAMPLES", 30));
    const qint64 fallbackWaitMs = qint64(intSetting("BENCH_FALLBACK_WAIT_S", 330)) * 1000;
    printf("Whole program, two clients, through the tunnel and smbd; %d changes of each kind; load %s\n", samples,
           qPrintable(loadAverage()));
    fflush(stdout);
    if (!runAgainst(true, samples, fallbackWaitMs))
        return 1;
    if (intSetting("BENCH_FALLBACK", 1) != 0 && !runAgainst(false, samples, fallbackWaitMs))
        return 1;
    return 0;
}
