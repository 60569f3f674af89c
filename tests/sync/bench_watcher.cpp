// Times how long the watcher needs to watch a tree of 10,000 folders, against a bare
// inotify_add_watch loop over the same tree measured in the same run.
#include "unixfilesystemwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// The bare peer: walk the tree with readdir and add a watch per directory, nothing else.
int walkAndWatch(int fd, const std::string &dir)
{
    // Returns 0 when the watch cannot be added (IN_ONLYDIR makes it fail on a non-directory), so
    // the count falls short and main reports it.
    if (inotify_add_watch(fd, dir.c_str(), IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE) <= 0)
        return 0;
    int count = 1;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return count;
    // Subfolder names are gathered first and walked only after closedir, so at most one directory
    // stream is open at a time.
    std::vector<std::string> subdirs;
    while (dirent *e = readdir(d)) {
        // Only d_type decides, so entries reported as DT_UNKNOWN are not followed; a leading dot
        // skips ".", ".." and hidden folders.
        if (e->d_type == DT_DIR && e->d_name[0] != '.')
            subdirs.push_back(dir + '/' + e->d_name);
    }
    closedir(d);
    for (const std::string &s : subdirs)
        count += walkAndWatch(fd, s);
    return count;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper middle value, e.g. index 2 of 4. The argument is a
    // copy, so sorting leaves the caller's vector as it was.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int top = 100, perTop = 99; // 100 + 100 * 99 = 10,000 folders
    // At least 1 round even when atoi yields 0, so median never gets an empty vector.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/tree");
    std::vector<std::string> all {root.toStdString()};
    for (int i = 0; i < top; ++i) {
        const QString a = root + QStringLiteral("/dir%1").arg(i);
        all.push_back(a.toStdString());
        for (int j = 0; j < perTop; ++j) {
            const QString b = a + QStringLiteral("/sub%1").arg(j);
            QDir().mkpath(b);
            all.push_back(b.toStdString());
        }
    }
    // The root is in all but not counted: 10,001 paths, 10,000 printed.
    std::printf("tree: %zu folders\n", all.size() - 1);

    std::vector<double> watcherMs, walkMs, listMs;
    for (int r = 0; r < rounds; ++r) {
        {
            QElapsedTimer t;
            t.start();
            int fd = inotify_init();
            const int n = walkAndWatch(fd, all.front());
            walkMs.push_back(t.nsecsElapsed() / 1e6);
            close(fd);
            // The walk must watch all 10,001 paths, root included. Fewer means folders were
            // skipped and the timing would not be comparable.
            if (n != int(all.size())) {
                std::fprintf(stderr, "bare walk watched %d of %zu folders\n", n, all.size());
                return 1;
            }
        }
        {
            QElapsedTimer t;
            t.start();
            int fd = inotify_init();
            // Same mask as the walk but no readdir, so walk minus list is the cost of listing.
            for (const std::string &p : all)
                inotify_add_watch(fd, p.c_str(), IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE);
            listMs.push_back(t.nsecsElapsed() / 1e6);
            close(fd);
        }
        {
            QElapsedTimer t;
            t.start();
            // Only construction is timed; the delete lies outside the measurement.
            auto *w = new UnixFileSystemWatcher(root, nullptr);
            watcherMs.push_back(t.nsecsElapsed() / 1e6);
            delete w;
        }
    }

    const double w = median(watcherMs), walk = median(walkMs), list = median(listMs);
    std::printf("watcher (debug output %s): %.1f ms\n",
                QLoggingCategory::defaultCategory()->isDebugEnabled() ? "on" : "off", w);
    std::printf("bare readdir + inotify_add_watch walk: %.1f ms\n", walk);
    std::printf("bare inotify_add_watch over a ready path list: %.1f ms\n", list);
    std::printf("RATIO watcher / bare walk: %.2f (target <= 2.0)\n", w / walk);
    std::printf("ratio watcher / bare list loop: %.2f\n", w / list);
    return 0;
}
