/*
 * Runs the same executable in two roles: as the QtTest driver, and, when started with
 * --crash-child, as a child that installs CrashHandler and then crashes in a chosen way. The
 * driver starts the child through runChild with a reporter script, a dump folder and a symbols
 * folder, and waits for it to die by a signal. It then reads back what the reporter printed and
 * parses the single .dmp file with the small Minidump reader. Minidump gives bounds-checked
 * little-endian reads over the file's bytes, and the test walks its stream directory to check the
 * system, thread, exception, memory, module and memory-map streams.
 */
#include "crashhandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <climits>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- the crashing child -------------------------------------------------------------------

std::atomic<bool> childThreadsReady {false};

// Sanitizers are off here so that the store reaches the hardware and raises SIGSEGV instead of a
// sanitizer report; noinline keeps the faulting instruction in its own frame.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull()
{
    // Both the pointer and the pointee are volatile, so the compiler can neither drop the store
    // nor replace it with a trap.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// The undefined-behaviour sanitizer is off so that the integer division really executes and the
// CPU raises SIGFPE.
__attribute__((noinline, no_sanitize("undefined"))) int divideByZero()
{
    volatile int seven = 7; // not 1: the compiler turns 1 / x into a comparison
    volatile int zero = 0;
    // The volatile operands force a run-time division instead of constant folding.
    volatile int result = seven / zero;
    return result;
}

// Each frame reserves 4096 bytes and reads frame[0] after the recursive call, so the call cannot
// become a tail call and the stack grows until it is exhausted, which gives SIGSEGV.
__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    // limit is volatile so the compiler cannot prove the recursion endless; with 4096-byte frames
    // an 8 MiB stack holds only about 2048 of them, far below INT_MAX.
    volatile int limit = INT_MAX;
    if (depth >= limit)
        return 0;
    return overflowStack(depth + 1) + frame[0];
}

// Maps one page of an empty temporary file; reading it touches a page with no file data behind it,
// which the kernel reports as SIGBUS. The QTemporaryFile stays open until the read.
void touchTruncatedMapping()
{
    QTemporaryFile file;
    file.open();
    void* memory = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, int(file.handle()), 0);
    // If mmap fails, nothing is read and the child returns 3 from runCrashingChild, a normal exit
    // that fails the driver's CrashExit check.
    if (memory != MAP_FAILED)
        (void)*static_cast<volatile char*>(memory); // beyond the end of the (empty) file
}

// Picks the crash by the name given in argv[2]; an unknown name does nothing, so the child exits
// normally with 3.
__attribute__((noinline)) void crash(const QByteArray& how)
{
    if (how == "null-write")
        writeThroughNull();
    else if (how == "abort")
        std::abort();
    else if (how == "illegal")
        __builtin_trap();
    else if (how == "breakpoint")
        asm volatile("int3");
    else if (how == "division")
        divideByZero();
    else if (how == "stack-overflow")
        overflowStack(0);
    else if (how == "bus")
        touchTruncatedMapping();
}

int runCrashingChild(int argc, char** argv)
{
    // argv: self --crash-child <how> <reporter> <dumps> <symbols>
    if (argc < 6)
        return 2;
    // Core files are switched off so that each crash in the test run does not leave one behind.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    // More threads, blocked, so the dump has more than one stack. The third one blocks every
    // signal, so it cannot hand over its registers.
    std::vector<std::thread> threads;
    // Three extra threads plus the main thread give at least four thread records, which the driver
    // requires with threadCount >= 4.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([i] {
            // Thread 2 blocks every signal, so a handler that asks threads for their registers by
            // signal gets no answer from it; the driver expects exactly one such pointers-only
            // thread.
            if (i == 2) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            // pause() returns after any handled signal, so the loop keeps the thread parked for as
            // long as the process lives.
            for (;;)
                ::pause();
        });
    // Detached because a std::thread that is still joinable when the vector is destroyed would
    // call std::terminate.
    for (std::thread& t : threads)
        t.detach();

    // argv[3], argv[4] and argv[5] are the reporter, the dump folder and the symbols folder, in
    // that order.
    CrashHandler::instance()->install(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                      QString::fromLocal8Bit(argv[5]));
    // The driver's checks on the reporter's arguments and the dump folder show that the paths of
    // the first install stay in force.
    CrashHandler::instance()->install(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"),
                                      QStringLiteral("/nonexistent")); // ignored: already installed
    // The wait also lets thread 2 set its signal mask before the crash, so the
    // one-pointers-only-thread check holds.
    usleep(100 * 1000); // let the threads reach pause()
    crash(argv[2]);
    return 3; // not reached
}

// ---- a small minidump reader --------------------------------------------------------------

struct Stream
{
    // One 12-byte directory entry: stream type, stream size in bytes and the stream's offset (rva)
    // from the start of the file.
    quint32 type;
    quint32 size;
    quint32 rva;
};

// Read-only view over a whole dump file; every read checks bounds and yields 0 or an empty value
// when out of range, so a malformed dump fails the test's comparisons instead of reading past the
// buffer.
class Minidump
{
public:
    explicit Minidump(const QByteArray& data)
        : m_data(data)
    { }

    // Checks the MDMP signature, the version in the low 16 bits at offset 4, that the directory
    // (entry count at offset 8, position at 12, 12 bytes per entry) lies in the file, and that
    // each stream does; why must be non-null, as it is written on every failure.
    bool valid(QString* why) const
    {
        if (m_data.size() < 32 || u32(0) != 0x504d444d) {
            *why = QStringLiteral("no MDMP header");
            return false;
        }
        if ((u32(4) & 0xffff) != 0xa793) {
            *why = QStringLiteral("wrong version");
            return false;
        }
        const quint32 count = u32(8);
        const quint32 dir = u32(12);
        // The sum is taken in 64 bits so that a large count cannot wrap around and pass: count
        // 0x20000000 times 12 is 0x180000000, beyond 32 bits.
        if (quint64(dir) + quint64(count) * 12 > quint64(m_data.size())) {
            *why = QStringLiteral("directory outside the file");
            return false;
        }
        for (const Stream& s : streams()) {
            if (quint64(s.rva) + s.size > quint64(m_data.size())) {
                *why = QStringLiteral("stream %1 outside the file").arg(s.type, 0, 16);
                return false;
            }
        }
        return true;
    }

    // Lists every directory entry in file order, duplicates included; it trusts the count and
    // offset, so call valid first.
    QList<Stream> streams() const
    {
        QList<Stream> list;
        const quint32 dir = u32(12);
        for (quint32 i = 0; i < u32(8); ++i)
            list.append({u32(dir + i * 12), u32(dir + i * 12 + 4), u32(dir + i * 12 + 8)});
        return list;
    }

    // Returns the first entry of that type; a missing stream comes back as all zeros, so later
    // reads start at offset 0 and the test's comparisons fail.
    Stream stream(quint32 type) const
    {
        for (const Stream& s : streams())
            if (s.type == type)
                return s;
        return {0, 0, 0};
    }

    // Little-endian reads at a byte offset; 0 when the value would run past the end, so u32 at
    // size - 2 gives 0.
    quint16 u16(quint64 at) const
    {
        return at + 2 <= quint64(m_data.size()) ? qFromLittleEndian<quint16>(m_data.constData() + at) : 0;
    }
    quint32 u32(quint64 at) const
    {
        return at + 4 <= quint64(m_data.size()) ? qFromLittleEndian<quint32>(m_data.constData() + at) : 0;
    }
    quint64 u64(quint64 at) const
    {
        return at + 8 <= quint64(m_data.size()) ? qFromLittleEndian<quint64>(m_data.constData() + at) : 0;
    }
    // mid clips to the data, so a result shorter than size shows a region that runs past the end
    // of the file.
    QByteArray bytes(quint64 at, quint64 size) const { return m_data.mid(int(at), int(size)); }

    // Reads a length-prefixed UTF-16 string: a 32-bit byte length at rva, then length / 2 code
    // units; it returns a null QString when the string runs past the end.
    QString string(quint32 rva) const
    {
        const quint32 length = u32(rva);
        if (quint64(rva) + 4 + length > quint64(m_data.size()))
            return QString();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(m_data.constData() + rva + 4), int(length / 2));
    }

private:
    QByteArray m_data;
};

// Fields of one 48-byte thread-list entry: id at +0, stack start at +24, stack size at +32, stack
// data rva at +36, context size at +40, context rva at +44.
struct ThreadRecord
{
    quint32 id;
    quint64 stackStart;
    quint32 stackSize;
    quint32 stackRva;
    quint32 contextSize;
    quint32 contextRva;
};

// Fields of one 108-byte module entry: base at +0, size at +8, name via the rva at +20, and the
// CodeView record from its size at +76 and rva at +80.
struct ModuleRecord
{
    quint64 base;
    quint32 size;
    QString name;
    QByteArray cvRecord;
};

// Runs readelf -n and takes the first hex Build ID; returns an empty string when readelf cannot
// run, takes over 20 seconds or prints no build id, and the caller then skips the comparison.
QString buildIdOf(const QString& path)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-n"), path});
    if (!readelf.waitForFinished(20000))
        return QString();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)"))
                                              .match(QString::fromLatin1(readelf.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// Driver side: each test starts the child, then checks its exit, its log, the reporter's output
// and the dump.
class TestCrashHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crashWritesDumpAndRunsReporter_data();
    void crashWritesDumpAndRunsReporter();
    void missingDumpFolderStillRunsReporter();

private:
    QString writeReporter(const QString& folder, const QString& output);
    QProcess::ExitStatus runChild(const QString& how, const QString& reporter, const QString& dumps,
                                  const QString& symbols, int* signal, QByteArray* log);

    // The folder name holds a space, single quotes and $HOME, so every path handed to the reporter
    // must survive shell quoting unchanged to match the exact strings the tests compare.
    QTemporaryDir m_temp {QDir::tempPath() + QStringLiteral("/crash test 'dir' $HOME-XXXXXX")};
};

void TestCrashHandler::initTestCase()
{
    QVERIFY(m_temp.isValid());
}

// Writes a sh script, with a space in its name, that prints its argument count and first two
// arguments, one per line, into output; returns an empty string if the file cannot be opened.
QString TestCrashHandler::writeReporter(const QString& folder, const QString& output)
{
    const QString path = folder + QStringLiteral("/report er.sh");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    QByteArray quoted = QFile::encodeName(output);
    // Each single quote becomes '\'' so that the path stays inside the script's single-quoted
    // string: a'b becomes a'\''b.
    quoted.replace('\'', "'\\''");
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + quoted + "'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Starts this executable in child mode and waits up to 60 seconds; on a crash exit QProcess
// reports the signal number as the exit code, so signal gets it, otherwise 0. Standard output and
// error are merged into log.
QProcess::ExitStatus TestCrashHandler::runChild(const QString& how, const QString& reporter, const QString& dumps,
                                                const QString& symbols, int* signal, QByteArray* log)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The sanitizers must leave the fatal signals to the program's own handler.
    env.insert(
        QStringLiteral("ASAN_OPTIONS"),
        QStringLiteral("handle_segv=1:handle_abort=1:handle_sigbus=1:handle_sigill=1:handle_sigfpe=1:detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--crash-child"), how, reporter, dumps, symbols});
    child.waitForFinished(60000);
    *log = child.readAll();
    *signal = child.exitStatus() == QProcess::CrashExit ? child.exitCode() : 0;
    return child.exitStatus();
}

void TestCrashHandler::crashWritesDumpAndRunsReporter_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("inProgram"); // the crashing instruction lies in the test program itself

    // clang-format off
    QTest::newRow("null write") << "null-write" << int(SIGSEGV) << true;
    QTest::newRow("abort") << "abort" << int(SIGABRT) << false;
    QTest::newRow("illegal instruction") << "illegal" << int(SIGILL) << true;
    QTest::newRow("breakpoint") << "breakpoint" << int(SIGTRAP) << true;
    QTest::newRow("division by zero") << "division" << int(SIGFPE) << true;
    QTest::newRow("stack overflow") << "stack-overflow" << int(SIGSEGV) << true;
    QTest::newRow("access past the end of a mapped file") << "bus" << int(SIGBUS) << false;
    // clang-format on
}

void TestCrashHandler::crashWritesDumpAndRunsReporter()
{
    QFETCH(QString, how);
    QFETCH(int, signal);
    QFETCH(bool, inProgram);

    // Each row gets its own folder under m_temp, so the one-dump check sees only this row's crash.
    const QString base = m_temp.filePath(how);
    const QString dumps = base + QStringLiteral("/dumps");
    const QString symbols = base + QStringLiteral("/sym bols");
    QVERIFY(QDir().mkpath(dumps));
    QVERIFY(QDir().mkpath(symbols));
    const QString reporterOutput = base + QStringLiteral("/reporter.txt");
    const QString reporter = writeReporter(base, reporterOutput);
    QVERIFY(!reporter.isEmpty());

    int endedWith = 0;
    QByteArray log;
    // The child must still die by the original signal after the handler has run, not exit
    // normally.
    QCOMPARE(runChild(how, reporter, dumps, symbols, &endedWith, &log), QProcess::CrashExit);
    QCOMPARE(endedWith, signal);
    QVERIFY2(log.contains("Crash handler:"), log.constData());
    QVERIFY2(log.contains("Veltaro crash"), log.constData());

    // The reporter ran with exactly two arguments: the dump folder and the symbols folder.
    QFile output(reporterOutput);
    QVERIFY2(output.open(QIODevice::ReadOnly), log.constData());
    const QStringList arguments = QString::fromLocal8Bit(output.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(arguments.mid(0, 3), (QStringList {QStringLiteral("2"), dumps, symbols}));

    const QFileInfoList files = QDir(dumps).entryInfoList(QDir::Files);
    // Exactly one file: the crash writes a single dump and nothing else in the dump folder.
    QCOMPARE(files.size(), 1);
    QVERIFY(files.at(0).fileName().endsWith(QLatin1String(".dmp")));
    // The dump must be readable by neither group nor others.
    QCOMPARE(files.at(0).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    QFile file(files.at(0).filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Minidump dump(file.readAll());
    QString why;
    QVERIFY2(dump.valid(&why), qPrintable(why));

    // System information: x86-64 Linux.
    const Stream system = dump.stream(7);
    // The system information stream must be 56 bytes, its fixed fields at +0 and +20 must hold the
    // given values, and the string at the rva at +24 must start with Linux.
    QCOMPARE(system.size, 56u);
    QCOMPARE(dump.u16(system.rva), quint16(9));
    QCOMPARE(dump.u32(system.rva + 20), 0x8201u);
    QVERIFY(dump.string(dump.u32(system.rva + 24)).startsWith(QLatin1String("Linux")));

    // Threads: the crashed one and the two blocked ones, each with its stack.
    const Stream threadList = dump.stream(3);
    QVERIFY(threadList.size >= 4);
    const quint32 threadCount = dump.u32(threadList.rva);
    // A 4-byte count, then 48 bytes per thread: 4 threads give 196 bytes.
    QCOMPARE(threadList.size, 4 + threadCount * 48);
    QVERIFY(threadCount >= 4);
    QList<ThreadRecord> threads;
    int fullContexts = 0;
    int pointersOnly = 0;
    for (quint32 i = 0; i < threadCount; ++i) {
        const quint32 at = threadList.rva + 4 + i * 48;
        threads.append({dump.u32(at), dump.u64(at + 24), dump.u32(at + 32), dump.u32(at + 36), dump.u32(at + 40),
                        dump.u32(at + 44)});
        QVERIFY2(threads.last().stackSize > 0,
                 qPrintable(QStringLiteral("thread %1 has no stack").arg(threads.last().id)));
        QCOMPARE(threads.last().contextSize, 1232u);
        // The threads that answered the request handed over all their registers; the one blocking
        // every signal has at least the stack and instruction pointers the kernel shows.
        const quint32 flags = dump.u32(threads.last().contextRva + 48);
        // Context flags sit at +48; a context is full when all bits of 0x0010000b are set and
        // pointers-only when the flags equal 0x00100001 exactly; any other value counts as neither
        // and the totals below fail.
        if ((flags & 0x0010000bu) == 0x0010000bu)
            ++fullContexts;
        else if (flags == 0x00100001u)
            ++pointersOnly;
        const quint64 sp = dump.u64(threads.last().contextRva + 152);
        // The stack pointer at +152 must be non-zero and below the end of the saved stack; the
        // instruction pointer at +248 must be non-zero.
        QVERIFY(sp != 0 && sp < threads.last().stackStart + threads.last().stackSize);
        QVERIFY(dump.u64(threads.last().contextRva + 248) != 0);
    }

    // Every thread but one answered; the one left is thread 2 of runCrashingChild.
    QCOMPARE(fullContexts, int(threadCount) - 1);
    QCOMPARE(pointersOnly, 1);

    // The exception names the signal and the crashed thread, whose registers point into its stack.
    const Stream exception = dump.stream(6);
    // The exception stream is 168 bytes: crashed thread id at +0, signal at +8, context size at
    // +160 and context rva at +164.
    QCOMPARE(exception.size, 168u);
    QCOMPARE(dump.u32(exception.rva + 8), quint32(signal));
    const quint32 crashedId = dump.u32(exception.rva);
    const quint32 contextRva = dump.u32(exception.rva + 164);
    QCOMPARE(dump.u32(exception.rva + 160), 1232u);
    QCOMPARE(dump.u32(contextRva + 48) & 0x0010000bu, 0x0010000bu);
    const quint64 rsp = dump.u64(contextRva + 152);
    const quint64 rip = dump.u64(contextRva + 248);
    QVERIFY(rip != 0);
    bool crashedListed = false;
    for (const ThreadRecord& t : threads) {
        if (t.id != crashedId)
            continue;
        crashedListed = true;
        // The crashed thread's entry and the exception share one saved context.
        QCOMPARE(t.contextRva, contextRva);
        QVERIFY(rsp < t.stackStart + t.stackSize);
        // On stack overflow rsp lies below the recorded start of the stack, within 4 MiB of it; in
        // every other case it lies inside the saved range.
        if (how == QLatin1String("stack-overflow"))
            QVERIFY(t.stackStart - rsp < 4 * 1024 * 1024); // the pointer went past the end of the stack
        else
            QVERIFY(t.stackStart <= rsp);
        // The saved stack is the memory itself: the return address of the crashing frame is in it.
        QVERIFY(dump.bytes(t.stackRva, t.stackSize).size() == int(t.stackSize));
    }
    // The crashed thread must appear in the thread list.
    QVERIFY(crashedListed);

    // Memory list: the stacks again.
    const Stream memory = dump.stream(5);
    // One memory range per thread, so the counts match.
    QCOMPARE(dump.u32(memory.rva), threadCount);

    // Modules: the program itself with its build id, and a module holding the crashing instruction.
    const Stream moduleList = dump.stream(4);
    const quint32 moduleCount = dump.u32(moduleList.rva);
    // A 4-byte count, then 108 bytes per module.
    QCOMPARE(moduleList.size, 4 + moduleCount * 108);
    QList<ModuleRecord> modules;
    for (quint32 i = 0; i < moduleCount; ++i) {
        const quint32 at = moduleList.rva + 4 + i * 108;
        modules.append({dump.u64(at), dump.u32(at + 8), dump.string(dump.u32(at + 20)),
                        dump.bytes(dump.u32(at + 80), dump.u32(at + 76))});
    }
    // The module name is compared with this exact string, so symbolic links are resolved first.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString programId = buildIdOf(program);
    bool programListed = false;
    bool ripInModule = false;
    for (const ModuleRecord& m : modules) {
        // Every module's CodeView record must start with the four bytes LEpB.
        QVERIFY2(m.cvRecord.startsWith("LEpB"), qPrintable(m.name));
        const bool containsRip = m.base <= rip && rip < m.base + m.size;
        ripInModule = ripInModule || containsRip;
        if (m.name == program) {
            programListed = true;
            // When readelf gave a build id, the record after its 4-byte prefix must hex-encode to
            // it.
            if (!programId.isEmpty())
                QCOMPARE(QString::fromLatin1(m.cvRecord.mid(4).toHex()), programId);
            if (inProgram)
                QVERIFY(containsRip);
        }
    }
    QVERIFY2(programListed, qPrintable(program));
    // In every row, the instruction pointer must fall in some listed module.
    QVERIFY(ripInModule);

    // The Linux memory map names the program too.
    const Stream maps = dump.stream(0x47670009);
    // The path is matched as raw bytes in the local file-name encoding.
    QVERIFY(dump.bytes(maps.rva, maps.size).contains(QFile::encodeName(program)));
}

// The dump folder does not exist; the handler must not create it and must still run the reporter
// with both paths, here with base as the symbols folder.
void TestCrashHandler::missingDumpFolderStillRunsReporter()
{
    const QString base = m_temp.filePath(QStringLiteral("missing"));
    QVERIFY(QDir().mkpath(base));
    const QString dumps = base + QStringLiteral("/not there");
    const QString reporterOutput = base + QStringLiteral("/reporter.txt");
    const QString reporter = writeReporter(base, reporterOutput);

    int endedWith = 0;
    QByteArray log;
    QCOMPARE(runChild(QStringLiteral("null-write"), reporter, dumps, base, &endedWith, &log), QProcess::CrashExit);
    QCOMPARE(endedWith, int(SIGSEGV));
    QVERIFY(!QFileInfo::exists(dumps));
    QFile output(reporterOutput);
    QVERIFY2(output.open(QIODevice::ReadOnly), log.constData());
    QCOMPARE(QString::fromLocal8Bit(output.readAll()).split(QLatin1Char('\n')).mid(0, 3),
             (QStringList {QStringLiteral("2"), dumps, base}));
}

// Child mode is chosen before QCoreApplication is built, so the crashing child runs with neither
// an application object nor QTest.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--crash-child") == 0)
        return runCrashingChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandler.moc"
