#include "optionsdialog.h"
#include "ui_optionsdialog.h"

#include "appsettings.h"
#include "storagefolder.h"

#include <QDir>
#include <QMessageBox>
#include <QShowEvent>

OptionsDialog::OptionsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);
    loadSettings();
}

OptionsDialog::~OptionsDialog() = default;

bool OptionsDialog::isAutostartChecked() const
{
    return ui->chkAutostart->isChecked();
}

QString OptionsDialog::shownStoragePath() const
{
    return ui->txtStoragePath->text();
}

void OptionsDialog::loadSettings()
{
    ui->chkAutostart->setChecked(autostart(appSettings()));
    ui->chkStartMinimized->setChecked(isStartMinimized(appSettings()));
    ui->txtStoragePath->setText(storagePath());
}

void OptionsDialog::showEvent(QShowEvent* event)
{
    // The window is kept and shown again: a change left by Cancel must not linger in it.
    if (!event->spontaneous())
        loadSettings();
    QDialog::showEvent(event);
}

void OptionsDialog::accept()
{
    setStartMinimized(appSettings(), ui->chkStartMinimized->isChecked());
    const QString error = setAutostart(appSettings(), ui->chkAutostart->isChecked());
    if (!error.isEmpty())
        QMessageBox::critical(this, tr("Autostart"), error, QMessageBox::Ok);
    QDialog::accept();
}

void OptionsDialog::on_btnChangePath_clicked()
{
    // The chosen folder is stored at once, so it stays even when the dialog is then cancelled.
    const QString path = chooseStorageFolder();
    if (!path.isEmpty())
        ui->txtStoragePath->setText(QDir::toNativeSeparators(path));
}
