#include "ovpnthread.h"

#include "ovpnconnector.h"
#include "ovpnengine.h"
#include "ovpnhooks.h"
#include "nimbraprofile.h"
#include "profilecheck.h"

#include <QDebug>
#include <QMutexLocker>

#include <csignal>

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

            // The helper refuses such a profile too; said here, the reason is in the user's language.
            const QString problem = ProfileCheck::problem(text);
            if (!problem.isEmpty()) {
                const QString name = connector->profile ? connector->profile->name() : QString();
                const QByteArray message = ProfileCheck::refusal(name, problem).toUtf8();
                ovpn_log_line(OVPN_M_FATAL, "", "%s%s%s%s", "", "", message.constData(), "");
                fatal = true;
                break;
            }

            ovpn_pass_profile(context, text.constData());
            if (ovpn_pass_setup(context) != 0) {
                ovpn_pass_uninit(context);
                break; // openvpn ended before its first attempt without an error, or the run was stopped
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
    ovpn_context_free(context); // routes the child's last lines
    connector->reportIgnoredPushes();
    ovpn_unregister_thread();
    return fatal;
}
