/*
 * Keeps the root path below which subclasses report changes.
 */
#include "filesystemwatcher.h"

FileSystemWatcher::FileSystemWatcher(const QString &path, QObject *parent)
    : QObject(parent)
    , rootPath(path)
{ }
