/*
 * Shows a small window-modal message about the server's storage state, with a link to the server's
 * management panel built from the server address and a fixed port. setServerAddress has to be
 * called before setMessageKind, because the link is built at the moment the kind is set. The
 * window then grows to fit the wrapped text and closes on OK.
 */
#include "msgboxcustom.h"
#include "ui_msgboxcustom.h"

#include "desktop.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLayout>

// QT_TRANSLATE_NOOP only marks these texts for extraction. They are translated when shown, in
// setMessageKind.
const char diskEncryptedMessage[] = QT_TRANSLATE_NOOP(
    "MsgBoxCustom",
    "You hard disk is encrypted and it isn't attached.\nPlease open management panel\nand attach your storage:\n");
const char diskNotAttachedMessage[] =
    QT_TRANSLATE_NOOP("MsgBoxCustom", "Your hard disk is not attached.\nIt can be a hardware failure, please contact "
                                      "support,\nor you can try to log in to the management panel:\n");
const char panelPort[] = "7777";

MsgBoxCustom::MsgBoxCustom(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MsgBoxCustom)
{
    ui->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowIcon(QIcon(QStringLiteral(":/resources/veltaro-24.png")));
    connect(ui->pushButton_Ok, &QPushButton::clicked, this, &MsgBoxCustom::onAccept);
}

MsgBoxCustom::~MsgBoxCustom() = default;

void MsgBoxCustom::setServerAddress(const QString& address)
{
    serverAddress = address;
}

void MsgBoxCustom::setMessageKind(int kind)
{
    const char* message = nullptr;
    // Any kind other than 0 or 1 leaves the message null, so the main text is emptied while the
    // link is still set.
    if (kind == 0)
        message = diskEncryptedMessage;
    else if (kind == 1)
        message = diskNotAttachedMessage;
    ui->label_mainText->setText(message ? QCoreApplication::translate("MsgBoxCustom", message) : QString());
    // The address comes from the server: escaped, it can only ever be shown, never add markup.
    const QString url = QStringLiteral("http://%1:%2").arg(serverAddress.toHtmlEscaped(), QLatin1String(panelPort));
    ui->label_linkText->setText(htmlLink(url));
    fitHeight();
}

void MsgBoxCustom::fitHeight()
{
    // The width is fixed, so wrapped lines can only be made room for downwards.
    const int needed = layout()->totalHeightForWidth(width());
    // The window only ever grows, so it keeps the height a longer earlier message gave it.
    if (needed > height())
        resize(width(), needed);
}

QString MsgBoxCustom::mainText() const
{
    return ui->label_mainText->text();
}

QString MsgBoxCustom::linkText() const
{
    return ui->label_linkText->text();
}

void MsgBoxCustom::onAccept(bool checked)
{
    Q_UNUSED(checked)
    close();
}
