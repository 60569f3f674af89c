#pragma once

#include <QByteArray>
#include <QString>

class QSharedMemory;
class QSystemSemaphore;

/**
 * @brief The content of the single-instance segment: one zero-terminated UTF-8 string,
 * the argument of the most recent second start.
 */
namespace InstanceSegment {

/** Size of the shared segment in bytes. */
constexpr int Size = 16384;

/**
 * The UTF-8 bytes of @p argument that fit into a segment of @p capacity bytes together with
 * the terminating zero; a longer argument is cut at a character boundary.
 */
QByteArray fit(const QString& argument, int capacity = Size);

/** Writes @p argument and its terminating zero at the start of a segment of @p capacity bytes. */
void write(void* segment, const QString& argument, int capacity = Size);

/** Reads the zero-terminated string at the start of a segment; never reads past @p capacity. */
QString read(const void* segment, int capacity = Size);

/**
 * Second start: waits until the segment is free (an earlier second start's argument has been
 * taken), writes @p argument and wakes the running instance through @p semaphore, then waits
 * until the running instance has taken it, waking it again after each pause of @p patienceMs.
 * False when it was not taken in @p attempts pauses; the argument is then withdrawn, so that it
 * is neither opened later nor in the way of the next start.
 */
bool handOver(QSharedMemory& memory, QSystemSemaphore& semaphore, const QString& argument, int patienceMs = 3000,
              int attempts = 3);

/**
 * Running instance: reads the argument of the segment and clears it, which tells the second
 * start that the argument has been taken. Empty when there was none.
 */
QString take(QSharedMemory& memory);

} // namespace InstanceSegment
