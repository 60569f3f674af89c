/*
 * Prepares names for widgets that guess at markup: text Qt takes for plain passes unchanged,
 * anything else is escaped.
 */
#include "plaintext.h"

#include <QTextDocument>

QString asPlainText(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

QString asPlainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
