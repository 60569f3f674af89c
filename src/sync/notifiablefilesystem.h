#pragma once

struct FileNameList;

/**
 * @brief A file system that keeps a change log other installations read: which directories
 *        changed, by sync path.
 */
class NotifiableFileSystem
{
public:
    virtual ~NotifiableFileSystem() = default;

    /** Appends one record naming directory (null: the root); 0, or -1 with the error set. */
    virtual int notify(const char *directory) = 0;
    /**
     * Fills list (from empty) with the directories of other clients' new records; 0, or -1 on
     * failure, or 1 (list empty) when records since the last read may be lost: whoever reads
     * must then look at the whole share.
     */
    virtual int readEvents(FileNameList *list) = 0;
};
