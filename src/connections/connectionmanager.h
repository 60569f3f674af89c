#pragma once

#include "nimbrasession.h"
#include "vpnconnector.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class NimbraFile;
class NimbraProfile;
class QSettings;

/**
 * @brief Process-wide owner of the connection profiles, their store on disk and the default connection.
 *
 * Everything runs on the GUI thread. The profiles are owned here and deleted when removed
 * and at destruction.
 */
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    /** The one manager; the first call creates it and loads the store. */
    static ConnectionManager* instance();
    static bool hasInstance();
    /** Deletes the manager if it exists and forgets it. */
    static void destroyInstance();

    ~ConnectionManager() override;

    /** The stored connections: load order, then order of addition. */
    QList<NimbraProfile*> connections() const;
    /** The session opened on each profile (at most one per profile). */
    QMap<NimbraProfile*, NimbraSession*> sessions() const;
    /** This installation's client identity ("<platform>.{uuid}"), created on the first start. */
    QString appId() const;
    /** The import staging folder, emptied at every start and deleted at destruction. */
    QDir tempDir() const;

    /** The first connection named @p name (case-sensitive), or null. */
    NimbraProfile* findConnection(const QString& name) const;
    /** The connection named by "connections/default", or null. */
    NimbraProfile* defaultConnection() const;
    /** The connection's local sync folder: the storage folder followed by the connection's name. */
    QString sessionFolder(NimbraProfile* profile) const;
    /** The connection's settings group: "sessions/" followed by its name. */
    static QString sessionGroup(NimbraProfile* profile);

    /**
     * True if @p name can be a file name in the store and a settings group: not empty, not "."
     * or "..", and without "/", "\\" or NUL.
     */
    static bool isUsableName(const QString& name);
    /** Why addConnection() refuses a profile of this name; empty if the name can be used. */
    static QString nameError(const QString& name);

    void setDefaultConnection(NimbraProfile* profile);

    /** How importProfile() ended. */
    struct Import
    {
        enum Result {
            Added,
            /** Refused, with the reason. */
            Refused,
            /** A connection of that name exists and is to stay. */
            Kept
        };
        Result result = Refused;
        /** Refused: why, a whole sentence for the user. */
        QString error;
        /** Added, Kept: the connection's name. */
        QString name;
        /** Added: the new connection. */
        NimbraProfile* profile = nullptr;
    };
    /** Asked when a connection named like the imported profile exists: replace it? */
    using OverwriteQuestion = std::function<bool(NimbraProfile* existing, NimbraFile* incoming)>;

    /**
     * Imports the profile file at @p path; the window, the file hand-over and the D-Bus
     * interface all come here. The profile is checked (its name, its text, the tunnel helper's
     * rules, a server and a device) and refused with the reason, key files it names
     * beside it are read into it, and it is stored written anew, private to the user. When a
     * connection of its name exists, @p overwrite decides. @p sourcePath goes with the added
     * profile to onImportFinished (the question whether to delete the original).
     */
    Import importProfile(const QString& path, const OverwriteQuestion& overwrite,
                         std::unique_ptr<QString> sourcePath = nullptr);

    /** Copies @p path into the staging folder and returns the profile read from the copy. */
    NimbraFile* importFile(const QString& path, std::unique_ptr<QString> sourcePath);
    /** Deletes a staged profile that addConnection() did not take: its staged copy and the object. */
    void discardImport(NimbraFile* file);
    /** Moves a staged profile into the store and appends it; false (nothing emitted) if refused. */
    bool addConnection(NimbraFile* file, bool overwrite);
    /** Deletes the profile's file, settings group and the profile object itself. */
    bool removeConnection(NimbraProfile* profile);
    /** Removes every connection and the whole "sessions" group; "connections/default" stays. */
    bool clearConnections();
    /**
     * Removes from the storage folder what synchronization made (see StorageCleanup): the
     * files the shares' stores know as synchronized, the ".sync" folders, then folders left
     * empty. Every other file stays; their number goes to @p keptFiles. True if there is no
     * storage folder; false if something that was to go could not be removed.
     */
    bool removeStorageFolder(int* keptFiles = nullptr);

    /** The profile's session, created and wired on first use. */
    NimbraSession* openSession(NimbraProfile* profile);
    /** Forgets and deletes the session (its tunnel and sync thread are stopped and waited for). */
    void closeSession(NimbraSession* session);

    /** Moves @p file into the store; returns the stored profile or null if it is refused. */
    virtual NimbraProfile* storeFile(NimbraFile* file, bool overwrite) = 0;
    /** Deletes the profile's file; false only if an existing file could not be deleted. */
    virtual bool deleteFile(NimbraProfile* profile) = 0;
    /** Builds the session of a profile (not yet wired). */
    virtual NimbraSession* createSession(NimbraProfile* profile) = 0;
    /** Reads the store; the connection named @p defaultName is brought up. */
    virtual void loadConnections(const QString& defaultName) = 0;

signals:
    void onSessionOpened(NimbraSession* session);
    void onSessionClosed(NimbraSession* session);
    void onSessionError(NimbraSession* session, const QString& message);
    void onSessionMessage(NimbraSession* session, const QString& message);
    void onSessionStateChanged(NimbraSession* session, VPNConnector::State state);
    void onSessionSyncStateChanged(NimbraSession* session, NimbraSession::SyncState state);
    void onSessionAuthError(NimbraSession* session);
    void onConnectionUpdated(NimbraProfile* connection);
    void beforeConnectionAdded(NimbraProfile* connection, int index);
    void afterConnectionAdded(NimbraProfile* connection);
    void beforeConnectionRemoved(NimbraProfile* connection, int index);
    void afterConnectionRemoved(NimbraProfile* connection);
    void onImportFinished(NimbraFile* file, const QString& error);

protected:
    ConnectionManager();

    /** Brings up the default connection found at start: opens its session and connects it. */
    virtual void connectAtStart(NimbraProfile* profile);

    /** Appends a profile read from the store, without announcing it. */
    void appendLoaded(std::unique_ptr<NimbraProfile> profile);

    std::vector<std::unique_ptr<NimbraProfile>> m_connections;
    std::map<NimbraProfile*, std::unique_ptr<NimbraSession>> m_sessions;
    QSettings* m_settings = nullptr;
    QString m_appId;
    QDir m_tempDir;
};
