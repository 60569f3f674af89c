#pragma once

#include <QString>

/**
 * @brief @p text as it must look in a place that renders text as markup when it looks like
 *        markup (a label or message box left at Qt::AutoText, a tool tip): exactly as it is.
 *
 * Names of files, shares and servers reach such places: a file named "<img src=...>" must show
 * its name, not a picture. Text that Qt would take for plain comes back unchanged; anything else
 * is escaped into a paragraph that keeps its line breaks and does not wrap.
 */
QString asPlainText(const QString& text);
