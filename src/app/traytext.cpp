/*
 * Decides once, at construction, how tray texts are prepared: when a StatusNotifierItem host is
 * registered on the session bus, messages are HTML-escaped and tool tips pass unchanged; otherwise
 * tool tips go through asPlainToolTip and messages pass unchanged.
 */
#include "traytext.h"

#include "plaintext.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>

namespace {

const char kWatcherService[] = "org.kde.StatusNotifierWatcher";

/** Qt's own test for its D-Bus tray: a StatusNotifierItem host is there. */
bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Any missing piece (no session bus connection, no bus interface, or no watcher service)
    // counts as Qt's own tray.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(QLatin1String(kWatcherService)))
        return false;
    QDBusInterface watcher(QLatin1String(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
                           QLatin1String(kWatcherService), bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace

TrayText::TrayText()
    : m_desktopServices(statusNotifierHostRegistered())
{ }

QString TrayText::toolTip(const QString& text) const
{
    return m_desktopServices ? text : asPlainToolTip(text);
}

QString TrayText::message(const QString& text) const
{
    return m_desktopServices ? text.toHtmlEscaped() : text;
}
