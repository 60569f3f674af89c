#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

#include "nimbraprofile.h"

/**
 * @brief The OpenVPN server fixture seen from a test: runs the test program inside the fixture's
 * client namespace and gives it the fixture's addresses and profile.
 *
 * main() calls runInClientNamespace(): the first (outer) process starts the fixture, runs itself
 * again under "ip netns exec" with the same arguments, then tears the fixture down whatever
 * happened, so the host's routes are never touched and nothing outlives the test.
 */
class VpnFixture
{
public:
    /** In the outer process: fixture up, inner run, fixture down. In the inner one: @p body. */
    static int runInClientNamespace(int argc, char** argv, const std::function<int(int, char**)>& body);

    /** The fixture's folder (inner process only). */
    static QString dir();
    /** A value of the fixture's fixture.env (SERVER_ADDR, LOCAL_NETWORK, ...). */
    static QString value(const QString& key);
    /** The client profile that connects to the fixture server. */
    static QByteArray clientProfile();
};

/** @brief A profile held in memory, for tests. */
class TestProfile : public NimbraProfile
{
public:
    TestProfile(const QByteArray& text, const QString& hostname)
        : NimbraProfile(QStringLiteral("test.ovpn"))
        , text(text)
    {
        if (!hostname.isEmpty())
            sections[QStringLiteral("general")][QStringLiteral("hostname")] = hostname;
    }
    QByteArray contents() const override { return text; }
    QByteArray text;
};
