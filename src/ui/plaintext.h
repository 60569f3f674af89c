#pragma once

#include <QString>

// Names of files, shares and servers reach places that render text as markup when it looks
// like markup (a label or message box left at Qt::AutoText, a tool tip): a file named
// "<img src=...>" must show its name there, not a picture. Text that Qt takes for plain comes
// back unchanged from both functions; anything else is escaped.

/** @p text for a message box or a label: shown as it is, wrapped like a paragraph. */
QString asPlainText(const QString& text);

/** @p text for a tool tip: shown as it is, on the lines it has, as a plain tool tip is. */
QString asPlainToolTip(const QString& text);
