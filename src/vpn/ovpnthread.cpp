#include "ovpnthread.h"

#include "ovpnconnector.h"
#include "ovpnengine.h"
#include "ovpnhooks.h"
#include "ovpnprofilecheck.h"

#include <QDebug>
#include <QMutexLocker>

#include <csignal>

namespace {

// The engine's defaults for this program; the profile may override them.
const char* const fixedArguments[] = {"openvpn", "--route-method", "exe", "--ping-restart", "0", "--resolv-retry",
                                      "5",       "--dev-type",     "tun"};
constexpr int fixedArgumentCount = int(sizeof fixedArguments / sizeof fixedArguments[0]);

} // namespace

OvpnThread::OvpnThread(OvpnConnector* connector)
    : QThread(connector)
    , connector(connector)
{ }

void OvpnThread::run()
{
    drive();
}

int OvpnThread::applyAddressPlan(int phase, QByteArray& text)
{
    if (phase == 0) {
        QHash<QString, QString> table;
        QString error;
        if (!VPNConnector::loadTable(connector->netInfoFile, &table, &error))
            qDebug() << "Network info loading error:" << error;
        if (!table.isEmpty()) {
            const QString ip = table.value(QStringLiteral("ip address"));
            const QString port = table.value(QStringLiteral("port"));
            const QString network = table.value(QStringLiteral("network"));
            const QString mask = table.value(QStringLiteral("mask"));
            if (!ip.isEmpty() && !port.isEmpty() && OvpnConnector::isOnLocalNetwork(network, mask)
                && !OvpnConnector::replaceRemoteHost(text, ip, port).isEmpty()) {
                qDebug() << "[VPN] Apply local network configuration:" << ip;
                return 0;
            }
        }
        return 1;
    }
    if (phase == 2) {
        QHash<QString, QString> table;
        QString error;
        if (!VPNConnector::loadTable(connector->localIpFile, &table, &error))
            qDebug() << "Network info loading error:" << error;
        const QString localIp = table.value(QStringLiteral("local-ip"));
        if (!table.isEmpty() && !localIp.isEmpty()
            && !OvpnConnector::replaceRemoteHost(text, localIp, QString()).isEmpty()) {
            qDebug() << "[VPN] Apply assigned local ip address:" << localIp;
            return 2;
        }
        return 3;
    }
    return phase;
}

bool OvpnThread::drive()
{
    ovpn_register_thread(connector);

    ovpn_context* context = ovpn_context_new();
    if (!context) {
        ovpn_log_line(OVPN_M_FATAL, "", "%s%s%s%s", "", "", "Cannot create the engine context", "");
        ovpn_unregister_thread();
        return true;
    }
    {
        QMutexLocker lock(&connector->controlMutex);
        if (connector->stopRequested) {
            lock.unlock();
            ovpn_context_free(context);
            ovpn_unregister_thread();
            return false;
        }
        connector->engineContext = context;
    }

    bool fatal = false;
    int phase = 0;
    try {
        for (;;) {
            ovpn_pass_init(context);
            {
                // A stop that came before the fresh signal record was in place is not lost.
                QMutexLocker lock(&connector->controlMutex);
                if (connector->stopRequested)
                    ovpn_context_signal(context, SIGTERM);
            }

            QByteArray text = connector->configText;
            phase = applyAddressPlan(phase, text);

            const QString refused = OvpnProfileCheck::refusedOption(text);
            if (!refused.isEmpty()) {
                const QByteArray message =
                    OvpnConnector::tr("The profile option '%1' is not allowed.").arg(refused).toUtf8();
                ovpn_log_line(OVPN_M_FATAL, "", "%s%s%s%s", "", "", message.constData(), "");
                fatal = true;
                break;
            }

            ovpn_pass_options(context, fixedArgumentCount, fixedArguments, text.constData());
            if (ovpn_pass_setup(context) != 0) {
                ovpn_pass_uninit(context);
                break; // a one-shot action ran, or the run was stopped
            }

            do {
                connector->beginAttempt();
                ovpn_tunnel_point_to_point(context);
                context->first_time = 0;
                if (ovpn_context_pending_signal(context) == SIGUSR1 && connector->state() != VPNConnector::Connected) {
                    // The attempt failed before the tunnel came up: next variant of the address plan.
                    if (phase < 3) {
                        ++phase;
                        ovpn_context_replace_signal(context, SIGUSR1, SIGHUP);
                    }
                }
            } while (ovpn_context_pending_signal(context) == SIGUSR1);

            const bool reload = ovpn_context_pending_signal(context) == SIGHUP;
            ovpn_pass_uninit(context);
            if (!reload)
                break;
        }
    } catch (const ovpn_nimbra_exception&) {
        fatal = true;
    }

    {
        QMutexLocker lock(&connector->controlMutex);
        connector->engineContext = nullptr;
    }
    ovpn_context_free(context);
    ovpn_unregister_thread();
    return fatal;
}
