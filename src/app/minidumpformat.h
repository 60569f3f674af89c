/*
 * Declares the on-disk records of a minidump file. A 32-byte Header at offset 0 points to a
 * directory of stream entries. Each entry pairs a stream type with a Location, which is a byte
 * size plus an offset from the start of the file. Records such as Thread, Module and
 * ExceptionStream nest Locations and MemoryDescriptors that point to more data elsewhere in the
 * file. The pack(4) region and the static_asserts fix each record at the size a reader expects.
 * The enum supplies the stream type numbers, architecture and platform codes, and context flags.
 */
#pragma once

#include <cstdint>

// The on-disk records of a minidump file (little endian, 4-byte packing as the format defines),
// with the Linux additions that crash tools understand.

namespace minidump {

#pragma pack(push, 4)

// streamDirectoryRva is the file offset of an array of streamCount Directory entries; the writer
// places that array right after this 32-byte header.
struct Header
{
    uint32_t signature; // "MDMP"
    uint32_t version;
    uint32_t streamCount;
    uint32_t streamDirectoryRva;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint64_t flags;
};
static_assert(sizeof(Header) == 32, "header layout");

// rva is a 32-bit offset from the start of the file, so every record must lie in the first 4 GiB;
// dataSize is the byte length of the data found there.
struct Location
{
    uint32_t dataSize;
    uint32_t rva;
};

struct Directory
{
    uint32_t streamType;
    Location location;
};
static_assert(sizeof(Directory) == 12, "directory layout");

// Pairs an address in the crashed process with the file Location that holds a copy of the bytes
// found at that address.
struct MemoryDescriptor
{
    uint64_t startOfMemoryRange;
    Location memory;
};
static_assert(sizeof(MemoryDescriptor) == 16, "memory descriptor layout");

// threadContext points to a ContextAmd64 record and stack to the copied stack bytes; the writer
// sets only these and threadId, so the priority fields and teb stay zero.
struct Thread
{
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    Location threadContext;
};
static_assert(sizeof(Thread) == 48, "thread layout");

// Kept as 13 opaque words, 52 bytes, only so that Module has its full size; the writer leaves it
// zero.
struct FixedFileInfo
{
    uint32_t fields[13];
};

// Packing at 4 matters here: the fields add up to 8 + 16 + 52 + 16 + 16 = 108 bytes, whereas
// natural alignment would pad reserved0 from offset 92 to 96 and make 112.
struct Module
{
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;
    FixedFileInfo versionInfo;
    Location cvRecord;
    Location miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};
static_assert(sizeof(Module) == 108, "module layout");

// exceptionInformation can hold up to numberParameters extra values; the writer fills only the
// code, the flags and the address.
struct Exception
{
    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t alignment;
    uint64_t exceptionInformation[15];
};

struct ExceptionStream
{
    uint32_t threadId;
    uint32_t alignment;
    Exception exceptionRecord;
    Location threadContext;
};
static_assert(sizeof(ExceptionStream) == 168, "exception stream layout");

// vendorId, versionInformation, featureInformation and amdExtendedCpuFeatures carry raw CPUID
// results; csdVersionRva points to a minidump string.
struct SystemInfo
{
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved2;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};
static_assert(sizeof(SystemInfo) == 56, "system info layout");

// Only fields flagged in flags1 are meaningful: with MiscInfoProcessId set, processId is valid.
struct MiscInfo
{
    uint32_t sizeOfInfo;
    uint32_t flags1;
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};
static_assert(sizeof(MiscInfo) == 24, "misc info layout");

// One 128-bit vector register as two 64-bit halves, low first.
struct Uint128
{
    uint64_t low;
    uint64_t high;
};

/** The x86-64 CPU context (CONTEXT_AMD64). */
struct ContextAmd64
{
    uint64_t pHome[6];
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t fltSave[512]; // FXSAVE image
    Uint128 vectorRegister[26];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};
static_assert(sizeof(ContextAmd64) == 1232, "AMD64 context layout");

#pragma pack(pop)

// Values a reader matches exactly: stream types name directory entries, and the context flags in
// contextFlags say which register groups of a ContextAmd64 are filled.
enum : uint32_t {
    Signature = 0x504d444d, // "MDMP"
    Version = 0xa793,

    ThreadListStream = 3,
    ModuleListStream = 4,
    MemoryListStream = 5,
    ExceptionStreamType = 6,
    SystemInfoStream = 7,
    MiscInfoStream = 15,
    LinuxCpuInfoStream = 0x47670003,
    LinuxProcStatusStream = 0x47670004,
    LinuxCmdLineStream = 0x47670006,
    LinuxAuxvStream = 0x47670008,
    LinuxMapsStream = 0x47670009,

    ArchitectureAmd64 = 9,
    ArchitectureUnknown = 0xffff,
    PlatformLinux = 0x8201,

    ContextAmd64Flag = 0x00100000,
    ContextControl = ContextAmd64Flag | 0x1,
    ContextInteger = ContextAmd64Flag | 0x2,
    ContextFloatingPoint = ContextAmd64Flag | 0x8,
    // Control, integer and floating-point groups together; the writer uses this for contexts taken
    // from a signal frame.
    ContextFull = ContextControl | ContextInteger | ContextFloatingPoint,

    MiscInfoProcessId = 0x1,

    CvSignatureElf = 0x4270454c, // "BpEL" followed by the ELF build id
};

} // namespace minidump
