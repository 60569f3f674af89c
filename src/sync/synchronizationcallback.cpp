#include "synchronizationcallback.h"

int SynchronizationCallback::registerMetaType()
{
    return qRegisterMetaType<SynchronizationCallback::SyncOperation>("SynchronizationCallback::SyncOperation");
}

SynchronizationCallback::MassDeletionAnswer SynchronizationCallback::confirmMassDeletion(SyncEngine *, int, int)
{
    return DeleteItems;
}

namespace {

void registerSyncOperation()
{
    SynchronizationCallback::registerMetaType();
}

} // namespace

// Queued signals carrying a SyncOperation must work before anyone thinks of registering it.
Q_CONSTRUCTOR_FUNCTION(registerSyncOperation)
