#pragma once

#include <QDialog>

namespace Ui {
class LoginDialog;
}

/** @brief Asks for the user name and password of a server whose login was refused. */
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(const QString& name, const QString& user, QWidget* parent = nullptr);
    ~LoginDialog() override;

    QString userName() const;
    QString password() const;
    bool saveCredentials() const;

    /** Shows or hides the line telling that the password could not be kept in the secret store. */
    void setSaveFailed(bool failed);
    bool isSaveFailedShown() const;

private:
    Ui::LoginDialog* ui;
};
