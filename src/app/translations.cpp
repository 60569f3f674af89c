#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

void install(QCoreApplication* app, const QString& name, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
        translator->setParent(app);
        app->installTranslator(translator.release());
    }
}

} // namespace

void installTranslations(QCoreApplication* app)
{
    installEnglishPlurals(app);
    // Standard buttons and dialogs of Qt itself.
    install(app, QStringLiteral("qtbase"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    // Installed last, asked first.
    install(app, QStringLiteral("veltaro"), QStringLiteral(":/translations"));
}

void installEnglishPlurals(QCoreApplication* app)
{
    // The compiled translations live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(veltaro_translations);
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("veltaro_en"), QStringLiteral(":/translations"))) {
        translator->setParent(app);
        app->installTranslator(translator.release());
    }
}
