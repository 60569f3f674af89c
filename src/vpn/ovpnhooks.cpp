/*
 * Routes the engine's callbacks to the OvpnConnector registered for the calling thread. The
 * connectors are kept in a mutex-guarded map keyed by thread id. Each hook looks the connector up
 * again on every call, so it finds one only between register and unregister on that same thread.
 * Without a connector, log lines go to standard output, and the other hooks do nothing or return
 * zero or null.
 */
#include "ovpnhooks.h"

#include "ovpnconnector.h"
#include "ovpnengine.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdarg>
#include <cstdio>

namespace {

QMutex registryMutex;
QMap<Qt::HANDLE, OvpnConnector*>& registry()
{
    static QMap<Qt::HANDLE, OvpnConnector*> map;
    return map;
}

} // namespace

extern "C" {

void ovpn_register_thread(OvpnConnector* connector)
{
    QMutexLocker lock(&registryMutex);
    // Registering again from the same thread replaces the earlier connector.
    registry().insert(QThread::currentThreadId(), connector);
}

void ovpn_unregister_thread(void)
{
    QMutexLocker lock(&registryMutex);
    registry().remove(QThread::currentThreadId());
}

OvpnConnector* ovpn_thread_connector(void)
{
    QMutexLocker lock(&registryMutex);
    // Null for a thread that never registered or has already unregistered.
    return registry().value(QThread::currentThreadId(), nullptr);
}

void ovpn_log_line(unsigned int flags, const char* timeText, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString message = QString::vasprintf(format, args);
    va_end(args);

    OvpnConnector* connector = ovpn_thread_connector();
    if (!connector) {
        // Without a connector the message is printed in the local encoding and flushed at once.
        const QByteArray line = message.toLocal8Bit();
        fprintf(stdout, "%s\n", line.constData());
        fflush(stdout);
        return;
    }
    // A null time text is passed on as an empty string.
    connector->engineMessage(flags, QString::fromUtf8(timeText ? timeText : ""), message);
}

void ovpn_connected(void)
{
    if (OvpnConnector* connector = ovpn_thread_connector())
        connector->engineCompleted();
}

int ovpn_pending_signal(void)
{
    OvpnConnector* connector = ovpn_thread_connector();
    return connector ? connector->pendingSignal() : 0;
}

struct ovpn_context* ovpn_current_context(void)
{
    OvpnConnector* connector = ovpn_thread_connector();
    return connector ? connector->currentContext() : nullptr;
}

void ovpn_setenv(const char* name, const char* value)
{
    if (OvpnConnector* connector = ovpn_thread_connector())
        connector->setEnvironment(name, value);
}

} // extern "C"
