#pragma once

#include <QDialog>

#include <memory>

class NimbraSession;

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
    /** Shows or hides the line telling that the server refused the login given before. */
    void setRefused(bool refused);
    bool isRefusedShown() const;
    QString refusedText() const;
    /**
     * Tells what went wrong with the session's login: a refusal when a user name was tried (a
     * first prompt with no login yet is no refusal), and a password the secret store did not keep.
     */
    void describeSession(const NimbraSession* session);

private:
    std::unique_ptr<Ui::LoginDialog> ui;
};
