#include "nimbrafilelistdelegate.h"

#include "nimbrafilelistmodel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace {
const int kButtonWidth = 100;
}

NimbraFileListDelegate::NimbraFileListDelegate(QObject* parent)
    : QItemDelegate(parent)
    , buttonState(QStyle::State_Raised)
{
}

QRect NimbraFileListDelegate::buttonRect(const QRect& itemRect)
{
    return QRect(itemRect.width() - kButtonWidth, itemRect.y(), kButtonWidth, itemRect.height());
}

void NimbraFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QItemDelegate::paint(painter, option, index);

    // The state in words, between the name and the button.
    const QString state = index.data(NimbraFileListModel::StateTextRole).toString();
    if (!state.isEmpty()) {
        const QVariant nameFont = index.data(Qt::FontRole);
        const QFontMetrics nameMetrics(nameFont.isValid() ? nameFont.value<QFont>() : option.font);
        const QFontMetrics metrics(option.font);
        const int nameEnd = option.rect.x() + option.decorationSize.width() + 12
                            + nameMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 16;
        QRect stateRect(nameEnd, option.rect.y(), option.rect.width() - kButtonWidth - 8 - nameEnd,
                        option.rect.height());
        if (stateRect.width() > 20) {
            painter->save();
            painter->setFont(option.font);
            const bool selected = option.state & QStyle::State_Selected;
            painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
            painter->drawText(stateRect, Qt::AlignRight | Qt::AlignVCenter,
                              metrics.elidedText(state, Qt::ElideRight, stateRect.width()));
            painter->restore();
        }
    }

    const bool active = index.data(Qt::UserRole).toBool();
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.text = active ? tr("Disconnect") : tr("Connect");
    button.state = buttonState | QStyle::State_Enabled;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
}

bool NimbraFileListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option, const QModelIndex& index)
{
    Q_UNUSED(model);
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick) {
        buttonState = QStyle::State_Raised;
        return false;
    }

    const QPoint position = static_cast<QMouseEvent*>(event)->localPos().toPoint();
    if (!buttonRect(option.rect).contains(position)) {
        buttonState = QStyle::State_Raised;
        return false;
    }

    if (type == QEvent::MouseButtonPress) {
        buttonState = QStyle::State_Sunken;
    } else if (type == QEvent::MouseButtonRelease) {
        buttonState = QStyle::State_Raised;
        emit buttonPressed(index);
    }
    return true;
}
