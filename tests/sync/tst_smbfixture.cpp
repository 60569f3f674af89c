// Checks the Samba test fixture itself: a reachable server, a refused wrong password, and
// nothing left behind - also after an owner that died without cleaning up.
#include "sambaserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr,
            const QByteArray &input = QByteArray())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        p.kill();
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

QStringList namespaces()
{
    QStringList names;
    const QStringList lines = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        names << line.section(QLatin1Char(' '), 0, 0);
    return names;
}

QString readFile(const QString &path);

/** The work folder that the fixture's registry gives namespace @p ns to (empty: none). */
QString registeredWorkDir(const QString &ns)
{
    const QString index = ns.section(QLatin1Char('-'), -1);
    return readFile(QStringLiteral("/run/veltaro-smb-fixture/%1.workdir").arg(index)).trimmed();
}

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

// smbclient reads the credentials from a file so that they never appear in a command line.
int smbclient(const SambaServer &server, const QString &password, const QStringList &args, QString *output)
{
    QTemporaryFile auth;
    if (!auth.open())
        return -1;
    auth.write(QStringLiteral("username = %1\npassword = %2\n").arg(server.user(), password).toUtf8());
    auth.flush();
    int code = -1;
    *output = run(QStringLiteral("smbclient"), QStringList {QStringLiteral("-A"), auth.fileName()} + args, &code);
    return code;
}

} // namespace

class TestSmbFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverAnswersAndStopsClean();
    void deadOwnerIsSweptOnNextStart();

private:
    QTemporaryDir m_home;
};

void TestSmbFixture::initTestCase()
{
    const QString why = SambaServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    SambaServer::useClientHome(m_home.path());
}

void TestSmbFixture::serverAnswersAndStopsClean()
{
    QString work, ns;
    {
        SambaServer server({QStringLiteral("docs"), QStringLiteral("photos")});
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        work = server.sharePath(QStringLiteral("docs"));
        ns = server.namespaceName();
        QVERIFY2(namespaces().contains(ns), qPrintable(ns));

        QString out;
        QCOMPARE(
            smbclient(server, server.password(), {QStringLiteral("-L"), QStringLiteral("//") + server.address()}, &out),
            0);
        QVERIFY2(out.contains(QStringLiteral("docs")) && out.contains(QStringLiteral("photos")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("homes")), qPrintable(out));

        QCOMPARE(smbclient(server, server.password(),
                           {QStringLiteral("//") + server.address() + QStringLiteral("/docs"), QStringLiteral("-c"),
                            QStringLiteral("mkdir made")},
                           &out),
                 0);
        QVERIFY2(QFileInfo(server.sharePath(QStringLiteral("docs")) + QStringLiteral("/made")).isDir(),
                 qPrintable(out));

        QVERIFY(smbclient(server, server.password() + QStringLiteral("x"),
                          {QStringLiteral("//") + server.address() + QStringLiteral("/docs"), QStringLiteral("-c"),
                           QStringLiteral("ls")},
                          &out)
                != 0);
        QVERIFY2(out.contains(QStringLiteral("LOGON_FAILURE")), qPrintable(out));

        // Through the delaying forwarder every exchange costs the added round trip.
        QVERIFY(server.setLatency(40));
        QCOMPARE(server.host(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(smbclient(server, server.password(),
                           {QStringLiteral("//127.0.0.1/docs"), QStringLiteral("-p"), QString::number(server.port()),
                            QStringLiteral("-c"), QStringLiteral("ls")},
                           &out),
                 0);
        QVERIFY2(out.contains(QStringLiteral("made")), qPrintable(out));
        // negotiate, session setup, tree connect, create, query directory (at least 5 round trips)
        QVERIFY2(clock.elapsed() >= 5 * 40, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(server.setLatency(0));
        QCOMPARE(server.host(), server.address());
    }
    // Another suite's server may already have taken the freed name; the registry then names it.
    const QString owner = registeredWorkDir(ns);
    QVERIFY2(!namespaces().contains(ns) || (!owner.isEmpty() && !work.startsWith(owner + QLatin1Char('/'))),
             qPrintable(ns + QLatin1Char(' ') + owner));
    QVERIFY(!QFileInfo::exists(work));
}

void TestSmbFixture::deadOwnerIsSweptOnNextStart()
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/veltaro-samba-XXXXXX"));
    QProcess owner; // stands in for a test process that died without stopping its server
    owner.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(owner.waitForStarted());

    QProcess smbd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SAMBA_FIXTURE_PASSWORD"), QStringLiteral("pw-of-the-dead-owner"));
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    smbd.setProcessEnvironment(env);
    smbd.setStandardOutputFile(QProcess::nullDevice());
    smbd.start(QStringLiteral("/bin/bash"),
               {QStringLiteral(SAMBA_FIXTURE_SCRIPT), QStringLiteral("run"), work.path(),
                QString::number(owner.processId()), QStringLiteral("veltaro"), QStringLiteral("s")});
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(work.path() + QStringLiteral("/address")); }, 20000));
    const QString stale = readFile(work.path() + QStringLiteral("/namespace"));
    QVERIFY(namespaces().contains(stale));

    owner.kill();
    owner.waitForFinished();
    {
        SambaServer server({QStringLiteral("docs")});
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        // The dead owner's server was killed with its namespace (whose name may be reused).
        QVERIFY(smbd.waitForFinished(10000));
        QVERIFY(namespaces().contains(server.namespaceName()));
    }
    // As above: a server of another suite may have taken the freed name since.
    const QString taker = registeredWorkDir(stale);
    QVERIFY2(!namespaces().contains(stale) || (!taker.isEmpty() && taker != work.path()),
             qPrintable(stale + QLatin1Char(' ') + taker));
    QVERIFY(!QFileInfo::exists(work.path())); // the dead owner's work folder went with it
}

QTEST_GUILESS_MAIN(TestSmbFixture)
#include "tst_smbfixture.moc"
