#pragma once

#include <QModelIndex>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "nimbrasession.h"
#include "synchronizationcallback.h"
#include "vpnconnector.h"

namespace Ui {
class ConnectionWidget;
}

class ActivityModel;
class NimbraProfile;
class ShareTreeModel;

/**
 * @brief The window of one connection: tunnel and sync state, server details and links,
 *        the share tree and the connection log.
 */
class ConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ConnectionWidget(NimbraProfile* profile, QWidget* parent = nullptr);
    ~ConnectionWidget() override;

    NimbraProfile* profile() const { return m_profile; }
    NimbraSession* currentSession() const { return session; }
    ShareTreeModel* shareModel() const { return shareTree; }

    /** Shows the tunnel state: texts, addresses, links, buttons and the share tree's server. */
    void updateSessionState(VPNConnector::State state);
    /** Shows the sync state, the Start/Stop buttons and the user name row. */
    void updateSyncState(NimbraSession::SyncState state);
    /** "<b>hh:mm:ss</b>", hours with as many digits as needed. */
    static QString connectionTimeText(int seconds);
    /** True for a text the address "Change" accepts: an IPv4 or IPv6 address, a host name, or empty (reset). */
    static bool isAcceptableAddress(const QString& text);
    ActivityModel* activityModel() const { return activity; }

public slots:
    void onSessionStateChanged(VPNConnector::State newState);
    void onSessionMessage(QString message);
    void onSessionError(QString message);
    void onSessionClosed(NimbraSession* sender);
    void onShareListAvailable(QStringList list);
    void onSyncStateChanged(NimbraSession::SyncState state);
    void onSyncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent);
    void onSyncError(QString error);
    void reloadShareList();
    void updateConnectionTime();
    void updateProgress();
    void showLastError(const QString& message);
    /** Shows the oldest question the session waits to have answered, or hides the question. */
    void showQuestion();
    /** Says why the share tree is empty, or nothing when it shows shares. */
    void updateTreeHint();
    /** Tells what unchecking @p path means for the files already in the local folder. */
    void showExclusionHint(const QString& path);

private slots:
    void on_btnDisconnect_clicked();
    void on_btnConnect_clicked();
    void on_btnDetails_clicked(bool checked);
    void on_btnStartSync_clicked();
    void on_btnStopSync_clicked();
    void on_btnResetUsername_clicked();
    void on_tvShares_expanded(QModelIndex index);
    void on_btnChangeHostname_clicked();
    void on_btnOpenLog_clicked();
    void on_btnQuestionKeep_clicked();
    void on_btnQuestionDelete_clicked();

private:
    /** Drops every connection to the session (it is going away, or this window is). */
    void detachSession();
    void scrollMessagesToEnd();
    void answerQuestion(bool secondChoice);
    void fitQuestionHeight();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<Ui::ConnectionWidget> ui;
    NimbraProfile* m_profile;
    NimbraSession* session;
    QString lastCheckText;
    QTimer connectionTimer;
    ShareTreeModel* shareTree = nullptr;
    ActivityModel* activity = nullptr;
    /** The folder the last exclusion note is about; empty when none is shown. */
    QString m_excludedHintPath;
    /** The window's height before a question made it grow; 0 when no question is shown. */
    int m_heightBeforeQuestion = 0;
};
