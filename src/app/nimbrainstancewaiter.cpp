#include "nimbrainstancewaiter.h"

#include "instancesegment.h"
#include "nimbraapp.h"

#include <QDebug>

NimbraInstanceWaiter::NimbraInstanceWaiter(NimbraApp* app)
    : QThread(app)
    , m_app(app)
{ }

void NimbraInstanceWaiter::run()
{
    // Only the segment (under its lock) and the semaphore are touched here; the
    // application object itself is reached through a queued call.
    QSharedMemory& memory = m_app->instanceMemory;
    QSystemSemaphore& semaphore = m_app->instanceSemaphore;
    while (!isInterruptionRequested()) {
        if (!semaphore.acquire()) {
            // A broken semaphore would wake us at once forever; second starts can no
            // longer reach this instance, but it keeps running.
            qWarning().noquote() << "Single instance semaphore failed:" << semaphore.errorString();
            break;
        }
        if (isInterruptionRequested())
            continue; // woken by shutdown
        const QString argument = InstanceSegment::take(memory);
        if (!argument.isEmpty())
            QMetaObject::invokeMethod(m_app, "openFile", Qt::QueuedConnection, Q_ARG(QString, argument));
    }
}
