/*
 * Runs the window for one profile's session. It opens the session through the connection manager
 * and connects its signals to slots that keep the labels, buttons, share tree, activity list,
 * progress bar and question frame in step. State is also pulled once at construction, because the
 * signals only report changes. Once detachSession has cleared session, every slot that uses it
 * returns early. Resize events on four child widgets, caught by eventFilter, re-wrap the progress
 * and question text and grow the window to fit.
 */
#include "connectionwidget.h"
#include "ui_connectionwidget.h"

#include "activitydelegate.h"
#include "activitymodel.h"
#include "connectionmanager.h"
#include "desktop.h"
#include "nimbraprofile.h"
#include "plaintext.h"
#include "sharetreemodel.h"
#include "smbsynchronizer.h"
#include "statewords.h"
#include "syncstatustext.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHostAddress>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>

namespace {

const int kManagementPort = 7777;

/**
 * The parts joined with ", ", a new line begun before a part that would not fit in @p width, so
 * that no part is cut off (one wider than a whole line is elided).
 */
QString fitParts(const QStringList& parts, const QFontMetrics& metrics, int width)
{
    // Each line except the last ends with a comma. With width for "a, b," but not "a, b, c,", the
    // parts "a", "b" and "c" give "a, b," on one line and "c" on the next.
    const QString comma = QStringLiteral(",");
    QStringList lines;
    QString line;
    for (const QString& part : parts) {
        const QString longer = line.isEmpty() ? part : line + QStringLiteral(", ") + part;
        // Measured with the comma a later break would add.
        if (line.isEmpty() || metrics.horizontalAdvance(longer + comma) <= width) {
            line = longer;
            continue;
        }
        lines << line + comma;
        line = part;
    }
    // A line's first part is always taken, even when too wide, so it is elided here rather than
    // split.
    lines << line;
    for (QString& each : lines)
        each = metrics.elidedText(each, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

// Links are built from addresses that come from the profile or the server: escaped, so that
// markup in them cannot change what the label shows or where the link goes.
QString safeLink(const QString& url)
{
    return htmlLink(url.toHtmlEscaped());
}

} // namespace

ConnectionWidget::ConnectionWidget(NimbraProfile* profile, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ConnectionWidget)
    , m_profile(profile)
    , session(nullptr)
{
    ui->setupUi(this);

    ConnectionManager* manager = ConnectionManager::instance();
    session = manager->openSession(profile);

    connect(session->connector(), &VPNConnector::onStateChanged, this, &ConnectionWidget::onSessionStateChanged);
    connect(session, &NimbraSession::onConnectionMessage, this, &ConnectionWidget::onSessionMessage);
    connect(session, &NimbraSession::onConnectionError, this, &ConnectionWidget::onSessionError);
    connect(session, &NimbraSession::onSyncError, this, &ConnectionWidget::onSyncError);
    connect(session, &NimbraSession::onSyncStateChanged, this, &ConnectionWidget::onSyncStateChanged);
    connect(session, &NimbraSession::onSyncFullScan, this, &ConnectionWidget::reloadShareList);
    connect(session->synchronizer(), &SmbSynchronizer::onShareListAvailable, this,
            &ConnectionWidget::onShareListAvailable);
    connect(session->synchronizer(), &SmbSynchronizer::onSyncEvent, this, &ConnectionWidget::onSyncEvent);
    connect(session, &NimbraSession::onProgressChanged, this, &ConnectionWidget::updateProgress);
    connect(session, &NimbraSession::onLastErrorChanged, this, &ConnectionWidget::showLastError);
    connect(session, &NimbraSession::onQuestionsChanged, this, &ConnectionWidget::showQuestion);
    // These widgets' resize events are handled in eventFilter, where wrapped text is laid out
    // again.
    ui->lblQuestion->installEventFilter(this);
    ui->gbStatus->installEventFilter(this);
    ui->lblSyncProgress->installEventFilter(this);
    ui->gbProperties->installEventFilter(this);
    // The session may be closed (its connection removed) while this window exists.
    connect(manager, &ConnectionManager::onSessionClosed, this, &ConnectionWidget::onSessionClosed);

    // Once a second while Connected, the elapsed-time label is refreshed.
    connectionTimer.setInterval(1000);
    connect(&connectionTimer, &QTimer::timeout, this, &ConnectionWidget::updateConnectionTime);
    // The timer is started here only if the session is already connected. Later transitions start
    // and stop it in onSessionStateChanged.
    if (session->connector()->state() == VPNConnector::Connected)
        connectionTimer.start();

    shareTree = new ShareTreeModel(session, ui->tvShares);
    ui->tvShares->setModel(shareTree);
    ui->tvShares->setHeaderHidden(true);
    // Any change to the tree's rows or data may add or remove the first share, so the hint is
    // re-checked.
    connect(shareTree, &QAbstractItemModel::rowsInserted, this, &ConnectionWidget::updateTreeHint);
    connect(shareTree, &QAbstractItemModel::rowsRemoved, this, &ConnectionWidget::updateTreeHint);
    connect(shareTree, &QAbstractItemModel::modelReset, this, &ConnectionWidget::updateTreeHint);
    connect(shareTree, &ShareTreeModel::pathExcluded, this, &ConnectionWidget::showExclusionHint);
    connect(shareTree, &QAbstractItemModel::dataChanged, this, &ConnectionWidget::updateTreeHint);

    activity = new ActivityModel(ui->lvActivity);
    activity->setSession(session);
    ui->lvActivity->setModel(activity);
    // The delegate reads ActivityModel::PathsRole to shorten paths in lines that are too long.
    ui->lvActivity->setItemDelegate(new ActivityDelegate(ui->lvActivity));
    ui->btnOpenLog->setToolTip(asPlainToolTip(session->logFilePath()));

    // These calls pull the current state once, because the connected signals only report later
    // changes.
    updateSessionState(session->connector()->state());
    updateSyncState(session->syncState());
    updateProgress();
    showLastError(session->lastError());
    showQuestion();

    ui->lblPath->setText(safeLink(manager->sessionFolder(profile)));

    const Qt::TextInteractionFlags linkFlags =
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    ui->lblPath->setTextInteractionFlags(linkFlags);
    ui->lblSecureAccess->setTextInteractionFlags(linkFlags);
    ui->lblManagement->setTextInteractionFlags(linkFlags);
    ui->lblWebAddress->setTextInteractionFlags(linkFlags);

    ui->txtMessages->setPlainText(session->log().join(QLatin1Char('\n')));
    ui->txtMessages->ensureCursorVisible();

    setWindowTitle(profile->name());

    scrollMessagesToEnd();
    // The window opens with the log folded away; the panel's width must be laid out first.
    layout()->activate();
    // The click goes through on_btnDetails_clicked, which sets the fixed width from the
    // container's laid-out width.
    ui->btnDetails->click();
}

ConnectionWidget::~ConnectionWidget()
{
    // The session's and manager's signals are disconnected first, so none reaches this widget
    // while it is destroyed.
    detachSession();
    ui->lblQuestion->removeEventFilter(this);
    ui->gbStatus->removeEventFilter(this);
}

void ConnectionWidget::detachSession()
{
    if (!session)
        return;
    // Every connection from the session, its connector, its synchronizer and the manager to this
    // widget is removed.
    disconnect(session, nullptr, this, nullptr);
    disconnect(session->connector(), nullptr, this, nullptr);
    if (session->synchronizer())
        disconnect(session->synchronizer(), nullptr, this, nullptr);
    // The manager is only disconnected while an instance exists.
    if (ConnectionManager::hasInstance())
        disconnect(ConnectionManager::instance(), nullptr, this, nullptr);
    connectionTimer.stop();
    // With session null, every slot below that uses it returns early.
    session = nullptr;
}

void ConnectionWidget::onSessionStateChanged(VPNConnector::State newState)
{
    if (!session)
        return;
    if (newState == VPNConnector::Connected) {
        // The label is shown at once rather than after the first tick.
        updateConnectionTime();
        connectionTimer.start();
    } else {
        connectionTimer.stop();
    }
    updateSessionState(newState);
}

void ConnectionWidget::updateSessionState(VPNConnector::State state)
{
    if (!session)
        return;
    const bool connected = state == VPNConnector::Connected;
    const bool disconnected = state == VPNConnector::Disconnected;
    const bool busy = state == VPNConnector::Connecting || state == VPNConnector::Disconnecting;

    // While disconnected, closing the window deletes it. Otherwise closing it only hides the
    // widget, and it lives on.
    setAttribute(Qt::WA_DeleteOnClose, disconnected);
    ui->pbConnection->setVisible(busy);
    ui->btnConnect->setVisible(disconnected);
    ui->btnConnect->setEnabled(disconnected);
    ui->btnDisconnect->setVisible(!disconnected);
    // While disconnecting, the Disconnect button stays visible but cannot be pressed.
    ui->btnDisconnect->setEnabled(connected || state == VPNConnector::Connecting);
    ui->lblTime->setVisible(connected);

    if (connected) {
        const QString address = session->serverAddress();
        ui->lblFileServer->setText(address);
        ui->lblServerAddress->setText(address);
        ui->lblManagement->setText(safeLink(QStringLiteral("http://%1:%2").arg(address).arg(kManagementPort)));
        ui->lblTorProxyAddress->setText(address + QStringLiteral(":8118"));
        ui->lblWebAddress->setText(
            safeLink(QStringLiteral("http://%1:%2").arg(address, QStringLiteral("8888/webmail"))));
        // Once the tunnel is up, the share tree is pointed at the server and its top level is
        // loaded. In any other state, the tree's server is closed.
        shareTree->setServer(address, session->username(), session->password());
        shareTree->loadChildren(QModelIndex());
    } else {
        ui->lblFileServer->clear();
        ui->lblServerAddress->clear();
        ui->lblManagement->clear();
        ui->lblTorProxyAddress->clear();
        ui->lblWebAddress->clear();
        shareTree->closeServer();
    }

    ui->lblServerName->setText(m_profile->hostname());
    ui->lblSecureAccess->setText(safeLink(QStringLiteral("https://") + m_profile->hostname()));
    // When not connected, the address row falls back to the local IP assigned to the session.
    if (ui->lblServerAddress->text().isEmpty())
        ui->lblServerAddress->setText(session->assignedLocalIp());

    // A fatal error stays on show through the following Disconnected.
    if (!(disconnected && !ui->lblStatusText->styleSheet().isEmpty())) {
        ui->lblStatusText->setStyleSheet(QString());
        ui->lblStatusText->setText(StateWords::tunnel(state));
    }

    const bool playing = connected || state == VPNConnector::Connecting;
    ui->lblStatusIcon->setPixmap(style()->standardPixmap(playing ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop));

    // The address rows are empty until the tunnel is up: say so rather than show blanks.
    ui->lblServerHint->setVisible(!connected);
    ui->gbFileSync->setEnabled(connected);
    updateTreeHint();
    // The last error's visibility depends on whether the status label shows the same message, so
    // it is re-checked after the status may have changed.
    showLastError(session->lastError());
    ui->btnStartSync->setEnabled(connected);
    ui->btnStopSync->setEnabled(connected);
    ui->lblSyncStatus->setEnabled(connected);
}

void ConnectionWidget::updateSyncState(NimbraSession::SyncState state)
{
    if (!session)
        return;
    // Checking and Syncing leave the label to onSyncEvent, which shows the file being worked on.
    switch (state) {
    case NimbraSession::Stopped:
        ui->lblSyncStatus->setText(StateWords::sync(state));
        ui->lblSyncStatus->setToolTip(QString());
        break;
    case NimbraSession::Scanning:
        ui->lblSyncStatus->setText(StateWords::sync(state));
        ui->lblSyncStatus->setToolTip(QString());
        // A new scan first asks the share tree to authenticate.
        shareTree->authenticate();
        break;
    case NimbraSession::Idle:
        ui->lblSyncStatus->setText(StateWords::sync(state));
        ui->lblSyncStatus->setToolTip(QString());
        // Clears lastCheckText, which a finished update would otherwise show again.
        lastCheckText.clear();
        break;
    case NimbraSession::Checking:
    case NimbraSession::Syncing:
        break;
    }

    ui->btnStartSync->setVisible(state == NimbraSession::Stopped);
    ui->btnStopSync->setVisible(state != NimbraSession::Stopped);
    const QString user = session->username();
    ui->lblUsername->setText(user);
    // The username row and its reset button appear only once credentials are known.
    ui->btnResetUsername->setEnabled(!user.isEmpty());
    ui->wgUsername->setVisible(!user.isEmpty());
    updateTreeHint();
}

void ConnectionWidget::updateProgress()
{
    if (!session)
        return;
    const SyncProgress progress = session->progress();
    // When no pass is running, both the bar and the text are hidden and nothing else is updated.
    ui->pbSync->setVisible(progress.running);
    ui->lblSyncProgress->setVisible(progress.running);
    if (!progress.running)
        return;
    // A negative permille means no total is known. Otherwise, 425 fills the 0–1000 bar to 42.5 %.
    const int permille = SyncStatusText::permille(progress);
    if (permille < 0) {
        // No total known for this pass: a busy bar, and the counts so far.
        ui->pbSync->setRange(0, 0);
    } else {
        ui->pbSync->setRange(0, 1000);
        ui->pbSync->setValue(permille);
    }
    // Long words (German, a long time left) go on as many lines as they need, broken between
    // parts, at the label's width: laid out again whenever the label is resized.
    QLabel* label = ui->lblSyncProgress;
    const QStringList parts = SyncStatusText::progressParts(progress);
    // Parts are wrapped at the label's inner width. The eventFilter calls this again on each
    // resize, so the breaks follow the label.
    const QString shown = fitParts(parts, label->fontMetrics(), label->contentsRect().width());
    label->setText(shown);
    label->setToolTip(asPlainToolTip(parts.join(QStringLiteral(", "))));
}

void ConnectionWidget::updateTreeHint()
{
    if (!session)
        return;
    // The root reports a row even before its first listing; only a valid index is a share.
    const bool hasShares = shareTree->index(0, 0, QModelIndex()).isValid();
    // The note about an unchecked folder stays only while that folder stays unchecked.
    if (!m_excludedHintPath.isEmpty()) {
        // While the excluded folder's state is negative, the exclusion note is kept and this
        // returns. Otherwise the note is dropped and the usual hint is computed.
        if (hasShares && session->pathSyncState(session->sharesList(), m_excludedHintPath) < 0)
            return;
        m_excludedHintPath.clear();
    }
    QString hint;
    // A hint is shown only while there are no shares. The three cases tell whether the tunnel, a
    // login or a successful login is still missing.
    if (!hasShares) {
        if (session->connector()->state() != VPNConnector::Connected)
            hint = tr("The server's shares appear here once the connection is up.");
        else if (session->username().isEmpty())
            hint = tr("The server's shares appear here after you log in to the server: press Start to log in.");
        else
            hint = tr("The server's shares appear here after a successful login to the server.");
    }
    ui->lblTreeHint->setText(hint);
    ui->lblTreeHint->setVisible(!hint.isEmpty());
}

void ConnectionWidget::showExclusionHint(const QString& path)
{
    // Remembered so that updateTreeHint keeps this note instead of overwriting it.
    m_excludedHintPath = path;
    ui->lblTreeHint->setText(tr("%1 is no longer synchronized. Its files in the local folder stay there, but "
                                "changes no longer go to or come from the server.")
                                 .arg(SyncActivityTracker::displayPath(path).chopped(1)));
    ui->lblTreeHint->setVisible(true);
}

void ConnectionWidget::showLastError(const QString& message)
{
    // One line; the whole error is in the tool tip. Not repeated while the status shows it.
    const QString line = message.isEmpty() ? QString() : tr("Last error: %1").arg(message);
    QLabel* label = ui->lblLastError;
    // Elides to at least 300 px, so a label that has not yet been laid out does not cut the text
    // to almost nothing.
    label->setText(label->fontMetrics().elidedText(line, Qt::ElideRight, qMax(label->width(), 300)));
    label->setToolTip(asPlainToolTip(line));
    // The label is hidden when the status already shows this message in its error style.
    const bool onShow = !ui->lblStatusText->styleSheet().isEmpty() && ui->lblStatusText->text() == message;
    label->setVisible(!message.isEmpty() && !onShow);
}

void ConnectionWidget::showQuestion()
{
    // A detached window gets an empty list, so the question frame hides.
    const QList<ShareQuestion> questions = session ? session->questions() : QList<ShareQuestion>();
    ui->frQuestion->setVisible(!questions.isEmpty());
    if (questions.isEmpty()) {
        fitQuestionHeight();
        return;
    }
    // Only the first question is shown. answerQuestion answers the same first question.
    const ShareQuestion& question = questions.first();
    ui->lblQuestion->setText(question.text);
    fitQuestionHeight();
    switch (question.kind) {
    case ShareQuestion::MassDeletion:
        ui->btnQuestionKeep->setText(tr("Keep"));
        ui->btnQuestionKeep->setToolTip(tr("Bring the deleted items back from the other side"));
        ui->btnQuestionDelete->setText(tr("Delete"));
        ui->btnQuestionDelete->setToolTip(tr("Delete the items on the other side too"));
        break;
    case ShareQuestion::ShareReplaced:
        ui->btnQuestionKeep->setText(tr("Restore"));
        ui->btnQuestionKeep->setToolTip(question.serverSide ? tr("Copy the local files back to the server")
                                                            : tr("Copy the server's files back into the local folder"));
        ui->btnQuestionDelete->setText(tr("Start over"));
        ui->btnQuestionDelete->setToolTip(tr("Forget what was synchronized and synchronize again"));
        break;
    }
}

void ConnectionWidget::fitQuestionHeight()
{
    // Wrapped labels do not make their boxes and window taller by themselves: the question and
    // the status box around it ask for the lines they need at the width they have, again
    // whenever that width changes.
    QLabel* label = ui->lblQuestion;
    // isVisibleTo(this) checks the frame's own visibility, so this also works before the window is
    // shown.
    if (!ui->frQuestion->isVisibleTo(this)) {
        ui->gbStatus->setMinimumHeight(0);
        // The room the question took is given back once it is answered.
        if (m_heightBeforeQuestion > 0 && isWindow()) {
            layout()->activate();
            resize(width(), qMax(m_heightBeforeQuestion, minimumSizeHint().height()));
        }
        m_heightBeforeQuestion = 0;
        return;
    }
    // Saved only once, when a question first appears, so that later questions do not overwrite it.
    if (m_heightBeforeQuestion == 0)
        m_heightBeforeQuestion = height();
    // The label's width is at least 200 here, so a label that has not yet been laid out is not
    // measured as extremely tall.
    const int needed = label->heightForWidth(qMax(label->width(), 200));
    if (needed <= 0)
        return;
    label->setMinimumHeight(needed);
    const QMargins margins = ui->vlQuestion->contentsMargins();
    const int buttons = qMax(ui->btnQuestionKeep->sizeHint().height(), ui->btnQuestionDelete->sizeHint().height());
    // The frame needs its margins, the label's lines, the spacing, the taller button and both
    // frame borders. For example, 6 + 40 + 6 + 30 + 6 + 2 × 1 gives 90.
    ui->frQuestion->setMinimumHeight(margins.top() + needed + ui->vlQuestion->spacing() + buttons + margins.bottom()
                                     + 2 * ui->frQuestion->frameWidth());
    QLayout* status = ui->gbStatus->layout();
    status->invalidate();
    const int box = status->totalHeightForWidth(ui->gbStatus->width());
    // The minimum height is set only when the computed height differs from it.
    if (box > 0 && box != ui->gbStatus->minimumHeight())
        ui->gbStatus->setMinimumHeight(box);
    // The boxes below keep the lines they need too: the window grows to hold the whole column.
    ui->verticalLayout->invalidate();
    const QMargins outer = layout()->contentsMargins();
    const int column = ui->verticalLayout->totalHeightForWidth(ui->gbStatus->width()) + outer.top() + outer.bottom();
    // The window only grows here; the saved height is given back when the question goes.
    if (isWindow() && column > height())
        resize(width(), column);
}

bool ConnectionWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Width changes alter how many lines the question wraps to, so its height is fitted again.
    if ((watched == ui->lblQuestion || watched == ui->gbStatus) && event->type() == QEvent::Resize)
        fitQuestionHeight();
    if (watched == ui->lblSyncProgress && event->type() == QEvent::Resize)
        updateProgress();
    if (watched == ui->gbProperties && event->type() == QEvent::Resize && isWindow()) {
        // Its wrapped labels do not ask for their lines by themselves: when the box above takes
        // more room (progress on two lines, a question), the window grows by what this one lacks.
        QWidget* box = ui->gbProperties;
        // If the box's layout needs 220 px at its width but the box has 180, the window grows by
        // 40.
        const int lacking = box->layout()->totalHeightForWidth(box->width()) - box->height();
        if (lacking > 0)
            resize(width(), height() + lacking);
    }
    // Events are passed on unchanged; this filter only reacts to them.
    return QWidget::eventFilter(watched, event);
}

void ConnectionWidget::on_btnQuestionKeep_clicked()
{
    answerQuestion(false);
}

void ConnectionWidget::on_btnQuestionDelete_clicked()
{
    answerQuestion(true);
}

// secondChoice is true for Delete or Start over, and false for Keep or Restore.
void ConnectionWidget::answerQuestion(bool secondChoice)
{
    if (!session || session->questions().isEmpty())
        return;
    // The first question is copied before being answered, since answering it may change the
    // session's list.
    const ShareQuestion question = session->questions().first();
    switch (question.kind) {
    case ShareQuestion::MassDeletion:
        session->answerMassDeletion(question.share, secondChoice);
        break;
    case ShareQuestion::ShareReplaced:
        session->answerShareReplaced(question.share, secondChoice);
        break;
    }
}

void ConnectionWidget::onSessionMessage(QString message)
{
    ui->txtMessages->appendPlainText(message);
    scrollMessagesToEnd();
}

void ConnectionWidget::onSessionError(QString message)
{
    // This red style marks a fatal error; updateSessionState and showLastError both check it.
    ui->lblStatusText->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
    ui->lblStatusText->setText(message);
    if (session)
        showLastError(session->lastError());
}

void ConnectionWidget::onSessionClosed(NimbraSession* sender)
{
    if (sender != session)
        return;
    // The session is deleted right after this notice: the window cannot live on without it.
    detachSession();
    // The window is deleted on close whatever the tunnel state was, because it cannot show
    // anything without its session.
    setAttribute(Qt::WA_DeleteOnClose, true);
    close();
}

void ConnectionWidget::onShareListAvailable(QStringList list)
{
    Q_UNUSED(list);
}

void ConnectionWidget::onSyncStateChanged(NimbraSession::SyncState state)
{
    updateSyncState(state);
}

void ConnectionWidget::onSyncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent)
{
    QString line;
    switch (static_cast<int>(event)) {
    case SynchronizationCallback::Scan:
        line = tr("Checking: %1").arg(path);
        lastCheckText = line;
        break;
    case SynchronizationCallback::Update:
        // A finished update (100 %) shows the last "Checking" line again. If there is none, the
        // label is left as it is.
        if (percent >= 100) {
            line = lastCheckText;
        } else {
            line = origin ? tr("Uploading: %1").arg(path) : tr("Downloading: %1").arg(path);
            // Percent is shown only from 1 upwards: 37 gives "Downloading: a/b (37%)", and 0 gives
            // no percent.
            if (percent >= 1)
                line += QStringLiteral(" (%1%)").arg(percent);
        }
        break;
    case SynchronizationCallback::Delete:
        line = tr("Delete: %1").arg(path);
        break;
    case SynchronizationCallback::Mkdir:
        line = tr("Make folder: %1").arg(path);
        break;
    case SynchronizationCallback::Move:
        line = tr("Move: %1").arg(path);
        break;
    default:
        break;
    }
    if (line.isEmpty())
        return;
    QLabel* label = ui->lblSyncStatus;
    // Eliding in the middle keeps both the beginning of the path and the file name.
    label->setText(label->fontMetrics().elidedText(line, Qt::ElideMiddle, label->width()));
    label->setToolTip(asPlainToolTip(line));
}

void ConnectionWidget::onSyncError(QString error)
{
    Q_UNUSED(error);
}

void ConnectionWidget::reloadShareList()
{
    shareTree->loadChildren(QModelIndex());
}

void ConnectionWidget::updateConnectionTime()
{
    if (!session)
        return;
    ui->lblTime->setText(connectionTimeText(session->connectedSeconds()));
}

// Hours are not wrapped at 24: 3725 seconds gives "01:02:05", and 360000 seconds gives
// "100:00:00".
QString ConnectionWidget::connectionTimeText(int seconds)
{
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("<b>%1:%2:%3</b>")
        .arg(seconds / 3600, 2, 10, zero)
        .arg(seconds % 3600 / 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

void ConnectionWidget::on_btnDisconnect_clicked()
{
    if (session)
        session->closeConnection(false);
}

void ConnectionWidget::on_btnConnect_clicked()
{
    if (session)
        session->connectTunnel();
}

void ConnectionWidget::on_btnDetails_clicked(bool checked)
{
    QWidget* container = ui->wgDetailsContainer;
    // The width changes only when the container is hidden and the button is checked, or shown and
    // unchecked. A click that matches the current state changes nothing.
    if (container->isHidden() != checked)
        return;
    // The window is widened or narrowed by the container's width plus the layout spacing, keeping
    // the other columns the same size.
    const int change = container->width() + layout()->spacing();
    setFixedWidth(width() + (checked ? change : -change));
    container->setVisible(checked);
    ui->btnDetails->setText(checked ? tr("Details <<") : tr("Details >>"));
}

void ConnectionWidget::on_btnStartSync_clicked()
{
    if (session)
        session->startSync(true, false);
}

void ConnectionWidget::on_btnStopSync_clicked()
{
    if (session)
        session->stopSync(true);
}

void ConnectionWidget::on_btnResetUsername_clicked()
{
    if (!session)
        return;
    // After the stored credentials are forgotten, the username row is hidden before the sync
    // restarts.
    session->forgetCredentials();
    updateSyncState(session->syncState());
    session->restartSync();
}

void ConnectionWidget::on_tvShares_expanded(QModelIndex index)
{
    shareTree->loadChildren(index);
}

void ConnectionWidget::on_btnChangeHostname_clicked()
{
    if (!session)
        return;
    QString address = session->assignedLocalIp();
    // The dialog reopens with the rejected text until an acceptable address is entered or the
    // dialog is cancelled.
    for (;;) {
        bool ok = false;
        address =
            QInputDialog::getText(this, tr("Local IP"), tr("IP address:"), QLineEdit::Normal, address, &ok).trimmed();
        // The session is checked again after each dialog, since it may have been closed while the
        // dialog was open.
        if (!ok || !session)
            return;
        if (isAcceptableAddress(address))
            break;
        QMessageBox::warning(this, tr("Local IP"),
                             tr("\"%1\" is not an IP address or a host name. Leave the field empty to use the "
                                "address the tunnel assigns.")
                                 .arg(address),
                             QMessageBox::Ok);
        if (!session)
            return;
    }
    session->setAssignedLocalIp(address);
    // Refreshes the address rows, which fall back to the new local IP.
    updateSessionState(session->connector()->state());
}

bool ConnectionWidget::isAcceptableAddress(const QString& text)
{
    // An empty field means the tunnel's own address is used.
    if (text.isEmpty())
        return true;
    if (!QHostAddress(text).isNull())
        return true;
    // A host name: dot-separated labels of letters, digits and inner hyphens, not all digits.
    static const QRegularExpression hostName(QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                                                            ")(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return hostName.match(text).hasMatch() && !numeric.match(text).hasMatch();
}

void ConnectionWidget::on_btnOpenLog_clicked()
{
    if (!session)
        return;
    const QString path = session->logFilePath();
    // A missing file gets a message rather than an attempt to open it.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        QMessageBox::information(this, tr("Log file"), tr("Nothing has been logged for this connection yet."),
                                 QMessageBox::Ok);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ConnectionWidget::scrollMessagesToEnd()
{
    // Moving the cursor to the end and making it visible scrolls the log to its newest line.
    QTextCursor cursor = ui->txtMessages->textCursor();
    cursor.movePosition(QTextCursor::End);
    ui->txtMessages->setTextCursor(cursor);
    ui->txtMessages->ensureCursorVisible();
}
