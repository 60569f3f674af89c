#include "smbfolderscanner.h"

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

const uint16_t directoryAttribute = 0x10;

int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(int64_t ms)
{
    if (ms <= 0)
        return;
    struct timespec pause;
    pause.tv_sec = time_t(ms / 1000);
    pause.tv_nsec = long(ms % 1000) * 1000000L;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

uint64_t fnv1a(const void *data, size_t length, uint64_t hash = 14695981039346656037ull)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Mixes one entry's hash before it is added to the folder's sum, so that the sum does not depend
// on the order of the listing and two entries do not cancel out.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb93fe53a9ed3ull;
    x ^= x >> 33;
    return x;
}

// As the file system escapes names: libsmbclient decodes %XX and cuts at '?'.
std::string escaped(const std::string &path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '?')
            out += "%3F";
        else
            out += c;
    }
    return out;
}

bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

SmbFolderScanner::SmbFolderScanner(SMBCCTX *context, std::string shareUrl,
                                   std::function<bool(const std::string &)> report, Timing timing)
    : m_context(context)
    , m_url(std::move(shareUrl))
    , m_report(std::move(report))
    , m_timing(timing)
    , m_periodMs(timing.sweepPeriodMs)
{ }

void SmbFolderScanner::run(const std::function<bool()> &keepGoing, const std::function<bool()> &ready)
{
    startWalk(monotonicMs());
    while (!m_walk.empty()) {
        if (!keepGoing())
            return;
        const std::string path = m_walk.front();
        m_walk.pop_front();
        list(path, true, monotonicMs());
    }
    if (!ready())
        return;
    int64_t lastListingMs = 0;
    while (keepGoing() && !m_reportFailed) {
        const int64_t now = monotonicMs();
        const int64_t sinceListing = now - lastListingMs;
        // The pace slows with the sweep period: on a quiet share of thousands of folders the
        // walks run back to back, and only a slower step makes them cheaper. A walk still ends
        // within longestWalkMs, so that a big share is not left unlooked-at for hours.
        const int64_t slowed = m_timing.stepMs * m_periodMs / std::max(1, m_timing.sweepPeriodMs);
        const int64_t folders = std::max<int64_t>(1, int64_t(m_folders.size()));
        const int64_t step =
            std::max<int64_t>(m_timing.stepMs, std::min<int64_t>(slowed, m_timing.longestWalkMs / folders));
        if (sinceListing < step) {
            sleepMs(step - sinceListing);
            continue;
        }
        if (const std::string *hot = dueHotFolder(now)) {
            const std::string path = *hot;
            list(path, false, now);
        } else if (!m_walk.empty()) {
            const std::string path = m_walk.front();
            m_walk.pop_front();
            list(path, true, now);
        } else if (now - m_walkStartedMs >= m_periodMs) {
            startWalk(now);
            continue;
        } else {
            // Nothing due: sleep until the next hot folder or walk falls due, not in steps, so
            // that a quiet share costs no wake-ups in between.
            sleepMs(std::max<int64_t>(nextDueMs(now) - now, m_timing.stepMs));
            continue;
        }
        lastListingMs = monotonicMs();
    }
}

void SmbFolderScanner::startWalk(int64_t now)
{
    // Folders the last walk did not reach are gone (or inside a folder that is): forgotten, so
    // that one coming back counts as new, which its parent's listing reports.
    if (m_sweep > 0) {
        for (auto it = m_folders.begin(); it != m_folders.end();)
            it = it->second.sweep < m_sweep ? m_folders.erase(it) : std::next(it);
    }
    // A share where nothing changes is walked less and less often (an idle program should cost
    // next to nothing); the first change found brings the pace back.
    if (m_sweep > 1)
        m_periodMs =
            m_changeSeen ? m_timing.sweepPeriodMs : std::min<int64_t>(m_periodMs * 2, m_timing.quietSweepPeriodMs);
    m_changeSeen = false;
    ++m_sweep;
    m_walk.clear();
    m_walk.push_back(std::string());
    m_walkStartedMs = now;
}

bool SmbFolderScanner::list(const std::string &path, bool walking, int64_t now)
{
    const std::string url = m_url + escaped(path);
    SMBCFILE *directory = smbc_getFunctionOpendir(m_context)(m_context, url.c_str());
    if (!directory) {
        if (isGone(errno)) {
            m_folders.erase(path);
            m_hot.erase(std::remove(m_hot.begin(), m_hot.end(), path), m_hot.end());
        }
        return false;
    }
    uint64_t digest = 0;
    std::vector<std::string> subfolders;
    while (const libsmb_file_info *info = smbc_getFunctionReaddirPlus(m_context)(m_context, directory)) {
        const char *name = info->name;
        // Hidden entries (the change log in ".sync", temporary files) are not synchronized.
        if (!name || name[0] == '.' || name[0] == '\0')
            continue;
        const bool isFolder = (info->attrs & directoryAttribute) != 0;
        uint64_t entry = fnv1a(name, strlen(name));
        entry = fnv1a(&isFolder, sizeof isFolder, entry);
        if (isFolder) {
            // A folder's own time changes with what happens inside it, which its own listing
            // tells; here only its name counts.
            subfolders.push_back(path + '/' + name);
        } else {
            const int64_t seconds = info->mtime_ts.tv_sec;
            const int64_t nanoseconds = info->mtime_ts.tv_nsec;
            const uint64_t size = info->size;
            entry = fnv1a(&seconds, sizeof seconds, entry);
            entry = fnv1a(&nanoseconds, sizeof nanoseconds, entry);
            entry = fnv1a(&size, sizeof size, entry);
        }
        digest += mix(entry);
    }
    smbc_getFunctionClosedir(m_context)(m_context, directory);

    if (walking) {
        for (std::string &subfolder : subfolders)
            m_walk.push_back(std::move(subfolder));
    }
    auto found = m_folders.find(path);
    if (found == m_folders.end()) {
        // First seen: what it holds now is the starting point (a new folder is told by its parent).
        Folder folder;
        folder.digest = digest;
        folder.listedMs = now;
        folder.sweep = m_sweep;
        m_folders.emplace(path, folder);
        return true;
    }
    Folder &folder = found->second;
    folder.listedMs = now;
    if (walking)
        folder.sweep = m_sweep;
    if (folder.digest != digest) {
        folder.digest = digest;
        folder.changedMs = now;
        m_changeSeen = true;
        m_periodMs = m_timing.sweepPeriodMs;
        markHot(path);
        if (!m_report(path))
            m_reportFailed = true;
    }
    return true;
}

void SmbFolderScanner::markHot(const std::string &path)
{
    m_hot.erase(std::remove(m_hot.begin(), m_hot.end(), path), m_hot.end());
    m_hot.insert(m_hot.begin(), path);
    if (m_hot.size() > m_timing.hotLimit)
        m_hot.resize(m_timing.hotLimit);
}

int64_t SmbFolderScanner::nextDueMs(int64_t now) const
{
    int64_t due = m_walkStartedMs + m_periodMs;
    for (const std::string &path : m_hot) {
        const auto found = m_folders.find(path);
        if (found != m_folders.end() && now - found->second.changedMs <= m_timing.hotForMs)
            due = std::min(due, found->second.listedMs + m_timing.hotPeriodMs);
    }
    return due;
}

const std::string *SmbFolderScanner::dueHotFolder(int64_t now)
{
    const std::string *due = nullptr;
    int64_t oldest = 0;
    for (auto it = m_hot.begin(); it != m_hot.end();) {
        const auto found = m_folders.find(*it);
        if (found == m_folders.end() || now - found->second.changedMs > m_timing.hotForMs) {
            it = m_hot.erase(it);
            continue;
        }
        const int64_t listed = found->second.listedMs;
        if (now - listed >= m_timing.hotPeriodMs && (!due || listed < oldest)) {
            due = &*it;
            oldest = listed;
        }
        ++it;
    }
    return due;
}
