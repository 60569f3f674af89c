#include "logindialog.h"
#include "ui_logindialog.h"

#include "nimbrasession.h"

#include <QLayout>

LoginDialog::LoginDialog(const QString& name, const QString& user, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::LoginDialog)
{
    ui->setupUi(this);
    ui->lblText->setText(ui->lblText->text().arg(name));
    ui->txtUsername->setText(user);
    ui->lblSaveFailed->hide();
    ui->lblRefused->hide();
    // Said before OK, so that the keyring's own password question that may follow is expected.
    const auto showKeyringNote = [this](bool shown) {
        ui->lblKeyring->setVisible(shown);
        // The note's lines need room: the dialog grows to hold them.
        layout()->activate();
        resize(width(), qMax(height(), layout()->totalHeightForWidth(width())));
    };
    showKeyringNote(ui->chkSaveCredentials->isChecked());
    connect(ui->chkSaveCredentials, &QCheckBox::toggled, this, showKeyringNote);
    // A known user only needs to type the password again.
    if (!user.isEmpty())
        ui->txtPassword->setFocus();
}

LoginDialog::~LoginDialog() = default;

QString LoginDialog::userName() const
{
    return ui->txtUsername->text();
}

QString LoginDialog::password() const
{
    return ui->txtPassword->text();
}

bool LoginDialog::saveCredentials() const
{
    return ui->chkSaveCredentials->isChecked();
}

void LoginDialog::setSaveFailed(bool failed)
{
    ui->lblSaveFailed->setVisible(failed);
}

bool LoginDialog::isSaveFailedShown() const
{
    return !ui->lblSaveFailed->isHidden();
}

void LoginDialog::setRefused(bool refused)
{
    ui->lblRefused->setVisible(refused);
}

bool LoginDialog::isRefusedShown() const
{
    return !ui->lblRefused->isHidden();
}

QString LoginDialog::refusedText() const
{
    return ui->lblRefused->text();
}

void LoginDialog::describeSession(const NimbraSession* session)
{
    setRefused(!session->username().isEmpty());
    setSaveFailed(session->passwordSaveFailed());
}
