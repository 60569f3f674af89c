#pragma once

#include <QDialog>

#include <memory>

struct ProductInfo;

namespace Ui {
class AboutDialog;
}

/**
 * @brief Shows the maker's company and support details, the program's version, build and licence,
 *        where logs and crash reports go, and copies these for support.
 */
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    /** Shows the given details instead of the installation's. */
    AboutDialog(const ProductInfo& product, QWidget* parent = nullptr);
    ~AboutDialog() override;

    /** The text as shown, in rich-text form. */
    QString text() const;
    /** Version, build, licence and where logs and crash reports go, one per line. */
    QString detailsText() const;
    /** What "Copy diagnostics" puts on the clipboard: the details and the system's. */
    QString diagnostics() const;

private slots:
    void on_btnCopyDiagnostics_clicked();

private:
    void fillText(const ProductInfo& product);

    std::unique_ptr<Ui::AboutDialog> ui;
};
