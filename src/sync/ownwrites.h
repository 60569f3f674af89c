#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>

/**
 * @brief Files the sync engine has just put into the local folder, so that the watcher's report
 *        of that very write is not taken for a change made by someone else.
 *
 * The engine records a file right after committing it; the synchronizer asks about each change
 * the watcher reports. A recorded file matches only while it is still exactly what was committed:
 * same inode, size, modification time and change time (which any later write, rename onto the
 * path or attribute change moves on). Each record answers one report; recording and asking may
 * happen on different threads.
 */
class OwnWrites
{
public:
    /** Records stop growing here; further ones push out all older ones. */
    static constexpr int Capacity = 8192;

    /**
     * Records the file at the absolute local path when it is still the committed version
     * (a regular file of that modification time and size); otherwise records nothing.
     */
    void add(const QByteArray &path, qint64 modificationTime, qint64 size);
    /** Whether a report for path is only the echo of a recorded commit; forgets the record either way. */
    bool takeEcho(const QByteArray &path);
    int count() const;

private:
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modificationTime = 0;
        qint64 changeSeconds = 0;
        qint64 changeNanoseconds = 0;
        bool operator==(const Stamp &other) const;
    };
    static bool stampOf(const QByteArray &path, Stamp *out);

    mutable QMutex m_mutex;
    QHash<QByteArray, Stamp> m_recent;
};
