#pragma once

#include <QItemDelegate>
#include <QStyle>

/** @brief Paints the Connect/Disconnect button at the right end of a connection row and reports clicks on it. */
class NimbraFileListDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit NimbraFileListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    /** The button's place in a row: the last 100 pixels, counted from the row's width. */
    static QRect buttonRect(const QRect& itemRect);
    /** Raised, or sunken while the mouse button is held down on a button (one state for all rows). */
    QStyle::State currentButtonState() const { return buttonState; }
    /** Raises the button again: a release that reached no row never comes to editorEvent. */
    void raiseButton() { buttonState = QStyle::State_Raised; }

signals:
    void buttonPressed(QModelIndex index);

private:
    QStyle::State buttonState;
};
