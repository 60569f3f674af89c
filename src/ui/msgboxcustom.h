#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class MsgBoxCustom;
}

// Texts of the storage-status message, translated in the context "MsgBoxCustom" when shown.
extern const char diskEncryptedMessage[];
extern const char diskNotAttachedMessage[];
/** Port of the server's management panel, used in the message's link. */
extern const char panelPort[];

/** @brief Small message window with a text and a link to the server's management panel. */
class MsgBoxCustom : public QWidget
{
    Q_OBJECT

public:
    explicit MsgBoxCustom(QWidget* parent = nullptr);
    ~MsgBoxCustom() override;

    void setServerAddress(const QString& address);
    /** 0: storage encrypted and not attached, 1: storage not attached, other: no text. */
    void setMessageKind(int kind);

    QString mainText() const;
    QString linkText() const;

private slots:
    void onAccept(bool checked);

private:
    void fitHeight();

    std::unique_ptr<Ui::MsgBoxCustom> ui;
    QString serverAddress;
};
