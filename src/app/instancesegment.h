#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace InstanceSegment
