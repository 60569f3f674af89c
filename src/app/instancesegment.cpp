#include "instancesegment.h"

#include <cstring>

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

} // namespace InstanceSegment
