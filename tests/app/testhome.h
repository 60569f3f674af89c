#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

/**
 * @brief A throw-away home for one test program: HOME, the XDG folders and TMPDIR point
 * into a temporary folder that is removed with this object. Create it before the
 * application object so nothing reads or writes the real home.
 */
class TestHome
{
public:
    TestHome()
        : m_root(QDir::tempPath() + QStringLiteral("/veltaro-test-XXXXXX"))
    {
        const QString root = m_root.path();
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        set("HOME", QStringLiteral("home"));
        set("XDG_CONFIG_HOME", QStringLiteral("config"));
        set("XDG_DATA_HOME", QStringLiteral("data"));
        set("XDG_CACHE_HOME", QStringLiteral("cache"));
        set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
        set("TMPDIR", QStringLiteral("tmp"));
    }

    QString path(const QString& sub = QString()) const
    {
        return sub.isEmpty() ? m_root.path() : m_root.path() + QLatin1Char('/') + sub;
    }

    QString home() const { return path(QStringLiteral("home")); }
    QString configFile() const { return path(QStringLiteral("config/Veltaro/Veltaro.conf")); }

    /** A configured storage folder and "minimized": the program starts without a dialog or a window. */
    bool configureQuietStart() const { return configureQuietStart(configFile(), path(QStringLiteral("storage"))); }
    static bool configureQuietStart(const QString& configFile, const QString& storage)
    {
        QDir().mkpath(QFileInfo(configFile).absolutePath());
        QSettings config(configFile, QSettings::IniFormat);
        config.setValue(QStringLiteral("storage-dir"), storage);
        config.setValue(QStringLiteral("minimized"), true);
        config.sync();
        return config.status() == QSettings::NoError;
    }

private:
    void set(const char* name, const QString& sub) { qputenv(name, QFile::encodeName(path(sub))); }

    QTemporaryDir m_root;
};
