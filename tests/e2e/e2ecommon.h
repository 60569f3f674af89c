#pragma once

#include "e2eclient.h"
#include "e2eserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>

namespace e2e {

inline const QStringList& shares()
{
    static const QStringList list {QStringLiteral("documents"), QStringLiteral("photos")};
    return list;
}

/** Content hash of a file; empty when it cannot be read. */
inline QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

inline bool sameFile(const QString& a, const QString& b)
{
    const QByteArray ha = hashOf(a);
    return !ha.isEmpty() && ha == hashOf(b);
}

/** Writes a file in one step (beside, then renamed), so that a watcher never sees half of it. */
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

/** Writes a file in place (create, write, close), the way most programs write a new file. */
inline bool writeFileInPlace(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u ^ quint32(size);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

/**
 * Starts a fresh instance in namespace @p ns with its own home, imports the server's profile,
 * connects and waits for the tunnel. Returns null (and says why in @p why) on failure.
 */
inline std::unique_ptr<E2eClient> connectedClient(E2eServer& server, const QString& ns, const QString& homeName,
                                                  QString* why)
{
    auto client = std::make_unique<E2eClient>(ns, server.workDir() + QLatin1Char('/') + homeName, server.name());
    client->prepareHome(shares());
    if (!client->start()) {
        *why = QStringLiteral("program did not start:\n") + client->tail();
        return nullptr;
    }
    client->send({QStringLiteral("import"), server.profile()});
    if (!client->waitFor(QStringLiteral("IMPORTED ") + server.name(), 10000)) {
        *why = QStringLiteral("import failed:\n") + client->tail();
        return nullptr;
    }
    client->send({QStringLiteral("connect"), server.name()});
    if (!client->waitFor(QStringLiteral("STATE %1 3").arg(server.name()), 40000)) {
        *why = QStringLiteral("tunnel did not come up:\n") + client->tail();
        return nullptr;
    }
    return client;
}

/**
 * Everything through the program's own windows and dialogs: started with the server's profile as its
 * argument, the import question answered "Yes", Connect in the connections window, "Sync" in the tray's
 * question, the login dialog filled in (no password is known at first). Returns once the first full
 * pass has ended; null (and why) on failure.
 */
inline std::unique_ptr<E2eClient> uiSyncingClient(E2eServer& server, const QString& ns, const QString& homeName,
                                                  QString* why)
{
    const QString name = server.name();
    auto client = std::make_unique<E2eClient>(ns, server.workDir() + QLatin1Char('/') + homeName, name);
    client->prepareHome(shares());
    const QList<QStringList> answers {
        {QStringLiteral("on-dialog"), QStringLiteral("Do you want to import"), QStringLiteral("Yes")},
        // The server's profile stays where it is (the other instances import it too).
        {QStringLiteral("on-dialog"), QStringLiteral("delete original file"), QStringLiteral("No")},
        {QStringLiteral("on-dialog"), QStringLiteral("synchronize files automatically"), QStringLiteral("Sync")},
        {QStringLiteral("answer-login"), server.user(), server.password()}};
    if (!client->start(server.profile(), answers)) {
        *why = QStringLiteral("program did not start:\n") + client->tail();
        return nullptr;
    }
    if (!client->waitFor(QStringLiteral("ADDED ") + name, 20000)) {
        *why = QStringLiteral("the import question did not import:\n") + client->tail();
        return nullptr;
    }
    client->send({QStringLiteral("window-connect"), name});
    if (!client->waitFor(QStringLiteral("STATE %1 3").arg(name), 40000)) {
        *why = QStringLiteral("Connect in the connections window did not bring the tunnel up:\n") + client->tail();
        return nullptr;
    }
    if (!client->waitFor(QStringLiteral("CLICKED Sync"), 30000)) {
        *why = QStringLiteral("no Sync question after connecting:\n") + client->tail();
        return nullptr;
    }
    if (!client->waitFor(QStringLiteral("ANSWERED LoginDialog"), 30000)) {
        *why = QStringLiteral("no login dialog after Sync without a password:\n") + client->tail();
        return nullptr;
    }
    if (!client->waitFor(QStringLiteral("SYNC %1 2").arg(name), 60000)) {
        *why = QStringLiteral("the first pass did not end:\n") + client->tail();
        return nullptr;
    }
    return client;
}

/** Waits for the first full pass to end (Idle after a start of the sync thread). */
inline bool waitForIdle(E2eClient& client, const QString& name, int timeoutMs)
{
    return client.waitFor(QStringLiteral("SYNC %1 2").arg(name), timeoutMs);
}

/** Every file (not .sync, not the folder's identity mark) under @p root, relative, sorted. */
inline QStringList filesUnder(const QString& root)
{
    QStringList out;
    QDir base(root);
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        const auto entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& fi : entries) {
            if (fi.fileName() == QLatin1String(".sync") || fi.fileName() == QLatin1String(".veltaro-folder"))
                continue;
            if (fi.isDir())
                walk(fi.absoluteFilePath());
            else
                out << base.relativeFilePath(fi.absoluteFilePath());
        }
    };
    walk(root);
    out.sort();
    return out;
}

} // namespace e2e
