/*
 * Reads the maker's details from the INI copy compiled into the program, then lets a readable file
 * beside the program override it key by key. Each value read from the compiled copy becomes the
 * fallback for the installed file. productInfo loads once on first call and keeps the result.
 */
#include "productinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

// Resources of a static library are registered by hand, outside any namespace.
static void initProductResource()
{
    Q_INIT_RESOURCE(veltaro_ui);
}

const char productConfigFileName[] = "veltaro-product.conf";

namespace {

// An unquoted value with a comma comes back from the INI reader as a list: put it back together.
QString textValue(const QSettings& settings, const QString& key, const QString& fallback)
{
    if (!settings.contains(key))
        return fallback;
    const QVariant value = settings.value(key);
    // For example, an unquoted "a, b" arrives as the list ["a", "b"] and is joined back to "a, b".
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void readInto(const QString& path, ProductInfo& info)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    info.companyName = textValue(settings, QStringLiteral("company/name"), info.companyName);
    info.addressLine1 = textValue(settings, QStringLiteral("company/address-line1"), info.addressLine1);
    info.addressLine2 = textValue(settings, QStringLiteral("company/address-line2"), info.addressLine2);
    info.supportEmail = textValue(settings, QStringLiteral("support/email"), info.supportEmail);
    info.licence = textValue(settings, QStringLiteral("product/licence"), info.licence);
}

} // namespace

ProductInfo loadProductInfo(const QString& installedPath)
{
    initProductResource();
    ProductInfo info;
    // The compiled copy is read first so that its values are the fallbacks for the installed file.
    readInto(QStringLiteral(":/product/") + QLatin1String(productConfigFileName), info);
    // An empty or unreadable installed path leaves the compiled details as they are.
    if (!installedPath.isEmpty() && QFileInfo(installedPath).isReadable())
        readInto(installedPath, info);
    return info;
}

const ProductInfo& productInfo()
{
    // The function-local static is initialised on the first call only, which C++ guarantees even
    // when several threads call at once.
    static const ProductInfo info =
        loadProductInfo(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(productConfigFileName)));
    return info;
}
