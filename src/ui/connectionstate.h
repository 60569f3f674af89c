#pragma once

class ConnectionManager;
class NimbraProfile;

/**
 * True when the profile has a session whose tunnel is not Disconnected (connecting,
 * connected or disconnecting). Looks the session up only; never creates one.
 */
bool isConnectionActive(ConnectionManager* manager, NimbraProfile* profile);
