#include "appsettings.h"

#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

const char kMinimizedKey[] = "minimized";
const char kAutostartKey[] = "autostart2";
const char kStorageDirKey[] = "storage-dir";
const char kMassDeletionFractionKey[] = "mass-deletion-fraction";
const char kMassDeletionCountKey[] = "mass-deletion-count";
const double kDefaultMassDeletionFraction = 0.5;
const int kDefaultMassDeletionCount = 100;

const char kAutostartEntry[] = "[Desktop Entry]\n"
                               "Name=Veltaro\n"
                               "TryExec=%1\n"
                               "Exec=%2\n"
                               "StartupNotify=true\n"
                               "Terminal=false\n"
                               "Type=Application\n"
                               "Icon=veltaro\n"
                               "Categories=Utility\n";

/** A path as the value of a desktop entry key: backslashes are escaped. */
QString entryValue(const QString& path)
{
    QString value = path;
    return value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

/**
 * A path as the program of an Exec line: quoted when it holds anything but plain characters
 * (a build folder with a space must still start), with the quoting rules of desktop entries.
 */
QString execValue(const QString& path)
{
    static const QString plain = QStringLiteral("/._+-,@=");
    bool needsQuotes = path.isEmpty();
    for (const QChar c : path)
        needsQuotes = needsQuotes || (!(c.isLetterOrNumber() && c.unicode() < 128) && !plain.contains(c));
    QString arg;
    for (const QChar c : path) {
        if (needsQuotes
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            arg += QLatin1Char('\\');
        arg += c;
        if (c == QLatin1Char('%'))
            arg += c; // a literal % is written %%
    }
    if (needsQuotes)
        arg = QLatin1Char('"') + arg + QLatin1Char('"');
    return entryValue(arg);
}

} // namespace

QSettings* appSettings()
{
    static QSettings* store = nullptr;
    if (!store) {
        store = new QSettings(QStringLiteral("Veltaro"), QStringLiteral("Veltaro"));
        // Made private before the first write: the store rewrites the file by replacing it,
        // and the replacement keeps the mode of the file it replaces.
        const QString file = store->fileName();
        PrivateFiles::makeFolder(QFileInfo(file).absolutePath());
        PrivateFiles::makeFile(file);
        if (store->contains(QLatin1String(kAutostartKey)))
            applyAutostart(autostart(store));
        else
            setAutostart(store, true);
    }
    return store;
}

bool isStartMinimized(QSettings* settings)
{
    return settings->value(QLatin1String(kMinimizedKey), false).toBool();
}

void setStartMinimized(QSettings* settings, bool minimized)
{
    settings->setValue(QLatin1String(kMinimizedKey), minimized);
}

bool autostart(QSettings* settings)
{
    return settings->value(QLatin1String(kAutostartKey), false).toBool();
}

QString setAutostart(QSettings* settings, bool enable)
{
    settings->setValue(QLatin1String(kAutostartKey), enable);
    return applyAutostart(enable);
}

QString applyAutostart(bool enable)
{
    QDir dir(QDir::homePath() + QStringLiteral("/.config/autostart"));
    const QString entryPath = dir.filePath(QStringLiteral("veltaro.desktop"));
    if (!enable) {
        QFile::remove(entryPath);
        return QString();
    }
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    // Written to a temporary file and renamed over the old entry, so a full disk
    // never leaves a truncated entry behind.
    QSaveFile entry(entryPath);
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return entry.errorString();
    const QString launcher = QCoreApplication::applicationFilePath() + QStringLiteral(".sh");
    const QByteArray text =
        QString::fromLatin1(kAutostartEntry).arg(entryValue(launcher), execValue(launcher)).toUtf8();
    if (entry.write(text) != text.size() || !entry.commit())
        return entry.errorString();
    return QString();
}

QString storageDir(QSettings* settings)
{
    return settings->value(QLatin1String(kStorageDirKey)).toString();
}

void setStorageDir(QSettings* settings, const QString& path)
{
    settings->setValue(QLatin1String(kStorageDirKey), path);
}

QString storedStoragePath()
{
    return QDir::toNativeSeparators(storageDir(appSettings()));
}

double massDeletionFraction(QSettings* settings)
{
    bool ok = false;
    const double fraction = settings->value(QLatin1String(kMassDeletionFractionKey)).toDouble(&ok);
    return ok && fraction > 0.0 && fraction <= 1.0 ? fraction : kDefaultMassDeletionFraction;
}

int massDeletionCount(QSettings* settings)
{
    bool ok = false;
    const int count = settings->value(QLatin1String(kMassDeletionCountKey)).toInt(&ok);
    return ok && count >= 0 ? count : kDefaultMassDeletionCount;
}

void setMassDeletionLimits(QSettings* settings, double fraction, int count)
{
    settings->setValue(QLatin1String(kMassDeletionFractionKey), fraction);
    settings->setValue(QLatin1String(kMassDeletionCountKey), count);
}
