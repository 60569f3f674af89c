/*
 * Maps tunnel and sync states to translated words for the user and to fixed untranslated keys, and
 * turns a key back into its translated words. The keys never pass through tr(), so they are the
 * same in every language and can be compared; fromKey() translates them only at the end.
 */
#include "statewords.h"

QString StateWords::tunnel(VPNConnector::State state)
{
    switch (state) {
    case VPNConnector::Disconnected:
        return tr("Disconnected");
    case VPNConnector::Connecting:
        return tr("Connecting...");
    case VPNConnector::Connected:
        return tr("Connected");
    case VPNConnector::Disconnecting:
        return tr("Disconnecting...");
    }
    // Reached only for a value outside the listed enumerators, which gives an empty string.
    return QString();
}

QString StateWords::sync(NimbraSession::SyncState state)
{
    switch (state) {
    case NimbraSession::Stopped:
        return tr("Stopped");
    case NimbraSession::Scanning:
        return tr("Scanning...");
    case NimbraSession::Idle:
        return tr("Idle");
    case NimbraSession::Checking:
        return tr("Checking...");
    case NimbraSession::Syncing:
        return tr("Synchronizing");
    }
    return QString();
}

QString StateWords::waitingForAnswer()
{
    return tr("Waiting for your answer");
}

QString StateWords::tunnelKey(VPNConnector::State state)
{
    switch (state) {
    case VPNConnector::Disconnected:
        return QStringLiteral("disconnected");
    case VPNConnector::Connecting:
        return QStringLiteral("connecting");
    case VPNConnector::Connected:
        return QStringLiteral("connected");
    case VPNConnector::Disconnecting:
        return QStringLiteral("disconnecting");
    }
    // An unlisted state gets "unknown", which fromKey() matches with no state and so returns
    // unchanged.
    return QStringLiteral("unknown");
}

QString StateWords::syncKey(NimbraSession::SyncState state)
{
    switch (state) {
    case NimbraSession::Stopped:
        return QStringLiteral("stopped");
    case NimbraSession::Scanning:
        return QStringLiteral("scanning");
    case NimbraSession::Idle:
        // Idle's key is "up to date" rather than the state's own name; fromKey() still maps it
        // back to the words for Idle.
        return QStringLiteral("up to date");
    case NimbraSession::Checking:
        return QStringLiteral("checking");
    case NimbraSession::Syncing:
        return QStringLiteral("syncing");
    }
    return QStringLiteral("unknown");
}

QString StateWords::waitingKey()
{
    return QStringLiteral("waiting for answer");
}

// Tries each tunnel key, then each sync key, then the waiting key; for example "up to date" yields
// the translated "Idle", while any other text, even words that are already translated, comes back
// as it is.
QString StateWords::fromKey(const QString& key)
{
    for (auto state : {VPNConnector::Disconnected, VPNConnector::Connecting, VPNConnector::Connected,
                       VPNConnector::Disconnecting}) {
        if (key == tunnelKey(state))
            return tunnel(state);
    }
    for (auto state : {NimbraSession::Stopped, NimbraSession::Scanning, NimbraSession::Idle, NimbraSession::Checking,
                       NimbraSession::Syncing}) {
        if (key == syncKey(state))
            return sync(state);
    }
    if (key == waitingKey())
        return waitingForAnswer();
    return key;
}
