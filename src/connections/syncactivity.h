#pragma once

#include "synchronizationcallback.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>

/** @brief One finished action of a sync pass, as a person would tell it. */
struct SyncActivity
{
    enum Kind {
        Transfer,
        Deletion,
        FolderCreation,
        Move,
        Conflict,
        Failure
    };

    QDateTime time;
    Kind kind = Transfer;
    /**
     * True when the server was written (an upload, a deletion on the server), false for the local
     * folder. For a conflict: true when the server's version is the one kept under another name,
     * false when the user's (local) version is.
     */
    bool origin = false;
    /** Share-relative path without a leading separator ("photos/2026/picture.raw"). */
    QString path;
    /** Size of a transferred file in bytes, -1 when not known. */
    qint64 size = -1;
    /** Why a failure happened; for a conflict, the name the other version is kept under. */
    QString reason;
};

/**
 * @brief Where the current (or last) sync pass stands. Totals are 0 while the pass's plan is not
 *        known; they never fall below what is done.
 */
struct SyncProgress
{
    bool running = false;
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    /** The totals still grow: the pass has folders left to look into. */
    bool counting = false;
    QString currentPath;
    int currentPercent = 0;
    qint64 elapsedMs = 0;

    /** Average speed of the pass so far; 0 before a byte has moved. */
    qint64 bytesPerSecond() const;
    /**
     * Seconds until the total is done at the current speed; -1 when that cannot be told (no total,
     * no speed yet, or a total still growing).
     */
    qint64 secondsLeft() const;
};

/**
 * @brief Turns the synchronizer's step reports into finished actions and pass progress.
 *
 * The engine announces a step before doing it and reports a failure afterwards, so a step counts
 * as done only once the next step (or the end of the pass) shows that no failure followed it.
 * A failure is listed once until its path succeeds or fails for another reason.
 *
 * A pass's totals come from the folder plans the walk reports as it lists each folder: they grow
 * while folders that the walk announced are still to be listed, and hold once none are left.
 */
class SyncActivityTracker : public QObject
{
    Q_OBJECT
public:
    /** Entries kept; older ones are dropped. */
    static constexpr int MaxEntries = 500;
    /** A transfer reports every chunk; listeners hear of it this often at most. */
    static constexpr int ProgressIntervalMs = 200;

    explicit SyncActivityTracker(QString localFolder, QObject* parent = nullptr);

    void event(SynchronizationCallback::SyncOperation operation, bool origin, const QString& path, int percent);
    /** A failed step; a Conflict report (both versions kept) is listed as a conflict, not a failure. */
    void error(SynchronizationCallback::SyncOperation operation, bool origin, const QString& path,
               const QString& message);
    /** Both versions of @p path were kept, one of them under the name @p copyName. */
    void conflict(const QString& path, const QString& copyName);
    /** The pass is over: @p completed when it ran to its end, false when it was stopped. */
    void passEnded(bool completed);
    /** The whole work of the running pass, known at once: the totals no longer grow. */
    void setPassTotals(int files, qint64 bytes);
    /**
     * The walk listed @p path ("/share/dir"; "/share" for a share's top): @p files copies of
     * @p bytes wait there, and @p folders of its subfolders are listed later in the pass.
     */
    void folderPlanned(const QString& path, int files, qint64 bytes, int folders);

    /** Finished actions, oldest first. */
    QList<SyncActivity> activity() const { return m_entries; }
    /** Failures not yet mended (a later success on the path, or another reason, ends them). */
    QList<SyncActivity> openFailures() const;
    SyncProgress progress() const;

    /** "photos/2026/picture.raw" for "/photos/2026/picture.raw". */
    static QString displayPath(const QString& path);

signals:
    void activityAdded(const SyncActivity& entry);
    void progressChanged();
    /** openFailures() changed. */
    void openFailuresChanged();

private:
    struct Step
    {
        bool active = false;
        SynchronizationCallback::SyncOperation operation = SynchronizationCallback::Scan;
        bool origin = false;
        QString path;
        bool reachedEnd = false;
        qint64 knownSize = -1;
    };

    void beginPassIfNeeded();
    void finishStep(bool completed);
    /** progressChanged(), at most every ProgressIntervalMs while a file is under way. */
    void reportProgress(bool always);
    void add(SyncActivity::Kind kind, bool origin, const QString& path, qint64 size, const QString& reason);

    QString m_localFolder;
    QList<SyncActivity> m_entries;
    Step m_step;
    SyncProgress m_progress;
    /** What the folder plans of this pass added up to so far. */
    struct Plan
    {
        int files = 0;
        qint64 bytes = 0;
        /** Subfolders announced by the plans and not yet listed themselves. */
        int unlisted = 0;
    };
    Plan m_plan;
    QElapsedTimer m_passTimer;
    QElapsedTimer m_sinceReport;
    /** Path -> failures already listed and not yet mended. */
    QHash<QString, SyncActivity> m_failures;
};

Q_DECLARE_METATYPE(SyncActivity)
