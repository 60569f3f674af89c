#pragma once

#include "syncactivity.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

class NimbraSession;

/**
 * @brief The connection window's activity list: the session's finished sync actions in plain
 *        words, newest first, failures in red.
 */
class ActivityModel : public QAbstractListModel
{
    Q_OBJECT
public:
    /** Lines kept in the view. */
    static constexpr int MaxLines = 500;

    explicit ActivityModel(QObject* parent = nullptr);

    /** Shows the session's activity so far and follows its new entries; null shows nothing. */
    void setSession(NimbraSession* session);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /** "Downloaded photos/2026/picture.raw (2.1 MB)" and the like, without the time. */
    static QString describe(const SyncActivity& entry);
    /** "2.1 MB", "512 bytes". */
    static QString sizeText(qint64 bytes);
    /** The line as shown: the locale's short time, then describe(). */
    static QString line(const SyncActivity& entry);

public slots:
    void addEntry(const SyncActivity& entry);

private:
    /** Newest first. */
    QList<SyncActivity> m_entries;
    QPointer<NimbraSession> m_session;
};
