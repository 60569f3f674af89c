#include "filesyncthread.h"

#include "smbsynchronizer.h"

FileSyncThread::FileSyncThread(SmbSynchronizer *synchronizer, QObject *parent)
    : QThread(parent)
    , m_synchronizer(synchronizer)
{ }

FileSyncThread::~FileSyncThread()
{
    if (isRunning()) {
        setRestartRequested(false);
        m_synchronizer->requestStop();
        wait();
    }
}

void FileSyncThread::setLogin(const QString &newHost, const QString &newUser, const QString &newPassword)
{
    QMutexLocker locker(&mutex);
    host = newHost;
    user = newUser;
    password = newPassword;
}

void FileSyncThread::setRestartRequested(bool restart)
{
    QMutexLocker locker(&mutex);
    restartRequested = restart;
}

void FileSyncThread::start(Priority priority)
{
    if (!isRunning())
        m_synchronizer->clearStopRequest();
    QThread::start(priority);
}

void FileSyncThread::run()
{
    bool again;
    do {
        QString runHost, runUser, runPassword;
        {
            QMutexLocker locker(&mutex);
            restartRequested = false;
            runHost = host;
            runUser = user;
            runPassword = password;
        }
        m_synchronizer->synchronize(runHost, runUser, runPassword);
        QMutexLocker locker(&mutex);
        again = restartRequested;
        // The stop that ended this run belonged to the restart. Cleared under the mutex: a stop
        // for good clears restartRequested under it first and only then requests the stop, so
        // that stop reaches the next run and ends it.
        if (again)
            m_synchronizer->clearStopRequest();
    } while (again);
}
