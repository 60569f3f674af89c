#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct _SMBCCTX;

/**
 * @brief Finds the folders of a share whose entries changed, by listing them at a gentle pace.
 *
 * Samba reports what its own clients change anywhere below a subscribed folder, but of what is
 * written on the server's disk by other programs it sees only the subscribed folder itself (the
 * kernel's inotify is not recursive). The scanner covers the rest: it walks the share's folder
 * tree again and again, at most a few listings a second and no sooner than a sweep period after
 * the last walk began (a period that grows while the share stays quiet), and keeps one digest per folder of its
 * entries' names, sizes and modification times (nothing per file). A folder whose digest changed is reported and listed
 * again every few seconds for a while, since writers tend to come back to the same folder.
 *
 * Runs in the notifier's child process (plain system calls and the library, no Qt), on a
 * connection of its own; never returns.
 */
class SmbFolderScanner
{
public:
    struct Timing
    {
        int stepMs = 250; // the least time between two listings
        int sweepPeriodMs = 30000; // a walk of the whole tree starts at most this often ...
        int quietSweepPeriodMs = 10 * 60 * 1000; // ... doubling up to this while walks find nothing
                                                 // (and the step with it) ...
        int longestWalkMs = 30 * 60 * 1000; // ... as long as a walk of every folder takes no longer
        int hotPeriodMs = 3000; // a folder that changed is listed again this often ...
        int hotForMs = 2 * 60 * 1000; // ... for this long after its last change
        unsigned hotLimit = 8; // the most folders listed that way
    };

    /**
     * @p shareUrl is "smb://host/share" (escaped); @p report gets a changed folder's share path
     * ("/docs/2015", "" for the share's own folder) and returns false when nobody listens anymore.
     */
    SmbFolderScanner(_SMBCCTX *context, std::string shareUrl, std::function<bool(const std::string &)> report,
                     Timing timing);

    /**
     * Scans until report() fails or @p keepGoing says no. The first walk, which only learns what
     * each folder holds, goes at full speed (like the listing of a full pass) and ends with
     * @p ready; changes are reported from then on.
     */
    void run(const std::function<bool()> &keepGoing, const std::function<bool()> &ready);

private:
    struct Folder
    {
        uint64_t digest = 0;
        int64_t listedMs = 0;
        int64_t changedMs = -1;
        unsigned sweep = 0; // the last walk that listed it
    };

    /** Lists one folder; false (and the folder forgotten when it is gone) when that failed. */
    bool list(const std::string &path, bool walking, int64_t now);
    void markHot(const std::string &path);
    /** The recently changed folder due for another listing, or null. */
    const std::string *dueHotFolder(int64_t now);
    /** When the next hot folder's listing or the next walk falls due. */
    int64_t nextDueMs(int64_t now) const;
    void startWalk(int64_t now);

    _SMBCCTX *m_context;
    const std::string m_url;
    const std::function<bool(const std::string &)> m_report;
    const Timing m_timing;
    std::unordered_map<std::string, Folder> m_folders;
    std::deque<std::string> m_walk; // folders still to list in this walk
    std::vector<std::string> m_hot; // most recently changed first
    unsigned m_sweep = 0;
    int64_t m_walkStartedMs = 0;
    int64_t m_periodMs = 0; // the sweep period in force
    bool m_changeSeen = false; // a listing found a change since the current walk began
    bool m_reportFailed = false;
};
