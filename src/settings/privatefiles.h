#pragma once

#include <QString>

/**
 * @brief The program's own folders and files (settings, state, logs, crash reports): private to
 *        the user whatever the umask says, set explicitly on new and existing ones alike.
 */
namespace PrivateFiles {

/**
 * Makes the folder @p path with its missing parents and gives it mode 0700 (the parents keep
 * what the umask gives). A link in its place is refused, never followed. True when it is a
 * private folder now.
 */
bool makeFolder(const QString& path);

/**
 * Creates the file @p path when missing and gives it mode 0600, without following a link in its
 * place. True when it is a private file now.
 */
bool makeFile(const QString& path);

} // namespace PrivateFiles
