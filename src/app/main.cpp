#include "controlclient.h"
#include "desktop.h"
#include "nimbraapp.h"
#include "runoptions.h"
#include "secureenvironment.h"
#include "translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThreadPool>

#include <cstdio>

namespace {

QStringList rawArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

/**
 * Answers the options that need neither the application object nor the settings nor the
 * single-instance segment: help, version, invalid options and the control commands.
 * Returns the exit status, or -1 when the program is to start.
 */
int answerWithoutStarting(int argc, char** argv)
{
    const RunOptions options = RunOptions::parse(rawArguments(argc, argv));
    if (options.action == RunOptions::Run)
        return -1;

    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltaro"));
    QCoreApplication::setApplicationVersion(versionString());
    installTranslations(&core);
    // Read again so that the reasons come in the user's language.
    const RunOptions translated = RunOptions::parse(QCoreApplication::arguments());
    switch (translated.action) {
    case RunOptions::ShowHelp:
        fputs(qUtf8Printable(RunOptions::helpText()), stdout);
        return 0;
    case RunOptions::ShowVersion:
        printf("veltaro %s\n", qUtf8Printable(versionString()));
        return 0;
    case RunOptions::Control:
        return ControlClient::run(translated);
    case RunOptions::Invalid:
    case RunOptions::Run:
        break;
    }
    fprintf(stderr, "veltaro: %s\n%s\n", qUtf8Printable(translated.error),
            qUtf8Printable(QCoreApplication::translate("RunOptions", "Try \"veltaro --help\".")));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    SecureEnvironment::harden(SecureEnvironment::isSecureStart(), &argc, argv);
    const int answered = answerWithoutStarting(argc, argv);
    if (answered >= 0)
        return answered;

    qDebug("Version: %s", qUtf8Printable(versionString()));
    // Network probes and the background mount for browsing run on the global pool.
    QThreadPool::globalInstance()->setMaxThreadCount(10);

    NimbraApp app(argc, argv);
    if (!app.initialize())
        return 0;

    app.start();
    return app.exec();
}
