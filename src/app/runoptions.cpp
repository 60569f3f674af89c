/*
 * Works out what the command line asks for, before settings, the single-instance segment or a
 * display are set up. parse first takes "-conf" and Qt's own options out of a copy of the
 * arguments. It then hands the rest to a QCommandLineParser built by the local Parser struct, and
 * checks the options for conflicts to pick one action. Parser is built anew in both parse and
 * helpText, so the usage text describes exactly the options that parse accepts. The result holds
 * either an error text (action Invalid) or the file argument, the storage folder and at most one
 * control command.
 */
#include "runoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

// Matched only as this exact word. Qt's parser by default reads a single-dash word as a run of
// short options, none of which exist, so the word has to be taken out before parsing.
const char kConf[] = "-conf";

/** How many arguments from @p index on are one of Qt's own options (0: none). */
int qtOptionLength(const QStringList& arguments, int index)
{
    static const QStringList withValue {QStringLiteral("platform"),
                                        QStringLiteral("platformpluginpath"),
                                        QStringLiteral("platformtheme"),
                                        QStringLiteral("plugin"),
                                        QStringLiteral("qwindowgeometry"),
                                        QStringLiteral("qwindowicon"),
                                        QStringLiteral("qwindowtitle"),
                                        QStringLiteral("style"),
                                        QStringLiteral("stylesheet"),
                                        QStringLiteral("session"),
                                        QStringLiteral("display"),
                                        QStringLiteral("geometry"),
                                        QStringLiteral("title"),
                                        QStringLiteral("name"),
                                        QStringLiteral("icon"),
                                        QStringLiteral("visual"),
                                        QStringLiteral("qmljsdebugger")};
    static const QStringList flags {QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                    QStringLiteral("dograb"), QStringLiteral("testability")};
    QString option = arguments.at(index);
    if (!option.startsWith(QLatin1Char('-')))
        return 0;
    // Strips one or two dashes, so "-style" and "--style" are matched alike.
    option.remove(0, option.startsWith(QLatin1String("--")) ? 2 : 1);
    if (flags.contains(option))
        return 1;
    const int eq = option.indexOf(QLatin1Char('='));
    // eq > 0 keeps a word such as "-=x" (eq 0) from matching an empty name.
    if (eq > 0 && withValue.contains(option.left(eq)))
        return 1;
    if (withValue.contains(option))
        return index + 1 < arguments.size() ? 2 : 1;
    return 0;
}

// Holds the option objects so that parse can ask isSet and value with them, and helpText can list
// them.
struct Parser
{
    Parser()
        : storageFolder(QStringLiteral("storage-folder"),
                        QCoreApplication::translate("RunOptions",
                                                    "Use DIR as the storage folder (stored in the settings) "
                                                    "instead of asking for it."),
                        QStringLiteral("DIR"))
        , status(QStringLiteral("status"),
                 QCoreApplication::translate("RunOptions", "Show the connections of the running instance and exit."))
        , json(QStringLiteral("json"), QCoreApplication::translate("RunOptions", "With --status: print JSON."))
        , connect(QStringLiteral("connect"),
                  QCoreApplication::translate("RunOptions", "Bring the tunnel of connection NAME up."),
                  QStringLiteral("NAME"))
        , disconnect(QStringLiteral("disconnect"),
                     QCoreApplication::translate("RunOptions", "Take the tunnel of connection NAME down."),
                     QStringLiteral("NAME"))
        , sync(QStringLiteral("sync"),
               QCoreApplication::translate("RunOptions", "Start synchronizing connection NAME."),
               QStringLiteral("NAME"))
        , stopSync(QStringLiteral("stop-sync"),
                   QCoreApplication::translate("RunOptions", "Stop synchronizing connection NAME."),
                   QStringLiteral("NAME"))
    {
        parser.setApplicationDescription(
            QCoreApplication::translate("RunOptions", "Veltaro keeps folders in sync with your storage server "
                                                      "through its own VPN tunnel.\n"
                                                      "The options that name a connection talk to the running "
                                                      "instance and exit."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({storageFolder, status, json, connect, disconnect, sync, stopSync});
        parser.addPositionalArgument(
            QStringLiteral("file"),
            QCoreApplication::translate("RunOptions", "A connection profile (.ovpn, .pvpn) to import, or \"-conf\" "
                                                      "to show the connections window."),
            QStringLiteral("[file | -conf]"));
    }

    QCommandLineParser parser;
    QCommandLineOption storageFolder;
    QCommandLineOption status;
    QCommandLineOption json;
    QCommandLineOption connect;
    QCommandLineOption disconnect;
    QCommandLineOption sync;
    QCommandLineOption stopSync;
};

} // namespace

RunOptions RunOptions::parse(const QStringList& arguments)
{
    RunOptions options;
    // "-conf" predates the option parser and is no option of it, and Qt's own options
    // (-platform, -style, ...) belong to the application object: they are taken out first.
    QStringList rest = arguments;
    bool conf = false;
    // Starts at 1 to leave the program name in place. It stops at "--", so every later word stays
    // a positional argument for the parser.
    for (int i = 1; i < rest.size(); ++i) {
        const QString& argument = rest.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String(kConf)) {
            conf = true;
            // i-- makes the loop's ++i look again at this index, which now holds the next
            // argument.
            rest.removeAt(i--);
            continue;
        }
        // E.g. {"app","-style","fusion","x.ovpn"} at i=1: taken is 2, two removals at i leave
        // {"app","x.ovpn"}, and --i makes "x.ovpn" the next word checked.
        const int taken = qtOptionLength(rest, i);
        for (int n = 0; n < taken; ++n)
            rest.removeAt(i);
        if (taken > 0)
            --i;
    }

    Parser p;
    // Unknown options and options missing their value end here, with the parser's own message.
    if (!p.parser.parse(rest)) {
        options.action = Invalid;
        options.error = p.parser.errorText();
        return options;
    }
    // Help is checked before version, so giving both shows help. Either one returns before the
    // file and command checks, so "--help --connect" is not an error.
    if (p.parser.isSet(QStringLiteral("help")) || p.parser.isSet(QStringLiteral("help-all")))
        options.action = ShowHelp;
    else if (p.parser.isSet(QStringLiteral("version")))
        options.action = ShowVersion;
    if (options.action != Run)
        return options;

    const QStringList positional = p.parser.positionalArguments();
    // With -conf the file argument is always "-conf", and the limit below becomes zero extra
    // positionals. So "-conf a.ovpn" is refused, and so is "a.ovpn b.ovpn" (2 > 1).
    options.fileArgument = conf ? QString::fromLatin1(kConf) : positional.value(0);
    if (positional.size() > (conf ? 0 : 1)) {
        options.action = Invalid;
        options.error = QCoreApplication::translate("RunOptions", "Only one file can be given.");
        return options;
    }
    if (p.parser.isSet(p.storageFolder)) {
        const QString dir = p.parser.value(p.storageFolder);
        if (dir.isEmpty()) {
            options.action = Invalid;
            options.error = QCoreApplication::translate("RunOptions", "--storage-folder needs a folder.");
            return options;
        }
        // A relative folder is made absolute against the current folder: "../data" run from
        // /home/u/x becomes /home/u/data.
        options.storageFolder = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    }

    const QList<QPair<const QCommandLineOption*, ControlCommand>> commands {{&p.status, Status},
                                                                            {&p.connect, Connect},
                                                                            {&p.disconnect, Disconnect},
                                                                            {&p.sync, Sync},
                                                                            {&p.stopSync, StopSync}};
    // If several commands are set, command keeps the last one, but given > 1 then makes the result
    // Invalid anyway.
    int given = 0;
    for (const auto& command : commands) {
        if (!p.parser.isSet(*command.first))
            continue;
        ++given;
        options.command = command.second;
        if (command.second != Status)
            options.connectionName = p.parser.value(*command.first);
    }
    // Read on its own, so that --json without --status can be reported below.
    options.json = p.parser.isSet(p.json);

    // The first matching conflict wins, so only one message is ever given.
    if (given > 1) {
        options.error = QCoreApplication::translate("RunOptions", "Give only one of --status, --connect, "
                                                                  "--disconnect, --sync and --stop-sync.");
    } else if (given == 1 && (!options.fileArgument.isEmpty() || !options.storageFolder.isEmpty())) {
        options.error = QCoreApplication::translate("RunOptions", "A control option cannot be combined with a file "
                                                                  "or --storage-folder.");
    } else if (options.json && options.command != Status) {
        options.error = QCoreApplication::translate("RunOptions", "--json goes with --status only.");
    } else if (given == 1 && options.command != Status && options.connectionName.isEmpty()) {
        options.error = QCoreApplication::translate("RunOptions", "The connection name is empty.");
    }
    // With no error and no command, action stays Run.
    if (!options.error.isEmpty())
        options.action = Invalid;
    else if (given == 1)
        options.action = Control;
    return options;
}

QString RunOptions::helpText()
{
    // No parse is needed: helpText comes from the options and descriptions added in Parser's
    // constructor.
    Parser p;
    return p.parser.helpText();
}
