/*
 * Adapts the SMB file systems to the delta interfaces: ranges read from a share file, a share
 * output fed by server-side copies and writes, and a sink writing through a handle.
 */
#include "filesystemdeltaio.h"

#include "smbclientfilesystem.h"

namespace {

// The file systems take lengths as int.
const qint64 largestCall = 64 * 1024 * 1024;

int writeAll(SynchronizableFileSystem *fs, SyncableFileHandle *handle, const char *data, qint64 length)
{
    for (qint64 done = 0; done < length;) {
        // A 150 MiB write goes as 64, 64 and 22 MiB calls; any short write fails the whole call.
        const int n = int(qMin(largestCall, length - done));
        if (fs->write(handle, data + done, n) != n)
            return -1;
        done += n;
    }
    return 0;
}

} // namespace

qint64 SmbRangeReader::readAt(qint64 offset, char *buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const int wanted = int(qMin(largestCall, length - done));
        const int n = m_fs->readAt(m_handle, offset + done, buffer + done, wanted);
        if (n < 0)
            return -1;
        done += n;
        // A short read means the file ended, so the total may be below length.
        if (n < wanted)
            break;
    }
    return done;
}

int SmbDeltaOutput::copyFromBase(qint64 offset, qint64 length, const DeltaProgress &progress)
{
    // Any negative result becomes -1; success is always 0.
    return m_fs->appendCopy(m_output, m_base, offset, length, progress) < 0 ? -1 : 0;
}

int SmbDeltaOutput::append(const char *data, qint64 length)
{
    return writeAll(m_fs, m_output, data, length);
}

StreamingDeltaOutput::Sink fileSystemSink(SynchronizableFileSystem *fs, SyncableFileHandle *handle)
{
    // The sink captures fs and handle by value; both must outlive it.
    return [fs, handle](const char *data, qint64 length) { return writeAll(fs, handle, data, length); };
}
