// How long a change takes to reach the other side, through a real smbd: (a) a file written into
// the share's folder on the server itself until it is in the local folder, (b) a file saved by
// a second installation until it is in the first one's folder, (c) a local save until it is on
// the server. Median and 95th percentile with the server's change notifications, and the same
// with a server that sends none (the change log and the daily full pass only).
// Usage: bench_latency [SAMPLES [CHANGE_LOG_SAMPLES]]
#include "filesyncthread.h"
#include "sambaserver.h"
#include "smbsynchronizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const qint64 giveUpMs = 40000;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool waitFor(const std::function<bool()> &condition, qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Client
{
    Client(const QString &base, const QString &id, const SambaServer &server)
        : localBase(base)
    {
        // The session's own schedule: change log every 30 s, a full pass once a day.
        synchronizer = new SmbSynchronizer(base, id, {}, 3600, 30);
        synchronizer->setFallbackFullSyncInterval(86400);
        QObject::connect(synchronizer, &SmbSynchronizer::onIdle, synchronizer, [this] { ++idles; });
        thread = new FileSyncThread(synchronizer);
        thread->setLogin(server.host(), server.user(), server.password());
        thread->start();
    }
    ~Client()
    {
        thread->setRestartRequested(false);
        synchronizer->requestStop();
        thread->wait();
        delete thread;
    }
    QString data() const { return localBase + QStringLiteral("/data"); }
    QString localBase;
    SmbSynchronizer *synchronizer;
    FileSyncThread *thread;
    int idles = 0;
};

/** Latencies in ms of one kind of change; -1 for a change that did not arrive in time. */
struct Series
{
    QList<qint64> samples;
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
        auto at = [&](double q) { return arrived.at(qMin(arrived.size() - 1, int(q * (arrived.size() - 1) + 0.5))); };
        QString text = QStringLiteral("median %1 s, p95 %2 s (n=%3)")
                           .arg(at(0.5) / 1000.0, 0, 'f', 2)
                           .arg(at(0.95) / 1000.0, 0, 'f', 2)
                           .arg(samples.size());
        if (missing)
            text += QStringLiteral(", %1 not within %2 s").arg(missing).arg(giveUpMs / 1000);
        return text;
    }
};

void measure(SambaServer &server, const QString &label, int samples, bool local, QTemporaryDir &work)
{
    if (samples <= 0)
        return;
    const QString base = work.path() + QLatin1Char('/') + label;
    Client a(base + QStringLiteral("/a"), QStringLiteral("bench-a"), server);
    Client b(base + QStringLiteral("/b"), QStringLiteral("bench-b"), server);
    if (!waitFor([&] { return a.idles > 0 && b.idles > 0; }, 60000)) {
        printf("%s: clients did not settle\n", qPrintable(label));
        return;
    }
    Series direct, other, save;
    for (int i = 0; i < samples; ++i) {
        const QByteArray text = QByteArray("change ") + QByteArray::number(i);
        QElapsedTimer clock;

        const QString name = QStringLiteral("/server-%1-%2.txt").arg(label).arg(i);
        clock.start();
        writeFile(server.sharePath("data") + name, text);
        direct.samples << (waitFor([&] { return readAll(a.data() + name) == text; }, giveUpMs) ? clock.elapsed() : -1);

        const QString fromB = QStringLiteral("/docs/other-%1-%2.txt").arg(label).arg(i);
        clock.restart();
        writeFile(b.data() + fromB, text);
        other.samples << (waitFor([&] { return readAll(a.data() + fromB) == text; }, giveUpMs) ? clock.elapsed() : -1);

        if (local) {
            const QString saved = QStringLiteral("/saved-%1-%2.txt").arg(label).arg(i);
            clock.restart();
            writeFile(a.data() + saved, text);
            save.samples << (waitFor([&] { return readAll(server.sharePath("data") + saved) == text; }, giveUpMs)
                                 ? clock.elapsed()
                                 : -1);
        }
    }
    printf("%-16s (a) server folder -> local: %s\n", qPrintable(label), qPrintable(direct.figures()));
    printf("%-16s (b) second client -> first: %s\n", qPrintable(label), qPrintable(other.figures()));
    if (local)
        printf("%-16s (c) local save -> server:   %s\n", qPrintable(label), qPrintable(save.figures()));
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? atoi(argv[1]) : 30;
    const int changeLogSamples = argc > 2 ? atoi(argv[2]) : 5;
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir home;
    QTemporaryDir work;
    SambaServer::useClientHome(home.path());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    SambaServer notifying({QStringLiteral("data")});
    SambaServer silent({QStringLiteral("data")});
    silent.setChangeNotify(false);
    QString error;
    if (!notifying.start(&error) || !silent.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    printf("Through a real smbd (no tunnel); changes one after another.\n");
    measure(notifying, QStringLiteral("notifications"), samples, true, work);
    measure(silent, QStringLiteral("change-log-only"), changeLogSamples, false, work);
    return 0;
}
