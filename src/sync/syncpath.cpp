/*
 * Splits '/'-separated sync paths with pointer scans; the base name points into the caller's
 * string, while components and parent are copied into byte arrays.
 */
#include "syncpath.h"

#include <cstring>

QList<QByteArray> syncPathComponents(const char *path)
{
    QList<QByteArray> components;
    if (!path)
        return components;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *begin = p;
        while (*p && *p != '/')
            ++p;
        // Runs of separators leave empty spans that are skipped, so "/a//b/" yields "a" and "b".
        if (p > begin)
            components.append(QByteArray(begin, int(p - begin)));
    }
    return components;
}

const char *syncPathBaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

QByteArray syncPathParent(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? QByteArray(path, int(slash - path)) : QByteArray();
}
