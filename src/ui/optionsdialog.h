#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class OptionsDialog;
}

/** @brief The settings window: start with the desktop session, and the storage folder. */
class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    bool isAutostartChecked() const;
    QString shownStoragePath() const;

public slots:
    void accept() override;

private slots:
    void on_btnChangePath_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadSettings();

    std::unique_ptr<Ui::OptionsDialog> ui;
};
