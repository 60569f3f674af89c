#pragma once

#include <QMetaType>
#include <QString>

/** @brief One discovered IPv4 host with the management panel's port and link; equal by address. */
class NetworkHost
{
public:
    NetworkHost() = default;
    explicit NetworkHost(const QString& address)
        : m_address(address)
    { }

    const QString& address() const { return m_address; }
    /** The name the network gives for the address; empty when it gives none. */
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    /** "nas.home (192.168.1.20)", or the address alone. */
    QString displayText() const;
    /** The management panel's port; the same on every server. */
    int port() const { return 7777; }
    bool isNull() const { return m_address.isEmpty(); }
    QString url() const;

    bool operator==(const NetworkHost& other) const { return m_address == other.m_address; }
    bool operator!=(const NetworkHost& other) const { return !(*this == other); }

private:
    QString m_address;
    QString m_name;
};

Q_DECLARE_METATYPE(NetworkHost)
