#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>

/** @brief One connection profile: descriptive sections plus the OpenVPN configuration to run. */
class NimbraProfile
{
public:
    explicit NimbraProfile(const QString& fileName);
    virtual ~NimbraProfile();

    NimbraProfile(const NimbraProfile&) = delete;
    NimbraProfile& operator=(const NimbraProfile&) = delete;

    /** The OpenVPN configuration to hand to the tunnel. */
    virtual QByteArray contents() const = 0;

    /** "hostname" of the "general" section, empty if missing. */
    QString hostname() const;
    /** "user" of the "general" section, empty if missing. */
    QString user() const;
    /** The connection's identity: hostname() if set, else the file name. */
    QString name() const;
    /** "timestamp" of the "general" section in local time; invalid if missing, zero or not a number. */
    QDateTime timestamp() const;

    /** Section name -> (key -> value) for every key=value section of the file. */
    QHash<QString, QHash<QString, QString>> sections;
    /** Last path component given at construction, extension included. */
    QString fileName;

private:
    QString generalValue(const QString& key) const;
};

Q_DECLARE_METATYPE(NimbraProfile*)
