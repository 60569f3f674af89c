#include "windowmodalbox.h"

namespace {

int execWindowModal(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // The texts carry names of files and connections, which must never be taken for markup.
    box.setTextFormat(Qt::PlainText);
    // exec() alone would block every window of the program, the tray icon's too.
    box.setWindowModality(Qt::WindowModal);
    return box.exec();
}

} // namespace

bool askWindowModal(QWidget* parent, const QString& title, const QString& text)
{
    return execWindowModal(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

void tellWindowModal(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    execWindowModal(parent, icon, title, text, QMessageBox::Ok);
}
