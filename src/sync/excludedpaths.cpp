/*
 * Normalizes share paths to "/a/b/" form and classifies a path against the excluded ones by prefix
 * comparison.
 */
#include "excludedpaths.h"

QString normalizedExcludedPath(const QString &path)
{
    const QChar separator = QLatin1Char('/');
    QString normalized = path;
    if (!normalized.startsWith(separator))
        normalized.prepend(separator);
    if (!normalized.endsWith(separator))
        normalized.append(separator);
    return normalized;
}

ExclusionState exclusionState(const QStringList &excluded, const QString &path)
{
    const QString normalized = normalizedExcludedPath(path);
    bool below = false;
    for (const QString &entry : excluded) {
        const QString excludedPath = normalizedExcludedPath(entry);
        // "/music/old/a" under "/music/old/" returns at once, so exclusion wins over any partial
        // match already seen.
        if (normalized.startsWith(excludedPath))
            return ExclusionState::Excluded;
        // Path "/music" against "/music/old/": something below is excluded, unless a later entry
        // excludes the path itself.
        if (excludedPath.startsWith(normalized))
            below = true;
    }
    return below ? ExclusionState::PartlyExcluded : ExclusionState::Synchronized;
}
