#pragma once

#include <QMetaType>
#include <QString>

/** @brief One discovered IPv4 host with the management panel's port and link. */
class NetworkHost
{
public:
    NetworkHost() = default;
    explicit NetworkHost(const QString& address)
        : m_address(address)
    { }

    const QString& address() const { return m_address; }
    /** The management panel's port; the same on every server. */
    int port() const { return 7777; }
    bool isNull() const { return m_address.isEmpty(); }
    QString url() const;

    bool operator==(const NetworkHost& other) const { return m_address == other.m_address; }
    bool operator!=(const NetworkHost& other) const { return !(*this == other); }

private:
    QString m_address;
};

Q_DECLARE_METATYPE(NetworkHost)
