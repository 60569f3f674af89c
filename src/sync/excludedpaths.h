#pragma once

#include <QString>
#include <QStringList>

// The paths a user excluded from synchronization, as the session stores them and the
// synchronizer consults them: share paths like "/music/old/", always with '/' whatever the
// local system's separator, because they name places on the server.

/** How a path stands against the excluded paths. */
enum class ExclusionState {
    Excluded = -1, // the path itself or one of its ancestors is excluded
    PartlyExcluded = 0, // something below the path is excluded
    Synchronized = 1,
};

/** @p path with one leading and one trailing '/' ("music/old" -> "/music/old/", "" -> "/"). */
QString normalizedExcludedPath(const QString &path);

/**
 * Where @p path stands against @p excluded. Both are compared in normalized form, so
 * "/music/older" is not below "/music/old"; the comparison is case-sensitive, like the share.
 */
ExclusionState exclusionState(const QStringList &excluded, const QString &path);
