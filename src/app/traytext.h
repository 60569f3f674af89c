#pragma once

#include <QString>

/**
 * @brief Texts for the tray icon's tool tip and messages, shown as they are (names of
 *        connections, files and servers, errors) whichever way the tray shows them.
 *
 * Qt shows them in one of two ways, chosen once per process: through the desktop's
 * StatusNotifierItem host and notification service, which read a message's body as markup and
 * the tool tip as plain text; or in its own tray window and balloons, which show messages as
 * plain text and the tool tip as markup when it looks like markup.
 */
class TrayText
{
public:
    /** Looks, as Qt does, whether the tray goes through the desktop's services. */
    TrayText();

    QString toolTip(const QString& text) const;
    QString message(const QString& text) const;

private:
    bool m_desktopServices = false;
};
