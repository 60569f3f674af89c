/*
 * Shows the ConnectionManager's connection list as a flat, one-column list. It queries the manager
 * on every call instead of keeping a copy, so row n is always connections()[n]. The manager's
 * before and after add and remove signals bracket Qt's begin and end row calls. State, sync,
 * progress, error and question changes become dataChanged for that profile's row. manager is a
 * QPointer: once the manager is gone, rowCount is 0 and profileAt gives null.
 */
#include "nimbrafilelistmodel.h"

#include "connectionmanager.h"
#include "connectionstate.h"
#include "nimbraprofile.h"
#include "nimbrasession.h"
#include "plaintext.h"
#include "syncstatustext.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyle>

NimbraFileListModel::NimbraFileListModel(ConnectionManager* manager, QObject* parent)
    : QAbstractItemModel(parent)
    , manager(manager)
{
    connect(manager, &ConnectionManager::onSessionStateChanged, this, &NimbraFileListModel::sessionStateChanged);
    connect(manager, &ConnectionManager::onConnectionUpdated, this, &NimbraFileListModel::connectionUpdated);
    connect(manager, &ConnectionManager::beforeConnectionAdded, this, &NimbraFileListModel::beforeConnectionAdded);
    connect(manager, &ConnectionManager::afterConnectionAdded, this, &NimbraFileListModel::afterConnectionAdded);
    connect(manager, &ConnectionManager::beforeConnectionRemoved, this, &NimbraFileListModel::beforeConnectionRemoved);
    connect(manager, &ConnectionManager::afterConnectionRemoved, this, &NimbraFileListModel::afterConnectionRemoved);
    // The row's state words follow synchronization and errors too.
    connect(manager, &ConnectionManager::onSessionSyncStateChanged, this,
            [this](NimbraSession* session) { connectionUpdated(session->profile()); });
    connect(manager, &ConnectionManager::onSessionOpened, this, &NimbraFileListModel::watchSession);
    const auto sessions = manager->sessions();
    for (NimbraSession* session : sessions)
        watchSession(session);
}

void NimbraFileListModel::watchSession(NimbraSession* session)
{
    NimbraProfile* profile = session->profile();
    // profile is captured by value, so each lambda refreshes the row of the profile the session
    // had when it was watched. Passing this as the context ends the connection when either object
    // is destroyed.
    connect(session, &NimbraSession::onProgressChanged, this, [this, profile] { connectionUpdated(profile); });
    connect(session, &NimbraSession::onLastErrorChanged, this, [this, profile] { connectionUpdated(profile); });
    connect(session, &NimbraSession::onQuestionsChanged, this, [this, profile] { connectionUpdated(profile); });
}

NimbraFileListModel::~NimbraFileListModel()
{
    // Disconnects only while the QPointer still holds a live manager.
    if (manager)
        disconnect(manager, nullptr, this, nullptr);
}

QModelIndex NimbraFileListModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    // No internal pointer is stored: the row number alone leads back to the profile through the
    // manager's list.
    return createIndex(row, column);
}

QModelIndex NimbraFileListModel::parent(const QModelIndex& index) const
{
    Q_UNUSED(index);
    return QModelIndex();
}

int NimbraFileListModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return manager ? manager->connections().size() : 0;
}

int NimbraFileListModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

NimbraProfile* NimbraFileListModel::profileAt(const QModelIndex& index) const
{
    // Row -1, foreign indexes and a vanished manager all give null, and value() gives null for a
    // row past the end.
    if (index.row() < 0 || index.column() < 0 || !index.model() || !manager)
        return nullptr;
    return manager->connections().value(index.row(), nullptr);
}

QVariant NimbraFileListModel::data(const QModelIndex& index, int role) const
{
    NimbraProfile* profile = profileAt(index);
    if (!profile)
        return QVariant();

    switch (role) {
    case Qt::DisplayRole:
        return profile->name();
    case Qt::DecorationRole:
    {
        // A profile without a session is drawn with the Disconnected mark.
        const NimbraSession* session = manager->sessions().value(profile, nullptr);
        return stateMark(session ? session->connector()->state() : VPNConnector::Disconnected);
    }
    case Qt::FontRole:
        // Only the manager's default connection is bold; an empty QVariant leaves the view's own
        // font.
        if (profile == manager->defaultConnection()) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    case Qt::UserRole:
        // The delegate reads this role to label its button Connect or Disconnect.
        return isConnectionActive(manager, profile);
    case StateTextRole:
        return SyncStatusText::state(manager->sessions().value(profile, nullptr));
    case Qt::ToolTipRole: {
        // The last error stays readable in full until the next successful connect.
        const NimbraSession* session = manager->sessions().value(profile, nullptr);
        // Passing the error through asPlainToolTip stops error text from being rendered as markup.
        if (session && !session->lastError().isEmpty())
            return asPlainToolTip(session->lastError());
        return SyncStatusText::state(session);
    }
    default:
        return QVariant();
    }
}

QVariant NimbraFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(section);
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Connection");
    return QVariant();
}

void NimbraFileListModel::sessionStateChanged(NimbraSession* session, VPNConnector::State state)
{
    Q_UNUSED(state);
    connectionUpdated(session->profile());
}

void NimbraFileListModel::connectionUpdated(NimbraProfile* profile)
{
    // The row is found by the profile's position in the manager's list at the time of the change.
    const int row = manager->connections().indexOf(profile);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed);
}

void NimbraFileListModel::beforeConnectionAdded(NimbraProfile* profile, int index)
{
    Q_UNUSED(profile);
    // The manager passes the position before it changes its list, so the views see begin, then the
    // list change, then end.
    beginInsertRows(QModelIndex(), index, index);
}

void NimbraFileListModel::afterConnectionAdded(NimbraProfile* profile)
{
    Q_UNUSED(profile);
    endInsertRows();
}

void NimbraFileListModel::beforeConnectionRemoved(NimbraProfile* profile, int index)
{
    Q_UNUSED(profile);
    beginRemoveRows(QModelIndex(), index, index);
}

void NimbraFileListModel::afterConnectionRemoved(NimbraProfile* profile)
{
    Q_UNUSED(profile);
    endRemoveRows();
}
