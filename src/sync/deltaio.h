#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

/**
 * Told how far a delta step has come (bytes scanned while planning, bytes moved across the
 * link while assembling), often enough to stop within a moment; false means stop now.
 */
using DeltaProgress = std::function<bool(qint64 done)>;

/** @brief Random access to the bytes of one version of a file. */
class RangeReader
{
public:
    virtual ~RangeReader() = default;
    /** Up to length bytes at offset into buffer: fewer only at the end of the file; negative on error. */
    virtual qint64 readAt(qint64 offset, char *buffer, qint64 length) = 0;
};

/** @brief Where a new version is built: ranges of the base version and literal bytes, in order. */
class DeltaOutput
{
public:
    virtual ~DeltaOutput() = default;
    /** Appends length bytes of the base version found at offset; 0 or negative. */
    virtual int copyFromBase(qint64 offset, qint64 length, const DeltaProgress &progress) = 0;
    /** Appends length bytes of data; 0 or negative. */
    virtual int append(const char *data, qint64 length) = 0;
};

/** @brief A file's bytes in memory. */
class MemoryRangeReader : public RangeReader
{
public:
    explicit MemoryRangeReader(const QByteArray &data)
        : m_data(data)
    { }
    qint64 readAt(qint64 offset, char *buffer, qint64 length) override;

private:
    QByteArray m_data;
};

/** @brief A local file opened by the caller (not owned), read with pread. */
class DescriptorRangeReader : public RangeReader
{
public:
    explicit DescriptorRangeReader(int fd)
        : m_fd(fd)
    { }
    qint64 readAt(qint64 offset, char *buffer, qint64 length) override;

private:
    int m_fd;
};
