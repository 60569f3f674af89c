/*
 * Runs one stored connection end to end against a fixture smbd that serves the shares docs and
 * pics. initTestCase starts the server and writes the settings, the connection file and a saved
 * password. The slots then run in declaration order and share one session, picked up from the
 * manager in the first slot and kept in m_session. Most slots leave that session Stopped so the
 * next one starts from a known state. Slots that swap the static NimbraSession::setStorageCheck
 * hook or rewrite netinfo.txt put back nullptr and an attached, encrypted status before they
 * return. removingTheConnectionClosesItsSession clears m_session, so the slots that need the
 * session must come before it.
 */
#include "appsettings.h"
#include "connectionmanager.h"
#include "credentialstore.h"
#include "desktopsession.h"
#include "activitymodel.h"
#include "logindialog.h"
#include "msgboxcustom.h"
#include "nimbraprofile.h"
#include "nimbrasession.h"
#include "sessionsmbd.h"
#include "storagestatus.h"
#include "vpnfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Connection name used as the settings group, the folder under the storage directory, the
// credential key and the expected message box title.
const QString kName = QStringLiteral("srv1");

// Writes through QSaveFile, so the target is replaced only on commit and a polling reader sees
// either the old file or the whole new one. Parent folders are created first. A failed open, a
// short write or a failed commit all give false.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// Gives an empty array when the file cannot be opened, so a QTRY_COMPARE on a file that does not
// exist yet keeps retrying instead of failing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites the fixture's netinfo.txt as key:value lines, where only Status and HDD vary between
// tests.
void setNetInfo(const QByteArray& status, const QByteArray& hdd, const QByteArray& lineEnd = "\n")
{
    QByteArray body = "IP Address:10.99.0.1\nPort:1194\nNetwork:10.99.0.0\nMask:255.255.255.0\nStatus:" + status
                      + "\nHDD:" + hdd + "\n";
    // The replacement runs after the trailing newline is added, so with "\r\n" every line,
    // including the last, ends in CRLF.
    body.replace("\n", lineEnd);
    writeFile(VpnFixture::dir() + QStringLiteral("/netinfo.txt"), body);
}

// Detects a live tunnel by any interface whose name starts with "tun"; the check only sees
// interfaces of the namespace the test runs in.
bool hasTunDevice()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        if (i.name().startsWith(QLatin1String("tun")))
            return true;
    }
    return false;
}

// Finds the storage message by scanning visible top-level widgets for MsgBoxCustom, because the
// box is not handed back to the test.
QList<MsgBoxCustom*> storageBoxes()
{
    QList<MsgBoxCustom*> boxes;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        if (auto* box = qobject_cast<MsgBoxCustom*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

/**
 * @brief One connection end to end: tunnel to the fixture server, network information, and
 *        synchronization with the server's smbd, reached only through the tunnel.
 */
class TestSessionTunnel : public QObject
{
    Q_OBJECT

private:
    // Owned here; it is reset last in cleanupTestCase, after the manager is gone.
    std::unique_ptr<SessionSmbd> m_smbd;
    // Root of the local synchronized folders, set in initTestCase before the manager first reads
    // the settings.
    QString m_storage;
    // Singleton, not owned here; it is destroyed through destroyInstance in cleanupTestCase.
    ConnectionManager* m_manager = nullptr;
    // Belongs to the manager; it stays null until defaultConnectionSynchronizes and is cleared
    // again before the connection is removed.
    NimbraSession* m_session = nullptr;

    // For example, with storage "/h/Veltaro" and rest "docs/hello.txt", the result is
    // "/h/Veltaro/srv1/docs/hello.txt".
    QString localPath(const QString& rest) const
    {
        return m_storage + QLatin1Char('/') + kName + QLatin1Char('/') + rest;
    }

    // Polls every 20 ms with qWait, which runs the event loop so that queued state changes from
    // the sync thread are applied. The state is compared once more after the loop, so a match that
    // arrives just at the timeout still counts.
    bool waitForState(NimbraSession::SyncState state, int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_session->syncState() != state && timer.elapsed() < ms)
            QTest::qWait(20);
        return m_session->syncState() == state;
    }
    // A failing QVERIFY here only returns from this helper; QtTest records the failure, but the
    // calling slot goes on.
    void stopAndWait()
    {
        // Passes false, whereas withoutAutosyncTheStorageCheckDecides passes true and afterwards
        // finds autosync() off.
        m_session->stopSync(false);
        QVERIFY(waitForState(NimbraSession::Stopped));
    }

private slots:
    void initTestCase()
    {
        // Serves docs and pics from the server namespace at the tunnel server address, with its
        // files under the fixture directory.
        m_smbd = std::make_unique<SessionSmbd>(
            VpnFixture::value(QStringLiteral("SERVER_NS")), VpnFixture::value(QStringLiteral("TUNNEL_SERVER")),
            QStringList {QStringLiteral("docs"), QStringLiteral("pics")}, VpnFixture::dir());
        QString error;
        QVERIFY2(m_smbd->start(&error), qPrintable(error));
        // hello.txt must be downloaded; skip.txt lies in pics, which the exclusion list below
        // keeps off this computer.
        QVERIFY(writeFile(m_smbd->sharePath(QStringLiteral("docs")) + QStringLiteral("/hello.txt"), "hello"));
        QVERIFY(writeFile(m_smbd->sharePath(QStringLiteral("pics")) + QStringLiteral("/skip.txt"), "skip"));

        // A stored default connection with a saved login, already past its first share list:
        // docs is synchronized, pics is not.
        QSettings* settings = appSettings();
        // The storage directory must be set before ConnectionManager::instance() is first called
        // in the next slot, so it sees a prepared configuration.
        m_storage = QDir::homePath() + QStringLiteral("/Veltaro");
        QDir().mkpath(m_storage);
        setStorageDir(settings, m_storage);
        settings->setValue(QStringLiteral("connections/default"), kName);
        settings->beginGroup(QStringLiteral("sessions/") + kName);
        settings->setValue(QStringLiteral("autosync"), true);
        settings->setValue(QStringLiteral("username"), m_smbd->user());
        settings->setValue(QStringLiteral("shares-list"), QStringList {QStringLiteral("docs"), QStringLiteral("pics")});
        // This exclusion is checked again, unchanged, at the end of
        // closingDuringTheShareListHandOverReturns.
        settings->setValue(QStringLiteral("unsync-paths"), QStringList {QStringLiteral("/pics/")});
        settings->endGroup();
        // The connection file holds a general section and an openvpn section, and the fixture's
        // client profile is appended after the section header.
        const QString store = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                              + QStringLiteral("/connections/") + kName;
        QVERIFY(writeFile(store, "[general]\nhostname=" + kName.toUtf8() + "\nuser=veltaro\n[openvpn]\n"
                                     + VpnFixture::clientProfile()));
        bool saved = false;
        QObject context;
        // The write finishes in a callback; QTRY_VERIFY below spins the event loop until the
        // callback has set saved, keeping context and saved alive meanwhile.
        CredentialStore::writePassword(kName, m_smbd->password(), &context, [&](bool ok, const QString& e) {
            QVERIFY2(ok, qPrintable(e));
            saved = true;
        });
        QTRY_VERIFY(saved);
    }

    void defaultConnectionSynchronizes()
    {
        m_manager = ConnectionManager::instance();
        NimbraProfile* profile = m_manager->defaultConnection();
        QVERIFY(profile);
        // value() gives nullptr when the manager holds no session for the profile, which the next
        // check turns into a failure.
        m_session = m_manager->sessions().value(profile);
        QVERIFY2(m_session, "the default connection was not brought up at start");
        // The spy is attached before waiting, so the first state change it records must be
        // Scanning, checked at index 1 of the signal arguments.
        QSignalSpy states(m_manager, &ConnectionManager::onSessionSyncStateChanged);

        // The 30 s timeout covers bringing up the tunnel, the storage check and the first pass.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localPath(QStringLiteral("docs/hello.txt"))), QByteArray("hello"), 30000);
        QCOMPARE(m_session->connector()->state(), VPNConnector::Connected);
        QCOMPARE(m_session->serverAddress(), VpnFixture::value(QStringLiteral("TUNNEL_SERVER")));
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.first().at(1).value<NimbraSession::SyncState>(), NimbraSession::Scanning);

        // The other way, through the local watcher (a plain write, as most programs do it).
        {
            // The block closes the file, so its data is on disk before the watcher is expected to
            // upload it.
            QFile up(localPath(QStringLiteral("docs/up.txt")));
            QVERIFY(up.open(QIODevice::WriteOnly));
            QCOMPARE(up.write("up"), qint64(2));
        }
        QTRY_COMPARE_WITH_TIMEOUT(readFile(m_smbd->sharePath(QStringLiteral("docs")) + QStringLiteral("/up.txt")),
                                  QByteArray("up"), 30000);
        // The pics exclusion holds: the file seeded on the server there is never fetched.
        QVERIFY(!QFile::exists(localPath(QStringLiteral("pics/skip.txt"))));

        // The side word names the side that was written: a download changes the local side.
        // The report of a step may arrive just after its file.
        const auto logged = [this](const QString& line) {
            // Matches any log line that contains "] SYNC " followed by the expected text.
            return !m_session->log().filter(QStringLiteral("] SYNC ") + line).isEmpty();
        };
        QTRY_VERIFY(logged(QStringLiteral("local: update finish /docs/hello.txt)")));
        QTRY_VERIFY(logged(QStringLiteral("origin: update finish /docs/up.txt)")));
        // The activity list tells the same in plain words, once each.
        const auto activity = [this] {
            QStringList described;
            const QList<SyncActivity> entries = m_session->activity();
            for (const SyncActivity& entry : entries)
                described << ActivityModel::describe(entry);
            return described;
        };
        // The size is "hello", 5 bytes, and a non-breaking space separates the number from its
        // unit.
        QTRY_VERIFY(activity().contains(QStringLiteral("Downloaded docs/hello.txt (5\u00a0bytes)")));
        QTRY_VERIFY(activity().contains(QStringLiteral("Uploaded docs/up.txt (2\u00a0bytes)")));
        // A count of 1 means each transfer is reported once, not once per step or retry.
        QCOMPARE(activity().count(QStringLiteral("Downloaded docs/hello.txt (5\u00a0bytes)")), 1);
        QCOMPARE(activity().count(QStringLiteral("Uploaded docs/up.txt (2\u00a0bytes)")), 1);

        // A local deletion reaches the server and the list.
        QVERIFY(QFile::remove(localPath(QStringLiteral("docs/up.txt"))));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_smbd->sharePath(QStringLiteral("docs")) + QStringLiteral("/up.txt")),
                                 30000);
        QTRY_VERIFY(activity().contains(QStringLiteral("Deleted docs/up.txt on the server")));

        const QString lines = m_session->log().join(QLatin1Char('\n'));
        // Monitor lines and the tunnel's own output share one log, which is checked both in memory
        // and in the log file.
        QVERIFY(lines.contains(QStringLiteral("] MONITOR: ")));
        // The tunnel's own messages are in the same log, and the password in none of it.
        QVERIFY(lines.contains(QStringLiteral("Initialization Sequence Completed")));
        QVERIFY(!lines.contains(m_smbd->password()));
        // The whole log is in the connection's log file as well.
        QFile logFile(m_session->logFilePath());
        QVERIFY2(logFile.open(QIODevice::ReadOnly), qPrintable(m_session->logFilePath()));
        const QByteArray onDisk = logFile.readAll();
        QVERIFY(onDisk.contains("Initialization Sequence Completed"));
        QVERIFY(!onDisk.contains(m_smbd->password().toUtf8()));
        stopAndWait();
    }

    void fullPassTellsGrowingTotals()
    {
        // Many files new to this computer, in folders the walk finds one after another: the
        // pass's total grows as folders are listed, holds once the last one is, ends equal to
        // what was done and is never passed by it.
        QVERIFY(m_session);
        // Files go into the server share, so the next pass must download all of them.
        const QString docs = m_smbd->sharePath(QStringLiteral("docs"));
        // 4 folders of 30 files make 120 files. The sizes run 100 + 37·i, so each folder holds
        // 3000 + 37·435 = 19095 bytes, and all four hold 76380 bytes.
        const int folders = 4;
        const int perFolder = 30;
        qint64 bytes = 0;
        for (int folder = 0; folder < folders; ++folder) {
            for (int i = 0; i < perFolder; ++i) {
                // Each folder has its own fill letter, so two files of the same size in different
                // folders still differ.
                const QByteArray data(100 + 37 * i, char('a' + folder));
                QVERIFY(writeFile(QStringLiteral("%1/many/f%2/file%3.txt").arg(docs).arg(folder).arg(i), data));
                bytes += data.size();
            }
        }
        const int files = folders * perFolder;

        QList<SyncProgress> seen;
        // Only reports of a running pass are kept, and the connection is made before startSync so
        // the first report is not missed.
        const QMetaObject::Connection recording = connect(m_session, &NimbraSession::onProgressChanged, this, [&] {
            const SyncProgress now = m_session->progress();
            if (now.running)
                seen << now;
        });
        m_session->startSync(false, true);
        // The last file written, docs/many/f3/file29.txt, shows the pass has reached the end;
        // waiting for Idle afterwards lets the final report land.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(localPath(QStringLiteral("many/f%1/file%2.txt")
                                                             .arg(folders - 1)
                                                             .arg(perFolder - 1)
                                                             .prepend(QStringLiteral("docs/")))),
                                 60000);
        QVERIFY(waitForState(NimbraSession::Idle, 60000));
        // The lambda holds seen and this frame by reference, so it must be disconnected before the
        // slot returns.
        disconnect(recording);

        QVERIFY(!seen.isEmpty());
        bool grew = false;
        bool heldBeforeTheEnd = false;
        for (int i = 0; i < seen.size(); ++i) {
            const SyncProgress& p = seen.at(i);
            const QString where = QStringLiteral("report %1: %2 of %3 files, %4 of %5 bytes%6")
                                      .arg(i)
                                      .arg(p.filesDone)
                                      .arg(p.filesTotal)
                                      .arg(p.bytesDone)
                                      .arg(p.bytesTotal)
                                      .arg(p.counting ? QStringLiteral(", counting") : QString());
            // For each report, done never exceeds the total, and the total never exceeds the 120
            // files and 76380 bytes written.
            QVERIFY2(p.filesDone <= p.filesTotal && p.bytesDone <= p.bytesTotal, qPrintable(where));
            QVERIFY2(p.filesTotal <= files && p.bytesTotal <= bytes, qPrintable(where));
            if (i > 0)
                QVERIFY2(p.filesTotal >= seen.at(i - 1).filesTotal, qPrintable(where));
            // Once counting has ended, the file total must already be the full 120.
            QVERIFY2(p.counting || p.filesTotal == files, qPrintable(where));
            // grew needs a report made while still counting with fewer than 120 files;
            // heldBeforeTheEnd needs a full total reported before all files were done.
            grew = grew || (p.counting && p.filesTotal < files);
            heldBeforeTheEnd = heldBeforeTheEnd || (!p.counting && p.filesDone < files);
        }
        QVERIFY(grew);
        QVERIFY(heldBeforeTheEnd);
        // The ended pass keeps its figures: everything planned was done.
        const SyncProgress last = m_session->progress();
        QVERIFY(!last.running);
        QCOMPARE(last.filesDone, files);
        QCOMPARE(last.filesTotal, files);
        QCOMPARE(last.bytesDone, bytes);
        QCOMPARE(last.bytesTotal, bytes);
        stopAndWait();
    }

    void withoutAutosyncTheStorageCheckDecides()
    {
        QVERIFY(m_session);
        // Passing true here is what leaves autosync() off, which the next line checks.
        m_session->stopSync(true);
        QVERIFY(!m_session->autosync());
        QList<QStringList> calls;
        NimbraSession::setStorageCheck(
            [&](const QHash<QString, QString>& info, const QString& title, const QString& server) {
                // Records the status from the network information, the title and the server the
                // hook is given; returning false refuses the start.
                calls << QStringList {info.value(QStringLiteral("status")), title, server};
                return false;
            });
        m_session->startSync(false, false);
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);
        // "attached" comes from the netinfo.txt that the detached-storage rows restore after
        // themselves.
        QCOMPARE(calls.first(), (QStringList {QStringLiteral("attached"), kName, QStringLiteral("10.8.0.1")}));
        // Even though the hook returns false, this slot still expects the session to reach Idle.
        QVERIFY(waitForState(NimbraSession::Idle, 30000));
        stopAndWait();
        NimbraSession::setStorageCheck(nullptr);
    }

    void detachedStorageBlocks_data()
    {
        QTest::addColumn<QByteArray>("hdd");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("encrypted") << QByteArray("Encrypted") << QByteArray("\n")
                                   << QString::fromUtf8(diskEncryptedMessage);
        QTest::newRow("not encrypted") << QByteArray("Not Encrypted") << QByteArray("\n")
                                       << QString::fromUtf8(diskNotAttachedMessage);
        QTest::newRow("CRLF line ends") << QByteArray("Encrypted") << QByteArray("\r\n")
                                        << QString::fromUtf8(diskEncryptedMessage);
        // clang-format on
    }
    void detachedStorageBlocks()
    {
        QFETCH(QByteArray, hdd);
        QFETCH(QByteArray, lineEnd);
        QFETCH(QString, message);
        QVERIFY(m_session);
        // Installs the real check, which shows its verdict in a MsgBoxCustom.
        NimbraSession::setStorageCheck(&checkStorageStatus);
        setNetInfo("detached", hdd, lineEnd);
        m_session->startSync(false, false);
        QTRY_COMPARE_WITH_TIMEOUT(storageBoxes().size(), 1, 10000);
        MsgBoxCustom* box = storageBoxes().first();
        QCOMPARE(box->windowTitle(), kName);
        QCOMPARE(box->mainText(), message);
        // The link text carries the server address with port 7777.
        QVERIFY(box->linkText().contains(QStringLiteral("10.8.0.1:7777")));
        // Half a second without a start while the box is open shows that the session stays
        // stopped.
        QTest::qWait(500);
        QCOMPARE(m_session->syncState(), NimbraSession::Stopped);
        box->close();
        setNetInfo("attached", "Encrypted");
        NimbraSession::setStorageCheck(nullptr);
    }

    void unreadableStorageStatusKeepsSyncOff()
    {
        QVERIFY(m_session);
        bool checked = false;
        NimbraSession::setStorageCheck([&](const QHash<QString, QString>&, const QString&, const QString&) {
            checked = true;
            return false;
        });
        // An answer without a single entry: no table, no storage check, no start, and the log says why.
        writeFile(VpnFixture::dir() + QStringLiteral("/netinfo.txt"), QByteArray());
        m_session->startSync(false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->log().filter(QStringLiteral("synchronization was not started")).isEmpty(),
                                 15000);
        const QString log = m_session->log().join(QLatin1Char('\n'));
        QVERIFY(log.contains(QStringLiteral("Network information could not be read: the answer holds no entries")));
        QVERIFY(log.contains(QStringLiteral("The storage status could not be read (the answer holds no entries); "
                                            "synchronization was not started.")));
        // The hook never ran, because there was no table to hand it.
        QVERIFY(!checked);
        QCOMPARE(m_session->syncState(), NimbraSession::Stopped);
        setNetInfo("attached", "Encrypted");
        NimbraSession::setStorageCheck(nullptr);
    }

    void refusedLoginReachesTheManager_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refusalShown");
        // A first prompt (no login tried yet) is no refusal; a wrong password is.
        // clang-format off
        QTest::newRow("empty login") << QString() << QString() << false;
        QTest::newRow("wrong password") << QStringLiteral("veltaro") << QStringLiteral("wrong") << true;
        // clang-format on
    }
    void refusedLoginReachesTheManager()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, refusalShown);
        QVERIFY(m_session);
        // The refusal is emitted on the sync thread: it is recorded on this one.
        QObject receiver;
        QList<NimbraSession*> refused;
        connect(
            m_manager, &ConnectionManager::onSessionAuthError, &receiver,
            [&refused](NimbraSession* session) { refused << session; }, Qt::QueuedConnection);
        m_session->setCredentials(user, password, false);
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 20000);
        QCOMPARE(refused.first(), m_session);
        // A refused login ends the run as Stopped.
        QVERIFY(waitForState(NimbraSession::Stopped));

        // The login dialog the refusal brings up says why it is back.
        LoginDialog dialog(m_session->profile()->name(), user);
        dialog.describeSession(m_session);
        QCOMPARE(dialog.isRefusedShown(), refusalShown);
        // The text is the same in both rows; only whether it is shown differs.
        QCOMPARE(dialog.refusedText(), QStringLiteral("The server refused the user name or password."));
        QVERIFY(!dialog.isSaveFailedShown());
    }

    void stopRightAfterStartHolds()
    {
        QVERIFY(m_session);
        // Puts back the working login after the refusal rows.
        m_session->setCredentials(m_smbd->user(), m_smbd->password(), false);
        m_session->stopSync(false);
        QVERIFY(waitForState(NimbraSession::Stopped));
        // late.txt exists only on the server; it is found locally only if a pass actually ran.
        QVERIFY(writeFile(m_smbd->sharePath(QStringLiteral("docs")) + QStringLiteral("/late.txt"), "late"));
        // The spy is created after the stop above, so it records only states from the start and
        // stop below.
        QSignalSpy states(m_session, &NimbraSession::onSyncStateChanged);
        // The run has not begun yet when the stop arrives.
        m_session->startSync(false, true);
        m_session->stopSync(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            !states.isEmpty() && states.last().first().value<NimbraSession::SyncState>() == NimbraSession::Stopped,
            15000);
        // The extra second would catch a run that began after the Stopped report.
        QTest::qWait(1000);
        QCOMPARE(m_session->syncState(), NimbraSession::Stopped);
        QVERIFY(!QFile::exists(localPath(QStringLiteral("docs/late.txt"))));
    }

    void closingDuringTheShareListHandOverReturns()
    {
        QVERIFY(m_session);
        m_session->setCredentials(m_smbd->user(), m_smbd->password(), false);
        m_session->stopSync(false);
        QVERIFY(waitForState(NimbraSession::Stopped));
        // The server lists a share the session has never seen: the run must not take it in.
        QDir().mkpath(m_smbd->sharePath(QStringLiteral("docs")));
        m_session->startSync(false, true);
        // Keep this (GUI) thread away from its event loop until the sync thread waits for it.
        QElapsedTimer timer;
        timer.start();
        while (!m_session->isShareListPending() && timer.elapsed() < 20000)
            QThread::msleep(5);
        QVERIFY(m_session->isShareListPending());
        timer.restart();
        // Closing must return while the share list still waits for this thread; 15 s marks the
        // limit.
        m_session->closeConnection(true);
        QVERIFY2(timer.elapsed() < 15000, "closing waited for the hand-over");
        QVERIFY(!m_session->isShareListPending());
        QVERIFY(m_session->connector()->isStopped());
        QTRY_COMPARE(m_session->syncState(), NimbraSession::Stopped);
        // The tunnel interface disappears once the connector has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!hasTunDevice(), 10000);
        // The list arrives later or never; the exclusions are unchanged either way.
        QTest::qWait(200);
        QCOMPARE(m_session->unsyncPaths(), QStringList {QStringLiteral("/pics/")});
    }

    void removingTheConnectionClosesItsSession()
    {
        QVERIFY(m_session);
        // Brings up only the tunnel, so a live tunnel is being removed.
        m_session->connectTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(m_session->connector()->state(), VPNConnector::Connected, 20000);
        QList<NimbraSession*> closed;
        connect(m_manager, &ConnectionManager::onSessionClosed, this, [&](NimbraSession* s) { closed << s; });
        NimbraProfile* profile = m_session->profile();
        NimbraSession* session = m_session;
        // Cleared first, with the pointer kept only for the comparison below.
        m_session = nullptr;
        QVERIFY(m_manager->removeConnection(profile));
        // Checked without waiting, so the closed signal must already have been delivered before
        // removeConnection returns.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first(), session);
        QVERIFY(m_manager->sessions().isEmpty());
        // The tunnel is gone by the time removeConnection returns.
        QVERIFY(!hasTunDevice());
    }

    void cleanupTestCase()
    {
        // The manager goes first, so its sessions close while the server is still up.
        ConnectionManager::destroyInstance();
        QVERIFY(!hasTunDevice());
        m_smbd.reset();
    }
};

int main(int argc, char** argv)
{
    // The test runs inside the fixture's client namespace and a desktop session; QApplication is
    // built only in the innermost call.
    return VpnFixture::runInClientNamespace(argc, argv, [](int c, char** v) {
        return DesktopSession::run(c, v, [](int c2, char** v2) {
            QApplication app(c2, v2);
            TestSessionTunnel test;
            return QTest::qExec(&test, c2, v2);
        });
    });
}

#include "tst_sessiontunnel.moc"
