/*
 * Runs one copy of the program as a child process, as if on a computer of its own. prepareHome
 * writes its settings, start launches it in a network namespace with private IPC and its own home,
 * and send writes tab-separated commands to its standard input. readOutput appends everything to a
 * log and keeps only lines starting with "E2E " for seen, lines and waitFor, which look only from
 * m_mark onward. Waiting is polling through waitUntil, which runs the event loop so output keeps
 * arriving. quit asks the program to end; kill and the destructor force it.
 */
#include "e2eclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        // qWait processes events while sleeping; without it readyRead would not be delivered and
        // no output would arrive during a wait.
        QTest::qWait(50);
    }
    return true;
}

E2eClient::E2eClient(const QString& netns, const QString& home, const QString& connectionName)
    : m_netns(netns)
    , m_home(home)
    , m_name(connectionName)
{
    QDir().mkpath(m_home);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Both output channels are merged, so stderr lines reach readOutput too.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { readOutput(); });
}

E2eClient::~E2eClient()
{
    kill();
}

void E2eClient::prepareHome(const QStringList& shares)
{
    for (const char* sub : {".config/Veltaro", ".local/share", ".cache", "runtime", "tmp", "Veltaro"})
        QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(sub));
    QFile conf(m_home + QStringLiteral("/.config/Veltaro/Veltaro.conf"));
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QString text =
            QStringLiteral("[General]\nstorage-dir=%1\nminimized=true\n").arg(m_home + QStringLiteral("/Veltaro"));
        // The shares list is stored under the connection name, e.g. shares documents and music
        // give shares-list=documents, music.
        if (!shares.isEmpty())
            text += QStringLiteral("\n[sessions]\n%1\\shares-list=%2\n").arg(m_name, shares.join(QStringLiteral(", ")));
        conf.write(text.toUtf8());
    }
}

bool E2eClient::start(const QString& fileArgument, const QList<QStringList>& early)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/runtime"));
    // Each instance has its own single-instance segment (its key file lives in the temp folder).
    env.insert(QStringLiteral("TMPDIR"), m_home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.setProcessEnvironment(env);
    // The runtime folder is limited to its owner, as XDG_RUNTIME_DIR is expected to be.
    QFile::setPermissions(m_home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Each client is a computer of its own: its own network and its own System V IPC objects,
    // so the single-instance keys of two clients can never meet.
    QStringList args {QStringLiteral("netns"),    QStringLiteral("exec"),  m_netns,
                      QStringLiteral("unshare"),  QStringLiteral("--ipc"), QCoreApplication::applicationFilePath(),
                      QStringLiteral("--program")};
    if (!fileArgument.isEmpty())
        args << fileArgument;
    // A partial line left by an earlier process would otherwise be glued to the first line of this
    // one.
    m_buffer.clear();
    m_process.start(QStringLiteral("ip"), args);
    if (!m_process.waitForStarted(10000)) {
        m_output += QStringLiteral("[could not start ip netns exec: %1]\n").arg(m_process.errorString());
        return false;
    }
    // Commands sent before READY wait in the pipe until the program reads them.
    for (const QStringList& command : early)
        send(command);
    // Generous: the machine may be busy (sanitizer builds start slowly too).
    if (waitFor(QStringLiteral("READY"), 60000))
        return true;
    m_output += QStringLiteral("[no READY: %1]\n")
                    .arg(isRunning() ? QStringLiteral("still running")
                                     : QStringLiteral("exited with %1").arg(m_process.exitCode()));
    kill();
    return false;
}

void E2eClient::send(const QStringList& command)
{
    m_process.write(command.join(QLatin1Char('\t')).toUtf8() + '\n');
}

void E2eClient::readOutput()
{
    const QByteArray data = m_process.readAll();
    m_output += QString::fromUtf8(data);
    QFile log(m_home + QStringLiteral("/program.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(data);
    m_buffer += data;
    int nl;
    // Text without its newline stays in m_buffer until the rest arrives: "E2E DO" then "NE x\n"
    // yields one line "DONE x".
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_buffer.left(nl));
        m_buffer.remove(0, nl + 1);
        if (line.startsWith(QLatin1String("E2E ")))
            m_lines << line.mid(4);
    }
}

bool E2eClient::seen(const QString& prefix) const
{
    // Lines before m_mark are skipped, so an answer seen earlier does not satisfy a later wait.
    for (int i = m_mark; i < m_lines.size(); ++i) {
        if (m_lines.at(i).startsWith(prefix))
            return true;
    }
    return false;
}

QStringList E2eClient::lines(const QString& prefix) const
{
    QStringList out;
    for (int i = m_mark; i < m_lines.size(); ++i) {
        if (m_lines.at(i).startsWith(prefix))
            out << m_lines.at(i);
    }
    return out;
}

bool E2eClient::waitFor(const QString& prefix, int timeoutMs)
{
    // The wait also ends when the process has exited; seen then decides, so a dead program gives
    // false at once instead of after the timeout.
    return waitUntil([&] { return seen(prefix) || !isRunning(); }, timeoutMs) && seen(prefix);
}

void E2eClient::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
    // Collects what was still unread so tail shows the program's last output.
    readOutput();
}

bool E2eClient::quit(int timeoutMs)
{
    if (!isRunning())
        return true;
    send({QStringLiteral("quit")});
    const bool ended = waitUntil([&] { return !isRunning(); }, timeoutMs);
    if (!ended)
        kill();
    // Gives true only if the program ended within the timeout and did not crash; a killed process
    // gives false.
    return ended && m_process.exitStatus() == QProcess::NormalExit;
}

QString E2eClient::shareDir(const QString& share) const
{
    // With home /h and connection N, share documents is /h/Veltaro/N/documents, under the
    // storage-dir that prepareHome writes.
    return m_home + QStringLiteral("/Veltaro/") + m_name + QLatin1Char('/') + share;
}

QString E2eClient::tail(int lines) const
{
    const QStringList all = m_output.split(QLatin1Char('\n'));
    // Covers all output, not only E2E lines, including the bracketed notes start adds; asking for
    // more lines than exist returns them all.
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}
