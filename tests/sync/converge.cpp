// Several installations on one share, editing at random moments, then left to settle: do all
// trees end up equal, and is every written version still somewhere? Run by scripts/converge.sh.
//
// Without --client this is the coordinator: it starts a real smbd, seeds the share, runs the
// clients (this program again, one process each with its own home, client id and folder),
// lets them edit, waits until every tree equals the share's, and checks every token line
// the clients wrote. Each written line is "<client> <sequence> <check>": a line that fails
// its check marks a corrupt file, a line written and not found anywhere a lost write. An
// editor whose synchronizer is far behind waits for it to catch up (the summary says how much),
// so that a machine slower than the edits still runs the test rather than drowning in work.
#include "filesyncthread.h"
#include "sambaserver.h"
#include "smbsynchronizer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kShare[] = "data";
// A client whose synchronizer has been at work this long without a break is behind its edits:
// its editor waits for it (the machine cannot keep up with the edit pace).
const qint64 kBehindMs = 10000;

QByteArray check(const QByteArray &client, qint64 sequence)
{
    return QCryptographicHash::hash(client + ' ' + QByteArray::number(sequence), QCryptographicHash::Sha1)
        .toHex()
        .left(10);
}

QByteArray tokenLine(const QByteArray &client, qint64 sequence)
{
    return client + ' ' + QByteArray::number(sequence) + ' ' + check(client, sequence) + '\n';
}

/**
 * Appends data to the file at path. @p replaced, when given, tells whether the file was replaced
 * under the name while it was being written (the write went to a file no longer there).
 */
bool appendTo(const QString &path, const QByteArray &data, bool *replaced = nullptr)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(data) != data.size() || !file.flush())
        return false;
    if (replaced) {
        struct stat written;
        struct stat named;
        *replaced = ::fstat(file.handle(), &written) == 0
                    && (::stat(QFile::encodeName(path).constData(), &named) != 0 || named.st_ino != written.st_ino);
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray clockTime()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
}

/**
 * Everything the process prints from here on (the engine's action lines, the synchronizer's
 * messages) goes to its log with the time in front, so that a lost line can be followed
 * through every client's log. The reading thread lives as long as the process.
 */
void timestampOutput()
{
    int fds[2];
    const int log = ::dup(STDOUT_FILENO);
    if (log < 0 || ::pipe(fds) != 0)
        return;
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::thread([in = fds[0], log] {
        FILE *input = fdopen(in, "r");
        char *line = nullptr;
        size_t size = 0;
        ssize_t n;
        while (input && (n = getline(&line, &size, input)) > 0) {
            const QByteArray out = clockTime() + ' ' + QByteArray(line, int(n));
            if (::write(log, out.constData(), size_t(out.size())) < 0)
                break;
        }
        free(line);
    }).detach();
}

/** Relative path -> content hash of every visible file below root (hidden names skipped at any depth). */
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        if (relative.contains(QStringLiteral("/.")))
            continue;
        out.insert(relative, it.fileInfo().isDir() ? QByteArray("<dir>")
                                                   : QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1));
    }
    return out;
}

// ---- one client --------------------------------------------------------------------------

/** Edits its folder at random moments while synchronizing it; writes what it wrote to a journal. */
class Client : public QObject
{
public:
    Client(const QStringList &args)
    {
        m_id = args.value(2).toUtf8();
        m_base = args.value(3);
        m_state = args.value(4);
        m_editSeconds = args.value(5).toInt();
        m_notifyInterval = args.value(6).toInt();
        m_journal.setFileName(m_state + QStringLiteral("/journal"));
        m_journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        m_synchronizer = new SmbSynchronizer(m_base, QString::fromUtf8(m_id), {}, 3600, m_notifyInterval);
        m_thread = new FileSyncThread(m_synchronizer);
        connect(m_synchronizer, &SmbSynchronizer::onIdle, this, [this] {
            m_busySince.invalidate();
            if (!m_ready) {
                m_ready = true;
                appendTo(m_state + QStringLiteral("/ready"), "ready\n");
            }
        });
        connect(m_synchronizer, &SmbSynchronizer::onSyncEvent, this, [this] {
            if (!m_busySince.isValid())
                m_busySince.start();
        });
        connect(m_synchronizer, &SmbSynchronizer::onSyncError, this,
                [this](SynchronizationCallback::SyncOperation operation, bool, const QString &path, const QByteArray &,
                       const QString &error) {
                    // A conflict is no failure: both versions were kept, the message names the copy.
                    const bool conflict = operation == SynchronizationCallback::Conflict;
                    appendTo(m_state + (conflict ? QStringLiteral("/conflicts") : QStringLiteral("/errors")),
                             clockTime() + ' ' + (path + QStringLiteral(": ") + error + '\n').toUtf8());
                });
        // Nobody answers here: a question or a pause holds its changes back, which the summary shows.
        connect(m_synchronizer, &SmbSynchronizer::onMassDeletion, this,
                [this](const QString &share, int deletions, int synchronizedItems) {
                    const QByteArray line = clockTime() + " mass deletion question for " + share.toUtf8() + ": "
                                            + QByteArray::number(deletions) + " of "
                                            + QByteArray::number(synchronizedItems) + '\n';
                    appendTo(m_state + QStringLiteral("/questions"), line);
                    fprintf(stderr, "CONVERGE: %s", line.constData());
                });
        connect(m_synchronizer, &SmbSynchronizer::onShareReplaced, this, [this](const QString &share, bool serverSide) {
            const QByteArray line = clockTime() + " share paused as replaced (" + (serverSide ? "server" : "local")
                                    + " side): " + share.toUtf8() + '\n';
            appendTo(m_state + QStringLiteral("/questions"), line);
            fprintf(stderr, "CONVERGE: %s", line.constData());
        });
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &Client::command);
        m_thread->setLogin(args.value(1), QString::fromUtf8(qgetenv("CONVERGE_USER")),
                           QString::fromUtf8(qgetenv("CONVERGE_PASSWORD")));
        m_thread->start();
    }
    ~Client() override
    {
        m_thread->setRestartRequested(false);
        m_synchronizer->requestStop();
        delete m_thread;
    }

private:
    QString share() const { return m_base + QLatin1Char('/') + QLatin1String(kShare); }

    void command()
    {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        const QByteArray text(buffer, n > 0 ? int(n) : 0);
        if (n <= 0 || text.contains("stop")) {
            m_stdin->setEnabled(false);
            QCoreApplication::quit();
        } else if (text.contains("go")) {
            m_clock.start();
            scheduleEdit();
        }
    }

    void scheduleEdit()
    {
        if (m_clock.elapsed() >= qint64(m_editSeconds) * 1000) {
            appendTo(m_state + QStringLiteral("/edited"),
                     "edited " + QByteArray::number(m_pacedEdits) + ' ' + QByteArray::number(m_pacedMs) + '\n');
            return;
        }
        QTimer::singleShot(100 + int(QRandomGenerator::global()->bounded(1900)), this, [this] { editWhenCaughtUp(); });
    }

    /** Edits now, unless the synchronizer is behind: then once it has caught up (paced). */
    void editWhenCaughtUp()
    {
        const bool over = m_clock.elapsed() >= qint64(m_editSeconds) * 1000;
        if (!over && m_busySince.isValid() && m_busySince.elapsed() > kBehindMs) {
            if (!m_pacing.isValid()) {
                m_pacing.start();
                ++m_pacedEdits;
            }
            QTimer::singleShot(250, this, [this] { editWhenCaughtUp(); });
            return;
        }
        if (m_pacing.isValid()) {
            m_pacedMs += m_pacing.elapsed();
            m_pacing.invalidate();
        }
        if (!over)
            edit();
        scheduleEdit();
    }

    QByteArray nextLine() { return tokenLine(m_id, ++m_sequence); }

    /** Appends line to path and writes it to the journal; false when it could not be written. */
    bool write(const QString &path, const QByteArray &line)
    {
        bool replaced = false;
        if (!appendTo(path, line, &replaced))
            return false;
        m_journal.write("W " + line.trimmed() + ' ' + path.toUtf8() + ' ' + clockTime() + '\n');
        // Seen only when the replacement came before the check right after the write.
        if (replaced)
            m_journal.write("X " + line.trimmed() + ' ' + clockTime() + '\n');
        return true;
    }

    /** A random existing visible folder of the share (the share itself included). */
    QString randomFolder()
    {
        QStringList folders {share()};
        QDirIterator it(share(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.mid(share().size()).contains(QStringLiteral("/.")))
                folders << path;
        }
        return folders.at(int(QRandomGenerator::global()->bounded(folders.size())));
    }

    void edit()
    {
        auto *random = QRandomGenerator::global();
        const int dice = int(random->bounded(100));
        if (dice < 20) {
            // A fifth of the edits go to the same few files, which every client appends to.
            const QString path = share() + QStringLiteral("/shared/s%1.txt").arg(random->bounded(5));
            write(path, nextLine());
        } else if (dice < 45 || m_own.isEmpty()) {
            const QString path =
                randomFolder() + QStringLiteral("/%1-%2.txt").arg(QString::fromUtf8(m_id)).arg(++m_files);
            const QByteArray line = nextLine();
            if (write(path, line))
                m_own.insert(path, {line});
        } else if (dice < 70) {
            const QString path = m_own.keys().at(int(random->bounded(m_own.size())));
            const QByteArray line = nextLine();
            if (QFileInfo::exists(path) && write(path, line))
                m_own[path] << line;
        } else if (dice < 82) {
            const QString from = m_own.keys().at(int(random->bounded(m_own.size())));
            const QString to =
                randomFolder() + QStringLiteral("/%1-%2.txt").arg(QString::fromUtf8(m_id)).arg(++m_files);
            if (QFile::rename(from, to)) {
                m_journal.write("R " + from.toUtf8() + " -> " + to.toUtf8() + ' ' + clockTime() + '\n');
                m_own.insert(to, m_own.take(from));
            }
        } else if (dice < 92) {
            // A deletion takes the file's lines with it: they are no longer expected anywhere.
            const QString path = m_own.keys().at(int(random->bounded(m_own.size())));
            const QList<QByteArray> lines = m_own.take(path);
            if (QFile::remove(path)) {
                for (const QByteArray &line : lines)
                    m_journal.write("D " + line.trimmed() + ' ' + clockTime() + '\n');
            }
        } else {
            QDir().mkpath(randomFolder() + QStringLiteral("/%1-dir%2").arg(QString::fromUtf8(m_id)).arg(++m_files));
        }
    }

    QByteArray m_id;
    QString m_base;
    QString m_state;
    int m_editSeconds = 0;
    int m_notifyInterval = 30;
    QFile m_journal;
    SmbSynchronizer *m_synchronizer = nullptr;
    FileSyncThread *m_thread = nullptr;
    QSocketNotifier *m_stdin = nullptr;
    QElapsedTimer m_clock;
    QElapsedTimer m_busySince; // running while the synchronizer works (invalid when idle)
    QElapsedTimer m_pacing; // running while an edit waits for the synchronizer
    int m_pacedEdits = 0;
    qint64 m_pacedMs = 0;
    bool m_ready = false;
    qint64 m_sequence = 0;
    int m_files = 0;
    QMap<QString, QList<QByteArray>> m_own; // files this client made and alone edits
};

// ---- the coordinator ---------------------------------------------------------------------

/** The 1-minute load average, or -1 when it cannot be read. */
double loadAverage()
{
    const QList<QByteArray> fields = readAll(QStringLiteral("/proc/loadavg")).split(' ');
    bool ok = false;
    const double load = fields.value(0).toDouble(&ok);
    return ok ? load : -1;
}

bool waitForFiles(const QStringList &paths, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        bool all = true;
        for (const QString &path : paths)
            all = all && QFileInfo::exists(path);
        if (all)
            return true;
        QThread::msleep(200);
    }
    return false;
}

int coordinate(int clients, int editSeconds, int settleSeconds, int notifyInterval)
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }
    QTemporaryDir work;
    work.setAutoRemove(qEnvironmentVariableIsEmpty("CONVERGE_KEEP"));
    SambaServer::useClientHome(work.path() + QStringLiteral("/home"));
    SambaServer server({QString::fromLatin1(kShare)});
    QString error;
    if (!server.start(&error)) {
        fprintf(stderr, "smbd: %s\n", qPrintable(error));
        return 2;
    }
    // 204 files in 21 folders, and the few files everybody appends to.
    const QString sharePath = server.sharePath(QString::fromLatin1(kShare));
    for (int i = 0; i < 204; ++i)
        appendTo(sharePath + QStringLiteral("/f%1/seed-%2.txt").arg(i % 20, 2, 10, QLatin1Char('0')).arg(i),
                 tokenLine("seed", i));
    for (int i = 0; i < 5; ++i)
        appendTo(sharePath + QStringLiteral("/shared/s%1.txt").arg(i), tokenLine("seed", 1000 + i));

    QList<QProcess *> processes;
    QStringList ready, edited, bases;
    for (int c = 0; c < clients; ++c) {
        const QString state = work.path() + QStringLiteral("/client%1").arg(c);
        const QString home = state + QStringLiteral("/home");
        QDir().mkpath(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("KRB5CCNAME"), QStringLiteral("FILE:") + home + QStringLiteral("/krb5cc"));
        env.insert(QStringLiteral("CONVERGE_USER"), server.user());
        env.insert(QStringLiteral("CONVERGE_PASSWORD"), server.password());
        auto *process = new QProcess;
        process->setProcessEnvironment(env);
        process->setStandardOutputFile(state + QStringLiteral("/log"));
        process->setStandardErrorFile(state + QStringLiteral("/log"), QIODevice::Append);
        const QString base = state + QStringLiteral("/folder");
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--client"), server.host(), QStringLiteral("client-%1").arg(c), base, state,
                        QString::number(editSeconds), QString::number(notifyInterval)});
        processes << process;
        ready << state + QStringLiteral("/ready");
        edited << state + QStringLiteral("/edited");
        bases << base + QLatin1Char('/') + QLatin1String(kShare);
    }
    const auto stopAll = [&] {
        for (QProcess *process : qAsConst(processes)) {
            process->write("stop\n");
            process->waitForBytesWritten(1000);
        }
        for (QProcess *process : qAsConst(processes)) {
            if (!process->waitForFinished(60000))
                process->kill();
            delete process;
        }
        processes.clear();
    };

    // Every client brings the whole share down first: on a shared machine that takes a while.
    if (!waitForFiles(ready, qMax(300, 60 * clients))) {
        fprintf(stderr, "the clients did not finish their first pass\n");
        stopAll();
        return 2;
    }
    printf("clients: %d, edits for %d s, change log read every %d s\n", clients, editSeconds, notifyInterval);
    fflush(stdout);
    for (QProcess *process : qAsConst(processes)) {
        process->write("go\n");
        process->waitForBytesWritten(1000);
    }
    // The edits, with the machine's load sampled meanwhile.
    double loadSum = 0, loadMax = 0;
    int loadSamples = 0;
    QElapsedTimer editing;
    editing.start();
    while (editing.elapsed() < qint64(editSeconds + 60) * 1000) {
        bool all = true;
        for (const QString &path : qAsConst(edited))
            all = all && QFileInfo::exists(path);
        if (all)
            break;
        const double load = loadAverage();
        if (load >= 0) {
            loadSum += load;
            loadMax = qMax(loadMax, load);
            ++loadSamples;
        }
        QThread::msleep(1000);
    }
    int pacedEdits = 0, pacedClients = 0;
    qint64 pacedMs = 0;
    for (const QString &path : qAsConst(edited)) {
        const QList<QByteArray> fields = readAll(path).trimmed().split(' ');
        const int edits = fields.value(1).toInt();
        pacedEdits += edits;
        pacedMs += fields.value(2).toLongLong();
        pacedClients += edits > 0 ? 1 : 0;
    }

    // Settle: every client's tree equal to the share's.
    QElapsedTimer settle;
    settle.start();
    bool converged = false;
    qint64 convergedAfter = -1;
    while (settle.elapsed() < qint64(settleSeconds) * 1000) {
        const auto reference = tree(sharePath);
        converged = true;
        for (const QString &base : qAsConst(bases))
            converged = converged && tree(base) == reference;
        if (converged) {
            convergedAfter = settle.elapsed();
            break;
        }
        QThread::msleep(500);
    }
    // What still differs, for reading the logs: missing, extra or other content per client.
    QStringList differences;
    if (!converged) {
        const auto reference = tree(sharePath);
        for (int c = 0; c < bases.size(); ++c) {
            const auto mine = tree(bases.at(c));
            for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
                if (!mine.contains(it.key()))
                    differences << QStringLiteral("client-%1 lacks %2").arg(c).arg(it.key());
                else if (mine.value(it.key()) != it.value())
                    differences << QStringLiteral("client-%1 differs %2").arg(c).arg(it.key());
            }
            for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
                if (!reference.contains(it.key()))
                    differences << QStringLiteral("client-%1 extra %2").arg(c).arg(it.key());
            }
        }
    }
    stopAll();

    // Every line written and not deleted by its writer must be in some file of the share.
    QSet<QByteArray> expected;
    QHash<QByteArray, QByteArray> writtenWhere; // token -> "<path> <time>" of its write
    QSet<QByteArray> replacedWhileWritten; // tokens whose file was replaced under the name meanwhile
    int writes = 0;
    for (int c = 0; c < clients; ++c) {
        const QList<QByteArray> lines = readAll(work.path() + QStringLiteral("/client%1/journal").arg(c)).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (line.startsWith("W ") && parts.size() >= 4) {
                ++writes;
                expected.insert(parts.at(1) + ' ' + parts.at(2));
                writtenWhere.insert(parts.at(1) + ' ' + parts.at(2), parts.mid(4).join(' '));
            }
        }
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (line.startsWith("D ") && parts.size() >= 3)
                expected.remove(parts.at(1) + ' ' + parts.at(2));
            else if (line.startsWith("X ") && parts.size() >= 3)
                replacedWhileWritten.insert(parts.at(1) + ' ' + parts.at(2));
        }
    }
    QSet<QByteArray> found;
    QStringList corrupt;
    const auto files = tree(sharePath);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.value() == "<dir>")
            continue;
        const QByteArray content = readAll(sharePath + it.key());
        bool whole = content.isEmpty() || content.endsWith('\n');
        for (const QByteArray &line : content.split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || check(parts.at(0), parts.at(1).toLongLong()) != parts.at(2))
                whole = false;
            else
                found.insert(parts.at(0) + ' ' + parts.at(1));
        }
        if (!whole)
            corrupt << it.key();
    }
    QStringList lost;
    for (const QByteArray &token : qAsConst(expected)) {
        if (!found.contains(token))
            lost << QString::fromUtf8(token);
    }
    lost.sort();
    int errors = 0, conflicts = 0;
    QByteArray questions;
    for (int c = 0; c < clients; ++c) {
        errors += readAll(work.path() + QStringLiteral("/client%1/errors").arg(c)).count('\n');
        conflicts += readAll(work.path() + QStringLiteral("/client%1/conflicts").arg(c)).count('\n');
        for (const QByteArray &line : readAll(work.path() + QStringLiteral("/client%1/questions").arg(c)).split('\n')) {
            if (!line.isEmpty())
                questions += "  client-" + QByteArray::number(c) + ' ' + line + '\n';
        }
    }
    // The whole list, with where and when each lost line was written, for reading the logs.
    QByteArray lostList;
    for (const QString &token : qAsConst(lost))
        lostList += token.toUtf8() + ' ' + writtenWhere.value(token.toUtf8())
                    + (replacedWhileWritten.contains(token.toUtf8()) ? " (its file was replaced while written)" : "")
                    + '\n';
    appendTo(work.path() + QStringLiteral("/lost"), lostList);

    printf("machine: %d cores; load average (1 min) during the edits: mean %.1f, max %.1f\n",
           QThread::idealThreadCount(), loadSamples ? loadSum / loadSamples : 0.0, loadMax);
    if (pacedEdits == 0)
        printf("editors paced: no, every synchronizer kept up with its editor\n");
    else
        printf("editors paced: yes, the machine could not keep up: %d edits of %d clients waited %.0f s in all "
               "for a synchronizer at work for over %lld s without a break\n",
               pacedEdits, pacedClients, double(pacedMs) / 1000, kBehindMs / 1000);
    printf("writes: %d (%d still expected after the writers' own deletions)\n", writes, int(expected.size()));
    if (converged)
        printf("converged: yes, %.1f s after the edits ended\n", double(convergedAfter) / 1000);
    else
        printf("converged: no (not within %d s)\n", settleSeconds);
    for (const QString &difference : qAsConst(differences))
        printf("  %s\n", qPrintable(difference));
    printf("lost writes: %d%s%s\n", int(lost.size()), lost.isEmpty() ? "" : ", e.g. ",
           qPrintable(QStringList(lost.mid(0, 5)).join(QStringLiteral(", "))));
    if (!replacedWhileWritten.isEmpty())
        printf("writes that went to a file replaced under its name meanwhile: %d\n", int(replacedWhileWritten.size()));
    printf("corrupt files: %d%s%s\n", int(corrupt.size()), corrupt.isEmpty() ? "" : ", e.g. ",
           qPrintable(QStringList(corrupt.mid(0, 5)).join(QStringLiteral(", "))));
    printf("conflict copies made: %d\n", conflicts);
    printf("errors reported by the clients: %d\n", errors);
    printf("mass-deletion questions and share pauses: %d\n%s", int(questions.count('\n')), questions.constData());
    if (!work.autoRemove())
        printf("work folder kept: %s\n", qPrintable(work.path()));
    return converged && lost.isEmpty() && corrupt.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--client")) {
        timestampOutput();
        const QStringList clientArgs = args.mid(1);
        Client client(clientArgs);
        return app.exec();
    }
    int clients = 5, editSeconds = 180, settleSeconds = 300, notifyInterval = 30;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString option = args.at(i);
        const int value = args.at(i + 1).toInt();
        if (option == QLatin1String("--clients"))
            clients = value;
        else if (option == QLatin1String("--seconds"))
            editSeconds = value;
        else if (option == QLatin1String("--settle"))
            settleSeconds = value;
        else if (option == QLatin1String("--notify-interval"))
            notifyInterval = value;
    }
    return coordinate(clients, editSeconds, settleSeconds, notifyInterval);
}
