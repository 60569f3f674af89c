#pragma once

#include "nimbrasession.h"
#include "vpnconnector.h"

#include <QCoreApplication>
#include <QString>

/**
 * @brief The one table of words for a connection's states: each tunnel state, each sync state and
 *        a waiting question has one word for people (translated, the same in every window, the
 *        tray and `--status`) and one for scripts (English, stable: the D-Bus interface and
 *        `--status --json`).
 */
class StateWords
{
    Q_DECLARE_TR_FUNCTIONS(StateWords)

public:
    /** "Disconnected", "Connecting...", "Connected", "Disconnecting...". */
    static QString tunnel(VPNConnector::State state);
    /** "Stopped", "Scanning...", "Idle", "Checking...", "Synchronizing". */
    static QString sync(NimbraSession::SyncState state);
    /** A question holds part of the synchronization until the user answers it. */
    static QString waitingForAnswer();

    /** "disconnected", "connecting", "connected", "disconnecting". */
    static QString tunnelKey(VPNConnector::State state);
    /** "stopped", "scanning", "up to date", "checking", "syncing". */
    static QString syncKey(NimbraSession::SyncState state);
    /** "waiting for answer". */
    static QString waitingKey();

    /** The word for people of a word for scripts (tunnel or sync); an unknown one comes back as it is. */
    static QString fromKey(const QString& key);
};
