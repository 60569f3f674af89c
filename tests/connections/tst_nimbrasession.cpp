/*
 * Exercises NimbraSession's bookkeeping through its public slots and signals, using a temporary
 * directory, an INI-format QSettings and an in-memory profile that init rebuilds and cleanup tears
 * down for every test function. Each test creates sessions through newSession, so all of them
 * share the "sessions/srv1" settings group. Tests can therefore destroy a session and build a
 * fresh one to check what persists. Signal spies record emitted states, log lines, errors and
 * questions, while direct reads of the settings check what is stored. The same executable also
 * runs as a child process: main checks an environment variable and, when it is set, runs a
 * password-saving scenario without a session bus instead of the test suite.
 */
#include "appsettings.h"
#include "desktopsession.h"
#include "nimbraprofile.h"
#include "nimbrasession.h"
#include "smbsynchronizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Profile whose file name is the given name plus ".ovpn" and whose contents are a fixed one-line
// configuration, so no profile file has to exist on disk.
class MemoryProfile : public NimbraProfile
{
public:
    explicit MemoryProfile(const QString& name)
        : NimbraProfile(name + QStringLiteral(".ovpn"))
    {
        // Sets general/hostname to the name, so MemoryProfile("srv1") reports hostname srv1
        // through the inherited sections map.
        sections[QStringLiteral("general")][QStringLiteral("hostname")] = name;
    }
    // Returns constant contents, which keeps tests independent of the file system.
    QByteArray contents() const override { return QByteArray("client\n"); }
};

const char* const kNoStoreChild = "VELTARO_NOSTORE_CHILD";
// Password used by the credential tests; tests search for it in the settings text, the logs and
// the child's output to show it is never written there.
const QString kSecret = QStringLiteral("n0t-in-any-log-Z7q");

// What the secret store holds for the connection srv1, read by the store's own tool.
QString storedSecret()
{
    // Runs the secret-tool command to look up the entry whose server attribute is fixed and whose
    // user attribute is srv1, returning its standard output.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("veltaro"), QStringLiteral("user"),
                QStringLiteral("srv1")});
    // Waits up to ten seconds and ignores the result; whatever standard output arrived is
    // returned, so a failed lookup gives an empty string.
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

/** @brief The session's own bookkeeping: exclusions, log lines, error rule, saved logins. */
class TestNimbraSession : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary directory that holds the settings file and the session storage; recreated
    // for each test function.
    std::unique_ptr<QTemporaryDir> m_dir;
    // INI settings inside m_dir, shared by every session a test creates so that saved state can be
    // read again by a later session.
    std::unique_ptr<QSettings> m_settings;
    // Profile handed to sessions as a raw pointer, so it must outlive every session built from it.
    std::unique_ptr<MemoryProfile> m_profile;

    // Builds a session on the shared profile and settings, with storage under storage/srv1 and
    // settings group sessions/srv1; tests reset the pointer and call this again to check what
    // survives between sessions.
    std::unique_ptr<NimbraSession> newSession()
    {
        return std::make_unique<NimbraSession>(m_profile.get(), m_dir->filePath(QStringLiteral("storage/srv1")),
                                               QStringLiteral("offscreen.{test}"), m_settings.get(),
                                               QStringLiteral("sessions/srv1"));
    }
    // Flushes pending settings to disk first, then returns the raw file text so tests can search
    // for strings that must never be stored.
    QString settingsText()
    {
        m_settings->sync();
        QFile file(m_settings->fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private slots:
    // Runs before every test function; a fresh directory, settings and profile keep one test's
    // stored lists, errors and logins from reaching the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // QTemporaryDir can fail to create its directory, and every later path would then be
        // meaningless.
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_profile = std::make_unique<MemoryProfile>(QStringLiteral("srv1"));
    }
    // Releases settings and profile before the directory, because destroying the directory removes
    // the files the settings wrote.
    void cleanup()
    {
        m_settings.reset();
        m_profile.reset();
        m_dir.reset();
    }

    // A session with nothing stored starts Stopped, with no login, no exclusions, autosync off and
    // no password load pending; startSync(true, false) turns autosync on and stopSync(true) turns
    // it back off.
    void freshSession()
    {
        auto session = newSession();
        QCOMPARE(session->syncState(), NimbraSession::Stopped);
        QVERIFY(session->username().isEmpty());
        QVERIFY(session->password().isEmpty());
        QVERIFY(session->unsyncPaths().isEmpty());
        QVERIFY(!session->autosync());
        QVERIFY(!session->isLoadingPassword());
        session->startSync(true, false);
        QVERIFY(session->autosync());
        session->stopSync(true);
        QVERIFY(!session->autosync());
    }

    // A share the session has not seen before arrives excluded, written as "/name/". The known
    // list is the union of all lists reported so far and is written to sessions/srv1/shares-list.
    void shareListMerge()
    {
        auto session = newSession();
        session->syncShareListAvailable({QStringLiteral("audio"), QStringLiteral("photos")});
        QCOMPARE(session->unsyncPaths(), QStringList({QStringLiteral("/audio/"), QStringLiteral("/photos/")}));
        QCOMPARE(m_settings->value(QStringLiteral("sessions/srv1/shares-list")).toStringList(),
                 QStringList({QStringLiteral("audio"), QStringLiteral("photos")}));
        // Once audio is included, the second list brings video as new, so video is excluded while
        // photos, no longer listed, keeps its exclusion: the result is /photos/ and /video/, with
        // three known names.
        session->includePath(QStringLiteral("audio"), true);
        session->syncShareListAvailable({QStringLiteral("audio"), QStringLiteral("video")});
        QCOMPARE(session->unsyncPaths(), QStringList({QStringLiteral("/photos/"), QStringLiteral("/video/")}));
        QCOMPARE(session->sharesList(),
                 QStringList({QStringLiteral("audio"), QStringLiteral("photos"), QStringLiteral("video")}));
        // The synchronizer follows every change.
        QVERIFY(session->synchronizer()->isShareSynchronized(QStringLiteral("audio")));
        QVERIFY(!session->synchronizer()->isShareSynchronized(QStringLiteral("video")));
        // A share the server no longer lists stays known; the lists come back in a new session.
        session->syncShareListAvailable({QStringLiteral("audio")});
        session.reset();
        session = newSession();
        QCOMPARE(session->unsyncPaths(), QStringList({QStringLiteral("/photos/"), QStringLiteral("/video/")}));
        QCOMPARE(session->sharesList().size(), 3);
        // pathSyncState answers -1 for a path under music, a share that was never listed.
        QCOMPARE(session->pathSyncState({QStringLiteral("music")}, QStringLiteral("music/a")), -1);
    }

    // Each row seeds unsync-paths, applies one operation and gives the expected exclusions; paths
    // are written with and without leading and trailing slashes, and all end up stored as
    // "/name/".
    void includeExclude_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("after");
        const QStringList two = {QStringLiteral("/audio/old/"), QStringLiteral("/audio/new/")};
        const QStringList nested = {QStringLiteral("/audio/"), QStringLiteral("/audio/a/")};
        // clang-format off
        QTest::newRow("exclude replaces children") << two << "exclude" << "/audio" << QStringList{"/audio/"};
        // Including "audio" removes "/audio/" even though it is written without slashes.
        QTest::newRow("include without children") << QStringList{"/audio/"} << "include" << "audio" << QStringList();
        // "include+" calls includePath with true, which also removes the excluded children.
        QTest::newRow("include with children") << nested << "include+" << "/audio" << QStringList();
        // A plain include leaves the excluded children in place.
        QTest::newRow("include keeps children") << nested << "include" << "/audio/" << QStringList{"/audio/a/"};
        // Excluding an already excluded path adds no duplicate.
        QTest::newRow("exclude twice") << QStringList{"/a/"} << "exclude" << "a/" << QStringList{"/a/"};
        // clang-format on
    }
    void includeExclude()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(QStringList, after);
        // Seeds the stored list before the session exists, so the constructor has to load it.
        m_settings->setValue(QStringLiteral("sessions/srv1/unsync-paths"), before);
        auto session = newSession();
        if (op == QLatin1String("exclude"))
            session->excludePath(path);
        else
            session->includePath(path, op == QLatin1String("include+"));
        QCOMPARE(session->unsyncPaths(), after);
        // The change is written back to the settings at once, not only held in memory.
        QCOMPARE(m_settings->value(QStringLiteral("sessions/srv1/unsync-paths")).toStringList(), after);
    }

    // Maps each operation number to the state it must cause and the log line it must write, if
    // any. Scan and check move to Checking silently, while updates, delete, mkdir and move go to
    // Syncing. Metadata clear, notification and the unknown number 9 go to Checking. Each line
    // names the side as origin or local.
    void syncEvents_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line"); // the part after the time text; empty = no line
        // clang-format off
        QTest::newRow("scan") << 0 << true << 0 << int(NimbraSession::Checking) << QString();
        QTest::newRow("check") << 1 << false << 0 << int(NimbraSession::Checking) << QString();
        QTest::newRow("metadata clear") << 2 << false << 0 << int(NimbraSession::Checking)
                                        << "SYNC local: metadata clear /a)";
        QTest::newRow("update start") << 3 << true << 0 << int(NimbraSession::Syncing)
                                      << "SYNC origin: update start /a)";
        // Only 0 and 100 percent write a line; a partial update changes the state silently.
        QTest::newRow("update half") << 3 << true << 50 << int(NimbraSession::Syncing) << QString();
        QTest::newRow("update finish") << 3 << false << 100 << int(NimbraSession::Syncing)
                                       << "SYNC local: update finish /a)";
        QTest::newRow("delete") << 4 << true << 0 << int(NimbraSession::Syncing) << "SYNC origin: delete /a)";
        QTest::newRow("mkdir") << 5 << true << 0 << int(NimbraSession::Syncing) << "SYNC origin: mkdir /a)";
        QTest::newRow("move") << 6 << false << 0 << int(NimbraSession::Syncing) << "SYNC local: move /a)";
        QTest::newRow("notification") << 7 << true << 0 << int(NimbraSession::Checking)
                                      << "SYNC origin: notification /a)";
        QTest::newRow("unknown") << 9 << true << 0 << int(NimbraSession::Checking) << "SYNC origin: unknown /a)";
        // clang-format on
    }
    // Sends the same event twice. The state signal must fire once, so an unchanged state is not
    // announced again, and every event that writes a line writes it both times.
    void syncEvents()
    {
        QFETCH(int, event);
        QFETCH(bool, origin);
        QFETCH(int, percent);
        QFETCH(int, state);
        QFETCH(QString, line);
        auto session = newSession();
        QSignalSpy states(session.get(), &NimbraSession::onSyncStateChanged);
        QSignalSpy lines(session.get(), &NimbraSession::onConnectionMessage);
        session->syncEvent(SynchronizationCallback::SyncOperation(event), origin, QStringLiteral("/a"), percent);
        QCOMPARE(int(session->syncState()), state);
        QCOMPARE(states.count(), 1);
        // The same kind again changes nothing.
        session->syncEvent(SynchronizationCallback::SyncOperation(event), origin, QStringLiteral("/a"), percent);
        QCOMPARE(states.count(), 1);
        // Events without a line must leave both the log and the message signal untouched.
        if (line.isEmpty()) {
            QVERIFY(session->log().isEmpty());
            QCOMPARE(lines.count(), 0);
            return;
        }
        QCOMPARE(session->log().size(), 2);
        const QString first = session->log().first();
        // Only the frame is checked because the time text varies; for the "delete" row the line
        // must end with "] SYNC origin: delete /a)".
        QVERIFY2(first.startsWith(QLatin1Char('[')) && first.endsWith(QStringLiteral("] ") + line), qPrintable(first));
        QCOMPARE(lines.first().first().toString(), first);
    }

    // An Error message with a time text is logged as "[time] text" and raised through
    // onConnectionError. An Info message without time is logged bare, and a monitor message gets a
    // time prefix and "MONITOR: ".
    void reportsAndStates()
    {
        auto session = newSession();
        QSignalSpy errors(session.get(), &NimbraSession::onConnectionError);
        QSignalSpy states(session.get(), &NimbraSession::onSyncStateChanged);
        session->sessionMessage(VPNConnector::Error, QStringLiteral("2026-12-15 01:02:03"), QStringLiteral("bad"));
        session->sessionMessage(VPNConnector::Info, QString(), QStringLiteral("plain"));
        session->monitorMessage(QStringLiteral("Notification: /x"));
        QCOMPARE(session->log().mid(0, 2),
                 QStringList({QStringLiteral("[2026-12-15 01:02:03] bad"), QStringLiteral("plain")}));
        QVERIFY(session->log().at(2).endsWith(QStringLiteral("] MONITOR: Notification: /x")));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("bad"));
        // These three always announce, even without a change.
        session->syncStarted();
        session->syncIdle();
        session->syncIdle();
        session->syncFinished();
        QCOMPARE(states.count(), 4);
        QCOMPARE(session->syncState(), NimbraSession::Stopped);
    }

    // A remote Delete error is shown once per path and hash: repeating /share/f with h1 stays
    // silent, while the new hash h2 is shown again. The last hash per path is kept in the
    // settings, so a new session stays silent for the same pair.
    void errorHashRule()
    {
        auto session = newSession();
        QSignalSpy shown(session.get(), &NimbraSession::onSyncError);
        const auto del = SynchronizationCallback::Delete;
        session->syncError(del, true, QStringLiteral("/share/f"), "h1", QStringLiteral("Access denied"));
        session->syncError(del, true, QStringLiteral("/share/f"), "h1", QStringLiteral("Access denied"));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("Access denied (/share/f)"));
        session->syncError(del, true, QStringLiteral("/share/f"), "h2", QStringLiteral("Access denied"));
        QCOMPARE(shown.count(), 2);
        // Local side, other operations and empty hashes are always shown.
        session->syncError(del, false, QStringLiteral("/share/f"), "h2", QStringLiteral("e"));
        session->syncError(SynchronizationCallback::Move, true, QStringLiteral("/share/f"), "h2", QStringLiteral("e"));
        session->syncError(del, true, QStringLiteral("/share/g"), QByteArray(), QStringLiteral("e"));
        session->syncError(del, true, QStringLiteral("/share/g"), QByteArray(), QStringLiteral("e"));
        QCOMPARE(shown.count(), 6);
        // The log holds all seven reports, including the suppressed repeat, although only six were
        // shown.
        QCOMPARE(session->log().size(), 7);
        // The logged form names the side: "origin:" for the remote report, and "local:" at index
        // 3, the local one.
        QVERIFY(session->log().at(0).endsWith(QStringLiteral("] SYNC ERROR: Access denied (origin: /share/f)")));
        QVERIFY(session->log().at(3).endsWith(QStringLiteral("(local: /share/f)")));
        // The rule holds across sessions.
        session.reset();
        session = newSession();
        QSignalSpy again(session.get(), &NimbraSession::onSyncError);
        session->syncError(del, true, QStringLiteral("/share/f"), "h2", QStringLiteral("Access denied"));
        QCOMPARE(again.count(), 0);

        // What is remembered is bounded: the store starts over rather than grow for ever.
        for (int i = 0; i < 1100; ++i)
            session->syncError(del, true, QStringLiteral("/share/many/%1").arg(i), "h", QStringLiteral("e"));
        // All 1100 paths are new, so every one is shown, yet the stored /errors/ keys never exceed
        // 1000.
        QVERIFY(m_settings->allKeys().filter(QStringLiteral("/errors/")).size() <= 1000);
        QCOMPARE(again.count(), 1100);
    }

    // A local Move followed by a Conflict report on the same path, then a Scan, yields one message
    // naming the kept copy and one Conflict activity entry whose path drops the leading slash.
    void keptConflictCopyIsTold()
    {
        auto session = newSession();
        QSignalSpy shown(session.get(), &NimbraSession::onSyncError);
        // The local version is moved aside under the copy's name, then the conflict is told.
        session->syncEvent(SynchronizationCallback::Move, false, QStringLiteral("/share/d/f.txt"), 0);
        session->syncError(SynchronizationCallback::Conflict, false, QStringLiteral("/share/d/f.txt"), "h1",
                           QStringLiteral("f (conflict pc 2026-03-04 050607).txt"));
        session->syncEvent(SynchronizationCallback::Scan, false, QStringLiteral("/share/d"), 0);
        const QString text = QStringLiteral("Both copies of /share/d/f.txt were changed; the other one is kept as f "
                                            "(conflict pc 2026-03-04 050607).txt.");
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), text);
        QVERIFY(session->log().last().endsWith(QStringLiteral("] SYNC: ") + text));
        // One line in the activity list too, not a move: the user's own version is the copy.
        QCOMPARE(session->activity().size(), 1);
        QCOMPARE(session->activity().first().kind, SyncActivity::Conflict);
        QCOMPARE(session->activity().first().path, QStringLiteral("share/d/f.txt"));
        QCOMPARE(session->activity().first().reason, QStringLiteral("f (conflict pc 2026-03-04 050607).txt"));
        QCOMPARE(session->activity().first().origin, false);
        // Only the engine's own report makes a conflict; a failure's wording does not.
        session->syncError(SynchronizationCallback::Update, true, QStringLiteral("/share/d/g.txt"), "h2",
                           QStringLiteral("Sharing violation: conflicting access"));
        // The Update failure adds a second entry of kind Failure although its text contains
        // conflict wording.
        QCOMPARE(session->activity().size(), 2);
        QCOMPARE(session->activity().last().kind, SyncActivity::Failure);
    }

    // Each row pairs a refusal kind and its error code with the full sentence shown to the user
    // and the shorter reason stored on the activity line. The shown sentence starts with the path;
    // the reason does not. For a case clash the error is the other file's name, F.txt.
    void refusalsAreToldInPlainWords_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("reason"); // of the activity line
        const QString path = QStringLiteral("/share/d/f.txt");
        // clang-format off
        QTest::newRow("access denied") << int(SynchronizationCallback::Refused)
            << QString::fromLatin1(SynchronizationCallback::refusedAccess)
            << path + QStringLiteral(" cannot be written on the server: access denied")
            << QStringLiteral("cannot be written on the server: access denied");
        QTest::newRow("full disk") << int(SynchronizationCallback::Refused)
            << QString::fromLatin1(SynchronizationCallback::refusedFull)
            << path + QStringLiteral(" cannot be written on the server: the server's disk is full")
            << QStringLiteral("cannot be written on the server: the server's disk is full");
        QTest::newRow("name not UTF-8") << int(SynchronizationCallback::NameRefused)
            << QString::fromLatin1(SynchronizationCallback::nameNotText)
            << path + QStringLiteral(" is not synchronized: its name is not valid UTF-8 text, which the server "
                                     "cannot hold. Rename it.")
            << QStringLiteral("not synchronized: its name is not valid UTF-8 text");
        QTest::newRow("refused characters") << int(SynchronizationCallback::NameRefused)
            << QString::fromLatin1(SynchronizationCallback::nameCharacters)
            << path + QStringLiteral(" is not synchronized: the server does not allow the characters \\ : * ? \" < > "
                                     "| or control characters in names. Rename it.")
            << QStringLiteral("not synchronized: its name holds a character the server does not allow");
        QTest::newRow("case clash") << int(SynchronizationCallback::CaseClash) << QStringLiteral("F.txt")
            << path + QStringLiteral(" is not synchronized: the server cannot tell it apart from F.txt (names that "
                                     "differ only in upper and lower case). Rename one of them.")
            << QStringLiteral("not synchronized: the server cannot tell it apart from F.txt");
        // clang-format on
    }
    // The same refusal is reported twice with hash h1 and shown once. The shown text also becomes
    // lastError, and one Failure entry carries the short reason.
    void refusalsAreToldInPlainWords()
    {
        QFETCH(int, operation);
        QFETCH(QString, error);
        QFETCH(QString, told);
        QFETCH(QString, reason);
        auto session = newSession();
        QSignalSpy shown(session.get(), &NimbraSession::onSyncError);
        for (int round = 0; round < 2; ++round)
            session->syncError(SynchronizationCallback::SyncOperation(operation), true, QStringLiteral("/share/d/f.txt"),
                               "h1", error);
        QCOMPARE(shown.count(), 1); // once per item, until it changes
        QCOMPARE(shown.first().first().toString(), told);
        QCOMPARE(session->lastError(), told);
        QCOMPARE(session->activity().size(), 1);
        QCOMPARE(session->activity().first().kind, SyncActivity::Failure);
        QCOMPARE(session->activity().first().reason, reason);
    }

    // A mass-deletion report becomes one pending question per share, a shorter tray message
    // through onSyncError and a log line with the question text.
    void massDeletionBecomesAQuestion()
    {
        auto session = newSession();
        QSignalSpy told(session.get(), &NimbraSession::onSyncError);
        QSignalSpy changed(session.get(), &NimbraSession::onQuestionsChanged);
        // As the sync thread reports it.
        emit session->synchronizer()->onMassDeletion(QStringLiteral("photos"), 240, 300);
        QTRY_COMPARE(session->questions().size(), 1);
        const ShareQuestion question = session->questions().first();
        QCOMPARE(question.kind, ShareQuestion::MassDeletion);
        QCOMPARE(question.share, QStringLiteral("photos"));
        QCOMPARE(question.text, QStringLiteral("240 of the 300 synchronized items of photos were deleted on one side. "
                                               "Nothing is deleted on the other side until you answer: Keep brings "
                                               "them back, Delete deletes them there too."));
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(),
                 QStringLiteral("240 of the 300 synchronized items of photos were deleted on one side. Open the "
                                "connection window to keep or delete them."));
        QVERIFY(session->log().last().endsWith(QStringLiteral("] SYNC: ") + question.text));

        // Asked again for the same share: still one question, with the newer numbers.
        session->syncMassDeletion(QStringLiteral("photos"), 250, 300);
        QCOMPARE(session->questions().size(), 1);
        QCOMPARE(session->questions().first().deletions, 250);

        // The answer goes to the synchronizer, which takes up the share again.
        session->answerMassDeletion(QStringLiteral("photos"), false);
        QVERIFY(session->questions().isEmpty());
        QVERIFY(session->log().filter(QStringLiteral("SYNC: The deleted items of photos are brought back.")).size()
                == 1);
        QVERIFY(session->log().last().contains(QStringLiteral("Directory changed (schedule update): ")
                                               + m_dir->filePath(QStringLiteral("storage/srv1/photos"))));

        // A run that ends drops what it asked: the next run asks again.
        session->syncMassDeletion(QStringLiteral("music"), 120, 130);
        QCOMPARE(session->questions().size(), 1);
        session->syncFinished();
        QVERIFY(session->questions().isEmpty());
        // Five changes in all: photos asked, photos updated, photos answered, music asked, and the
        // finished run clearing music.
        QCOMPARE(changed.count(), 5);
    }

    // The rows differ only by side; the question text and the tray message each name either the
    // server folder or the local folder, and say where Restore would copy.
    void replacedShareBecomesAQuestion_data()
    {
        QTest::addColumn<bool>("serverSide");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tray");
        // clang-format off
        QTest::newRow("server") << true
                                << QStringLiteral("The folder of photos on the server is not the one synchronized "
                                                  "before: it was replaced or is not mounted. photos is paused and "
                                                  "nothing is deleted. Restore copies the local files back to the "
                                                  "server; Start over forgets what was synchronized and synchronizes "
                                                  "again. Neither deletes anything.")
                                << QStringLiteral("photos is paused: its folder on the server was replaced or is not "
                                                  "mounted. Open the connection window to choose what to do.");
        QTest::newRow("local") << false
                               << QStringLiteral("The local folder of photos is not the one synchronized before: it "
                                                 "was replaced or is not mounted. photos is paused and nothing is "
                                                 "deleted. Restore copies the server's files back into it; Start over "
                                                 "forgets what was synchronized and synchronizes again. Neither "
                                                 "deletes anything.")
                               << QStringLiteral("photos is paused: its local folder was replaced or is not mounted. "
                                                 "Open the connection window to choose what to do.");
        // clang-format on
    }

    // A replaced-share report becomes a ShareReplaced question. answerMassDeletion for the same
    // share leaves it in place, while answerShareReplaced with true answers it and logs that
    // photos starts over.
    void replacedShareBecomesAQuestion()
    {
        QFETCH(bool, serverSide);
        QFETCH(QString, text);
        QFETCH(QString, tray);
        auto session = newSession();
        QSignalSpy told(session.get(), &NimbraSession::onSyncError);
        emit session->synchronizer()->onShareReplaced(QStringLiteral("photos"), serverSide);
        QTRY_COMPARE(session->questions().size(), 1);
        const ShareQuestion question = session->questions().first();
        QCOMPARE(question.kind, ShareQuestion::ShareReplaced);
        QCOMPARE(question.serverSide, serverSide);
        QCOMPARE(question.text, text);
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(), tray);
        // A mass-deletion answer does not answer it.
        session->answerMassDeletion(QStringLiteral("photos"), true);
        QCOMPARE(session->questions().size(), 1);
        session->answerShareReplaced(QStringLiteral("photos"), true);
        QVERIFY(session->questions().isEmpty());
        QCOMPARE(session->log().filter(QStringLiteral("SYNC: photos starts over from what both sides hold.")).size(),
                 1);
    }

    // Unset values fall back to fraction 0.5 and count 100. A non-numeric fraction and a negative
    // count also fall back, and so does a fraction above one, but a count of zero is kept.
    void massDeletionLimitsFromSettings_data()
    {
        QTest::addColumn<QVariant>("fraction");
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<double>("expectedFraction");
        QTest::addColumn<int>("expectedCount");
        // clang-format off
        QTest::newRow("unset") << QVariant() << QVariant() << 0.5 << 100;
        QTest::newRow("set") << QVariant(0.25) << QVariant(20) << 0.25 << 20;
        QTest::newRow("nonsense") << QVariant(QStringLiteral("half")) << QVariant(-3) << 0.5 << 100;
        QTest::newRow("above one") << QVariant(1.5) << QVariant(0) << 0.5 << 0;
        // clang-format on
    }

    // Values are written only for valid variants, so the "unset" row reads absent keys.
    void massDeletionLimitsFromSettings()
    {
        QFETCH(QVariant, fraction);
        QFETCH(QVariant, count);
        if (fraction.isValid())
            m_settings->setValue(QStringLiteral("mass-deletion-fraction"), fraction);
        if (count.isValid())
            m_settings->setValue(QStringLiteral("mass-deletion-count"), count);
        QFETCH(double, expectedFraction);
        QFETCH(int, expectedCount);
        QCOMPARE(massDeletionFraction(m_settings.get()), expectedFraction);
        QCOMPARE(massDeletionCount(m_settings.get()), expectedCount);
    }

    // Needs a reachable secret store. Saving puts the password in the store and only the username
    // in the settings, and a new session reloads both. A login given with saving off changes only
    // the running session, and forgetCredentials clears both the settings and the store.
    void savedPassword()
    {
        {
            auto session = newSession();
            QSignalSpy notSaved(session.get(), &NimbraSession::onCredentialsNotSaved);
            session->setCredentials(QStringLiteral("alice"), kSecret, true);
            QCOMPARE(session->password(), kSecret);
            // Let the store answer before the session goes.
            QTRY_VERIFY(!session->passwordSaveFailed() && notSaved.isEmpty() && storedSecret() == kSecret);
        }
        // Neither the settings file text nor a password key may hold the secret; only the username
        // is stored there.
        QVERIFY(!settingsText().contains(kSecret));
        QVERIFY(!m_settings->contains(QStringLiteral("sessions/srv1/password")));
        QCOMPARE(m_settings->value(QStringLiteral("sessions/srv1/username")).toString(), QStringLiteral("alice"));
        {
            auto session = newSession();
            QCOMPARE(session->username(), QStringLiteral("alice"));
            // The password loads asynchronously, so the test waits until loading ends before
            // reading it.
            QTRY_VERIFY(!session->isLoadingPassword());
            QCOMPARE(session->password(), kSecret);
            // Not saving leaves the saved login as it was.
            session->setCredentials(QStringLiteral("bob"), QStringLiteral("other"), false);
            QCOMPARE(session->password(), QStringLiteral("other"));
        }
        {
            auto session = newSession();
            // The username and password are still the saved ones, showing the bob login was never
            // saved.
            QCOMPARE(session->username(), QStringLiteral("alice"));
            QTRY_COMPARE(session->password(), kSecret);
            session->forgetCredentials();
            QVERIFY(session->username().isEmpty() && session->password().isEmpty());
            QVERIFY(!m_settings->contains(QStringLiteral("sessions/srv1/username")));
            // The store entry goes away asynchronously, so the lookup is polled.
            QTRY_VERIFY(storedSecret().isEmpty());
        }
        // With nothing saved, a new session has no username and starts no password load.
        auto session = newSession();
        QVERIFY(session->username().isEmpty());
        QVERIFY(!session->isLoadingPassword());
    }

    // Runs this same executable again with the child variable set to the temporary directory, a
    // session bus address pointing to a missing socket and no DISPLAY, so the child has no store
    // to save into.
    void noSecretStore()
    {
        // A program without any session bus: the password stays for the run, the log says why.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kNoStoreChild), m_dir->path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(env);
        // Merged channels put everything the child prints into one output, which must name the
        // failure for srv1 yet never contain the secret.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Allows up to a minute; the child itself waits up to 50 seconds for its message.
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        // Exit code 0 means the child saw every expected outcome and 2 means a check failed; the
        // output is printed to explain.
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Password not saved for srv1")), qPrintable(output));
        QVERIFY(!output.contains(kSecret));
        QVERIFY(!settingsText().contains(kSecret));
    }
};

// The child of noSecretStore: save without a store, then check what is left.
static int noStoreChild(int argc, char** argv)
{
    // Builds a session on the settings file in the directory passed by the parent, then asks it to
    // save the password.
    QCoreApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(qgetenv(kNoStoreChild));
    QSettings settings(dir + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    MemoryProfile profile(QStringLiteral("srv1"));
    NimbraSession session(&profile, dir + QStringLiteral("/storage/srv1"), QStringLiteral("x.{y}"), &settings,
                          QStringLiteral("sessions/srv1"));
    QString message;
    QObject::connect(&session, &NimbraSession::onCredentialsNotSaved, [&](const QString& m) { message = m; });
    session.setCredentials(QStringLiteral("alice"), kSecret, true);
    QElapsedTimer timer;
    timer.start();
    // Processes events until onCredentialsNotSaved delivers a message or 50 seconds pass, waiting
    // at most 100 ms per round so the clock is rechecked.
    while (message.isEmpty() && timer.elapsed() < 50000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Returns 2 unless the failure was reported without the secret, passwordSaveFailed is set and
    // the password is still held for this run.
    if (message.isEmpty() || message.contains(kSecret) || !session.passwordSaveFailed()
        || session.password() != kSecret)
        return 2;
    return 0;
}

// Chooses the role from the environment: the child scenario when the marker variable is set,
// otherwise the test suite.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kNoStoreChild))
        return noStoreChild(argc, argv);
    // DesktopSession::run receives argc, argv and a callback that creates the application object,
    // runs TestNimbraSession through QTest::qExec and returns its status.
    return DesktopSession::run(argc, argv, [](int c, char** v) {
        QCoreApplication app(c, v);
        TestNimbraSession test;
        return QTest::qExec(&test, c, v);
    });
}

#include "tst_nimbrasession.moc"
