#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

void install(QCoreApplication* app, const QString& name, const QString& folder)
{
    auto* translator = new QTranslator(app);
    if (translator->load(QLocale(), name, QStringLiteral("_"), folder))
        app->installTranslator(translator);
    else
        delete translator;
}

} // namespace

void installTranslations(QCoreApplication* app)
{
    // The compiled translations live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(veltaro_translations);
    // Standard buttons and dialogs of Qt itself.
    install(app, QStringLiteral("qtbase"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    install(app, QStringLiteral("veltaro"), QStringLiteral(":/translations"));
}
