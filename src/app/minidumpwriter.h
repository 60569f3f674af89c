#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/**
 * @brief Writes a minidump of the running process from inside a fatal-signal handler.
 *
 * Everything the writer needs is held in a workspace that is allocated beforehand; writing uses
 * system calls only (no heap, no locks, no stdio), so it is safe in a crashed process.
 */
namespace MinidumpWriter {

const size_t MapsCapacity = 1024 * 1024;
const size_t CopyCapacity = 64 * 1024;
const size_t MaxThreads = 512;
const size_t MaxModules = 1024;
const size_t MaxStackBytes = 256 * 1024;

struct ModuleRange
{
    uint64_t start;
    uint64_t end;
    uint64_t execStart; // first executable mapping, for modules without a build id
    uint64_t execEnd;
    size_t pathOffset; // in the maps text
    size_t pathLength;
    bool vdso; // the kernel's virtual library, named "linux-gate.so" as crash tools expect
};

/** Registers of one other thread, stored by that thread itself from its capture-signal handler. */
struct CapturedThread
{
    pid_t tid;
    int ready; // set (atomically) once context holds the thread's registers
    unsigned char context[1232]; // CONTEXT_AMD64
};

struct Workspace
{
    char maps[MapsCapacity];
    size_t mapsLength;
    unsigned char copy[CopyCapacity];
    char dirents[8192];
    pid_t threads[MaxThreads];
    size_t threadCount;
    ModuleRange modules[MaxModules];
    size_t moduleCount;
    int capturing; // set (atomically) while the writer waits for the other threads' registers
    CapturedThread captured[MaxThreads];
};

/** Allocates a workspace with mmap (call before any crash); null on failure. */
Workspace* allocateWorkspace();
void releaseWorkspace(Workspace* workspace);

/**
 * Writes the dump into @p fd: system information, the exception with the signal and the crashing
 * thread's registers from @p context (a ucontext_t), every thread with its stack, the loaded ELF
 * modules with their build ids, the memory map and a few /proc records. The other threads are sent
 * @p captureSignal (if above 0) and hand over their registers through storeThreadContext(); those
 * that do not answer in time get only their stack and instruction pointers from /proc. Returns true
 * when every byte was written.
 */
bool write(int fd, int signal, const siginfo_t* info, const void* context, Workspace* workspace, int captureSignal);

/**
 * For the handler of @p captureSignal in the other threads: while a dump is being written, stores the
 * calling thread's registers from @p context (a ucontext_t) and returns true; the thread must then
 * stay still until the process ends. Returns false when no dump asked for them.
 */
bool storeThreadContext(Workspace* workspace, pid_t tid, const void* context);

/**
 * Builds "<folder>/<random uuid>.dmp" into @p out (capacity @p outSize), async-signal-safe.
 * Returns false if it does not fit.
 */
bool makeDumpPath(const char* folder, char* out, size_t outSize);

} // namespace MinidumpWriter
