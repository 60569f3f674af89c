#pragma once

/**
 * @brief The program side of an end-to-end test: runs the application exactly as its main() does,
 *        inside a client namespace, and lets the test program drive it over standard input.
 *
 * Commands (one per line, fields separated by tabs):
 *   import PATH                   import a profile file into the connection store
 *   connect NAME                  open the connection's session and bring its tunnel up
 *   login NAME USER PASSWORD      the login the user would enter after an authentication failure
 *   answer-login USER PASSWORD    fill in the next login dialog that the program shows, and press OK
 *   on-dialog TEXT BUTTON         when a window whose labels contain TEXT shows, click its button BUTTON
 *   window-connect NAME           select the connection in the connections window and trigger Connect
 *   sync NAME 0|1                 start synchronizing (1: at once; 0: after the storage check)
 *   stopsync NAME                 stop synchronizing (as the connection window's stop does)
 *   disconnect NAME               close the connection (the session stays)
 *   status NAME                   report the tunnel state, the sync state and whether the sync thread runs
 *   dialogs-ok                    press the default button of every visible dialog
 *   quit                          the ordered shutdown of "&Quit"
 * Reports on standard output, one per line, each starting with "E2E ":
 *   STARTING (before start(), which may show modal questions), READY, STATE NAME N, ADDED NAME, CLICKED BUTTON, SYNC
 * NAME N, AUTH NAME, ERROR NAME TEXT, SYNCERROR NAME TEXT, LOG NAME TEXT, ANSWERED LoginDialog, DIALOG CLASS TEXT,
 * IMPORTED NAME, STATUS NAME tunnel=N sync=N thread=running|stopped, DONE COMMAND, FAILED COMMAND WHY
 */
int runE2eProgram(int argc, char** argv);

/** main() of an end-to-end test program: the test itself, or (with "--program") the program under test. */
#define VELTARO_E2E_MAIN(TestObject)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (argc > 1 && qstrcmp(argv[1], "--program") == 0)                                                            \
            return runE2eProgram(argc, argv);                                                                          \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
