#include "ownwrites.h"

#include <sys/stat.h>

bool OwnWrites::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size
           && modificationTime == other.modificationTime && changeSeconds == other.changeSeconds
           && changeNanoseconds == other.changeNanoseconds;
}

bool OwnWrites::stampOf(const QByteArray &path, Stamp *out)
{
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out->device = quint64(st.st_dev);
    out->inode = quint64(st.st_ino);
    out->size = qint64(st.st_size);
    out->modificationTime = qint64(st.st_mtim.tv_sec);
    out->changeSeconds = qint64(st.st_ctim.tv_sec);
    out->changeNanoseconds = qint64(st.st_ctim.tv_nsec);
    return true;
}

void OwnWrites::add(const QByteArray &path, qint64 modificationTime, qint64 size)
{
    Stamp stamp;
    // Someone may have written the file since the commit; then it is theirs to report.
    if (!stampOf(path, &stamp) || stamp.modificationTime != modificationTime || stamp.size != size)
        return;
    QMutexLocker locker(&m_mutex);
    // Records whose report never came (an unwatched folder) must not pile up; dropping them
    // costs at most one needless look at each of those files.
    if (m_recent.size() >= Capacity)
        m_recent.clear();
    m_recent.insert(path, stamp);
}

bool OwnWrites::takeEcho(const QByteArray &path)
{
    Stamp recorded;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_recent.find(path);
        if (it == m_recent.end())
            return false;
        recorded = it.value();
        m_recent.erase(it);
    }
    Stamp now;
    return stampOf(path, &now) && now == recorded;
}

int OwnWrites::count() const
{
    QMutexLocker locker(&m_mutex);
    return m_recent.size();
}
