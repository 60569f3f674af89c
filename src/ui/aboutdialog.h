#pragma once

#include <QDialog>

#include <memory>

struct ProductInfo;

namespace Ui {
class AboutDialog;
}

/** @brief Shows the maker's company and support details and the program version. */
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

private:
    void fillText(const ProductInfo& product);

    std::unique_ptr<Ui::AboutDialog> ui;
};
