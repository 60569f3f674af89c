#pragma once

#include <QObject>
#include <QString>

#include <functional>

/**
 * @brief Keeps server passwords in the desktop's secret store (Secret Service through QtKeychain).
 *
 * Every call is asynchronous and answers on the calling (GUI) thread through the callback; the
 * callback is dropped when @p context is destroyed first. Error texts never contain the password.
 */
class CredentialStore
{
public:
    using ReadDone = std::function<void(bool ok, bool found, const QString& password, const QString& error)>;
    using WriteDone = std::function<void(bool ok, const QString& error)>;

    /** The service name the secrets are filed under. */
    static QString service();

    static void readPassword(const QString& key, QObject* context, ReadDone done);
    static void writePassword(const QString& key, const QString& password, QObject* context, WriteDone done);
    /** Deletes the secret; a missing secret counts as deleted. */
    static void deletePassword(const QString& key, QObject* context, WriteDone done);
};
