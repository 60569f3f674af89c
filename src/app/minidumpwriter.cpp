/*
 * Writes a minidump of the crashing process to an already open file descriptor from inside a
 * signal handler, taking all buffers from a Workspace. write() reads /proc/self/maps and
 * /proc/self/mem to find loaded ELF modules and thread stacks, and lists the threads under
 * /proc/self/task. When given a capture signal, it asks the other threads to store their registers
 * through storeThreadContext. It then reserves file space with reserve(), fills each record at its
 * reserved offset with put(), and writes the stream directory and the header last.
 * allocateWorkspace supplies the Workspace, and makeDumpPath builds a random file name inside a
 * folder.
 */
#include "minidumpwriter.h"

#include "minidumpformat.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// Everything below runs inside a signal handler of a crashed process: only system calls and
// plain loops over preallocated memory, no heap, no stdio, no locks.

namespace MinidumpWriter {
namespace {

// One directory entry per stream that write() emits: system info, misc info, thread list, memory
// list, exception, module list, maps and four /proc files make eleven, so the directory is filled
// exactly.
const uint32_t StreamCount = 11;
// Page size used to skip unreadable memory and to align the address of a module's first load
// segment.
const uint64_t PageSize = 4096;

/** The dump file being written: every record goes to an offset reserved for it. */
struct Output
{
    // Shared by all writes; put() places records by absolute offset, so position only tracks the
    // end of reserved space.
    int fd;
    uint64_t position;
    // Cleared by any failed write or by an offset beyond 32 bits; write() returns it.
    bool ok;
};

// Writes at an absolute offset with pwrite, so a record can be filled in any order once its space
// is reserved. Short writes continue and EINTR retries; an error or a zero-byte write clears
// out.ok and drops the rest of that record.
void put(Output& out, uint64_t offset, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(out.fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.ok = false;
            return;
        }
        bytes += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
}

// Rounds the position up to a multiple of 8 before handing out space: from 164 it returns 168 and
// moves to 168 + size. An end past 32 bits clears ok, since a Location holds only 32 bits.
uint32_t reserve(Output& out, uint64_t size)
{
    out.position = (out.position + 7) & ~uint64_t(7);
    const uint64_t rva = out.position;
    out.position += size;
    if (out.position > 0xffffffffull)
        out.ok = false;
    return uint32_t(rva);
}

// Reserves space for one record and writes it there, returning its offset for use in a Location.
template <typename T> uint32_t append(Output& out, const T& record)
{
    const uint32_t rva = reserve(out, sizeof(T));
    put(out, rva, &record, sizeof(T));
    return rva;
}

/** Reads the process's own memory through /proc/self/mem: unmapped ranges fail instead of faulting. */
size_t readMemory(int memFd, uint64_t address, void* buffer, size_t size)
{
    // pread on /proc/self/mem takes a signed off_t, so addresses above INT64_MAX are refused; a
    // missing memFd also yields 0 bytes.
    if (memFd < 0 || address > uint64_t(INT64_MAX))
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(memFd, static_cast<char*>(buffer) + done, size - done, off_t(address + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A failed or empty read ends the copy and reports only the bytes obtained so far.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

/** Copies [address, address + size) into the dump at @p rva; unreadable pages become zeros. */
void copyMemory(Output& out, int memFd, Workspace* w, uint32_t rva, uint64_t address, uint64_t size)
{
    uint64_t done = 0;
    while (done < size && out.ok) {
        uint64_t chunk = size - done;
        if (chunk > CopyCapacity)
            chunk = CopyCapacity;
        size_t got = readMemory(memFd, address + done, w->copy, size_t(chunk));
        // Nothing readable at this address: at 0x1ff0, for example, toPage is 0x10, so 16 zero
        // bytes stand in for the rest of that page and the next read starts at 0x2000.
        if (got == 0) {
            // Skip to the next page and leave zeros for the unreadable one.
            uint64_t toPage = PageSize - ((address + done) % PageSize);
            if (toPage > chunk)
                toPage = chunk;
            std::memset(w->copy, 0, size_t(toPage));
            got = size_t(toPage);
        }
        // A partial read writes only the bytes obtained; the next round reads again from the first
        // unread address.
        put(out, rva + done, w->copy, got);
        done += got;
    }
}

// Counts bytes up to the terminating zero, so the text must be zero-terminated.
size_t textLength(const char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Retries open while a signal interrupts it; any other failure returns -1.
int openRead(const char* path)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads until capacity bytes are in, or the file ends or fails; a short result means end of file
// or an error.
size_t readAll(int fd, char* buffer, size_t capacity)
{
    size_t done = 0;
    while (done < capacity) {
        const ssize_t n = ::read(fd, buffer + done, capacity - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

/** Appends a whole file as one stream; its size is known only once it has been read. */
minidump::Location appendFile(Output& out, Workspace* w, const char* path)
{
    // A file that cannot be opened yields a zero Location, which still fills its directory entry.
    minidump::Location location = {0, 0};
    const int fd = openRead(path);
    if (fd < 0)
        return location;
    // Reserving zero bytes only aligns the position; the stream then grows from there as chunks
    // arrive, and nothing else is reserved meanwhile.
    location.rva = reserve(out, 0);
    uint64_t total = 0;
    for (;;) {
        const size_t n = readAll(fd, reinterpret_cast<char*>(w->copy), CopyCapacity);
        if (n == 0)
            break;
        put(out, location.rva + total, w->copy, n);
        total += n;
        // A chunk shorter than the buffer means readAll reached the end of the file.
        if (n < CopyCapacity)
            break;
    }
    ::close(fd);
    // Moves the position past everything written, so the next reserve starts after the file.
    out.position = location.rva + total;
    location.dataSize = uint32_t(total);
    return location;
}

/** Appends a minidump string (32-bit byte length, UTF-16LE, terminating zero) from UTF-8 text. */
uint32_t appendString(Output& out, Workspace* w, const char* text, size_t length)
{
    // The UTF-16 units are built in the copy buffer after a 4-byte gap that later receives the
    // length prefix, so prefix, text and terminator go out in one write.
    uint16_t* units = reinterpret_cast<uint16_t*>(w->copy + 4);
    const size_t capacity = (CopyCapacity - 8) / 2;
    size_t count = 0;
    size_t i = 0;
    // Stops while two more units and the terminator still fit, so a surrogate pair is never cut;
    // longer text is truncated.
    while (i < length && count + 2 < capacity) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte that is no valid lead byte, such as a stray continuation byte, becomes U+FFFD and
        // uses up one byte.
        uint32_t code = 0xfffd;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xe0) == 0xc0) {
            code = c & 0x1f;
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            code = c & 0x0f;
            extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            code = c & 0x07;
            extra = 3;
        }
        ++i;
        for (size_t k = 0; k < extra; ++k) {
            // A missing or wrong continuation byte turns the character into U+FFFD; the offending
            // byte is left for the next round.
            if (i >= length || (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
                code = 0xfffd;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
            ++i;
        }
        // Code points above U+FFFF become surrogate pairs: U+1F600 gives 0xF600 after the
        // subtraction, hence the units 0xD83D and 0xDE00.
        if (code >= 0x10000 && code <= 0x10ffff) {
            code -= 0x10000;
            units[count++] = uint16_t(0xd800 + (code >> 10));
            units[count++] = uint16_t(0xdc00 + (code & 0x3ff));
        } else {
            // Two-byte example: 0xC3 0xA9 decodes to (0x03 << 6) | 0x29 = 0xE9, a single unit.
            units[count++] = uint16_t(code > 0xffff ? 0xfffd : code);
        }
    }
    units[count] = 0;
    // The prefix counts only the text bytes, without the terminator, although the terminator is
    // written too.
    const uint32_t byteLength = uint32_t(count * 2);
    std::memcpy(w->copy, &byteLength, 4);
    const uint32_t rva = reserve(out, 4 + byteLength + 2);
    put(out, rva, w->copy, 4 + byteLength + 2);
    return rva;
}

// ---- /proc/self/maps ----------------------------------------------------------------------

const char* parseHex(const char* p, const char* end, uint64_t* value)
{
    // Accumulates hex digits up to the first other character and returns where it stopped; with no
    // digits it gives 0 and the unchanged pointer, which callers use to find separators.
    uint64_t v = 0;
    while (p < end) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        v = (v << 4) | uint64_t(digit);
        ++p;
    }
    *value = v;
    return p;
}

// Same contract for decimal digits; listThreads compares the returned pointer with the name's end
// to accept only names made entirely of digits.
const char* parseDecimal(const char* p, const char* end, uint64_t* value)
{
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9')
        v = v * 10 + uint64_t(*p++ - '0');
    *value = v;
    return p;
}

const char* skipSpaces(const char* p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// One parsed line of /proc/self/maps: start-end, perms, offset, major:minor, inode and path. path
// points into the maps buffer and is not zero-terminated.
struct MapLine
{
    uint64_t start;
    uint64_t end;
    char perms[4];
    uint64_t offset;
    uint64_t devMajor;
    uint64_t devMinor;
    uint64_t inode;
    const char* path;
    size_t pathLength;
};

/** Parses the line at @p p; returns the start of the next line or null at the end. */
const char* nextMapLine(const char* p, const char* end, MapLine* line)
{
    // At the end of the buffer it returns null, which ends the callers' while loops.
    if (p >= end)
        return nullptr;
    const char* eol = p;
    while (eol < end && *eol != '\n')
        ++eol;
    // Zeroing first leaves any missing field at 0 when a line is short or malformed.
    std::memset(line, 0, sizeof(*line));
    const char* q = parseHex(p, eol, &line->start);
    if (q < eol && *q == '-')
        q = parseHex(q + 1, eol, &line->end);
    q = skipSpaces(q, eol);
    // perms takes four characters such as r-xp; index 0 is read access and index 2 is execute
    // access.
    for (int i = 0; i < 4 && q < eol; ++i)
        line->perms[i] = *q++;
    q = skipSpaces(q, eol);
    q = parseHex(q, eol, &line->offset);
    q = skipSpaces(q, eol);
    q = parseHex(q, eol, &line->devMajor);
    if (q < eol && *q == ':')
        q = parseHex(q + 1, eol, &line->devMinor);
    q = skipSpaces(q, eol);
    q = parseDecimal(q, eol, &line->inode);
    q = skipSpaces(q, eol);
    // Anonymous mappings leave an empty path; a name containing spaces keeps them, since the rest
    // of the line is taken as the path.
    line->path = q;
    line->pathLength = size_t(eol - q);
    static const char deleted[] = " (deleted)";
    const size_t deletedLength = sizeof(deleted) - 1;
    // A deleted file's name loses its " (deleted)" suffix, so its mappings still match by path in
    // findModules.
    if (line->pathLength > deletedLength
        && std::memcmp(line->path + line->pathLength - deletedLength, deleted, deletedLength) == 0)
        line->pathLength -= deletedLength;
    // The last line may lack a newline; then end itself is returned, and the next call returns
    // null.
    return eol < end ? eol + 1 : end;
}

// Reads the map once into w->maps, cut at MapsCapacity, so mappings beyond that are invisible to
// findStack and findModules. Module names point into this buffer, so it must stay unchanged until
// the module list is written.
void readMaps(Workspace* w)
{
    w->mapsLength = 0;
    const int fd = openRead("/proc/self/maps");
    if (fd < 0)
        return;
    w->mapsLength = readAll(fd, w->maps, MapsCapacity);
    ::close(fd);
}

/**
 * The mapping that holds a thread's stack. After a stack overflow the stack pointer lies in the
 * guard gap below the stack: then the mapping just above it is the stack.
 */
bool findStack(const Workspace* w, uint64_t sp, uint64_t* start, uint64_t* end)
{
    // After a stack overflow, the stack pointer may lie up to this many bytes below the stack
    // mapping.
    const uint64_t guardGap = 4 * 1024 * 1024;
    const char* p = w->maps;
    const char* stop = w->maps + w->mapsLength;
    MapLine line;
    bool found = false;
    // A mapping that contains sp wins at once. Otherwise the first mapping that starts within 4
    // MiB above sp is kept; with sp at 0x1000 and a mapping at 0x3000, for example, that mapping
    // is taken.
    while ((p = nextMapLine(p, stop, &line))) {
        if (sp >= line.start && sp < line.end) {
            *start = line.start;
            *end = line.end;
            return true;
        }
        if (!found && line.start > sp && line.start - sp <= guardGap) {
            *start = line.start;
            *end = line.end;
            found = true;
        }
    }
    return found;
}

// Groups consecutive mappings of one ELF file into a ModuleRange. A module begins at a readable
// mapping with file offset 0 whose first bytes are the ELF magic. Later mappings of the same
// device, inode and path at nonzero offsets extend its end. The first executable mapping of the
// group is recorded for textHash.
void findModules(Workspace* w, int memFd)
{
    w->moduleCount = 0;
    const char* p = w->maps;
    const char* stop = w->maps + w->mapsLength;
    MapLine line;
    ModuleRange* current = nullptr;
    uint64_t currentInode = 0, currentMajor = 0, currentMinor = 0;
    static const char vdsoName[] = "[vdso]";
    while ((p = nextMapLine(p, stop, &line))) {
        const bool vdso =
            line.pathLength == sizeof(vdsoName) - 1 && std::memcmp(line.path, vdsoName, sizeof(vdsoName) - 1) == 0;
        // Anonymous mappings and pseudo entries other than [vdso] are skipped; only absolute paths
        // and the vdso can become modules.
        if (line.pathLength == 0 || (line.path[0] != '/' && !vdso)) {
            continue;
        }
        const bool sameFile = current && line.inode == currentInode && line.devMajor == currentMajor
                              && line.devMinor == currentMinor && line.pathLength == current->pathLength
                              && std::memcmp(line.path, w->maps + current->pathOffset, line.pathLength) == 0
                              && line.start >= current->end;
        // A nonzero offset of the same file extends the current module, whose range then also
        // covers any gaps between its mappings.
        if (sameFile && line.offset != 0) {
            current->end = line.end;
            if (line.perms[2] == 'x' && current->execStart == 0) {
                current->execStart = line.start;
                current->execEnd = line.end;
            }
            continue;
        }
        // Any other line closes the current group, so a later mapping of that file at a nonzero
        // offset starts nothing.
        current = nullptr;
        // Modules beyond MaxModules are dropped.
        if (line.offset != 0 || line.perms[0] != 'r' || w->moduleCount >= MaxModules)
            continue;
        unsigned char magic[SELFMAG];
        // Reading the magic through /proc/self/mem filters out non-ELF files mapped at offset 0
        // and mappings that cannot be read.
        if (readMemory(memFd, line.start, magic, SELFMAG) != SELFMAG || std::memcmp(magic, ELFMAG, SELFMAG) != 0)
            continue;
        current = &w->modules[w->moduleCount++];
        current->start = line.start;
        current->end = line.end;
        current->execStart = line.perms[2] == 'x' ? line.start : 0;
        current->execEnd = line.perms[2] == 'x' ? line.end : 0;
        // Stored as an offset into w->maps, the name stays valid as long as that buffer is
        // unchanged.
        current->pathOffset = size_t(line.path - w->maps);
        current->pathLength = line.pathLength;
        current->vdso = vdso;
        currentInode = line.inode;
        currentMajor = line.devMajor;
        currentMinor = line.devMinor;
    }
}

/** Finds the module's GNU build id in its loaded notes; returns its length (0 if none). */
size_t buildId(const ModuleRange& module, int memFd, Workspace* w, unsigned char* id, size_t capacity)
{
    Elf64_Ehdr header;
    // Only 64-bit images are read, with program header entries of the expected size and at most
    // 128 of them, which matches the fixed phdrs array.
    if (readMemory(memFd, module.start, &header, sizeof(header)) != sizeof(header)
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0
        || header.e_phnum > 128)
        return 0;
    Elf64_Phdr phdrs[128];
    const size_t phdrBytes = size_t(header.e_phnum) * sizeof(Elf64_Phdr);
    if (readMemory(memFd, module.start + header.e_phoff, phdrs, phdrBytes) != phdrBytes)
        return 0;
    uint64_t bias = 0;
    // For position-independent images the load bias is the module start minus the page-aligned
    // address of the first PT_LOAD: with start 0x7f0000400000 and p_vaddr 0 the bias is the start
    // itself. Fixed-address images keep a bias of 0.
    if (header.e_type == ET_DYN) {
        for (size_t i = 0; i < header.e_phnum; ++i) {
            if (phdrs[i].p_type == PT_LOAD) {
                bias = module.start - (phdrs[i].p_vaddr & ~(PageSize - 1));
                break;
            }
        }
    }
    for (size_t i = 0; i < header.e_phnum; ++i) {
        if (phdrs[i].p_type != PT_NOTE)
            continue;
        size_t size = size_t(phdrs[i].p_memsz);
        // Note bytes beyond CopyCapacity are not searched.
        if (size > CopyCapacity)
            size = CopyCapacity;
        size = readMemory(memFd, bias + phdrs[i].p_vaddr, w->copy, size);
        size_t offset = 0;
        // Walks the note headers; the name and the descriptor are each padded to 4 bytes, so a
        // name size of 4 ("GNU" and its zero) puts the descriptor right after it.
        while (offset + sizeof(Elf64_Nhdr) <= size) {
            Elf64_Nhdr note;
            std::memcpy(&note, w->copy + offset, sizeof(note));
            const size_t nameAt = offset + sizeof(note);
            const size_t descAt = nameAt + ((note.n_namesz + 3) & ~size_t(3));
            const size_t next = descAt + ((note.n_descsz + 3) & ~size_t(3));
            // Stops at a note that runs past the bytes read, or whose sizes would move the offset
            // backwards.
            if (next > size || next <= offset)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(w->copy + nameAt, "GNU", 4) == 0
                && note.n_descsz > 0) {
                // The id is cut to capacity bytes, which write passes as 64.
                const size_t length = note.n_descsz < capacity ? note.n_descsz : capacity;
                std::memcpy(id, w->copy + descAt, length);
                return length;
            }
            offset = next;
        }
    }
    return 0;
}

/** Without a build id, an identifier folded from the first page of code, as crash tools expect. */
size_t textHash(const ModuleRange& module, int memFd, Workspace* w, unsigned char* id)
{
    // Without an executable mapping the id stays 16 zero bytes. Otherwise each byte of the first
    // code page is XORed in at position i mod 16, so bytes 0, 16, 32 and so on fold into id[0].
    std::memset(id, 0, 16);
    if (module.execStart == 0)
        return 16;
    const size_t got = readMemory(memFd, module.execStart, w->copy, size_t(PageSize));
    for (size_t i = 0; i < got; ++i)
        id[i % 16] ^= w->copy[i];
    return 16;
}

// ---- threads ------------------------------------------------------------------------------

pid_t currentThreadId()
{
    // The kernel thread id, the number /proc/self/task and tgkill use.
    return pid_t(::syscall(SYS_gettid));
}

// The crashed thread always takes index 0, which write and captureOtherThreads rely on; the others
// follow in directory order, up to MaxThreads.
void listThreads(Workspace* w, pid_t crashed)
{
    w->threadCount = 0;
    w->threads[w->threadCount++] = crashed;
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        // Raw getdents64 reads batches of entries straight into w->dirents until it returns 0 or
        // fails.
        const long n = ::syscall(SYS_getdents64, fd, w->dirents, sizeof(w->dirents));
        if (n <= 0)
            break;
        long offset = 0;
        while (offset < n) {
            const char* entry = w->dirents + offset;
            uint16_t length;
            // In a linux_dirent64 record the 16-bit record length sits at byte 16 and the name
            // starts at byte 19, after inode, offset, length and type.
            std::memcpy(&length, entry + 16, sizeof(length));
            const char* name = entry + 19;
            uint64_t tid = 0;
            const char* nameEnd = name + textLength(name);
            // Only names made entirely of digits pass, which rejects "." and ".."; the crashed
            // thread is not listed twice.
            if (parseDecimal(name, nameEnd, &tid) == nameEnd && tid != 0 && pid_t(tid) != crashed
                && w->threadCount < MaxThreads)
                w->threads[w->threadCount++] = pid_t(tid);
            // A zero record length would never advance the offset, so it ends this batch.
            if (length == 0)
                break;
            offset += length;
        }
    }
    ::close(fd);
}

/** Stack and instruction pointers of a blocked thread, from /proc/self/task/<tid>/syscall. */
bool blockedThreadPointers(pid_t tid, uint64_t* sp, uint64_t* pc)
{
    // Builds /proc/self/task/<tid>/syscall by collecting the digits in reverse and copying them
    // back: tid 1234 gives the digits 4321, which are written out as 1234.
    char path[64] = "/proc/self/task/";
    size_t at = textLength(path);
    char digits[16];
    size_t count = 0;
    uint64_t value = uint64_t(tid);
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value && count < sizeof(digits));
    while (count)
        path[at++] = digits[--count];
    const char tail[] = "/syscall";
    std::memcpy(path + at, tail, sizeof(tail));

    const int fd = openRead(path);
    if (fd < 0)
        return false;
    char text[256];
    // One byte of text is held back; parsing stays within the n bytes read.
    const size_t n = readAll(fd, text, sizeof(text) - 1);
    ::close(fd);
    // "<nr> <args...> <sp> <pc>", or "-1 <sp> <pc>", or "running".
    const char* words[10];
    size_t wordCount = 0;
    size_t i = 0;
    while (i < n && wordCount < 10) {
        while (i < n && (text[i] == ' ' || text[i] == '\n'))
            ++i;
        if (i >= n)
            break;
        words[wordCount++] = text + i;
        while (i < n && text[i] != ' ' && text[i] != '\n')
            ++i;
    }
    // The stack pointer is the second-to-last word and must start with 0x; a running thread shows
    // a single word and is rejected.
    if (wordCount < 3 || words[wordCount - 2][0] != '0' || words[wordCount - 2][1] != 'x')
        return false;
    parseHex(words[wordCount - 2] + 2, text + n, sp);
    parseHex(words[wordCount - 1] + 2, text + n, pc);
    // A zero stack pointer counts as unknown.
    return *sp != 0;
}

// Copies the general registers of a Linux signal frame into the minidump layout;
// storeThreadContext also uses it for other threads. On other architectures the record stays as
// the caller zeroed it.
void fillCrashedContext(minidump::ContextAmd64* c, const void* context)
{
#if defined(__x86_64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const greg_t* g = uc->uc_mcontext.gregs;
    c->contextFlags = minidump::ContextFull;
    c->rax = uint64_t(g[REG_RAX]);
    c->rbx = uint64_t(g[REG_RBX]);
    c->rcx = uint64_t(g[REG_RCX]);
    c->rdx = uint64_t(g[REG_RDX]);
    c->rsi = uint64_t(g[REG_RSI]);
    c->rdi = uint64_t(g[REG_RDI]);
    c->rbp = uint64_t(g[REG_RBP]);
    c->rsp = uint64_t(g[REG_RSP]);
    c->r8 = uint64_t(g[REG_R8]);
    c->r9 = uint64_t(g[REG_R9]);
    c->r10 = uint64_t(g[REG_R10]);
    c->r11 = uint64_t(g[REG_R11]);
    c->r12 = uint64_t(g[REG_R12]);
    c->r13 = uint64_t(g[REG_R13]);
    c->r14 = uint64_t(g[REG_R14]);
    c->r15 = uint64_t(g[REG_R15]);
    c->rip = uint64_t(g[REG_RIP]);
    c->eflags = uint32_t(g[REG_EFL]);
    // REG_CSGSFS packs cs, gs and fs into its low three 16-bit fields; ds, es and ss stay zero.
    const uint64_t segments = uint64_t(g[REG_CSGSFS]);
    c->cs = uint16_t(segments & 0xffff);
    c->gs = uint16_t((segments >> 16) & 0xffff);
    c->fs = uint16_t((segments >> 32) & 0xffff);
    // A frame without floating-point state leaves fltSave and mxCsr as the caller set them.
    if (uc->uc_mcontext.fpregs) {
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(c->fltSave), "FXSAVE image");
        std::memcpy(c->fltSave, uc->uc_mcontext.fpregs, sizeof(c->fltSave));
        c->mxCsr = uc->uc_mcontext.fpregs->mxcsr;
    }
#else
    (void)c;
    (void)context;
#endif
}

// ---- system information -------------------------------------------------------------------

void fillSystemInfo(minidump::SystemInfo* info, const struct utsname& name)
{
#if defined(__x86_64__)
    // CPUID leaf 0 returns the vendor text in the order ebx, edx, ecx, hence the order of the
    // vendorId words.
    info->processorArchitecture = minidump::ArchitectureAmd64;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        info->vendorId[0] = ebx;
        info->vendorId[1] = edx;
        info->vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        info->versionInformation = eax;
        info->featureInformation = edx;
        // Family and model follow the leaf 1 rules: eax 0x000906EA gives family 6, model 0xE
        // extended by 0x9 to 0x9E and stepping 0xA, so processorRevision becomes 0x9E0A.
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf)
            family += (eax >> 20) & 0xff;
        if (family == 0x6 || family >= 0xf)
            model |= ((eax >> 16) & 0xf) << 4;
        info->processorLevel = uint16_t(family);
        info->processorRevision = uint16_t((model << 8) | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        info->amdExtendedCpuFeatures = edx;
#else
    info->processorArchitecture = minidump::ArchitectureUnknown;
#endif
    unsigned char mask[128];
    std::memset(mask, 0, sizeof(mask));
    // The raw system call returns the number of mask bytes written, and only those are counted;
    // numberOfProcessors thus counts the CPUs this process may run on, capped at 255.
    const long bytes = ::syscall(SYS_sched_getaffinity, 0, sizeof(mask), mask);
    unsigned cpus = 0;
    for (long i = 0; i < bytes; ++i)
        cpus += unsigned(__builtin_popcount(mask[i]));
    info->numberOfProcessors = uint8_t(cpus > 255 ? 255 : cpus);
    info->platformId = minidump::PlatformLinux;
    uint64_t parts[3] = {0, 0, 0};
    const char* p = name.release;
    const char* end = p + textLength(p);
    // Reads up to three dot-separated numbers from the kernel release; parsing stops at the first
    // character that is not a dot, leaving later parts at 0.
    for (int i = 0; i < 3 && p < end; ++i) {
        p = parseDecimal(p, end, &parts[i]);
        if (p >= end || *p != '.')
            break;
        ++p;
    }
    info->majorVersion = uint32_t(parts[0]);
    info->minorVersion = uint32_t(parts[1]);
    info->buildNumber = uint32_t(parts[2]);
}

// Appends as much of text as fits before the last byte and always zero-terminates; length tracks
// the end for the next call.
void appendText(char* buffer, size_t capacity, size_t* length, const char* text)
{
    while (*text && *length + 1 < capacity)
        buffer[(*length)++] = *text++;
    buffer[*length] = 0;
}

/**
 * Asks every other thread for its registers. Each answering thread stores them and then stays in
 * its signal handler, so its stack no longer changes while it is copied. Waits at most 300 ms.
 */
void captureOtherThreads(Workspace* w, int captureSignal)
{
    // Every slot is reset before any signal goes out, so no ready flag left from an earlier call
    // counts.
    for (size_t i = 0; i < w->threadCount; ++i) {
        w->captured[i].tid = w->threads[i];
        __atomic_store_n(&w->captured[i].ready, 0, __ATOMIC_RELAXED);
    }
    // Opened before the signals are sent, so storeThreadContext accepts even the earliest answers;
    // this release store pairs with its acquire load.
    __atomic_store_n(&w->capturing, 1, __ATOMIC_RELEASE);
    const pid_t pid = ::getpid();
    // Index 0 is the crashed thread itself and gets no signal.
    for (size_t i = 1; i < w->threadCount; ++i) {
        if (::syscall(SYS_tgkill, pid, w->threads[i], captureSignal) != 0)
            __atomic_store_n(&w->captured[i].tid, 0, __ATOMIC_RELAXED); // gone meanwhile
    }
    // Polls once per millisecond, up to 300 rounds, until every signalled thread is ready or known
    // to be gone.
    for (int waited = 0; waited < 300; ++waited) {
        bool all = true;
        for (size_t i = 1; i < w->threadCount && all; ++i)
            all = w->captured[i].tid == 0 || __atomic_load_n(&w->captured[i].ready, __ATOMIC_ACQUIRE);
        if (all)
            break;
        struct timespec step = {0, 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    // Late answers are ignored from here on.
    __atomic_store_n(&w->capturing, 0, __ATOMIC_RELEASE);
}

} // namespace

// Maps the workspace as anonymous pages, which start zeroed, instead of using the heap; returns
// null when the mapping fails.
Workspace* allocateWorkspace()
{
    void* memory = ::mmap(nullptr, sizeof(Workspace), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<Workspace*>(memory);
}

// A null workspace is ignored.
void releaseWorkspace(Workspace* workspace)
{
    if (workspace)
        ::munmap(workspace, sizeof(Workspace));
}

// Names the file after 16 random bytes formatted as a version 4 UUID: a folder /tmp/d gives
// /tmp/d/ followed by 36 characters and .dmp. Returns false without writing when out cannot hold
// the folder, a slash, the name and the zero.
bool makeDumpPath(const char* folder, char* out, size_t outSize)
{
    unsigned char random[16];
    // GRND_NONBLOCK keeps the call from blocking; a short or failed result falls back to the clock
    // and the process id.
    long got = ::syscall(SYS_getrandom, random, sizeof(random), 0x1 /* GRND_NONBLOCK */);
    if (got != long(sizeof(random))) {
        // Fall back to the clock and the process id: still unique enough for one crash.
        struct timespec now = {0, 0};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t a = uint64_t(now.tv_sec) * 1000000007ull ^ uint64_t(now.tv_nsec);
        uint64_t b = uint64_t(::getpid()) * 2654435761ull ^ (a << 13);
        std::memcpy(random, &a, 8);
        std::memcpy(random + 8, &b, 8);
    }
    // Sets the UUID version nibble to 4 and the variant bits to binary 10.
    random[6] = uint8_t((random[6] & 0x0f) | 0x40);
    random[8] = uint8_t((random[8] & 0x3f) | 0x80);
    static const char hex[] = "0123456789abcdef";
    char name[48];
    size_t n = 0;
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            name[n++] = '-';
        name[n++] = hex[random[i] >> 4];
        name[n++] = hex[random[i] & 0xf];
    }
    const char suffix[] = ".dmp";
    std::memcpy(name + n, suffix, sizeof(suffix));

    const size_t folderLength = textLength(folder);
    const size_t nameLength = textLength(name);
    // For example, a 6-byte folder needs 6 + 1 + 40 + 1 = 48 bytes of out.
    if (folderLength + 1 + nameLength + 1 > outSize)
        return false;
    std::memcpy(out, folder, folderLength);
    out[folderLength] = '/';
    std::memcpy(out + folderLength + 1, name, nameLength + 1);
    return true;
}

// Runs in another thread with its own signal context. Only while capturing is open, and only once
// per slot, it converts the registers and then publishes them by setting ready with release order.
// Returns false for an unknown thread, a late answer or a repeat.
bool storeThreadContext(Workspace* w, pid_t tid, const void* context)
{
    if (!w || !__atomic_load_n(&w->capturing, __ATOMIC_ACQUIRE))
        return false;
    for (size_t i = 1; i < w->threadCount; ++i) {
        CapturedThread& slot = w->captured[i];
        if (slot.tid != tid || __atomic_load_n(&slot.ready, __ATOMIC_ACQUIRE))
            continue;
        minidump::ContextAmd64 registers;
        std::memset(&registers, 0, sizeof(registers));
        fillCrashedContext(&registers, context);
        static_assert(sizeof(registers) == sizeof(slot.context), "context slot");
        std::memcpy(slot.context, &registers, sizeof(registers));
        __atomic_store_n(&slot.ready, 1, __ATOMIC_RELEASE);
        return true;
    }
    return false;
}

// Works in a fixed order: it gathers maps, modules and threads first, because the thread count
// sizes the thread and memory lists, then writes the streams, and writes the directory and header
// last. Every buffer comes from w, which is overwritten.
bool write(int fd, int signal, const siginfo_t* info, const void* context, Workspace* w, int captureSignal)
{
    Output out = {fd, 0, true};
    // If /proc/self/mem cannot be opened, no modules are found and stacks are written as zeros.
    const int memFd = openRead("/proc/self/mem");
    const pid_t crashed = currentThreadId();
    readMaps(w);
    findModules(w, memFd);
    listThreads(w, crashed);
    // A captureSignal of 0 or less skips asking; other threads then get registers only from their
    // syscall file.
    if (captureSignal > 0)
        captureOtherThreads(w, captureSignal);

    minidump::Directory directory[StreamCount];
    std::memset(directory, 0, sizeof(directory));
    uint32_t streams = 0;
    // Header and directory take the start of the file, 32 + 11 × 12 = 164 bytes, so the first
    // record is reserved at 168.
    out.position = sizeof(minidump::Header) + sizeof(directory);

    // System information.
    {
        struct utsname name;
        std::memset(&name, 0, sizeof(name));
        ::uname(&name);
        minidump::SystemInfo system;
        std::memset(&system, 0, sizeof(system));
        fillSystemInfo(&system, name);
        // System info is reserved before its description string, so it comes first in the file,
        // but it is written after, once csdVersionRva is known.
        const uint32_t rva = reserve(out, sizeof(system));
        // Room for the four uname fields; appendText cuts anything longer.
        char description[4 * sizeof(name.release)];
        size_t length = 0;
        description[0] = 0;
        appendText(description, sizeof(description), &length, name.sysname);
        appendText(description, sizeof(description), &length, " ");
        appendText(description, sizeof(description), &length, name.release);
        appendText(description, sizeof(description), &length, " ");
        appendText(description, sizeof(description), &length, name.version);
        appendText(description, sizeof(description), &length, " ");
        appendText(description, sizeof(description), &length, name.machine);
        system.csdVersionRva = appendString(out, w, description, length);
        put(out, rva, &system, sizeof(system));
        directory[streams++] = {minidump::SystemInfoStream, {uint32_t(sizeof(system)), rva}};
    }

    // Process id.
    {
        minidump::MiscInfo misc;
        std::memset(&misc, 0, sizeof(misc));
        misc.sizeOfInfo = sizeof(misc);
        misc.flags1 = minidump::MiscInfoProcessId;
        misc.processId = uint32_t(::getpid());
        directory[streams++] = {minidump::MiscInfoStream, {uint32_t(sizeof(misc)), append(out, misc)}};
    }

    // Threads with their registers and stacks; the crashed thread is the first.
    const uint32_t threadCount = uint32_t(w->threadCount);
    // The thread list and the memory list are reserved whole up front, each a 32-bit count
    // followed by one fixed-size entry per thread; the loop fills the entries at their index.
    const uint32_t threadListSize = 4 + threadCount * uint32_t(sizeof(minidump::Thread));
    const uint32_t threadListRva = reserve(out, threadListSize);
    put(out, threadListRva, &threadCount, 4);
    minidump::Location crashedContext = {0, 0};
    const uint32_t memoryListSize = 4 + threadCount * uint32_t(sizeof(minidump::MemoryDescriptor));
    const uint32_t memoryListRva = reserve(out, memoryListSize);
    put(out, memoryListRva, &threadCount, 4);
    uint64_t crashedPc = 0;
    for (uint32_t i = 0; i < threadCount; ++i) {
        minidump::ContextAmd64 registers;
        std::memset(&registers, 0, sizeof(registers));
        uint64_t sp = 0;
        // Index 0 is the crashed thread, whose registers come from the signal frame; its pc later
        // serves as the exception address for signals that are not faults.
        if (i == 0) {
            fillCrashedContext(&registers, context);
            sp = registers.rsp;
            crashedPc = registers.rip;
        } else if (__atomic_load_n(&w->captured[i].ready, __ATOMIC_ACQUIRE)) {
            std::memcpy(&registers, w->captured[i].context, sizeof(registers));
            sp = registers.rsp;
        } else {
            // A thread that did not answer: the kernel tells where it waits if it is blocked.
            uint64_t pc = 0;
            if (blockedThreadPointers(w->threads[i], &sp, &pc)) {
                // Only sp and pc are known, so only the control group is claimed.
                registers.contextFlags = minidump::ContextControl;
                registers.rsp = sp;
                registers.rip = pc;
            } else {
                // Nothing is known, so the flags mark an AMD64 record with no register groups.
                registers.contextFlags = minidump::ContextAmd64Flag;
            }
        }
        minidump::Thread thread;
        std::memset(&thread, 0, sizeof(thread));
        thread.threadId = uint32_t(w->threads[i]);
        thread.threadContext.dataSize = sizeof(registers);
        thread.threadContext.rva = append(out, registers);
        if (i == 0)
            crashedContext = thread.threadContext;

        uint64_t mapStart = 0, mapEnd = 0;
        // A thread without a known stack keeps a zero memory descriptor in both lists.
        if (sp != 0 && findStack(w, sp, &mapStart, &mapEnd)) {
            // Include the red zone below the stack pointer.
            uint64_t from = (sp - 128) & ~uint64_t(15);
            if (from < mapStart)
                from = mapStart;
            uint64_t to = mapEnd;
            // The copy runs from there to the top of the mapping, but covers at most
            // MaxStackBytes.
            if (to - from > MaxStackBytes)
                to = from + MaxStackBytes;
            thread.stack.startOfMemoryRange = from;
            thread.stack.memory.dataSize = uint32_t(to - from);
            thread.stack.memory.rva = reserve(out, to - from);
            copyMemory(out, memFd, w, thread.stack.memory.rva, from, to - from);
        }
        put(out, threadListRva + 4 + i * sizeof(minidump::Thread), &thread, sizeof(thread));
        put(out, memoryListRva + 4 + i * sizeof(minidump::MemoryDescriptor), &thread.stack, sizeof(thread.stack));
    }
    directory[streams++] = {minidump::ThreadListStream, {threadListSize, threadListRva}};
    directory[streams++] = {minidump::MemoryListStream, {memoryListSize, memoryListRva}};

    // The exception: the signal, its code and the faulting address.
    {
        minidump::ExceptionStream exception;
        std::memset(&exception, 0, sizeof(exception));
        exception.threadId = uint32_t(crashed);
        exception.exceptionRecord.exceptionCode = uint32_t(signal);
        // exceptionCode holds the signal number and exceptionFlags its si_code.
        exception.exceptionRecord.exceptionFlags = info ? uint32_t(info->si_code) : 0;
        // For these signals the address comes from si_addr; for any other signal the crashed
        // thread's pc is used.
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
        exception.exceptionRecord.exceptionAddress =
            (fault && info) ? uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)) : crashedPc;
        exception.threadContext = crashedContext;
        directory[streams++] = {minidump::ExceptionStreamType, {uint32_t(sizeof(exception)), append(out, exception)}};
    }

    // Loaded ELF files with their build ids.
    {
        const uint32_t moduleCount = uint32_t(w->moduleCount);
        const uint32_t listSize = 4 + moduleCount * uint32_t(sizeof(minidump::Module));
        const uint32_t listRva = reserve(out, listSize);
        put(out, listRva, &moduleCount, 4);
        for (uint32_t i = 0; i < moduleCount; ++i) {
            const ModuleRange& range = w->modules[i];
            minidump::Module module;
            std::memset(&module, 0, sizeof(module));
            module.baseOfImage = range.start;
            module.sizeOfImage = uint32_t(range.end - range.start);
            // The vdso has no file path, so it is listed under this name.
            static const char gateName[] = "linux-gate.so";
            module.moduleNameRva = range.vdso ? appendString(out, w, gateName, sizeof(gateName) - 1)
                                              : appendString(out, w, w->maps + range.pathOffset, range.pathLength);
            // The cvRecord is the signature followed by the build id of up to 64 bytes, or by the
            // 16-byte textHash when no id is found.
            unsigned char record[4 + 64];
            const uint32_t signature = minidump::CvSignatureElf;
            std::memcpy(record, &signature, 4);
            size_t idLength = buildId(range, memFd, w, record + 4, 64);
            if (idLength == 0)
                idLength = textHash(range, memFd, w, record + 4);
            module.cvRecord.dataSize = uint32_t(4 + idLength);
            module.cvRecord.rva = reserve(out, 4 + idLength);
            put(out, module.cvRecord.rva, record, 4 + idLength);
            put(out, listRva + 4 + i * sizeof(minidump::Module), &module, sizeof(module));
        }
        directory[streams++] = {minidump::ModuleListStream, {listSize, listRva}};
    }

    // The memory map as the kernel showed it, and a few process records.
    {
        minidump::Location maps;
        // The raw maps text as read, including any cut at MapsCapacity.
        maps.dataSize = uint32_t(w->mapsLength);
        maps.rva = reserve(out, w->mapsLength);
        put(out, maps.rva, w->maps, w->mapsLength);
        directory[streams++] = {minidump::LinuxMapsStream, maps};
    }
    directory[streams++] = {minidump::LinuxProcStatusStream, appendFile(out, w, "/proc/self/status")};
    directory[streams++] = {minidump::LinuxCmdLineStream, appendFile(out, w, "/proc/self/cmdline")};
    directory[streams++] = {minidump::LinuxAuxvStream, appendFile(out, w, "/proc/self/auxv")};
    directory[streams++] = {minidump::LinuxCpuInfoStream, appendFile(out, w, "/proc/cpuinfo")};

    // Written last, once every stream has its location; at this point streams equals StreamCount.
    minidump::Header header;
    std::memset(&header, 0, sizeof(header));
    header.signature = minidump::Signature;
    header.version = minidump::Version;
    header.streamCount = streams;
    header.streamDirectoryRva = sizeof(header);
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Seconds since the epoch, cut to 32 bits.
    header.timeDateStamp = uint32_t(now.tv_sec);
    put(out, sizeof(header), directory, sizeof(directory));
    put(out, 0, &header, sizeof(header));

    if (memFd >= 0)
        ::close(memFd);
    // False if any write failed or the file grew past 32-bit offsets; the file may then be
    // incomplete.
    return out.ok;
}

} // namespace MinidumpWriter
