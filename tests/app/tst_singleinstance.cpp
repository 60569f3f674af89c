// The single-instance protocol with real program processes: hand-over of the argument
// of a second start, exit statuses, and reclaiming the segment of a killed instance.

#include "instancekeys.h"
#include "instancesegment.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kTimeoutMs = 30000;

/** @brief One started program process whose merged output is collected. */
class Instance
{
public:
    /** With @p uid not -1 the program runs as that user (and group), started through setpriv. */
    explicit Instance(const QStringList& arguments, const QProcessEnvironment& extra = {}, int uid = -1)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (uid < 0) {
            process.start(QStringLiteral(VELTARO_EXE), arguments);
            return;
        }
        process.start(QStringLiteral("setpriv"),
                      QStringList {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(VELTARO_EXE)}
                          + arguments);
    }

    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
        }
    }

    /** Waits until the output contains @p text. */
    bool waitFor(const QString& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!output().contains(text)) {
            if (timer.elapsed() > kTimeoutMs)
                return false;
            if (process.state() == QProcess::NotRunning) {
                m_output += process.readAll();
                return output().contains(text);
            }
            process.waitForReadyRead(100);
            m_output += process.readAll();
        }
        return true;
    }

    bool finish()
    {
        const bool done = process.waitForFinished(kTimeoutMs);
        m_output += process.readAll();
        return done;
    }

    QString output() const { return QString::fromUtf8(m_output); }

    /** The output so far, including what arrived while the event loop ran. */
    QString outputNow()
    {
        m_output += process.readAll();
        return output();
    }

    /** The values of the "Open file:" lines, in order. */
    QStringList openedFiles() const
    {
        QStringList files;
        const QString label = QStringLiteral("Open file: ");
        const QStringList lines = output().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(label))
                files << line.mid(label.size());
        }
        return files;
    }

    QProcess process;

private:
    QByteArray m_output;
};

/** The longest prefix of @p text whose UTF-8 form fits into @p bytes. */
QString utf8Prefix(const QString& text, int bytes)
{
    QString prefix;
    int used = 0;
    for (const QChar c : text) {
        const int size = QString(c).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        prefix += c;
    }
    return prefix;
}

} // namespace

/** @brief Single instance, argument hand-over and stale segments, with real processes. */
class TestSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TestSingleInstance(const TestHome& home)
        : m_home(home)
    { }

private slots:
    void initTestCase();
    void cleanup();

    void segmentKeepsWithinBounds_data();
    void segmentKeepsWithinBounds();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void busyInstanceTakesEveryArgument();
    void argumentNotTakenIsReported();
    void killedInstanceIsReclaimed();
    void quitReleasesTheSegment();
    void noSegmentPossibleExitsZero();
    void noStorageFolderExits255AndLeavesNothing();
    void otherUserRunsAnInstanceOfTheirOwn();

private:
    std::unique_ptr<Instance> startFirst();
    void secondStart(const QStringList& arguments);
    /** Hands over a marker that no row uses and waits until the first instance opened it. */
    void handOverMarker(QString* marker);

    const TestHome& m_home;
    std::unique_ptr<Instance> m_first;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(m_home.configureQuietStart());
}

void TestSingleInstance::cleanup()
{
    if (m_first && m_first->process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_first->process.processId()), SIGCONT); // a test may have stopped it
        ::kill(static_cast<pid_t>(m_first->process.processId()), SIGTERM);
        m_first->finish();
    }
    m_first.reset();
    // Whatever a failed test left behind: a stale segment is removed by attach + detach,
    // the semaphore by taking it over.
    const InstanceKeys::Keys keys = InstanceKeys::forCurrentUser();
    QSharedMemory memory(keys.memory);
    if (memory.attach())
        memory.detach();
    QSystemSemaphore semaphore(keys.semaphore, 0, QSystemSemaphore::Create);
    QSystemSemaphore segmentLock(keys.memory, 1, QSystemSemaphore::Create);
}

std::unique_ptr<Instance> TestSingleInstance::startFirst()
{
    auto first = std::make_unique<Instance>(QStringList());
    // The segment and its waiter exist before the storage folder is logged.
    if (!first->waitFor(QStringLiteral("Storage path:")))
        qWarning().noquote() << "First instance output:\n" << first->output();
    return first;
}

void TestSingleInstance::secondStart(const QStringList& arguments)
{
    Instance second(arguments);
    QVERIFY2(second.finish(), qPrintable(second.output()));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY2(second.output().contains(QStringLiteral("Application instance is already running: exit")),
             qPrintable(second.output()));
    QVERIFY(!second.output().contains(QStringLiteral("Storage path:")));
}

void TestSingleInstance::handOverMarker(QString* marker)
{
    static int count = 0;
    *marker = QStringLiteral("marker-%1").arg(++count);
    secondStart({*marker});
    QVERIFY2(m_first->waitFor(QStringLiteral("Open file: ") + *marker + QLatin1Char('\n')),
             qPrintable(m_first->output()));
}

void TestSingleInstance::segmentKeepsWithinBounds_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("expected");

    const QString e = QString::fromUtf8("\xc3\xa9"); // 2 bytes
    const QString euro = QString::fromUtf8("\xe2\x82\xac"); // 3 bytes
    const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"); // 4 bytes, a surrogate pair
    // clang-format off
    QTest::newRow("fits") << QStringLiteral("abc") << 8 << QStringLiteral("abc");
    QTest::newRow("exactly full") << QStringLiteral("abcdefg") << 8 << QStringLiteral("abcdefg");
    QTest::newRow("one byte too long") << QStringLiteral("abcdefgh") << 8 << QStringLiteral("abcdefg");
    QTest::newRow("cut inside a 2-byte character") << QString(e + e + e + e) << 8 << QString(e + e + e);
    QTest::newRow("cut inside a 3-byte character") << QString(euro + euro + euro) << 8 << QString(euro + euro);
    QTest::newRow("cut inside a 4-byte character") << QString(QStringLiteral("ab") + clef + clef) << 8
                                                 << QString(QStringLiteral("ab") + clef);
    QTest::newRow("nothing fits") << clef << 4 << QString();
    QTest::newRow("real segment, long") << QString(20000, QLatin1Char('x')) << InstanceSegment::Size
                                        << QString(InstanceSegment::Size - 1, QLatin1Char('x'));
    // clang-format on
}

void TestSingleInstance::segmentKeepsWithinBounds()
{
    QFETCH(QString, argument);
    QFETCH(int, capacity);
    QFETCH(QString, expected);

    // Guard bytes after the segment must survive the write.
    const int guard = 64;
    QByteArray buffer(capacity + guard, '\x7f');
    InstanceSegment::write(buffer.data(), argument, capacity);
    QCOMPARE(buffer.mid(capacity), QByteArray(guard, '\x7f'));
    QCOMPARE(InstanceSegment::read(buffer.constData(), capacity), expected);

    // A segment without any zero byte is read up to its end, not beyond.
    QByteArray unterminated(capacity, 'z');
    unterminated.append(QByteArray(guard, 'g'));
    QCOMPARE(InstanceSegment::read(unterminated.constData(), capacity), QString(capacity, QLatin1Char('z')));
}

void TestSingleInstance::secondStartHandsOver_data()
{
    QTest::addColumn<QString>("argument"); // "<none>" for no argument
    QTest::addColumn<QString>("expected"); // what the first instance opens; empty for nothing

    const QString existing = m_home.path(QStringLiteral("office.ovpn"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("remote 10.0.0.1\n");
    file.close();
    const QString unicode = m_home.path(QString::fromUtf8("B\xc3\xbcro \xe2\x82\xac.pvpn"));

    const QString twoByte = QString(9000, QChar(0xe9));
    const QString oddStart = QStringLiteral("a") + twoByte;

    // clang-format off
    QTest::newRow("no argument") << QStringLiteral("<none>") << QString();
    QTest::newRow("-conf") << QStringLiteral("-conf") << QStringLiteral("-conf");
    QTest::newRow("existing file") << existing << existing;
    QTest::newRow("missing file") << m_home.path(QStringLiteral("nothere.ovpn"))
                                  << m_home.path(QStringLiteral("nothere.ovpn"));
    QTest::newRow("non-ASCII path") << unicode << unicode;
    QTest::newRow("too long, cut inside a character")
        << twoByte << utf8Prefix(twoByte, InstanceSegment::Size - 1);
    QTest::newRow("too long, cut on a character boundary")
        << oddStart << utf8Prefix(oddStart, InstanceSegment::Size - 1);
    // clang-format on
}

void TestSingleInstance::secondStartHandsOver()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);

    m_first = startFirst();
    QVERIFY(m_first->process.state() == QProcess::Running);

    secondStart(argument == QLatin1String("<none>") ? QStringList() : QStringList {argument});
    // A marker start afterwards: everything the row handed over has arrived once the
    // marker has (the second start ends only once its argument has been taken).
    QString marker;
    handOverMarker(&marker);

    QStringList opened = m_first->openedFiles();
    QVERIFY(!opened.isEmpty());
    QCOMPARE(opened.takeLast(), marker);
    const QStringList expectedList = expected.isEmpty() ? QStringList() : QStringList {expected};
    QCOMPARE(opened, expectedList);
    QVERIFY(m_first->process.state() == QProcess::Running);
}

void TestSingleInstance::busyInstanceTakesEveryArgument()
{
    m_first = startFirst();
    QVERIFY(m_first->process.state() == QProcess::Running);
    const auto pid = static_cast<pid_t>(m_first->process.processId());

    // The running instance gets no processor while many second starts come in a row.
    QVERIFY(::kill(pid, SIGSTOP) == 0);
    std::vector<std::unique_ptr<Instance>> seconds;
    QStringList handed;
    for (int i = 0; i < 8; ++i) {
        handed << QStringLiteral("busy-%1").arg(i);
        seconds.push_back(std::make_unique<Instance>(QStringList {handed.last()}));
    }
    const auto passing = [&] {
        for (const auto& second : seconds) {
            if (second->outputNow().contains(QStringLiteral("Pass params to already running app instance:")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passing(), kTimeoutMs);
    QVERIFY(::kill(pid, SIGCONT) == 0);

    for (const auto& second : seconds) {
        QVERIFY2(second->finish(), qPrintable(second->output()));
        QCOMPARE(second->process.exitCode(), 0);
    }
    QString marker;
    handOverMarker(&marker);
    QStringList opened = m_first->openedFiles();
    QCOMPARE(opened.takeLast(), marker);
    opened.sort();
    QCOMPARE(opened, handed); // every one, each once
}

void TestSingleInstance::argumentNotTakenIsReported()
{
    m_first = startFirst();
    QVERIFY(m_first->process.state() == QProcess::Running);
    const auto pid = static_cast<pid_t>(m_first->process.processId());

    // An instance that never takes the argument: the second start says so and fails.
    QVERIFY(::kill(pid, SIGSTOP) == 0);
    Instance second({QStringLiteral("never-taken")});
    QVERIFY2(second.finish(), qPrintable(second.output()));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY2(second.output().contains(QStringLiteral("The running instance did not take the argument: never-taken")),
             qPrintable(second.output()));
    QVERIFY(!second.output().contains(QStringLiteral("already running: exit")));

    // Withdrawn: the instance, running again, never opens it and takes the next one.
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QString marker;
    handOverMarker(&marker);
    QCOMPARE(m_first->openedFiles(), QStringList {marker});
}

void TestSingleInstance::killedInstanceIsReclaimed()
{
    m_first = startFirst();
    QVERIFY(m_first->process.state() == QProcess::Running);
    m_first->process.kill(); // SIGKILL: no shutdown, the segment stays behind
    QVERIFY(m_first->finish());
    QCOMPARE(m_first->process.exitStatus(), QProcess::CrashExit);

    // The next start removes the dead segment and becomes the running instance.
    m_first = startFirst();
    QVERIFY2(m_first->output().contains(QStringLiteral("Storage path:")), qPrintable(m_first->output()));
    QVERIFY(!m_first->output().contains(QStringLiteral("already running")));
    QVERIFY(m_first->process.state() == QProcess::Running);

    secondStart({QStringLiteral("-conf")});
    QVERIFY2(m_first->waitFor(QStringLiteral("Open file: -conf")), qPrintable(m_first->output()));
}

void TestSingleInstance::quitReleasesTheSegment()
{
    m_first = startFirst();
    QVERIFY(m_first->process.state() == QProcess::Running);
    ::kill(static_cast<pid_t>(m_first->process.processId()), SIGTERM);
    QVERIFY(m_first->finish());
    QCOMPARE(m_first->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first->process.exitCode(), 0);

    // Nothing holds the segment any more: it cannot be attached.
    QSharedMemory memory(InstanceKeys::forCurrentUser().memory);
    QVERIFY(!memory.attach());
}

void TestSingleInstance::noSegmentPossibleExitsZero()
{
    // The segment's key file lives in the temporary folder; when that is not a folder,
    // nothing can be attached or created and the program ends quietly before doing anything.
    const QString notAFolder = m_home.path(QStringLiteral("not-a-folder"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("TMPDIR"), notAFolder);
    Instance program({QStringLiteral("-conf")}, env);
    QVERIFY(program.finish());
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(!program.output().contains(QStringLiteral("Storage path:")), qPrintable(program.output()));
}

void TestSingleInstance::noStorageFolderExits255AndLeavesNothing()
{
    // A first start with an empty configuration asks for the storage folder; the end of
    // the session (SIGTERM) cancels the question, which ends the program with 255.
    QProcessEnvironment fresh;
    fresh.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path(QStringLiteral("fresh-config")));
    Instance program({}, fresh);
    QVERIFY2(program.waitFor(QStringLiteral("Reporter path:")), qPrintable(program.output()));
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.finish());
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 255);
    QVERIFY(!program.output().contains(QStringLiteral("Storage path:")));

    // The segment went with the process instead of staying behind for the next start.
    QSharedMemory memory(InstanceKeys::forCurrentUser().memory);
    QVERIFY(!memory.attach());
}

void TestSingleInstance::otherUserRunsAnInstanceOfTheirOwn()
{
    if (geteuid() != 0)
        QSKIP("starting the program as another user needs root");
    const int other = 65534; // nobody

    // One temporary folder for both users, as /tmp is: sticky, writable by all.
    QTemporaryDir sharedTmp(QStringLiteral("/tmp/veltaro-shared-XXXXXX"));
    QVERIFY(::chmod(QFile::encodeName(sharedTmp.path()).constData(), 01777) == 0);
    QProcessEnvironment mine;
    mine.insert(QStringLiteral("TMPDIR"), sharedTmp.path());

    // The other user's home, configured like this one's.
    QTemporaryDir otherRoot(QStringLiteral("/tmp/veltaro-other-XXXXXX"));
    QProcessEnvironment theirs;
    theirs.insert(QStringLiteral("TMPDIR"), sharedTmp.path());
    for (const char* sub : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = otherRoot.path() + QLatin1Char('/') + QLatin1String(sub);
        QVERIFY(QDir().mkpath(path));
        theirs.insert(QLatin1String(sub), path);
    }
    QVERIFY(TestHome::configureQuietStart(theirs.value(QStringLiteral("XDG_CONFIG_HOME"))
                                              + QStringLiteral("/Veltaro/Veltaro.conf"),
                                          otherRoot.path() + QStringLiteral("/storage")));
    QVERIFY(QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(other), otherRoot.path()})
            == 0);
    QVERIFY(::chmod(QFile::encodeName(theirs.value(QStringLiteral("XDG_RUNTIME_DIR"))).constData(), 0700) == 0);

    m_first = std::make_unique<Instance>(QStringList(), mine);
    QVERIFY2(m_first->waitFor(QStringLiteral("Storage path:")), qPrintable(m_first->output()));

    // The other user's first start runs, though this user's instance runs too.
    Instance theirFirst(QStringList(), theirs, other);
    QVERIFY2(theirFirst.waitFor(QStringLiteral("Storage path:")), qPrintable(theirFirst.output()));
    QVERIFY(theirFirst.process.state() == QProcess::Running);

    // Each user's second start hands over to that user's own instance only.
    Instance theirSecond({QStringLiteral("theirs")}, theirs, other);
    QVERIFY2(theirSecond.finish(), qPrintable(theirSecond.output()));
    QCOMPARE(theirSecond.process.exitCode(), 0);
    QVERIFY2(theirFirst.waitFor(QStringLiteral("Open file: theirs\n")), qPrintable(theirFirst.output()));
    Instance mySecond({QStringLiteral("mine")}, mine);
    QVERIFY2(mySecond.finish(), qPrintable(mySecond.output()));
    QCOMPARE(mySecond.process.exitCode(), 0);
    QVERIFY2(m_first->waitFor(QStringLiteral("Open file: mine\n")), qPrintable(m_first->output()));
    QCOMPARE(m_first->openedFiles(), QStringList {QStringLiteral("mine")});
    QCOMPARE(theirFirst.openedFiles(), QStringList {QStringLiteral("theirs")});

    ::kill(static_cast<pid_t>(theirFirst.process.processId()), SIGTERM);
    QVERIFY(theirFirst.finish());
    QCOMPARE(theirFirst.process.exitCode(), 0);
}

int main(int argc, char** argv)
{
    TestHome home; // before anything reads the home folder
    QCoreApplication app(argc, argv);
    TestSingleInstance test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
