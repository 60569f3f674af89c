#pragma once

#include <QString>
#include <QStringList>

/**
 * @brief What the command line asks for, read without touching settings, the single-instance
 *        segment or a display, so that the answer can come before any of them is set up.
 *
 * The arguments of older releases keep their meaning: "-conf" (show the connections window of
 * the running instance) and a profile file to import.
 */
struct RunOptions
{
    enum Action {
        Run, ///< start (or hand the file argument to the running instance)
        ShowHelp,
        ShowVersion,
        Control, ///< talk to the running instance over D-Bus and exit
        Invalid ///< error() says why
    };
    enum ControlCommand {
        NoCommand,
        Status,
        Connect,
        Disconnect,
        Sync,
        StopSync
    };

    Action action = Run;
    /** "-conf" or a profile path, handed to the running instance or opened at start; may be empty. */
    QString fileArgument;
    /** The storage folder given with --storage-folder (absolute), or empty. */
    QString storageFolder;
    ControlCommand command = NoCommand;
    /** The connection a control command names. */
    QString connectionName;
    /** --json with --status. */
    bool json = false;

    QString error;

    /** Reads @p arguments (the program name first). */
    static RunOptions parse(const QStringList& arguments);
    /** The usage text of --help. */
    static QString helpText();
};
