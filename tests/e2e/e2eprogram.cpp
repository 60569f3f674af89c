/*
 * Runs the application under test and lets a test process steer it: commands come in on standard
 * input, reports go out on standard output. runE2eProgram builds the application, wires a Driver
 * to the connection manager's signals, then enters the event loop. The Driver turns each
 * tab-separated input line into a call on a session or a window and answers with DONE or FAILED,
 * while signal handlers emit STATE, SYNC, ERROR and the other lines through report. A 150 ms timer
 * scans the top-level widgets, so modal dialogs, which run their own event loops, are still
 * matched against queued on-dialog rules and the pending login answer.
 */
#include "e2eprogram.h"

#include "connectionmanager.h"
#include "desktop.h"
#include "nimbraapp.h"
#include "nimbrafile.h"
#include "nimbraprofile.h"
#include "smbsynchronizer.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Every report is prefixed with "E2E " and flushed at once, because standard output to a pipe is
// fully buffered and the test side waits for these lines under timeouts.
void report(const QString& line)
{
    // One line per report; newlines inside a text would split it.
    QString flat = line;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stdout, "E2E %s\n", flat.toUtf8().constData());
    std::fflush(stdout);
}

// Joins the non-empty texts of all QLabels below w with single spaces. watchDialogs matches rule
// texts with contains() on this string, so a rule text that spans two labels matches only if it
// includes that joining space.
QString labelsOf(QWidget* w)
{
    QStringList texts;
    const auto labels = w->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts.join(QLatin1Char(' '));
}

/** Reads commands from standard input and carries them out on the GUI thread. */
class Driver : public QObject
{
public:
    // The notifier calls readInput whenever standard input is readable, including at end of file.
    explicit Driver(QObject* parent)
        : QObject(parent)
        , m_stdin(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&m_stdin, &QSocketNotifier::activated, this, &Driver::readInput);
        // Dialogs are modal and open their own event loops; this timer keeps running inside them.
        connect(&m_dialogs, &QTimer::timeout, this, &Driver::watchDialogs);
        // 150 ms is the polling period, so a dialog is noticed and answered about that long after
        // it shows.
        m_dialogs.start(150);
    }

    // runE2eProgram calls this before app.start(), so states, dialogs and additions caused during
    // start-up are already reported.
    void wire()
    {
        ConnectionManager* m = ConnectionManager::instance();
        // The enum is reported as its integer value; the test side compares those numbers, e.g. it
        // waits for "STATE name 3".
        connect(m, &ConnectionManager::onSessionStateChanged, this, [](NimbraSession* s, VPNConnector::State st) {
            report(QStringLiteral("STATE %1 %2").arg(s->profile()->name()).arg(int(st)));
        });
        connect(m, &ConnectionManager::onSessionSyncStateChanged, this,
                [](NimbraSession* s, NimbraSession::SyncState st) {
                    report(QStringLiteral("SYNC %1 %2").arg(s->profile()->name()).arg(int(st)));
                });
        connect(m, &ConnectionManager::onSessionError, this, [](NimbraSession* s, const QString& text) {
            report(QStringLiteral("ERROR %1 %2").arg(s->profile()->name(), text));
        });
        connect(m, &ConnectionManager::onSessionMessage, this, [](NimbraSession* s, const QString& text) {
            report(QStringLiteral("LOG %1 %2").arg(s->profile()->name(), text));
        });
        connect(m, &ConnectionManager::onSessionOpened, this, [this](NimbraSession* s) { wireSession(s); });
        connect(m, &ConnectionManager::afterConnectionAdded, this,
                [](NimbraProfile* p) { report(QStringLiteral("ADDED %1").arg(p->name())); });
        // Sessions that already exist get their per-session connections here; sessions opened
        // later get them through onSessionOpened.
        const auto sessions = m->sessions();
        for (NimbraSession* s : sessions)
            wireSession(s);
    }

private:
    void wireSession(NimbraSession* s)
    {
        const QString name = s->profile()->name();
        connect(s, &NimbraSession::onSyncError, this,
                [name](const QString& text) { report(QStringLiteral("SYNCERROR %1 %2").arg(name, text)); });
        // Straight from the synchronizer: the application's own reaction (a modal login dialog)
        // must not hold the report back until the dialog is answered.
        connect(
            s->synchronizer(), &SmbSynchronizer::onAuthError, this,
            [name] { report(QStringLiteral("AUTH %1").arg(name)); }, Qt::QueuedConnection);
    }

    // Looks the profile up by name and asks the manager for its session; nullptr when no profile
    // has that name, which execute reports as "no connection".
    NimbraSession* session(const QString& name)
    {
        NimbraProfile* profile = ConnectionManager::instance()->findConnection(name);
        return profile ? ConnectionManager::instance()->openSession(profile) : nullptr;
    }

    // Reads at most 4096 bytes per activation and keeps an incomplete line in m_pending, so a
    // command split across two reads runs only once its newline arrives.
    void readInput()
    {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // The test program is gone: end like "&Quit" would.
            m_stdin.setEnabled(false);
            qApp->quit();
            return;
        }
        m_pending.append(buf, int(n));
        int nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            // E.g. "import\t/tmp/a\n" becomes the fields ["import", "/tmp/a"]; a trailing carriage
            // return would stay in the last field.
            const QString line = QString::fromUtf8(m_pending.left(nl));
            m_pending.remove(0, nl + 1);
            execute(line.split(QLatin1Char('\t')));
        }
    }

    // Dispatches on the first field together with the exact field count, so a known command with a
    // wrong count ends in "unknown command". Each command yields exactly one DONE or FAILED line,
    // sent right away even when its effect comes later: "connect" reports DONE before the tunnel
    // is up.
    void execute(const QStringList& f)
    {
        const QString cmd = f.value(0);
        QString why;
        if (cmd == QLatin1String("import") && f.size() == 2) {
            ConnectionManager* m = ConnectionManager::instance();
            // Refused imports add nothing; when adding fails, the import is discarded so it does
            // not stay pending.
            NimbraFile* file = m->importFile(f[1], std::make_unique<QString>(f[1]));
            const QString name = file ? file->name() : QString();
            if (!file)
                why = QStringLiteral("import refused");
            else if (!m->addConnection(file, true)) {
                why = QStringLiteral("not added: ") + ConnectionManager::nameError(name);
                m->discardImport(file);
            } else {
                file->sourcePath.reset();
                report(QStringLiteral("IMPORTED %1").arg(name));
            }
        } else if (cmd == QLatin1String("connect") && f.size() == 2) {
            if (NimbraSession* s = session(f[1]))
                s->connectTunnel();
            else
                why = QStringLiteral("no connection");
        } else if (cmd == QLatin1String("login") && f.size() == 4) {
            if (NimbraSession* s = session(f[1]))
                s->setCredentials(f[2], f[3], false);
            else
                why = QStringLiteral("no connection");
        } else if (cmd == QLatin1String("on-dialog") && f.size() == 3) {
            // Because m_seen is cleared, the next tick treats every visible window as new: each is
            // reported again as DIALOG and checked against all rules.
            m_rules.append({f[1], f[2]});
            // A dialog already on screen counts too.
            m_seen.clear();
        } else if (cmd == QLatin1String("window-connect") && f.size() == 2) {
            why = windowConnect(f[1]);
        } else if (cmd == QLatin1String("answer-login") && f.size() == 3) {
            // Kept until the next LoginDialog appears; answerLogin uses the values once and then
            // disarms.
            m_loginUser = f[1];
            m_loginPassword = f[2];
            m_answerLogin = true;
        } else if (cmd == QLatin1String("sync") && f.size() == 3) {
            // Only the exact text "1" passes true; any other value passes false.
            if (NimbraSession* s = session(f[1]))
                s->startSync(true, f[2] == QLatin1String("1"));
            else
                why = QStringLiteral("no connection");
        } else if (cmd == QLatin1String("stopsync") && f.size() == 2) {
            if (NimbraSession* s = session(f[1]))
                s->stopSync(true);
            else
                why = QStringLiteral("no connection");
        } else if (cmd == QLatin1String("disconnect") && f.size() == 2) {
            if (NimbraSession* s = session(f[1]))
                s->closeConnection(false);
            else
                why = QStringLiteral("no connection");
        } else if (cmd == QLatin1String("status") && f.size() == 2) {
            if (NimbraSession* s = session(f[1])) {
                // The sync thread is the session's child thread.
                const auto threads = s->findChildren<QThread*>();
                // True when any QThread child of the session is running.
                bool running = false;
                for (QThread* t : threads)
                    running = running || t->isRunning();
                report(QStringLiteral("STATUS %1 tunnel=%2 sync=%3 thread=%4")
                           .arg(f[1])
                           .arg(int(s->connector()->state()))
                           .arg(int(s->syncState()))
                           .arg(running ? QStringLiteral("running") : QStringLiteral("stopped")));
            } else {
                why = QStringLiteral("no connection");
            }
        } else if (cmd == QLatin1String("dialogs-ok")) {
            // Every visible top-level widget goes through pressDefault, not only dialogs.
            const auto widgets = QApplication::topLevelWidgets();
            for (QWidget* w : widgets) {
                if (w->isVisible())
                    pressDefault(w);
            }
        } else if (cmd == QLatin1String("stop-watching-dialogs")) {
            // For measurements of the idle program: the driver's own polling is not the program's.
            m_dialogs.stop();
        } else if (cmd == QLatin1String("quit")) {
            // Deferred so that execute returns and writes "DONE quit" before the event loop stops.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        } else {
            why = QStringLiteral("unknown command");
        }
        if (why.isEmpty())
            report(QStringLiteral("DONE %1").arg(cmd));
        else
            report(QStringLiteral("FAILED %1 %2").arg(cmd, why));
    }

    // Tries in order: the Ok button of the first button box, else that box's first button, else
    // the first QPushButton anywhere below w, else accept() if w is a QDialog. Only one of these
    // happens.
    static void pressDefault(QWidget* w)
    {
        if (auto* box = w->findChild<QDialogButtonBox*>()) {
            QAbstractButton* ok = box->button(QDialogButtonBox::Ok);
            if (!ok && !box->buttons().isEmpty())
                ok = box->buttons().first();
            if (ok) {
                QTest::mouseClick(ok, Qt::LeftButton);
                return;
            }
        }
        if (auto* button = w->findChild<QPushButton*>()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->accept();
    }

    /** Selects the connection's row in the connections window and triggers its Connect action. */
    QString windowConnect(const QString& name)
    {
        // Picks the top-level widget whose class is MainWindow; if several match, the last one in
        // the list wins.
        QWidget* window = nullptr;
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            if (qstrcmp(w->metaObject()->className(), "MainWindow") == 0)
                window = w;
        }
        if (!window)
            return QStringLiteral("no connections window");
        auto* view = window->findChild<QAbstractItemView*>(QStringLiteral("tvConnections"));
        auto* action = window->findChild<QAction*>(QStringLiteral("actionConnect"));
        if (!view || !view->model() || !action)
            return QStringLiteral("the connections window has no list or no Connect action");
        // Searches column 0 from row 0 for the exact display text and stops at the first hit.
        const QModelIndexList rows =
            view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        if (rows.isEmpty())
            return QStringLiteral("no row for the connection");
        view->setCurrentIndex(rows.first());
        view->selectionModel()->select(rows.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Checked only after the row is selected, so the check reflects the state for that row.
        if (!action->isEnabled())
            return QStringLiteral("Connect is disabled for the selected row");
        action->trigger();
        return QString();
    }

    /** Clicks the button labelled @p text (mnemonic ignored) in @p w; false if there is none. */
    static bool clickButton(QWidget* w, const QString& text)
    {
        // Only visible buttons count, and the first match is clicked. Ampersands are stripped, so
        // "&Yes" matches "Yes".
        const auto buttons = w->findChildren<QAbstractButton*>();
        for (QAbstractButton* b : buttons) {
            if (b->isVisible() && b->text().remove(QLatin1Char('&')) == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        }
        return false;
    }

    // m_seen holds the windows that were visible on the previous tick, so each window is handled
    // once per appearance; a window that hides and shows again is handled again. At most one rule
    // is applied per appearance: the first in insertion order whose text occurs in the labels.
    void watchDialogs()
    {
        QSet<QWidget*> visible;
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            // Skips the desktop widget, which is not a window of the program.
            if (!w->isVisible() || w->windowType() == Qt::Desktop)
                continue;
            visible.insert(w);
            if (m_seen.contains(w))
                continue;
            report(QStringLiteral("DIALOG %1 %2").arg(QString::fromLatin1(w->metaObject()->className()), labelsOf(w)));
            // The login answer is given before the rules, and both can act on the same window.
            if (m_answerLogin && qstrcmp(w->metaObject()->className(), "LoginDialog") == 0)
                answerLogin(w);
            const QString text = labelsOf(w);
            for (int i = 0; i < m_rules.size(); ++i) {
                if (!text.contains(m_rules.at(i).first))
                    continue;
                // Rules are one-shot: a rule is removed when it matches, even if no button with
                // its text is found.
                const auto rule = m_rules.takeAt(i);
                if (clickButton(w, rule.second))
                    report(QStringLiteral("CLICKED %1").arg(rule.second));
                else
                    report(QStringLiteral("FAILED on-dialog no button %1").arg(rule.second));
                break;
            }
        }
        m_seen = visible;
    }

    // If a field is missing, m_answerLogin stays set for a later LoginDialog; this window, already
    // in m_seen, is not tried again.
    void answerLogin(QWidget* w)
    {
        auto* user = w->findChild<QLineEdit*>(QStringLiteral("txtUsername"));
        auto* password = w->findChild<QLineEdit*>(QStringLiteral("txtPassword"));
        if (!user || !password) {
            report(QStringLiteral("FAILED answer-login the dialog has no user or password field"));
            return;
        }
        m_answerLogin = false;
        // Typed like a user would, into the real fields.
        user->clear();
        // keyClicks sends real key events, so any input handling of the fields runs as it would
        // for a user.
        QTest::keyClicks(user, m_loginUser);
        password->clear();
        QTest::keyClicks(password, m_loginPassword);
        pressDefault(w);
        // Not "DONE answer-login": that is the command's own acknowledgement, sent when it arrives.
        report(QStringLiteral("ANSWERED LoginDialog"));
    }

    QSocketNotifier m_stdin;
    QTimer m_dialogs;
    QByteArray m_pending;
    // Top-level windows visible at the last watchDialogs tick.
    QSet<QWidget*> m_seen;
    // Pairs of a label text to look for and the button text to click, in the order they arrived.
    QList<QPair<QString, QString>> m_rules;
    bool m_answerLogin = false;
    QString m_loginUser;
    QString m_loginPassword;
};

} // namespace

// Drops argv[1] ("--program") and ends the list with nullptr as argv requires. E.g. "prog
// --program a.file" becomes {"prog", "a.file"} with n = 2.
int runE2eProgram(int argc, char** argv)
{
    // The same start as the program's own main(); the file argument (if any) follows "--program".
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    int n = int(args.size()) - 1;

    qDebug("Version: %s", qUtf8Printable(versionString()));
    QThreadPool::globalInstance()->setMaxThreadCount(10);
    NimbraApp app(n, args.data());
    // Returns 0 even on failure; the FAILED line is what tells the test side.
    if (!app.initialize()) {
        report(QStringLiteral("FAILED start the program did not initialize"));
        return 0;
    }
    // Parented to app, but deleted explicitly after exec() so it goes away while the application
    // still exists.
    auto* driver = new Driver(&app);
    driver->wire();
    // start() may already show modal questions (the file argument); the driver answers them.
    report(QStringLiteral("STARTING"));
    app.start();
    // READY comes only after start() returns, so any modal questions that start() shows must
    // already have been answered by the driver.
    report(QStringLiteral("READY"));
    const int rc = app.exec();
    delete driver;
    return rc;
}
