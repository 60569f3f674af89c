#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/**
 * @brief The throwaway storage server (tools/storage-server.sh) for one test program: started once,
 *        torn down by its destructor, and by the script's own reaper if the test program is killed.
 */
class E2eServer
{
public:
    E2eServer();
    ~E2eServer();

    /** Starts the server with @p clients client namespaces; empty on success, else what went wrong. */
    QString start(int clients);
    void stop();

    /** Runs one command of the script on this server (detach, attach, smbd-stop, ...). */
    bool command(const QString& name, const QStringList& args = {});

    QString name() const { return m_env.value(QStringLiteral("NAME")); }
    QString user() const { return m_env.value(QStringLiteral("SMB_USER")); }
    QString password() const { return m_password; }
    QString profile() const { return m_env.value(QStringLiteral("PROFILE")); }
    QString serverNamespace() const { return m_env.value(QStringLiteral("SERVER_NS")); }
    QStringList clientNamespaces() const { return m_clients; }
    /** The folder of a share on the server's disk. */
    QString shareDir(const QString& share) const;
    /** A temporary folder that lives as long as the server (for client homes). */
    QString workDir() const { return m_tmp.path(); }
    /** The output of the last script command that failed. */
    QString lastOutput() const { return m_lastOutput; }

private:
    QString script() const;
    bool run(const QStringList& args, QString* out);

    QTemporaryDir m_tmp;
    QString m_dir;
    QHash<QString, QString> m_env;
    QStringList m_clients;
    QString m_password;
    QString m_lastOutput;
    bool m_up = false;
};
