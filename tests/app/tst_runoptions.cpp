// The command line: what each form of it means, and real program runs for help, version,
// refused options, --storage-folder and the control options without a running instance.

#include "runoptions.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QtTest>

#include <csignal>

namespace {

// Bound for every wait on a program run, both for its end and for a text on stderr: a hung program
// fails its check after 30 seconds instead of blocking the suite.
const int kTimeoutMs = 30000;

/** One program run with stdout and stderr kept apart. */
struct Run
{
    // The program is started in the constructor, so a test only calls finish or waitForError. An
    // empty workingFolder keeps the test's own, and program lets a copy placed elsewhere run
    // instead of the built one.
    explicit Run(const QStringList& arguments, const QString& workingFolder = QString(),
                 const QString& program = QStringLiteral(VELTARO_EXE))
    {
        const QProcessEnvironment extra;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        // The offscreen platform lets the program start without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A fixed C locale, with LANGUAGE removed, keeps the English texts compared below
        // independent of the machine's language settings.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("LANGUAGE"));
        // A bus that does not exist: no instance can be found on it, and none is launched.
        if (!extra.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        // The environment only takes effect if it is set before start.
        process.setProcessEnvironment(env);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        // start returns at once; a program that cannot be started shows up later as finish
        // returning false.
        process.start(program, arguments);
    }
    // Kills a run that is still going when a failed check leaves the test early, so no program
    // outlives its test and disturbs the checks of later ones.
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
        }
    }
    // Waits for the end, then appends what is left in both channels; on a timeout it returns
    // false, with out and err holding what had arrived. Appending keeps whatever waitForError
    // already collected.
    bool finish()
    {
        const bool done = process.waitForFinished(kTimeoutMs);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return done;
    }
    // Polls in steps of up to 100 ms until stderr contains text, giving up after kTimeoutMs or
    // once the process has ended. All of err is searched each round, so a text that arrived before
    // the call matches at once.
    bool waitForError(const QString& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QString::fromUtf8(err).contains(text)) {
            if (timer.elapsed() > kTimeoutMs || process.state() == QProcess::NotRunning)
                return false;
            // waitForReadyRead returns on new data in either channel or after 100 ms; stdout is
            // collected here as well, so it is not lost for a later output().
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
        return true;
    }
    // Decoded as UTF-8, the encoding of the C.UTF-8 locale set above.
    QString output() const { return QString::fromUtf8(out); }
    QString errors() const { return QString::fromUtf8(err); }

    // Public, so tests read exit code and status and send signals to its process id.
    QProcess process;
    // stdout and stderr are kept apart because answers such as help go to one and refusals go to
    // the other.
    QByteArray out;
    QByteArray err;
};

} // namespace

/** @brief Reading the command line, and the program's answers to it. */
class TestRunOptions : public QObject
{
    Q_OBJECT
public:
    // Only a reference is kept: the TestHome made first in main has to outlive this object.
    explicit TestRunOptions(const TestHome& home)
        : m_home(home)
    { }

private slots:
    // QtTest calls cleanup after each test function and each data row, so every row begins without
    // a settings folder. answersWithoutTouchingAnything relies on this when it checks that no
    // folder was made, and storageFolderReplacesTheQuestion needs an empty configuration.
    void cleanup();

    // Columns: the expected action, the file to open, the control command (0 when there is none)
    // and the connection name the command refers to.
    void parse_data();
    void parse();
    void answersWithoutTouchingAnything_data();
    void answersWithoutTouchingAnything();
    void germanLocaleGetsGermanTexts();
    void helpWhileAnInstanceRunsIsNoHandOver();
    void storageFolderReplacesTheQuestion();
    void autostartEntryNamesTheLauncherBesideTheProgram();

private:
    // The settings folder, whose absence shows that a run wrote no settings.
    QString configDir() const { return m_home.path(QStringLiteral("config/Veltaro")); }

    const TestHome& m_home;
};

void TestRunOptions::cleanup()
{
    QDir(configDir()).removeRecursively();
}

void TestRunOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("fileArgument");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("connection");

    // Plain ints, so the int columns need no registered enum type and compare with
    // int(options.action).
    const int run = RunOptions::Run, invalid = RunOptions::Invalid, control = RunOptions::Control;
    // clang-format off
    QTest::newRow("nothing") << QStringList() << run << QString() << 0 << QString();
    // A single-dash -conf is taken as a file argument, not refused as an unknown option.
    QTest::newRow("-conf") << QStringList{QStringLiteral("-conf")} << run << QStringLiteral("-conf") << 0 << QString();
    QTest::newRow("profile") << QStringList{QStringLiteral("office.pvpn")} << run << QStringLiteral("office.pvpn") << 0
                             << QString();
    // --storage-folder consumes /tmp/s as its value, which leaves a.ovpn as the one file argument.
    QTest::newRow("profile after the folder option")
        << QStringList{QStringLiteral("--storage-folder"), QStringLiteral("/tmp/s"), QStringLiteral("a.ovpn")} << run
        << QStringLiteral("a.ovpn") << 0 << QString();
    // After "--" a leading "--" no longer marks an option.
    QTest::newRow("a profile named like an option") << QStringList{QStringLiteral("--"), QStringLiteral("--odd.ovpn")}
                                                    << run << QStringLiteral("--odd.ovpn") << 0 << QString();
    // Qt's own options, with their values, are accepted and not counted as files: only -conf
    // remains as the file.
    QTest::newRow("Qt's own options are the application's")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--style=fusion"),
                       QStringLiteral("-reverse"), QStringLiteral("-conf")}
        << run << QStringLiteral("-conf") << 0 << QString();
    // A start accepts at most one file argument.
    QTest::newRow("two files") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << invalid << QString() << 0
                               << QString();
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << int(RunOptions::ShowHelp) << QString() << 0
                          << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("-v")} << int(RunOptions::ShowVersion) << QString() << 0
                             << QString();
    // --json is accepted together with --status; Status carries no connection name.
    QTest::newRow("status") << QStringList{QStringLiteral("--status"), QStringLiteral("--json")} << control << QString()
                            << int(RunOptions::Status) << QString();
    QTest::newRow("connect") << QStringList{QStringLiteral("--connect"), QStringLiteral("office")} << control
                             << QString() << int(RunOptions::Connect) << QStringLiteral("office");
    // In the = form the value is taken whole, its space included.
    QTest::newRow("stop-sync") << QStringList{QStringLiteral("--stop-sync=my office")} << control << QString()
                               << int(RunOptions::StopSync) << QStringLiteral("my office");
    // One control command per start; with a file argument beside it the line is refused as well.
    QTest::newRow("two commands") << QStringList{QStringLiteral("--status"), QStringLiteral("--sync"), QStringLiteral("a")}
                                  << invalid << QString() << 0 << QString();
    QTest::newRow("command and file") << QStringList{QStringLiteral("--connect"), QStringLiteral("a"), QStringLiteral("-conf")}
                                      << invalid << QString() << 0 << QString();
    // --json alone, an empty name after = and a command lacking its value are all refused.
    QTest::newRow("json alone") << QStringList{QStringLiteral("--json")} << invalid << QString() << 0 << QString();
    QTest::newRow("empty name") << QStringList{QStringLiteral("--connect=")} << invalid << QString() << 0 << QString();
    QTest::newRow("missing value") << QStringList{QStringLiteral("--sync")} << invalid << QString() << 0 << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << invalid << QString() << 0
                                    << QString();
    // clang-format on
}

void TestRunOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, fileArgument);
    QFETCH(int, command);
    QFETCH(QString, connection);

    // parse receives a whole argument vector, so the program name is put first; the rows list only
    // what follows it.
    const RunOptions options = RunOptions::parse(QStringList {QStringLiteral("veltaro")} + arguments);
    QCOMPARE(int(options.action), action);
    // A refused line must carry a reason and an accepted one must have none.
    QCOMPARE(options.error.isEmpty(), action != RunOptions::Invalid);
    // For refused lines the remaining fields are not part of the expected result and are not
    // compared.
    if (action == RunOptions::Invalid)
        return;
    QCOMPARE(options.fileArgument, fileArgument);
    QCOMPARE(int(options.command), command);
    QCOMPARE(options.connectionName, connection);
}

// Exit codes: 0 for help and version, 1 for a refused option, 2 when a control command finds no
// running instance. An empty text column checks nothing, as every text contains the empty string.
void TestRunOptions::answersWithoutTouchingAnything_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<QString>("stderrText");

    // clang-format off
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--storage-folder <DIR>")
                          << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("veltaro 1.1.3\n")
                             << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 1 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'");
    // The nonexistent bus set in Run guarantees that no instance is found.
    QTest::newRow("status, nothing running") << QStringList{QStringLiteral("--status")} << 2 << QString()
                                             << QStringLiteral("Veltaro is not running");
    QTest::newRow("connect, nothing running") << QStringList{QStringLiteral("--connect"), QStringLiteral("office")} << 2
                                              << QString() << QStringLiteral("Veltaro is not running");
    // clang-format on
}

void TestRunOptions::answersWithoutTouchingAnything()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutText);
    QFETCH(QString, stderrText);

    Run program(arguments);
    QVERIFY(program.finish());
    // NormalExit makes sure the exit code below is the program's own and not the result of a
    // signal.
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), exitCode);
    // On a mismatch the whole stream becomes the failure message.
    QVERIFY2(program.output().contains(stdoutText), qPrintable(program.output()));
    QVERIFY2(program.errors().contains(stderrText), qPrintable(program.errors()));
    // Neither the settings (nor the autostart entry they bring) nor the segment were touched.
    QVERIFY(!QFileInfo::exists(configDir()));
    // None of these answers may create an autostart entry or a crash report folder either.
    QVERIFY(!QFileInfo::exists(m_home.path(QStringLiteral("home/.config/autostart"))));
    QVERIFY(!QFileInfo::exists(m_home.path(QStringLiteral("home/VeltaroCrashReports"))));
    // attach fails when no segment under this key exists, so success would mean a run left one
    // behind.
    QSharedMemory memory(QStringLiteral("VeltaroSingleInstanceMem"));
    QVERIFY(!memory.attach());
}

// Uses its own QProcess rather than Run, since Run fixes the locale to C.UTF-8.
void TestRunOptions::germanLocaleGetsGermanTexts()
{
    // The translation is compiled in and chosen by the locale (no system locale files needed).
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELTARO_EXE), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(kTimeoutMs));
    QCOMPARE(program.exitCode(), 0);
    const QString help = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(help.contains(QString::fromUtf8("Veltaro gleicht Ordner über einen eigenen VPN-Tunnel")),
             qPrintable(help));

    // The same QProcess is started again after the first run has ended. --json alone is refused
    // with exit code 1, and the reason printed on stderr must be the German one.
    program.start(QStringLiteral(VELTARO_EXE), {QStringLiteral("--json")});
    QVERIFY(program.waitForFinished(kTimeoutMs));
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(program.readAllStandardError())
                 .contains(QStringLiteral("--json gibt es nur zusammen mit --status.")),
             "the reason is not German");
}

// A first instance runs; a second start with --help must answer by itself with its usage and exit
// 0 instead of passing the argument on.
void TestRunOptions::helpWhileAnInstanceRunsIsNoHandOver()
{
    const QString storage = m_home.path(QStringLiteral("storage-a"));
    Run first({QStringLiteral("--storage-folder"), storage});
    // The first instance is taken as running once it has logged its storage path.
    QVERIFY2(first.waitForError(QStringLiteral("Storage path:")), qPrintable(first.errors()));

    // help runs while the first instance is still up.
    Run help({QStringLiteral("--help")});
    QVERIFY(help.finish());
    QCOMPARE(help.process.exitCode(), 0);
    QVERIFY(help.output().startsWith(QStringLiteral("Usage:")));
    QVERIFY2(!help.errors().contains(QStringLiteral("already running")), qPrintable(help.errors()));

    // A marker hand-over: had --help been handed over, it would have arrived first.
    Run marker({QStringLiteral("-conf")});
    // finish returns once the marker run has ended.
    QVERIFY(marker.finish());
    // The first instance has to log the marker, and no --help may appear in its output.
    QVERIFY2(first.waitForError(QStringLiteral("Open file: -conf")), qPrintable(first.errors()));
    QVERIFY2(!first.errors().contains(QStringLiteral("Open file: --help")), qPrintable(first.errors()));

    ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
    // SIGTERM ends the instance normally, with exit code 0.
    QVERIFY(first.finish());
    QCOMPARE(first.process.exitCode(), 0);
}

// With the working folder home/work, the relative new/storage becomes home/work/new/storage, which
// must be logged, created and kept.
void TestRunOptions::storageFolderReplacesTheQuestion()
{
    // An empty configuration would ask for the folder; the option answers instead, and the
    // answer is kept as the setting. A relative folder is taken from the working folder.
    QDir(m_home.path()).mkpath(QStringLiteral("work"));
    Run program({QStringLiteral("--storage-folder"), QStringLiteral("new/storage")},
                m_home.path(QStringLiteral("work")));
    const QString expected = m_home.path(QStringLiteral("work/new/storage"));
    QVERIFY2(program.waitForError(QStringLiteral("Storage path: ") + expected), qPrintable(program.errors()));
    // The program created the folder itself.
    QVERIFY(QFileInfo(expected).isDir());

    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.finish());
    QCOMPARE(program.process.exitCode(), 0);
    // Read only after the program has ended: the absolute path is stored under storage-dir in the
    // INI settings file.
    QSettings config(m_home.configFile(), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("storage-dir")).toString(), expected);
}

// The program, its launcher and its tunnel helper are copied into a folder named "odd $folder" and
// the copy is run; the autostart entry it writes must then name that copy's launcher.
void TestRunOptions::autostartEntryNamesTheLauncherBesideTheProgram()
{
    // The build writes the launcher beside the program, so the entry's Exec resolves; a folder
    // with a space and a dollar sign must not break the Exec line.
    QVERIFY(QFileInfo(QStringLiteral(VELTARO_EXE ".sh")).isExecutable());
    const QString folder = m_home.path(QStringLiteral("odd $folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/veltaro");
    // Copies from an earlier run in the same home are removed first, because QFile::copy does not
    // overwrite an existing file.
    QFile::remove(program);
    QFile::remove(program + QStringLiteral(".sh"));
    QVERIFY(QFile::copy(QStringLiteral(VELTARO_EXE), program));
    QVERIFY(QFile::copy(QStringLiteral(VELTARO_EXE ".sh"), program + QStringLiteral(".sh")));
    // The program finds its tunnel helper beside itself, or does not start.
    const QString helper = folder + QStringLiteral("/veltaro-tunnel");
    QFile::remove(helper);
    QVERIFY(
        QFile::copy(QFileInfo(QStringLiteral(VELTARO_EXE)).absolutePath() + QStringLiteral("/veltaro-tunnel"), helper));

    // storage-b is a folder of its own, apart from the one the hand-over test used.
    Run copy({QStringLiteral("--storage-folder"), m_home.path(QStringLiteral("storage-b"))}, QString(), program);
    QVERIFY2(copy.waitForError(QStringLiteral("Storage path:")), qPrintable(copy.errors()));
    ::kill(static_cast<pid_t>(copy.process.processId()), SIGTERM);
    QVERIFY(copy.finish());
    QCOMPARE(copy.process.exitCode(), 0);

    // The entry is written below the test home's .config folder.
    QFile entry(m_home.path(QStringLiteral("home/.config/autostart/veltaro.desktop")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    const QString launcher = program + QStringLiteral(".sh");
    // TryExec holds the path as it stands and must fill the whole line between two newlines.
    QVERIFY2(text.contains(QStringLiteral("\nTryExec=") + launcher + QLatin1Char('\n')), qPrintable(text));
    // Example: ".../odd $folder/veltaro.sh" must appear as Exec=".../odd \\$folder/veltaro.sh".
    // The C++ literal "\\\\$" stands for two backslashes followed by the dollar sign.
    QString quoted = launcher;
    quoted.replace(QLatin1Char('$'), QStringLiteral("\\\\$")); // "\\$" in the file: quoted, then escaped
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + quoted + QStringLiteral("\"\n")), qPrintable(text));
}

// The test home is made before the application object; the test object gets a reference to it.
int main(int argc, char** argv)
{
    TestHome home; // before anything reads the home folder
    QCoreApplication app(argc, argv);
    TestRunOptions test(home);
    // argc and argv go to qExec, so QtTest's own options choose which functions and rows run.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runoptions.moc"
