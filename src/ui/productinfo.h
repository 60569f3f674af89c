#pragma once

#include <QString>

/** @brief The maker's details shown to the user, read from the product configuration file. */
struct ProductInfo
{
    QString companyName;
    QString addressLine1;
    QString addressLine2;
    QString supportEmail;
    QString licence;
};

/** File name of the product configuration installed beside the program. */
extern const char productConfigFileName[];

/**
 * Reads the product details: every key of the file @p installedPath overrides the copy compiled
 * into the program, so a missing or partial file still yields complete details.
 */
ProductInfo loadProductInfo(const QString& installedPath);

/** The product details of this installation, read on first use and kept for the process's life. */
const ProductInfo& productInfo();
