#include "desktop.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const int kMountTimeoutMs = 5000;

// Opening a URL starts a helper process through the platform plugin; do it on the
// GUI thread like every other call into it.
void openUrlOnGuiThread(const QUrl& url)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [url]() { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
}

} // namespace

QString htmlLink(const QString& url)
{
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
}

QString versionString()
{
    return QStringLiteral("1.1.3");
}

bool openLink(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void openLocalFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString sharesUrl(const QString& user, const QString& server)
{
    if (user.isEmpty())
        return QStringLiteral("smb://%1").arg(server);
    return QStringLiteral("smb://%1@%2").arg(user, server);
}

QStringList mountCommand(const QString& url)
{
    if (!QStandardPaths::findExecutable(QStringLiteral("gvfs-mount")).isEmpty())
        return {QStringLiteral("gvfs-mount"), url};
    return {QStringLiteral("gio"), QStringLiteral("mount"), url};
}

void browseShares(const QString& user, const QString& server)
{
    const QString url = sharesUrl(user, server);
    QtConcurrent::run(QThreadPool::globalInstance(), [url]() {
        QStringList command = mountCommand(url);
        const QString program = command.takeFirst();
        QProcess mount;
        mount.start(program, command);
        // No terminal to answer a password prompt: end of input makes the mount give up
        // at once; the file manager asks for the login itself.
        mount.closeWriteChannel();
        if (!mount.waitForFinished(kMountTimeoutMs)) {
            mount.kill();
            mount.waitForFinished(1000);
        }
        openUrlOnGuiThread(QUrl(url, QUrl::TolerantMode));
    });
}
