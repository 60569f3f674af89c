#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

/**
 * @brief One running instance of the program in a client namespace, seen from the test program:
 *        its own home (settings, store, client id, synchronized folders), commands in, reports out.
 */
class E2eClient
{
public:
    /** @p home is created if needed and kept across restarts of the same client. */
    E2eClient(const QString& netns, const QString& home, const QString& connectionName);
    ~E2eClient();

    /** Writes the settings a first start would ask for: the storage folder, start minimized, and
     *  the shares counted as already seen (so that they are synchronized). Only before start(). */
    void prepareHome(const QStringList& shares);
    /** Starts the program; @p early commands are given before start-up (e.g. answers to questions that
     *  the file argument brings). Waits until the program reports that it is running. */
    bool start(const QString& fileArgument = QString(), const QList<QStringList>& early = {});
    void send(const QStringList& command);
    /** Waits for a report line starting with @p prefix, after the mark; true if it came. */
    bool waitFor(const QString& prefix, int timeoutMs);
    /** Forgets the reports so far (later waits look only at what comes after). */
    void mark() { m_mark = m_lines.size(); }
    bool seen(const QString& prefix) const;
    /** Every report line that starts with @p prefix (after the mark). */
    QStringList lines(const QString& prefix) const;
    void kill();
    /** Asks for the ordered shutdown and waits for it. */
    bool quit(int timeoutMs = 30000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString home() const { return m_home; }
    /** The local folder of a share of the connection. */
    QString shareDir(const QString& share) const;
    /** Everything the program wrote, for failure messages. */
    QString output() const { return m_output; }
    QString tail(int lines = 40) const;

private:
    void readOutput();

    QString m_netns;
    QString m_home;
    QString m_name;
    QProcess m_process;
    QByteArray m_buffer;
    QString m_output;
    QStringList m_lines;
    int m_mark = 0;
};

/** Spins the event loop until @p done is true or @p timeoutMs passed. */
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
