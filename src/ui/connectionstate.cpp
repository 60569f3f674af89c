#include "connectionstate.h"

#include "connectionmanager.h"
#include "nimbrasession.h"

bool isConnectionActive(ConnectionManager* manager, NimbraProfile* profile)
{
    NimbraSession* session = manager->sessions().value(profile, nullptr);
    return session && session->connector()->state() != VPNConnector::Disconnected;
}
