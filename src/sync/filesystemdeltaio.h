#pragma once

#include "deltaassembly.h"
#include "deltaio.h"

class SmbClientFileSystem;
class SynchronizableFileSystem;
struct SyncableFileHandle;

/** @brief Ranges of a share's file opened with openRead, fetched as asked (handle not owned). */
class SmbRangeReader : public RangeReader
{
public:
    SmbRangeReader(SmbClientFileSystem *fs, SyncableFileHandle *handle)
        : m_fs(fs)
        , m_handle(handle)
    { }
    qint64 readAt(qint64 offset, char *buffer, qint64 length) override;

private:
    SmbClientFileSystem *m_fs;
    SyncableFileHandle *m_handle;
};

/**
 * @brief Builds a new version on the share in a file being written (createFile): ranges of the
 *        base (a share file opened with openRead) are copied inside the server, literal bytes
 *        are written. Neither handle is owned; the caller commits or closes the output.
 */
class SmbDeltaOutput : public DeltaOutput
{
public:
    SmbDeltaOutput(SmbClientFileSystem *fs, SyncableFileHandle *base, SyncableFileHandle *output)
        : m_fs(fs)
        , m_base(base)
        , m_output(output)
    { }
    int copyFromBase(qint64 offset, qint64 length, const DeltaProgress &progress) override;
    int append(const char *data, qint64 length) override;

private:
    SmbClientFileSystem *m_fs;
    SyncableFileHandle *m_base;
    SyncableFileHandle *m_output;
};

/** A sink that writes through a file system's handle from createFile (not owned). */
StreamingDeltaOutput::Sink fileSystemSink(SynchronizableFileSystem *fs, SyncableFileHandle *handle);
