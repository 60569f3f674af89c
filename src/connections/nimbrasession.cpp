/*
 * Ties one connection profile to a tunnel connector and a background sync thread, and turns their
 * signals into log lines, sync states, errors and questions for the user. The constructor reads
 * the group's settings (unsync paths, known shares, user name), drops any password from the
 * settings file and starts an asynchronous read from the credential store. A start goes through
 * useCredentials: it either starts the thread at once or first asks the connector for network
 * information and runs the storage check. startThread waits while a saved password is still being
 * read. Closing stops sync first, then the tunnel, and with wait set blocks until both have ended.
 */
#include "nimbrasession.h"

#include "appsettings.h"
#include "credentialstore.h"
#include "excludedpaths.h"
#include "filesyncthread.h"
#include "nimbraprofile.h"
#include "ovpnconnector.h"
#include "sessionlogfile.h"
#include "sharelisthandover.h"
#include "smbsynchronizer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutexLocker>
#include <QSettings>

namespace {

// Keys inside the session's settings group; most are addressed as m_group + "/" + key, while the
// errors key is a subgroup holding one key per failing path.
const QString kAutosync = QStringLiteral("autosync");
const QString kUsername = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kUnsyncPaths = QStringLiteral("unsync-paths");
const QString kSharesList = QStringLiteral("shares-list");
const QString kErrors = QStringLiteral("errors");

// Handed unchanged to the SmbSynchronizer constructor.
const int kFullSyncInterval = 3600;
const int kNotificationInterval = 30;

// Closing waits at most this long for the sync thread and the tunnel together.
const int kCloseWaitMs = 2000;
// Of that, how long the tunnel stays up for the sync thread's last words to the server.
const int kGoodbyeMs = 500;

// One check shared by every session in the process, set through setStorageCheck; as a
// function-local static it is built on first use, so the order of static initialization does not
// matter. While it is unset, onNetInfoReceived starts sync without checking.
NimbraSession::StorageCheck& storageCheck()
{
    static NimbraSession::StorageCheck check;
    return check;
}

// Example: events at 5000123 ms and 5000987 ms both give second 5000, so the second call returns
// the cached text without formatting again.
QString timeText()
{
    // Local time means a look at the time zone, and a burst of sync events would take that
    // look for every line: the text is made once per second and reused.
    thread_local qint64 cachedSecond = -1;
    // thread_local gives each thread its own cache, so events logged from different threads need
    // no lock around it.
    thread_local QString cachedText;
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != cachedSecond) {
        cachedText = QLocale().toString(QDateTime::fromSecsSinceEpoch(second), QLocale::LongFormat);
        cachedSecond = second;
    }
    return cachedText;
}

// Lines kept in memory for the connection window; the log file keeps them all.
const int kLogLinesKept = 5000;
// Upper bound on the paths stored under the errors subgroup; syncError clears the whole subgroup
// once this many are stored.
const int kErrorsRemembered = 1000;

QString sideWord(bool origin)
{
    return origin ? QStringLiteral("origin") : QStringLiteral("local");
}

// Registers both types by name during static initialization of this file, so queued signals can
// carry them; the constructor's Q_UNUSED refers to the variable.
const int s_registered = [] {
    qRegisterMetaType<NimbraSession::SyncState>("NimbraSession::SyncState");
    qRegisterMetaType<NimbraSession*>("NimbraSession*");
    return 0;
}();

} // namespace

// Replaces the check for all sessions, those already built included, because onNetInfoReceived
// reads it anew on each answer.
void NimbraSession::setStorageCheck(StorageCheck check)
{
    storageCheck() = std::move(check);
}

NimbraSession::NimbraSession(NimbraProfile* profile, QString localFolder, const QString& appId, QSettings* settings,
                             QString group)
    : m_profile(profile)
    , m_appId(appId)
    , m_settings(settings)
    , m_group(std::move(group))
{
    Q_UNUSED(s_registered)
    m_settings->beginGroup(m_group);
    // Read inside the group, so the plain key names are used here.
    m_unsyncPaths = m_settings->value(kUnsyncPaths).toStringList();
    m_sharesList = m_settings->value(kSharesList).toStringList();
    const bool hasLogin = m_settings->contains(kUsername);
    if (hasLogin)
        m_username = m_settings->value(kUsername).toString();
    // Passwords live in the secret store only; a value left in the settings file goes.
    m_settings->remove(kPassword);
    // Ended before any other method runs: every other method addresses keys with the full m_group
    // prefix, which would nest twice inside an open group.
    m_settings->endGroup();
    // Only a stored user name leads to reading the saved password; without one the password stays
    // empty.
    if (hasLogin)
        loadSavedPassword();

    // Named after name(), so the hostname when the profile has one, else the file name.
    m_logFile = new SessionLogFile(profile->name());
    m_activity = new SyncActivityTracker(localFolder, this);
    connect(m_activity, &SyncActivityTracker::activityAdded, this, &NimbraSession::onActivity);
    connect(m_activity, &SyncActivityTracker::progressChanged, this, &NimbraSession::onProgressChanged);
    connect(m_activity, &SyncActivityTracker::openFailuresChanged, this, &NimbraSession::onOpenFailuresChanged);

    // The connector has no Qt parent and is owned by the unique_ptr; the destructor resets it only
    // after closeConnection has waited for the tunnel to stop.
    m_connector = std::make_unique<OvpnConnector>(profile, nullptr);
    connect(m_connector.get(), &VPNConnector::onMessage, this, &NimbraSession::sessionMessage);

    // The local folder is made when synchronization first starts (startThread), not on connect.
    auto* synchronizer = new SmbSynchronizer(localFolder, m_appId, m_unsyncPaths, kFullSyncInterval,
                                             kNotificationInterval, nullptr, false);
    // The synchronizer has no parent; the thread and the hand-over both receive it, and
    // synchronizer() reaches it through the thread.
    m_syncThread = new FileSyncThread(synchronizer, this);
    m_handOver = new ShareListHandOver(synchronizer, this);

    // started and finished are emitted from the sync thread, so with the default connection type
    // these slots run queued in this object's thread.
    connect(m_syncThread, &QThread::started, this, &NimbraSession::syncStarted);
    connect(m_syncThread, &QThread::finished, this, &NimbraSession::syncFinished);
    // These use the default connection type, so signals emitted from another thread arrive queued
    // in this object's thread.
    connect(synchronizer, &SmbSynchronizer::onIdle, this, &NimbraSession::syncIdle);
    connect(synchronizer, &SmbSynchronizer::onReadNotifications, this, &NimbraSession::syncReadNotifications);
    connect(synchronizer, &SmbSynchronizer::onFullScan, this, &NimbraSession::syncFullScan);
    // The share list is handed over blocking, but through a hand-over that closing the session
    // can release (see ShareListHandOver).
    ShareListHandOver* handOver = m_handOver;
    // DirectConnection runs the lambda in the emitting thread, so the emitting thread itself
    // enters handOver and stays there until the list is taken or the hand-over is released.
    connect(
        synchronizer, &SmbSynchronizer::onShareListAvailable, handOver,
        [handOver](const QStringList& shares) { handOver->handOver(shares); }, Qt::DirectConnection);
    // Also direct: syncShareListAvailable runs in whatever thread emits shareListAvailable, not
    // queued to this object's thread.
    connect(m_handOver, &ShareListHandOver::shareListAvailable, this, &NimbraSession::syncShareListAvailable,
            Qt::DirectConnection);
    connect(synchronizer, &SmbSynchronizer::onSyncEvent, this, &NimbraSession::syncEvent);
    connect(synchronizer, &SmbSynchronizer::onSyncError, this, &NimbraSession::syncError);
    connect(synchronizer, &SmbSynchronizer::onFolderPlanned, this, &NimbraSession::syncFolderPlanned);
    connect(synchronizer, &SmbSynchronizer::onMonitorMessage, this, &NimbraSession::monitorMessage);
    connect(synchronizer, &SmbSynchronizer::onMassDeletion, this, &NimbraSession::syncMassDeletion);
    connect(synchronizer, &SmbSynchronizer::onShareReplaced, this, &NimbraSession::syncShareReplaced);
    connect(synchronizer, &SmbSynchronizer::onWatchLimitReached, this, &NimbraSession::watchLimitReached);
}

// Order matters: closeConnection(true) returns only after the sync thread has finished and the
// tunnel has stopped, so the thread and connector are destroyed only once they no longer run; the
// log file goes last.
NimbraSession::~NimbraSession()
{
    closeConnection(true);
    delete m_syncThread;
    m_syncThread = nullptr;
    m_connector.reset();
    delete m_logFile;
    m_logFile = nullptr;
}

// The synchronizer pointer lives in the thread object, given to it in the constructor.
SmbSynchronizer* NimbraSession::synchronizer() const
{
    return m_syncThread->synchronizer();
}

// Read from the settings on each call, default false, so a value written by startSync or stopSync
// counts at the next onConnected.
bool NimbraSession::autosync() const
{
    return m_settings->value(m_group + QLatin1Char('/') + kAutosync, false).toBool();
}

QString NimbraSession::assignedLocalIp()
{
    return m_connector->assignedLocalIp();
}

void NimbraSession::setAssignedLocalIp(const QString& ip)
{
    m_connector->setAssignedLocalIp(ip);
}

QList<SyncActivity> NimbraSession::activity() const
{
    return m_activity->activity();
}

QList<SyncActivity> NimbraSession::openFailures() const
{
    return m_activity->openFailures();
}

SyncProgress NimbraSession::progress() const
{
    return m_activity->progress();
}

QString NimbraSession::logFilePath() const
{
    return m_logFile->path();
}

bool NimbraSession::isShareListPending() const
{
    return m_handOver->isPending();
}

void NimbraSession::connectTunnel()
{
    m_connector->start();
}

void NimbraSession::closeConnection(bool wait)
{
    // The stop interrupts the sync thread's calls to the server, so it ends in moments even
    // when the server no longer answers.
    stopSync(false);
    // Without wait the tunnel is only told to stop and nothing is awaited; the sync thread ends on
    // its own after the requested stop.
    if (!wait) {
        if (!m_connector->isStopped())
            m_connector->stop();
        return;
    }
    // Release a sync thread that waits for its share list: this thread will not take it.
    m_handOver->cancel();
    // Example: if the goodbye wait uses its full 500 ms and stopping the tunnel takes 100 ms, the
    // second wait gets 2000 - 600 = 1400 ms; qMax keeps the deadline at zero once 2000 ms have
    // passed.
    QElapsedTimer waited;
    waited.start();
    // A short moment with the tunnel still up lets the thread's goodbyes reach the server.
    m_syncThread->wait(kGoodbyeMs);
    if (!m_connector->isStopped())
        m_connector->stop();
    if (!m_syncThread->wait(QDeadlineTimer(qMax<qint64>(0, kCloseWaitMs - waited.elapsed())))) {
        // Only another thread's call to a server that does not answer can hold it up (all
        // libsmbclient calls of the process take turns); it cannot be deleted while it runs.
        qWarning().noquote() << "Sync thread of" << m_profile->name() << "still running after" << kCloseWaitMs
                             << "ms; waiting for it";
        m_syncThread->wait();
    }
    // Returns only once the tunnel has stopped, so the destructor can release the connector
    // afterwards.
    m_connector->waitForStopped();
}

// Clears an error left from before the connection; with autosync on, the start passes true, which
// goes straight to startThread and skips the network-information request and storage check.
void NimbraSession::onConnected()
{
    setLastError(QString());
    if (autosync())
        useCredentials(m_username, m_password, true);
}

// immediately chooses between starting the thread now and first asking for network information
// (see useCredentials); remember can only turn autosync on here.
void NimbraSession::startSync(bool remember, bool immediately)
{
    useCredentials(m_username, m_password, immediately);
    if (remember)
        m_settings->setValue(m_group + QLatin1Char('/') + kAutosync, true);
}

void NimbraSession::stopSync(bool remember)
{
    if (remember)
        m_settings->setValue(m_group + QLatin1Char('/') + kAutosync, false);
    // A start that still waits for the storage check or the saved password is off too.
    stopWaitingForNetInfo();
    m_startAfterLoad = false;
    // Undoes the flag restartSync sets before its own requestStop, so this stop is not followed by
    // another run.
    m_syncThread->setRestartRequested(false);
    m_handOver->stopWanted();
    synchronizer()->requestStop();
}

// The fields are written under the thread's mutex because the sync thread reads them; unlike
// startThread this does not start the thread but sets the restart flag and asks the running
// synchronizer to stop.
void NimbraSession::restartSync()
{
    {
        QMutexLocker locker(&m_syncThread->mutex);
        m_syncThread->user = m_username;
        m_syncThread->password = m_password;
        m_syncThread->host = serverAddress();
        m_syncThread->restartRequested = true;
    }
    synchronizer()->requestStop();
}

void NimbraSession::setCredentials(const QString& user, const QString& password, bool save)
{
    // A saved password that is still being read must not replace the one given now.
    ++m_credentialGeneration;
    m_passwordLoading = false;
    m_startAfterLoad = false;
    m_username = user;
    m_password = password;
    if (save) {
        m_settings->setValue(m_group + QLatin1Char('/') + kUsername, user);
        const QString name = m_profile->name();
        // The write is asynchronous; the callback runs later with this as context, records whether
        // it failed and reports only a failure.
        CredentialStore::writePassword(secretKey(), password, this, [this, name](bool ok, const QString& error) {
            m_passwordSaveFailed = !ok;
            if (ok)
                return;
            qWarning().noquote() << "Password not saved for" << name << "(kept until the program ends):" << error;
            emit onCredentialsNotSaved(
                tr("The password for %1 could not be saved: %2. It is kept until the program ends.").arg(name, error));
        });
    }
    // startNow is false, so this start waits for the network information and the storage check.
    useCredentials(user, password, false);
}

void NimbraSession::forgetCredentials()
{
    // Bumping the generation makes loadSavedPassword drop an answer still on its way, so it cannot
    // bring the old password back.
    ++m_credentialGeneration;
    m_passwordLoading = false;
    m_startAfterLoad = false;
    m_settings->remove(m_group + QLatin1Char('/') + kUsername);
    m_settings->remove(m_group + QLatin1Char('/') + kPassword);
    const QString name = m_profile->name();
    CredentialStore::deletePassword(secretKey(), this, [name](bool ok, const QString& error) {
        if (!ok)
            qWarning().noquote() << "Saved password not deleted for" << name << ":" << error;
    });
    // Only the copies held here are cleared; a running sync thread keeps the user and password it
    // was handed.
    m_username.clear();
    m_password.clear();
}

QString NimbraSession::serverAddress()
{
    return m_connector->serverAddress();
}

int NimbraSession::connectedSeconds()
{
    return int(m_connector->connectedSince().secsTo(QDateTime::currentDateTime()));
}

// Merges the given shares first, so a share not seen before already counts as excluded; the
// returned int is the exclusionState of path against the updated unsync list.
int NimbraSession::pathSyncState(const QStringList& shares, const QString& path)
{
    syncShareListAvailable(shares);
    return static_cast<int>(exclusionState(m_unsyncPaths, path));
}

// Example: with entries p and p/x, including p with children removes both; without children only p
// goes and p/x stays excluded.
void NimbraSession::includePath(const QString& path, bool withChildren)
{
    const QString p = normalizedExcludedPath(path);
    m_unsyncPaths.removeAll(p);
    if (withChildren) {
        // Walks backwards so removeAt does not shift an entry past the index before it is tested.
        for (int i = m_unsyncPaths.size() - 1; i >= 0; --i) {
            if (m_unsyncPaths.at(i).startsWith(p))
                m_unsyncPaths.removeAt(i);
        }
    }
    storeUnsyncPaths();
}

// Entries equal to p or starting with it go before p is appended, so excluding p leaves one entry
// for p and none below it.
void NimbraSession::excludePath(const QString& path)
{
    const QString p = normalizedExcludedPath(path);
    for (int i = m_unsyncPaths.size() - 1; i >= 0; --i) {
        if (m_unsyncPaths.at(i).startsWith(p))
            m_unsyncPaths.removeAt(i);
    }
    m_unsyncPaths.append(p);
    storeUnsyncPaths();
}

// Pushes the list to the synchronizer and to the settings together, so both hold the same list.
void NimbraSession::storeUnsyncPaths()
{
    synchronizer()->setUnsyncPaths(m_unsyncPaths);
    m_settings->setValue(m_group + QLatin1Char('/') + kUnsyncPaths, m_unsyncPaths);
    qDebug() << "Unsync path:" << m_unsyncPaths;
}

// ---- reports ---------------------------------------------------------------------------------

void NimbraSession::appendLog(const QString& line)
{
    // Memory keeps the newest 5000 lines: the 5001st append drops the oldest, while the log file
    // and the signal get every line.
    m_log.append(line);
    if (m_log.size() > kLogLinesKept)
        m_log.removeFirst();
    m_logFile->append(line);
    emit onConnectionMessage(line);
}

// Emits only on a real change, so a repeated identical error or a repeated clear sends no signal.
void NimbraSession::setLastError(const QString& message)
{
    if (message == m_lastError)
        return;
    m_lastError = message;
    emit onLastErrorChanged(message);
}

// Emits even when the state is unchanged; syncEvent compares before calling to avoid repeats.
void NimbraSession::setSyncState(SyncState state)
{
    m_syncState = state;
    emit onSyncStateChanged(state);
}

// The connector's time text is used as given, and an empty one leaves the message bare; only Error
// messages also become the last error.
void NimbraSession::sessionMessage(VPNConnector::MessageType type, QString timestring, QString msg)
{
    appendLog(timestring.isEmpty() ? msg : QStringLiteral("[%1] %2").arg(timestring, msg));
    if (type == VPNConnector::Error) {
        setLastError(msg);
        emit onConnectionError(msg);
    }
}

void NimbraSession::syncStarted()
{
    setSyncState(Scanning);
}

void NimbraSession::syncFinished()
{
    // Held deletions end with the run; the next run asks again if they still stand.
    dropQuestions();
    // The tracker gets passEnded(false) here and passEnded(true) from syncIdle.
    m_activity->passEnded(false);
    setSyncState(Stopped);
}

void NimbraSession::syncIdle()
{
    m_activity->passEnded(true);
    // A whole pass without a failure left open supersedes the last error.
    if (m_activity->openFailures().isEmpty())
        setLastError(QString());
    setSyncState(Idle);
}

void NimbraSession::syncReadNotifications()
{
    emit onSyncReadNotifications();
}

void NimbraSession::syncFullScan()
{
    emit onSyncFullScan();
}

// Known shares are skipped, so settings and the synchronizer are touched only when a new share
// appears; example: known [A], given [A, B] adds B to the share list and B's path to the
// exclusions.
void NimbraSession::syncShareListAvailable(QStringList shares)
{
    bool appended = false;
    for (const QString& share : qAsConst(shares)) {
        if (m_sharesList.contains(share))
            continue;
        // A share seen for the first time stays out until the user takes it in.
        m_unsyncPaths.append(normalizedExcludedPath(share));
        m_sharesList.append(share);
        appended = true;
    }
    if (!appended)
        return;
    m_settings->setValue(m_group + QLatin1Char('/') + kUnsyncPaths, m_unsyncPaths);
    m_settings->setValue(m_group + QLatin1Char('/') + kSharesList, m_sharesList);
    synchronizer()->setUnsyncPaths(m_unsyncPaths);
}

// Update, Delete, Mkdir and Move count as transfers and give Syncing; every other event,
// Notification included, gives Checking, so a Scan after a transfer switches back.
void NimbraSession::syncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent)
{
    const bool transfer = event == SynchronizationCallback::Update || event == SynchronizationCallback::Delete
                          || event == SynchronizationCallback::Mkdir || event == SynchronizationCallback::Move;
    const SyncState state = transfer ? Syncing : Checking;
    m_activity->event(event, origin, path, percent);
    if (state != m_syncState)
        setSyncState(state);

    QString word;
    switch (event) {
    // Scan and Check only reach the tracker and the state; they are not logged.
    case SynchronizationCallback::Scan:
    case SynchronizationCallback::Check:
        break;
    case SynchronizationCallback::MetadataClear:
        word = QStringLiteral("metadata clear");
        break;
    case SynchronizationCallback::Update:
        // Only the start and end of an update are logged; percentages in between only go to the
        // tracker.
        if (percent == 0)
            word = QStringLiteral("update start");
        else if (percent == 100)
            word = QStringLiteral("update finish");
        break;
    case SynchronizationCallback::Delete:
        word = QStringLiteral("delete");
        break;
    case SynchronizationCallback::Mkdir:
        word = QStringLiteral("mkdir");
        break;
    case SynchronizationCallback::Move:
        word = QStringLiteral("move");
        break;
    case SynchronizationCallback::Notification:
        word = QStringLiteral("notification");
        break;
    default:
        word = QStringLiteral("unknown");
        break;
    }
    if (!word.isEmpty())
        appendLog(QStringLiteral("[%1] SYNC %2: %3 %4)").arg(timeText(), sideWord(origin), word, path));
}

void NimbraSession::syncError(SynchronizationCallback::SyncOperation event, bool origin, QString path, QByteArray hash,
                              QString error)
{
    if (event == SynchronizationCallback::Conflict) {
        // Not a failure: both versions were kept, the other one under the name given.
        const QString text = tr("Both copies of %1 were changed; the other one is kept as %2.").arg(path, error);
        appendLog(QStringLiteral("[%1] SYNC: %2").arg(timeText(), text));
        m_activity->conflict(path, error);
        emit onSyncError(text);
        return;
    }
    QString reason;
    // reason is filled only when plainFailure returns text; otherwise the raw error is used for
    // the log, the tracker and the message.
    const QString plain = plainFailure(event, path, error, &reason);
    appendLog(QStringLiteral("[%1] SYNC ERROR: %2 (%3: %4)")
                  .arg(timeText(), plain.isEmpty() ? error : plain, sideWord(origin), path));
    m_activity->error(event, origin, path, plain.isEmpty() ? error : reason);

    bool tell = true;
    // Repeats are muted only for origin-side errors that carry a hash, and only for Update,
    // Delete, Mkdir or a failure plainFailure recognizes; every other error is told each time.
    if (!hash.isEmpty() && origin
        && (event == SynchronizationCallback::Update || event == SynchronizationCallback::Delete
            || event == SynchronizationCallback::Mkdir || !plain.isEmpty())) {
        const QString group = m_group + QLatin1Char('/') + kErrors;
        const QString key = group + QLatin1Char('/') + path;
        // Same path with the same hash as stored: already told, so neither last error nor signal,
        // though the log and tracker still got it.
        if (m_settings->value(key).toByteArray() == hash) {
            tell = false;
        } else {
            // One key per failing path: past the bound the old ones go (each may then be told
            // once more) rather than the settings file growing for ever.
            m_settings->beginGroup(group);
            // Example: with 1000 paths stored, the next new failing path clears all 1000 and is
            // stored alone.
            const bool full = m_settings->allKeys().size() >= kErrorsRemembered;
            m_settings->endGroup();
            if (full)
                m_settings->remove(group);
            m_settings->setValue(key, hash);
        }
    }
    if (tell) {
        const QString message = plain.isEmpty() ? QStringLiteral("%1 (%2)").arg(error, path) : plain;
        setLastError(message);
        emit onSyncError(message);
    }
}

// Compares error as UTF-8 bytes with the SynchronizationCallback constants: Refused with anything
// but refusedFull means access denied, NameRefused with anything but nameNotText means a forbidden
// character, and for CaseClash error holds the other name. Other events give empty text and leave
// reason untouched.
QString NimbraSession::plainFailure(SynchronizationCallback::SyncOperation event, const QString& path,
                                    const QString& error, QString* reason)
{
    const QByteArray key = error.toUtf8();
    switch (event) {
    case SynchronizationCallback::Refused:
        if (key == SynchronizationCallback::refusedFull) {
            *reason = tr("cannot be written on the server: the server's disk is full");
            return tr("%1 cannot be written on the server: the server's disk is full").arg(path);
        }
        *reason = tr("cannot be written on the server: access denied");
        return tr("%1 cannot be written on the server: access denied").arg(path);
    case SynchronizationCallback::NameRefused:
        if (key == SynchronizationCallback::nameNotText) {
            *reason = tr("not synchronized: its name is not valid UTF-8 text");
            return tr("%1 is not synchronized: its name is not valid UTF-8 text, which the server cannot hold. "
                      "Rename it.")
                .arg(path);
        }
        *reason = tr("not synchronized: its name holds a character the server does not allow");
        return tr("%1 is not synchronized: the server does not allow the characters \\ : * ? \" < > | or control "
                  "characters in names. Rename it.")
            .arg(path);
    case SynchronizationCallback::CaseClash:
        *reason = tr("not synchronized: the server cannot tell it apart from %1").arg(error);
        return tr("%1 is not synchronized: the server cannot tell it apart from %2 (names that differ only in upper "
                  "and lower case). Rename one of them.")
            .arg(path, error);
    default:
        return QString();
    }
}

void NimbraSession::monitorMessage(QString message)
{
    appendLog(QStringLiteral("[%1] MONITOR: %2").arg(timeText(), message));
}

// Kept as a question for the share until answered, replaced by another question for it, or dropped
// when the thread finishes; the %n plural form follows the deletion count.
void NimbraSession::syncMassDeletion(QString share, int deletions, int synchronizedItems)
{
    ShareQuestion question;
    question.kind = ShareQuestion::MassDeletion;
    question.share = share;
    question.deletions = deletions;
    question.items = synchronizedItems;
    question.text = tr("%n of the %1 synchronized items of %2 were deleted on one side. Nothing is deleted on "
                       "the other side until you answer: Keep brings them back, Delete deletes them there too.",
                       nullptr, deletions)
                        .arg(synchronizedItems)
                        .arg(share);
    appendLog(QStringLiteral("[%1] SYNC: %2").arg(timeText(), question.text));
    setQuestion(question);
    emit onSyncError(tr("%n of the %1 synchronized items of %2 were deleted on one side. Open the connection "
                        "window to keep or delete them.",
                        nullptr, deletions)
                         .arg(synchronizedItems)
                         .arg(share));
}

void NimbraSession::answerMassDeletion(const QString& share, bool deleteItems)
{
    // An answer without an open mass-deletion question for this share, such as a repeated one or
    // one after the run ended, returns here and never reaches the synchronizer.
    if (!takeQuestion(ShareQuestion::MassDeletion, share))
        return;
    appendLog(QStringLiteral("[%1] SYNC: %2")
                  .arg(timeText(), deleteItems
                                       ? tr("The deleted items of %1 are deleted on the other side too.").arg(share)
                                       : tr("The deleted items of %1 are brought back.").arg(share)));
    synchronizer()->answerMassDeletion(share, deleteItems);
    emit onQuestionsChanged();
}

void NimbraSession::syncShareReplaced(QString share, bool serverSide)
{
    ShareQuestion question;
    question.kind = ShareQuestion::ShareReplaced;
    question.share = share;
    question.serverSide = serverSide;
    question.text =
        serverSide ? tr("The folder of %1 on the server is not the one synchronized before: it was replaced or is "
                        "not mounted. %1 is paused and nothing is deleted. Restore copies the local files back to "
                        "the server; Start over forgets what was synchronized and synchronizes again. Neither "
                        "deletes anything.")
                         .arg(share)
                   : tr("The local folder of %1 is not the one synchronized before: it was replaced or is not "
                        "mounted. %1 is paused and nothing is deleted. Restore copies the server's files back into "
                        "it; Start over forgets what was synchronized and synchronizes again. Neither deletes "
                        "anything.")
                         .arg(share);
    appendLog(QStringLiteral("[%1] SYNC: %2").arg(timeText(), question.text));
    setQuestion(question);
    emit onSyncError(serverSide ? tr("%1 is paused: its folder on the server was replaced or is not mounted. Open "
                                     "the connection window to choose what to do.")
                                      .arg(share)
                                : tr("%1 is paused: its local folder was replaced or is not mounted. Open the "
                                     "connection window to choose what to do.")
                                      .arg(share));
}

void NimbraSession::answerShareReplaced(const QString& share, bool startOver)
{
    // Same guard as answerMassDeletion, for the other kind of question.
    if (!takeQuestion(ShareQuestion::ShareReplaced, share))
        return;
    appendLog(QStringLiteral("[%1] SYNC: %2")
                  .arg(timeText(), startOver ? tr("%1 starts over from what both sides hold.").arg(share)
                                             : tr("%1 is restored from the other side.").arg(share)));
    synchronizer()->answerShareReplaced(share, startOver);
    emit onQuestionsChanged();
}

// Removes the first question matching both kind and share; setQuestion keeps one question per
// share, so there is at most one match.
bool NimbraSession::takeQuestion(ShareQuestion::Kind kind, const QString& share)
{
    for (int i = 0; i < m_questions.size(); ++i) {
        if (m_questions.at(i).kind == kind && m_questions.at(i).share == share) {
            m_questions.removeAt(i);
            return true;
        }
    }
    return false;
}

// A new question for a share replaces its old one whatever the kind, so each share has one open
// question at most.
void NimbraSession::setQuestion(const ShareQuestion& question)
{
    for (ShareQuestion& asked : m_questions) {
        if (asked.share == question.share) {
            asked = question;
            emit onQuestionsChanged();
            return;
        }
    }
    m_questions.append(question);
    emit onQuestionsChanged();
}

void NimbraSession::dropQuestions()
{
    // Emits only when there was something to drop.
    if (m_questions.isEmpty())
        return;
    m_questions.clear();
    emit onQuestionsChanged();
}

void NimbraSession::watchLimitReached(int unwatchedFolders)
{
    // Only reported and logged; it changes neither the last error nor the sync state.
    const QString text = tr("%n folders are not watched for changes: the system's limit of watched folders "
                            "(fs.inotify.max_user_watches) is reached. They are scanned every minute instead. "
                            "To watch them all, raise the limit, for example with "
                            "\"sudo sysctl fs.inotify.max_user_watches=524288\" (and the same line in "
                            "/etc/sysctl.d/ to keep it).",
                            nullptr, unwatchedFolders);
    appendLog(QStringLiteral("[%1] SYNC: %2").arg(timeText(), text));
    emit onSyncError(text);
}

void NimbraSession::syncPassTotals(int files, qint64 bytes)
{
    m_activity->setPassTotals(files, bytes);
}

void NimbraSession::syncFolderPlanned(QString path, int files, qint64 bytes, int folders)
{
    m_activity->folderPlanned(path, files, bytes, folders);
}

void NimbraSession::onNetInfoReceived(QHash<QString, QString> info)
{
    // The wait is one-shot: the handlers are disconnected before anything else, and the next
    // useCredentials connects them again.
    stopWaitingForNetInfo();
    // Compared trimmed whatever delivered the table: "detached\r" is detached.
    for (auto it = info.begin(); it != info.end(); ++it)
        it.value() = it.value().trimmed();
    if (!info.contains(QStringLiteral("status")))
        appendLog(
            QStringLiteral("[%1] %2").arg(timeText(), tr("The server's network information has no storage status; "
                                                         "synchronization starts without the storage check.")));
    const StorageCheck& check = storageCheck();
    // The check returns true for a problem, which leaves sync unstarted; with no check set, or a
    // table without status, sync starts.
    const bool problem = check ? check(info, m_profile->name(), serverAddress()) : false;
    if (!problem)
        startThread();
}

void NimbraSession::netInfoFailed(const QString& reason)
{
    // Nothing retries: only a new start request asks for the information again.
    stopWaitingForNetInfo();
    // Without the storage status nobody knows whether the share is the real one: no start.
    appendLog(QStringLiteral("[%1] %2").arg(
        timeText(), tr("The storage status could not be read (%1); synchronization was not started.").arg(reason)));
}

void NimbraSession::stopWaitingForNetInfo()
{
    // Disconnecting a connection that does not exist just returns false, so stopSync and both
    // handlers call this freely.
    disconnect(m_connector.get(), &VPNConnector::netInfo, this, &NimbraSession::onNetInfoReceived);
    disconnect(m_connector.get(), &VPNConnector::netInfoFailed, this, &NimbraSession::netInfoFailed);
}

// ---- internals -------------------------------------------------------------------------------

void NimbraSession::useCredentials(const QString& user, const QString& password, bool startNow)
{
    m_username = user;
    m_password = password;
    // Starting now skips the network-information request and the storage check.
    if (startNow) {
        startThread();
        return;
    }
    // UniqueConnection keeps repeated starts during the wait from connecting the handlers twice,
    // which would run the storage check and startThread twice for one answer.
    connect(m_connector.get(), &VPNConnector::netInfo, this, &NimbraSession::onNetInfoReceived, Qt::UniqueConnection);
    connect(m_connector.get(), &VPNConnector::netInfoFailed, this, &NimbraSession::netInfoFailed, Qt::UniqueConnection);
    m_connector->updateNetInfo();
}

void NimbraSession::startThread()
{
    if (m_passwordLoading) {
        // Started as soon as the saved password has been read.
        m_startAfterLoad = true;
        return;
    }
    const QString host = serverAddress();
    {
        // Written under the mutex the sync thread reads them with; restartRequested is cleared so
        // this counts as a plain start.
        QMutexLocker locker(&m_syncThread->mutex);
        m_syncThread->user = m_username;
        m_syncThread->password = m_password;
        m_syncThread->host = host;
        m_syncThread->restartRequested = false;
    }
    // A run released by closing left its own exclusions behind; every run starts from ours.
    synchronizer()->setUnsyncPaths(m_unsyncPaths);
    // The limits are read from the settings on every start, so a change applies at the next run.
    synchronizer()->setMassDeletionLimits(massDeletionFraction(m_settings), massDeletionCount(m_settings));
    synchronizer()->watchLocalFolder();
    // Opened before the thread starts, so the thread's first share list can be handed over.
    m_handOver->open();
    m_syncThread->start(QThread::InheritPriority);
}

QString NimbraSession::secretKey() const
{
    // Keyed by name(), so the key follows the hostname when one is set, else the file name.
    return m_profile->name();
}

void NimbraSession::loadSavedPassword()
{
    m_passwordLoading = true;
    // Captured now: if setCredentials or forgetCredentials runs before the answer, the numbers
    // differ and the answer is ignored, leaving the flags as they set them.
    const quint64 generation = m_credentialGeneration;
    const QString name = m_profile->name();
    CredentialStore::readPassword(
        secretKey(), this,
        [this, generation, name](bool ok, bool found, const QString& password, const QString& error) {
            if (generation != m_credentialGeneration)
                return;
            m_passwordLoading = false;
            // A read that succeeds but finds nothing keeps the current, possibly empty, password;
            // a failed read is only logged.
            if (ok && found)
                m_password = password;
            else if (!ok)
                qWarning().noquote() << "Saved password not read for" << name << ":" << error;
            emit onCredentialsLoaded();
            // Carries out a start that came in while the read was running, now with the password
            // just read.
            if (m_startAfterLoad) {
                m_startAfterLoad = false;
                startThread();
            }
        });
}
