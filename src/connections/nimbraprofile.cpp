/*
 * Reads values from the parsed "general" section; hostname, user, name and timestamp all go
 * through generalValue, so a missing section or key gives empty text.
 */
#include "nimbraprofile.h"

NimbraProfile::NimbraProfile(const QString& fileName)
    : fileName(fileName)
{ }

NimbraProfile::~NimbraProfile() = default;

QString NimbraProfile::generalValue(const QString& key) const
{
    const auto general = sections.constFind(QStringLiteral("general"));
    if (general == sections.constEnd())
        return QString();
    return general->value(key);
}

QString NimbraProfile::hostname() const
{
    return generalValue(QStringLiteral("hostname"));
}

QString NimbraProfile::user() const
{
    return generalValue(QStringLiteral("user"));
}

QString NimbraProfile::name() const
{
    const QString host = hostname();
    return host.isEmpty() ? fileName : host;
}

QDateTime NimbraProfile::timestamp() const
{
    bool ok = false;
    const uint seconds = generalValue(QStringLiteral("timestamp")).toUInt(&ok, 10);
    // Zero counts as unset, so "0" gives an invalid time rather than the epoch.
    if (!ok || seconds == 0)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime);
}
