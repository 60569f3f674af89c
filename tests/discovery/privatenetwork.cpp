#include "privatenetwork.h"

#include <QDebug>
#include <QProcess>

#include <sched.h>

namespace {
bool active = false;
}

bool PrivateNetwork::enter()
{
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
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "ip" << arguments << "failed:" << process.readAll();
        return false;
    }
    return true;
}
