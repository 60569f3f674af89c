#pragma once

#include <QString>
#include <QStringList>

// Small helpers that hand links, folders and the server's shares to the desktop.
// Safe to call from the GUI thread; browseShares works in the background.

/** The HTML anchor for a link: the link is both the target and the visible text. */
QString htmlLink(const QString& url);

/** The program's version text. */
QString versionString();

/** Opens a link (parsed tolerantly) with the desktop's default handler; false when none could be started. */
bool openLink(const QString& url);

/** Opens a local folder as a file: URL with the desktop's default handler. */
void openLocalFolder(const QString& path);

/** Mounts the server's shares and opens them in the file manager, without blocking the caller. */
void browseShares(const QString& user, const QString& server);

/** The smb: URL that browseShares mounts and opens ("smb://user@server" or "smb://server"). */
QString sharesUrl(const QString& user, const QString& server);

/**
 * The program and arguments that mount @p url: "gvfs-mount URL" where that program is
 * installed, else "gio mount URL" (current GLib desktops no longer ship gvfs-mount).
 * The first entry is the program.
 */
QStringList mountCommand(const QString& url);
