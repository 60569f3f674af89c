#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "desktop.h"
#include "productinfo.h"

#include <QUrl>

AboutDialog::AboutDialog(QWidget* parent)
    : AboutDialog(productInfo(), parent)
{
}

AboutDialog::AboutDialog(const ProductInfo& product, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    fillText(product);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::text() const
{
    return ui->lblText->text();
}

void AboutDialog::fillText(const ProductInfo& product)
{
    // The form's text is plain lines; it becomes rich text so that the support address is a link.
    // Everything coming from the product file is escaped so that it shows literally.
    QString html = ui->lblText->text().toHtmlEscaped();
    const QString email = product.supportEmail.toHtmlEscaped();
    const QString mailto = QString::fromLatin1(
        QUrl(QStringLiteral("mailto:") + product.supportEmail).toEncoded()).toHtmlEscaped();
    html.replace(QLatin1String("%COMPANY%"), product.companyName.toHtmlEscaped());
    html.replace(QLatin1String("%ADDRESS1%"), product.addressLine1.toHtmlEscaped());
    html.replace(QLatin1String("%ADDRESS2%"), product.addressLine2.toHtmlEscaped());
    html.replace(QLatin1String("%SUPPORT%"), email.isEmpty()
                                                 ? QString()
                                                 : QStringLiteral("<a href=\"%1\">%2</a>").arg(mailto, email));
    html.replace(QLatin1String("%VERSION%"), versionString().toHtmlEscaped());
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    ui->lblText->setTextFormat(Qt::RichText);
    ui->lblText->setText(html);
}
