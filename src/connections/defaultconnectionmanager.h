#pragma once

#include "connectionmanager.h"

/** @brief The connection manager that keeps one file per connection in the data location's "connections". */
class DefaultConnectionManager : public ConnectionManager
{
    Q_OBJECT

public:
    DefaultConnectionManager();

    NimbraProfile* storeFile(NimbraFile* file, bool overwrite) override;
    bool deleteFile(NimbraProfile* profile) override;
    NimbraSession* createSession(NimbraProfile* profile) override;
    void loadConnections(const QString& defaultName) override;

    QDir connectionsDir() const;

private:
    QDir m_connectionsDir;
};
