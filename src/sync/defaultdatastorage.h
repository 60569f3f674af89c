#pragma once

#include "syncdatastorage.h"

/**
 * @brief Sync state as one directory per item below a root folder, the value in a file
 *        ".syncmetadata" inside it.
 */
class DefaultDataStorage : public SyncDataStorage
{
public:
    explicit DefaultDataStorage(const char *rootDirectory);
    ~DefaultDataStorage() override;

    DefaultDataStorage(const DefaultDataStorage &) = delete;
    DefaultDataStorage &operator=(const DefaultDataStorage &) = delete;

    /** With a null buffer: the stored value's size. */
    int loadData(const char *path, void *buffer, int capacity) override;
    int saveData(const char *path, const void *data, int length) override;
    int moveItem(const char *from, const char *to) override;
    int listChildren(const char *path, FileNameList *list) override;
    void freeNameList(FileNameList *list) override;

private:
    char *m_root;
};
