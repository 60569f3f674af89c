#pragma once

#include <QByteArray>
#include <QString>

class SynchronizableFileSystem;

/**
 * @brief The identity marks of one synchronized share.
 *
 * A share carries a small file ".sync/share-id" holding a random id, and the local folder a
 * hidden file ".veltaro-folder" holding its own. Both ids are remembered in "identity" beside
 * the local store. A mark that is missing or holds another id while the store remembers
 * synchronized items means that side was replaced or is not mounted: its emptiness must not
 * be mirrored as deletions.
 */
namespace ShareMarker {

/** The ids remembered beside the store; empty where none was remembered yet. */
struct Remembered
{
    QByteArray share;
    QByteArray folder;
};

/** A new random id (32 hex digits). */
QByteArray newId();

/**
 * Reads the share's mark into @p id (empty when the share has none). Negative when the share
 * could not be examined: that says nothing about the mark.
 */
int readShareMark(SynchronizableFileSystem *origin, QByteArray *id);
/**
 * Gives the share the mark @p proposed unless it has one already, then reads back the one it
 * holds into @p id: two clients starting together end up with the same id. Negative on failure.
 */
int claimShareMark(SynchronizableFileSystem *origin, const QByteArray &proposed, QByteArray *id);
/** Replaces the share's mark with @p id (the user chose to keep this share's identity). */
int replaceShareMark(SynchronizableFileSystem *origin, const QByteArray &id);

/** The file name of the local folder's mark (".veltaro-folder"). */
const char *folderMarkName();
/** The local folder's mark; empty when missing or not a plain file. */
QByteArray readFolderMark(const QString &root);
bool writeFolderMark(const QString &root, const QByteArray &id);

Remembered readRemembered(const QString &syncDirectory);
bool writeRemembered(const QString &syncDirectory, const Remembered &ids);

} // namespace ShareMarker
