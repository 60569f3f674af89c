#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "desktop.h"
#include "productinfo.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLayout>
#include <QList>
#include <QStandardPaths>
#include <QSysInfo>
#include <QPair>
#include <QStringList>
#include <QUrl>

namespace {

// The built-in product file's licence, in the user's language; a vendor's own text is shown as written.
const char kBuiltInLicence[] = QT_TRANSLATE_NOOP("AboutDialog", "Proprietary (all rights reserved)");

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : AboutDialog(productInfo(), parent)
{ }

AboutDialog::AboutDialog(const ProductInfo& product, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    fillText(product);
    QStringList details {tr("Build: %1").arg(QStringLiteral(VELTARO_BUILD_ID))};
    const QString licence = product.licence.trimmed();
    if (!licence.isEmpty())
        details << tr("Licence: %1").arg(licence == QLatin1String(kBuiltInLicence) ? tr(kBuiltInLicence) : licence);
    details << tr("Connection logs: %1")
                   .arg(QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                                 + QStringLiteral("/logs")))
            << tr("Crash reports: %1")
                   .arg(QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                                                 + QStringLiteral("/VeltaroCrashReports")));
    ui->lblDetails->setText(details.join(QLatin1Char('\n')));
    // Paths are long: wide enough that each stays on a line or two, tall enough for all of it.
    resize(qMax(width(), 460), height());
    layout()->activate();
    resize(width(), qMax(height(), layout()->totalHeightForWidth(width())));
}

QString AboutDialog::detailsText() const
{
    return ui->lblDetails->text();
}

QString AboutDialog::diagnostics() const
{
    return QStringList {QStringLiteral("Veltaro %1").arg(versionString()), detailsText(),
                        QStringLiteral("Qt %1 (%2)").arg(QString::fromLatin1(qVersion()), QGuiApplication::platformName()),
                        QStringLiteral("%1, %2 %3")
                            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion())}
        .join(QLatin1Char('\n'));
}

void AboutDialog::on_btnCopyDiagnostics_clicked()
{
    QApplication::clipboard()->setText(diagnostics());
    ui->btnCopyDiagnostics->setText(tr("Copied"));
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::text() const
{
    return ui->lblText->text();
}

void AboutDialog::fillText(const ProductInfo& product)
{
    // The form's text is blocks of plain lines (a heading, then its fields) separated by empty
    // lines. A field the product file leaves empty is left out, and so is a block with no field
    // left. The text becomes rich text so that the support address is a link; everything coming
    // from the product file is escaped so that it shows literally.
    const QString email = product.supportEmail.toHtmlEscaped();
    const QString mailto =
        QString::fromLatin1(QUrl(QStringLiteral("mailto:") + product.supportEmail).toEncoded()).toHtmlEscaped();
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("%COMPANY%"), product.companyName.trimmed().toHtmlEscaped()},
        {QStringLiteral("%ADDRESS1%"), product.addressLine1.trimmed().toHtmlEscaped()},
        {QStringLiteral("%ADDRESS2%"), product.addressLine2.trimmed().toHtmlEscaped()},
        {QStringLiteral("%SUPPORT%"),
         email.trimmed().isEmpty() ? QString() : QStringLiteral("<a href=\"%1\">%2</a>").arg(mailto, email)},
        {QStringLiteral("%VERSION%"), versionString().toHtmlEscaped()},
    };

    QStringList shownBlocks;
    const QStringList blocks = ui->lblText->text().split(QStringLiteral("\n\n"));
    for (const QString& block : blocks) {
        QStringList shown;
        bool hasField = false;
        const QStringList lines = block.split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            QString html = line.toHtmlEscaped();
            bool isField = false;
            bool empty = true;
            for (const auto& field : fields) {
                if (!html.contains(field.first))
                    continue;
                isField = true;
                empty = empty && field.second.isEmpty();
                html.replace(field.first, field.second);
            }
            if (isField && empty)
                continue;
            hasField = hasField || isField;
            shown << html;
        }
        if (hasField)
            shownBlocks << shown.join(QStringLiteral("<br>"));
    }
    ui->lblText->setTextFormat(Qt::RichText);
    ui->lblText->setText(shownBlocks.join(QStringLiteral("<br><br>")));
}
