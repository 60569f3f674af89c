#pragma once

#include <QMessageBox>

// Message boxes that wait for an answer while blocking only their own window, and no window at
// all without a parent: the tray menu (and Quit), the other windows and hand-overs from a second
// start stay usable meanwhile. Quitting while one is open answers it with No (or closes it).
// GUI thread only.

/** Asks a yes/no question; true when the answer is Yes. */
bool askWindowModal(QWidget* parent, const QString& title, const QString& text);

/** Shows a message with an OK button and returns when it is closed. */
void tellWindowModal(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
