#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

/**
 * @brief Draws the activity list's lines so that a line too long for the list keeps its words,
 *        its size and the ends of its paths: the paths in it are shortened in the middle first.
 */
class ActivityDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /**
     * @p text made to fit @p width by shortening the @p paths it contains (each where it occurs),
     * longest first; the text as it is when it fits, and what still does not fit is the view's to elide.
     */
    static QString fitted(const QString& text, const QStringList& paths, const QFontMetrics& metrics, int width);
};
