#include "synchronizationcallback.h"

int SynchronizationCallback::registerMetaType()
{
    return qRegisterMetaType<SynchronizationCallback::SyncOperation>("SynchronizationCallback::SyncOperation");
}

SynchronizationCallback::MassDeletionAnswer SynchronizationCallback::confirmMassDeletion(SyncEngine *, int, int)
{
    return DeleteItems;
}

bool SynchronizationCallback::isMovePending(SyncEngine *, const char *)
{
    return false;
}

void SynchronizationCallback::reportFolderPlan(SyncEngine *, const char *, int, qint64, int)
{ }

namespace {

void registerSyncOperation()
{
    SynchronizationCallback::registerMetaType();
}

} // namespace

// Queued signals carrying a SyncOperation must work before anyone thinks of registering it.
Q_CONSTRUCTOR_FUNCTION(registerSyncOperation)
