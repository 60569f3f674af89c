/*
 * Draws activity rows whose text contains file paths, shortening those paths in the middle until
 * the text fits the item's text area. paint measures the room and draws through the style, while
 * fitted does the shortening and can be called alone.
 */
#include "activitydelegate.h"

#include "activitymodel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

void ActivityDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The style keeps this margin on both sides of an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).width() - 2 * margin;
    item.text = fitted(item.text, index.data(ActivityModel::PathsRole).toStringList(), item.fontMetrics, room);
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
}

QString ActivityDelegate::fitted(const QString& text, const QStringList& paths, const QFontMetrics& metrics, int width)
{
    QString result = text;
    QStringList longestFirst = paths;
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // Room for at least the ellipsis and a few letters of each end of a path.
    const int least = metrics.horizontalAdvance(QStringLiteral("ab\u2026yz"));
    for (const QString& path : qAsConst(longestFirst)) {
        const int over = metrics.horizontalAdvance(result) - width;
        if (over <= 0)
            break;
        // An empty path is skipped, since counting it would match between every character.
        const int count = path.isEmpty() ? 0 : result.count(path);
        if (count == 0)
            continue;
        const int pathWidth = metrics.horizontalAdvance(path);
        // The overflow is shared among the occurrences, rounded up. With over 50 and 3
        // occurrences, 17 is taken from each, so a 200-pixel path is elided to 183, never below
        // least.
        const int target = qMax(least, pathWidth - (over + count - 1) / count);
        // A path already no wider than least is left as it is.
        if (target >= pathWidth)
            continue;
        result.replace(path, metrics.elidedText(path, Qt::ElideMiddle, target));
    }
    return result;
}
