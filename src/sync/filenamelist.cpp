/*
 * Grows a FileNameList in steps of 100 slots, stores a strdup copy of each name, and frees them
 * all on release.
 */
#include "synchronizablefilesystem.h"

#include <cstdlib>
#include <cstring>

void appendFileName(FileNameList *list, const char *name)
{
    // At counts 0, 100, 200 the array grows to 100, 200, 300 slots.
    if (list->count % 100 == 0)
        list->items = static_cast<char **>(realloc(list->items, sizeof(char *) * size_t(list->count + 100)));
    list->items[list->count++] = strdup(name);
}

void releaseFileNames(FileNameList *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; ++i)
        free(list->items[i]);
    free(list->items);
    // Reset so the list can be refilled.
    list->items = nullptr;
    list->count = 0;
}
