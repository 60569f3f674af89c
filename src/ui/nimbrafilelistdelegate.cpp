/*
 * Draws each connection row as its name, an optional state text and a push button in the last
 * kButtonWidth pixels, and turns clicks on that button into buttonPressed. paint reads the state
 * words from StateTextRole and labels the button from Qt::UserRole, where true means Disconnect.
 * All rows share one buttonState: editorEvent sinks it on a press inside a button and raises it on
 * a release or on any event that misses the button. raiseButton covers releases that never reach
 * editorEvent.
 */
#include "nimbrafilelistdelegate.h"

#include "nimbrafilelistmodel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QtMath>

namespace {
const int kButtonWidth = 100;
}

NimbraFileListDelegate::NimbraFileListDelegate(QObject* parent)
    : QItemDelegate(parent)
    , buttonState(QStyle::State_Raised)
{ }

QRect NimbraFileListDelegate::buttonRect(const QRect& itemRect)
{
    // Measured from the row's width, not from its right edge: for a row at x 0 that is 400 wide,
    // the button spans x 300 to 399.
    return QRect(itemRect.width() - kButtonWidth, itemRect.y(), kButtonWidth, itemRect.height());
}

void NimbraFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The state in words sits left of the button; the name gives way to it (elided) when the
    // row is narrow, so that the state stays readable: up to three fifths of the room, enough for
    // "Synchronizing 1234 of 5678+" at the window's first width.
    const QString state = index.data(NimbraFileListModel::StateTextRole).toString();
    const QRect buttonArea = buttonRect(option.rect);
    if (state.isEmpty()) {
        // Without state words, the base class paints the whole row, and the button is then drawn
        // over its right end.
        QItemDelegate::paint(painter, option, index);
    } else {
        const QFontMetrics metrics(option.font);
        const int left = option.rect.x();
        // Measured in fractions and rounded up: the whole-pixel width can be a little short, and
        // the text would then be cut although it fits.
        const int wanted = qCeil(QFontMetricsF(option.font).horizontalAdvance(state)) + 1;
        // Worked example: with the row at x 0 and the button at x 300, the state text may take at
        // most 300 * 3 / 5 = 180 pixels. If the text wants 120, the name ends at 300 - 120 - 16 =
        // 164, and the state text occupies x 172 to 291, leaving 8 pixels before the button.
        const int stateWidth = qMin(wanted, (buttonArea.left() - left) * 3 / 5);
        QStyleOptionViewItem nameOption = option;
        nameOption.rect.setRight(buttonArea.left() - stateWidth - 16);
        // The highlight is filled by hand up to the button, because the base paint below covers
        // only the shortened name rectangle.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(QRect(option.rect.topLeft(), QPoint(buttonArea.left() - 1, option.rect.bottom())),
                              option.palette.brush(QPalette::Highlight));
        QItemDelegate::paint(painter, nameOption, index);

        const QRect stateRect(buttonArea.left() - stateWidth - 8, option.rect.y(), stateWidth, option.rect.height());
        painter->save();
        painter->setFont(option.font);
        const bool selected = option.state & QStyle::State_Selected;
        // The text is drawn in the placeholder colour, or in the highlighted-text colour on a
        // selected row so it stays readable on the highlight.
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(stateRect, Qt::AlignRight | Qt::AlignVCenter,
                          metrics.elidedText(state, Qt::ElideRight, stateRect.width()));
        painter->restore();
    }

    const bool active = index.data(Qt::UserRole).toBool();
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.text = active ? tr("Disconnect") : tr("Connect");
    // The state is shared, so while it is sunken every painted button shows as pressed.
    button.state = buttonState | QStyle::State_Enabled;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
}

bool NimbraFileListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    Q_UNUSED(model);
    const QEvent::Type type = event->type();
    // Hover, move and any other events raise the button and are left to the view.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        buttonState = QStyle::State_Raised;
        return false;
    }

    const QPoint position = static_cast<QMouseEvent*>(event)->localPos().toPoint();
    if (!buttonRect(option.rect).contains(position)) {
        buttonState = QStyle::State_Raised;
        return false;
    }

    // A double-click on the button is consumed without changing the state, so it neither opens nor
    // re-emits anything; the click reports only on release.
    if (type == QEvent::MouseButtonPress) {
        buttonState = QStyle::State_Sunken;
    } else if (type == QEvent::MouseButtonRelease) {
        buttonState = QStyle::State_Raised;
        emit buttonPressed(index);
    }
    // Returning true keeps the view from selecting or activating the row on clicks over the
    // button.
    return true;
}
