/*
 * Two RangeReaders: one over a byte array in memory, and one over a file descriptor read with
 * pread.
 */
#include "deltaio.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

qint64 MemoryRangeReader::readAt(qint64 offset, char *buffer, qint64 length)
{
    if (offset < 0 || length < 0)
        return -1;
    if (offset >= m_data.size())
        return 0;
    // A read starting past the end returns 0, and a read across the end is cut at it.
    const qint64 n = qMin(length, qint64(m_data.size()) - offset);
    memcpy(buffer, m_data.constData() + offset, size_t(n));
    return n;
}

qint64 DescriptorRangeReader::readAt(qint64 offset, char *buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so it repeats until length is met, end of file
        // (0) or an error; an interrupted call is retried.
        const ssize_t n = pread(m_fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}
