#pragma once

#include <QString>

// The choice of the storage folder under which every connection keeps its files.
// GUI thread only.

/**
 * The storage folder in native separator form. When none is configured the user is asked
 * to choose one; when none is chosen the process ends at once with status 255.
 */
QString storagePath();

/** Lets the user pick the storage folder; stores and returns it, or returns empty text when cancelled. */
QString chooseStorageFolder();
