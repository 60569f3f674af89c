#pragma once

#include <QString>

/**
 * @brief The process-wide crash handler: on a fatal signal it writes a minidump and runs the reporter.
 *
 * Everything the handler needs after a crash (paths, reporter arguments, working memory, its own
 * signal stack) is prepared by install(), so the crashed process only makes system calls.
 */
class CrashHandler
{
public:
    /** The one handler of the process, created on first use and removed at normal exit. */
    static CrashHandler* instance();

    /**
     * Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP. After a crash a dump is written
     * into @p dumpFolder, then @p reporterPath runs with the dump folder and @p symbolsFolder as its
     * two arguments, and the process ends with the original signal. Does nothing if already installed.
     */
    void install(const QString& reporterPath, const QString& dumpFolder, const QString& symbolsFolder);

    bool isInstalled() const;

    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

private:
    CrashHandler() = default;
};
