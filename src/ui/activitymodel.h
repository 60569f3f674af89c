#pragma once

#include "syncactivity.h"

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QVector>

#include <memory>

class NimbraSession;

/**
 * @brief The connection window's activity list, leading with what needs the user: open questions
 *        and failures not yet mended stay at the top until resolved; below them the finished
 *        sync actions, newest first, a burst in one folder folded into one expandable line.
 */
class ActivityModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    /** Lines (and folded lines) kept in the view. */
    static constexpr int MaxLines = 500;
    /** Transfers or deletions in one folder, one way, this close together fold into one line. */
    static constexpr int BurstGapSeconds = 60;
    /** True for an item that needs the user (Qt::UserRole). */
    static constexpr int AttentionRole = Qt::UserRole;
    /** The paths and names in the line's text (a QStringList), which may be shortened to fit. */
    static constexpr int PathsRole = Qt::UserRole + 1;

    explicit ActivityModel(QObject* parent = nullptr);

    /** Shows the session's activity so far and follows it; null shows nothing. */
    void setSession(NimbraSession* session);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /** "Downloaded photos/2026/picture.raw (2.1 MB)" and the like, without the time. */
    static QString describe(const SyncActivity& entry);
    /** "Uploaded 120 files to documents/batch (1.1 MB)": a folded burst, newest first. */
    static QString describeBurst(const QList<SyncActivity>& entries);
    /** "2.1 MB", "512 bytes" (never broken across lines). */
    static QString sizeText(qint64 bytes);
    /** The line as shown: the locale's short time, then describe(). */
    static QString line(const SyncActivity& entry);

public slots:
    void addEntry(const SyncActivity& entry);
    /** Rebuilds the lines at the top from the session's questions and open failures. */
    void updateAttention();

private:
    /** A line of the history: one entry, or a folded burst (newest first). */
    struct Line
    {
        QList<SyncActivity> entries;
    };
    /** A line at the top: a question's text, or an open failure. */
    struct Attention
    {
        QString question;
        SyncActivity failure;
    };

    static bool joins(const SyncActivity& entry, const SyncActivity& newest);
    /** The history line of a top-level row, or null for an attention row. */
    const Line* lineAt(int row) const;

    QVector<Attention> m_attention;
    // Held by pointer: a folded line's entries name it as their parent while lines come and go.
    QList<std::shared_ptr<Line>> m_lines;
    QPointer<NimbraSession> m_session;
};
