#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdio>

/**
 * @brief Answers the modal dialogs that appear, as a user would: message boxes with the
 * next of the given buttons (OK when none is left), the folder dialog with a given folder
 * or Cancel. Records one line per dialog it saw.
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

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        m_last = modal;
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
            QTimer::singleShot(0, dialog, [dialog, folder]() {
                if (folder.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setDirectory(folder);
                    static_cast<QDialog*>(dialog)->accept(); // the public slot of the base
                }
            });
        }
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
};
