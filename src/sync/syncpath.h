#pragma once

#include <QByteArray>
#include <QList>

// Sync paths as the engine, the stores and the file systems pass them: UTF-8, '/' between
// components, relative to a share's root ("/music/old/a.mp3" or "music/old/a.mp3").

/** The non-empty components of @p path in order; repeated separators count once. */
QList<QByteArray> syncPathComponents(const char *path);

/** The last component of @p path (all of it when it holds no separator). */
const char *syncPathBaseName(const char *path);

/** The path of @p path's parent: "" for an item directly below the root without a leading '/'. */
QByteArray syncPathParent(const char *path);
