#pragma once

#include "vpnconnector.h"

#include <QIcon>

class ConnectionManager;
class NimbraProfile;

/**
 * True when the profile has a session whose tunnel is not Disconnected (connecting,
 * connected or disconnecting). Looks the session up only; never creates one.
 */
bool isConnectionActive(ConnectionManager* manager, NimbraProfile* profile);

/**
 * A plain round mark for a tunnel state, for rows and lists: green when connected, amber on the
 * way up or down, grey when disconnected. Not a button, and not drawn like one.
 */
QIcon stateMark(VPNConnector::State state);
