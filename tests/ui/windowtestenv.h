#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

/**
 * @brief A throw-away home for a window test program: HOME, the XDG folders and a storage
 * folder under one temporary folder. Create it before the application object. No desktop
 * bus is reachable, so nothing can reach a real secret store.
 */
class WindowTestEnv
{
public:
    WindowTestEnv()
    {
        const QByteArray root = m_root.path().toUtf8();
        qputenv("HOME", root + "/home");
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_CACHE_HOME", root + "/cache");
        qputenv("XDG_RUNTIME_DIR", root + "/runtime");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltaro-test-bus");
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "storage", "outside"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString path(const QString& sub) const { return m_root.path() + QLatin1Char('/') + sub; }
    QString storage() const { return path(QStringLiteral("storage")); }
    QString outside() const { return path(QStringLiteral("outside")); }

    /** Writes a profile file named @p fileName into @p folder; an invalid time leaves out the time stamp. */
    static QString writeProfile(const QString& folder, const QString& fileName, const QString& hostname,
                                const QDateTime& timestamp = QDateTime())
    {
        QByteArray text = "[general]\nhostname=" + hostname.toUtf8() + "\nuser=alice\n";
        if (timestamp.isValid())
            text += "timestamp=" + QByteArray::number(timestamp.toSecsSinceEpoch()) + "\n";
        text += "[openvpn]\nclient\ndev tun\nremote 127.0.0.1 1194\n";
        const QString file = QDir(folder).filePath(fileName);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        out.write(text);
        return file;
    }

private:
    QTemporaryDir m_root;
};
