#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

/** @brief A window of its own, as the tray icon has: counts the presses that reach it. */
class ClickProbe : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

/**
 * @brief Answers the modal dialogs that appear, as a user would: message boxes with the
 * next of the given buttons (OK when none is left), the folder dialog with a given folder,
 * as it opened (acceptFolderAsShown) or Cancel. Records one line per dialog it saw.
 */
class DialogDriver : public QObject
{
public:
    explicit DialogDriver(const QString& folderToChoose = QString(),
                          const QList<QMessageBox::StandardButton>& answers = {}, bool echo = false)
        : m_folder(folderToChoose)
        , m_answers(answers)
        , m_echo(echo)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
        m_timer.start(20);
    }

    QStringList seen;
    /** Accept the folder dialog in the folder it opened in, as one click on its button does. */
    bool acceptFolderAsShown = false;
    /** Titles of the dialogs that kept a click from reaching another window (see watchOtherWindows). */
    QStringList blockedOthers;

    /** From now on, checks for each dialog whether a click still reaches a window of its own. */
    void watchOtherWindows()
    {
        m_probe = std::make_unique<ClickProbe>();
        m_probe->resize(40, 40);
        m_probe->show();
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        if (m_probe && !reachesProbe())
            blockedOthers << modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            record(QStringLiteral("box|%1|%2").arg(box->windowTitle(), box->text()));
            const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
            QTimer::singleShot(0, box, [box, answer]() {
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->reject();
            });
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            record(QStringLiteral("folders|%1|%2|%3")
                       .arg(dialog->windowTitle(), dialog->directory().absolutePath())
                       .arg(dialog->fileMode() == QFileDialog::Directory
                            && dialog->testOption(QFileDialog::ShowDirsOnly)));
            const QString folder = m_folder;
            const bool asShown = acceptFolderAsShown;
            QTimer::singleShot(0, dialog, [dialog, folder, asShown]() {
                if (asShown) {
                    clickAcceptButton(dialog);
                } else if (folder.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setDirectory(folder);
                    static_cast<QDialog*>(dialog)->accept(); // the public slot of the base
                }
            });
        }
    }

    static void clickAcceptButton(QFileDialog* dialog)
    {
        const auto* buttons = dialog->findChild<QDialogButtonBox*>();
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                button->click(); // does nothing while the dialog keeps it disabled
        }
    }

    bool reachesProbe()
    {
        // Through the window system's path, where a modal window blocks the others.
        const int before = m_probe->presses;
        QTest::mouseClick(m_probe->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        return m_probe->presses > before;
    }

    void record(const QString& line)
    {
        seen << line;
        if (m_echo) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        }
    }

    QString m_folder;
    QList<QMessageBox::StandardButton> m_answers;
    bool m_echo = false;
    QTimer m_timer;
    QPointer<QWidget> m_last; // a new dialog may reuse the address of the last one
    std::unique_ptr<ClickProbe> m_probe;
};
