#include "instancesegment.h"

#include <QElapsedTimer>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QThread>

#include <cstring>

namespace {

const int kPollMs = 20;

/** Whether the segment (locked by the caller) holds exactly @p bytes and their terminating zero. */
bool holds(const QSharedMemory& memory, const QByteArray& bytes)
{
    const char* data = static_cast<const char*>(memory.constData());
    return memory.size() > bytes.size() && std::memcmp(data, bytes.constData(), size_t(bytes.size())) == 0
           && data[bytes.size()] == '\0';
}

/** Runs @p step under the segment's lock every few milliseconds until it returns true or @p ms pass. */
template <typename Step> bool pollLocked(QSharedMemory& memory, int ms, Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (memory.lock()) {
            const bool done = step();
            memory.unlock();
            if (done)
                return true;
        }
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(kPollMs);
    }
}

} // namespace

namespace InstanceSegment {

QByteArray fit(const QString& argument, int capacity)
{
    QByteArray bytes = argument.toUtf8();
    const int room = capacity - 1;
    if (room <= 0)
        return QByteArray();
    if (bytes.size() <= room)
        return bytes;
    // The first byte that does not fit must start a character; step back over
    // continuation bytes (10xxxxxx) so no character is split.
    int end = room;
    while (end > 0 && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

void write(void* segment, const QString& argument, int capacity)
{
    if (capacity <= 0)
        return;
    const QByteArray bytes = fit(argument, capacity);
    char* data = static_cast<char*>(segment);
    std::memcpy(data, bytes.constData(), static_cast<size_t>(bytes.size()));
    data[bytes.size()] = '\0';
}

QString read(const void* segment, int capacity)
{
    const char* data = static_cast<const char*>(segment);
    const void* end = std::memchr(data, '\0', static_cast<size_t>(capacity));
    const int length = end ? static_cast<int>(static_cast<const char*>(end) - data) : capacity;
    return QString::fromUtf8(data, length);
}

bool handOver(QSharedMemory& memory, QSystemSemaphore& semaphore, const QString& argument, int patienceMs, int attempts)
{
    const int capacity = memory.size();
    const QByteArray bytes = fit(argument, capacity);
    if (bytes.isEmpty())
        return true; // nothing to hand over

    // Another second start's argument not taken yet: overwriting it would lose it.
    const bool written = pollLocked(memory, patienceMs * attempts, [&] {
        char* data = static_cast<char*>(memory.data());
        if (data[0] != '\0')
            return false;
        write(data, argument, capacity);
        semaphore.release();
        return true;
    });
    if (!written)
        return false;

    // Taken once the segment no longer holds it. Should the same text be written again by the
    // next second start meanwhile, the extra wake-up below lets the running instance take that
    // one too, after which the segment is empty.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (pollLocked(memory, patienceMs, [&] { return !holds(memory, bytes); }))
            return true;
        semaphore.release(); // a wake-up may have gone astray; the running instance reads again
    }
    pollLocked(memory, 0, [&] {
        if (holds(memory, bytes))
            static_cast<char*>(memory.data())[0] = '\0';
        return true;
    });
    return false;
}

QString take(QSharedMemory& memory)
{
    QString argument;
    if (!memory.lock())
        return argument;
    argument = read(memory.constData(), memory.size());
    // The cleared segment is the acknowledgement the second start waits for.
    static_cast<char*>(memory.data())[0] = '\0';
    memory.unlock();
    return argument;
}

} // namespace InstanceSegment
