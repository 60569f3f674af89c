/*
 * Puts the test process into a network namespace of its own and records the outcome in a
 * file-local flag. ip() refuses to run unless that flag is set, so network commands never touch
 * the host's network. useTemporaryHome() redirects HOME and the XDG variables to folders under a
 * given root.
 */
#include "privatenetwork.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sched.h>

namespace {
bool active = false;
}

bool PrivateNetwork::enter()
{
    // unshare fails without the needed privilege, such as root; the flag then stays false, so ip()
    // refuses and the namespace tests skip.
    active = ::unshare(CLONE_NEWNET) == 0;
    return active;
}

bool PrivateNetwork::isActive()
{
    return active;
}

bool PrivateNetwork::ip(const QStringList& arguments)
{
    if (!active)
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    // Fails on a timeout after 10 s, a crash or a non-zero exit; output is merged, so the warning
    // also shows the tool's error text.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "ip" << arguments << "failed:" << process.readAll();
        return false;
    }
    return true;
}

void PrivateNetwork::useTemporaryHome(const QString& root)
{
    const struct
    {
        const char* variable;
        const char* folder;
    } folders[] = {{"HOME", "home"},
                   {"XDG_CONFIG_HOME", "home/.config"},
                   {"XDG_DATA_HOME", "home/.local/share"},
                   {"XDG_CACHE_HOME", "home/.cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    // For example, root "/tmp/x" sets XDG_CONFIG_HOME to "/tmp/x/home/.config" and creates that
    // folder.
    for (const auto& f : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
        QDir().mkpath(path);
        qputenv(f.variable, QFile::encodeName(path));
    }
    // The runtime folder is limited to its owner, as an XDG runtime directory is expected to be.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
