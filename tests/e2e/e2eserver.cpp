/*
 * Drives a bash script that sets up a storage server with client network namespaces, and reads
 * back what it writes. start brings the server up, tied to this process's pid, and adds client
 * namespaces until the requested count. It then parses server.env into m_env, collects the
 * CLIENT_NS_ values into m_clients and reads the password file. stop takes everything down, and
 * command passes further subcommands. All of it lives under a temporary folder that is removed
 * with the object unless VELTARO_E2E_KEEP is set.
 */
#include "e2eserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

E2eServer::E2eServer()
    : m_tmp(QDir::tempPath() + QStringLiteral("/veltaro-e2e-XXXXXX"))
{
    m_dir = m_tmp.path() + QStringLiteral("/server");
    // For looking at a failure afterwards: the homes and the programs' output stay.
    if (qEnvironmentVariableIsSet("VELTARO_E2E_KEEP"))
        m_tmp.setAutoRemove(false);
}

E2eServer::~E2eServer()
{
    stop();
}

QString E2eServer::script() const
{
    return QStringLiteral(VELTARO_E2E_SOURCE_DIR "/tools/storage-server.sh");
}

// Output and exit code of one script run: the run is killed after 120 s, counts as success only on
// a normal exit with code 0, and its text is kept in m_lastOutput only when it failed.
bool E2eServer::run(const QStringList& args, QString* out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList {script()} + args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (out)
        *out = text;
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        m_lastOutput = text;
    return ok;
}

QString E2eServer::start(int clients)
{
    if (geteuid() != 0)
        return QStringLiteral("the storage server needs root (network namespaces)");
    if (!m_tmp.isValid())
        return QStringLiteral("no temporary folder");
    QString out;
    // The script's reaper takes everything down if this program dies without calling stop().
    if (!run({QStringLiteral("up"), m_dir, QString::number(QCoreApplication::applicationPid())}, &out))
        return QStringLiteral("storage-server.sh up failed:\n") + out;
    // Set before the remaining steps, so that stop() (also called by the destructor) takes the
    // server down even when start fails later.
    m_up = true;

    // "up" yields one client namespace by itself, so this loop adds clients - 1 more; clients = 3
    // runs add-client twice.
    for (int i = 1; i < clients; ++i) {
        if (!run({QStringLiteral("add-client"), m_dir}, &out))
            return QStringLiteral("storage-server.sh add-client failed:\n") + out;
    }

    QFile env(m_dir + QStringLiteral("/server.env"));
    if (!env.open(QIODevice::ReadOnly))
        return QStringLiteral("no server.env");
    const QStringList lines = QString::fromUtf8(env.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Lines without '=' or starting with '=' are skipped; in KEY='v' a single pair of
        // enclosing quotes is removed from the value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(eq);
        m_env.insert(key, value);
        if (key.startsWith(QLatin1String("CLIENT_NS_")))
            m_clients << value;
    }
    QFile pw(m_dir + QStringLiteral("/password"));
    if (!pw.open(QIODevice::ReadOnly))
        return QStringLiteral("no password file");
    m_password = QString::fromUtf8(pw.readAll()).trimmed();
    if (m_clients.size() != clients)
        return QStringLiteral("expected %1 client namespaces, got %2").arg(clients).arg(m_clients.size());
    return QString();
}

void E2eServer::stop()
{
    if (!m_up)
        return;
    run({QStringLiteral("down"), m_dir}, nullptr);
    m_up = false;
}

bool E2eServer::command(const QString& name, const QStringList& args)
{
    return run(QStringList {name, m_dir} + args, nullptr);
}

QString E2eServer::shareDir(const QString& share) const
{
    return m_dir + QStringLiteral("/smb/shares/") + share;
}
