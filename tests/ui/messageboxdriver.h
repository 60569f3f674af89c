#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QStringList>
#include <QTimer>

/**
 * @brief Answers the modal message boxes that come up while a test runs, in order, and
 * records each box's title and text. A box beyond the prepared answers gets No/Ok.
 */
class MessageBoxDriver : public QObject
{
public:
    explicit MessageBoxDriver(const QList<QMessageBox::StandardButton>& answers = {})
        : m_answers(answers)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::NoButton : m_answers.takeFirst();
            QAbstractButton* button = box->button(answer);
            if (!button)
                button = box->button(QMessageBox::No) ? box->button(QMessageBox::No) : box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->reject();
        });
        m_timer.start();
    }

    QStringList titles;
    QStringList texts;

private:
    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};
