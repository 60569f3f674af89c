// The settings store's autostart entry (in this process and at the program's next
// start) and the small desktop helpers.

#include "appsettings.h"
#include "desktop.h"
#include "programstart.h"
#include "testhome.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

// The autostart entry expected byte for byte: TryExec and Exec both name the executable's path
// plus ".sh", so "/opt/veltaro" gives "TryExec=/opt/veltaro.sh". Any change to key order, spelling
// or the final newline makes the comparisons in applyAutostart and nextStartFollowsTheKey fail.
QString entryText(const QString& executable)
{
    const QString launcher = executable + QStringLiteral(".sh");
    return QStringLiteral("[Desktop Entry]\n"
                          "Name=Veltaro\n"
                          "TryExec=")
           + launcher
           + QStringLiteral("\n"
                            "Exec=")
           + launcher
           + QStringLiteral("\n"
                            "StartupNotify=true\n"
                            "Terminal=false\n"
                            "Type=Application\n"
                            "Icon=veltaro\n"
                            "Categories=Utility\n");
}

// An unreadable or absent file yields the marker "<missing>" rather than an empty array, so a
// failed comparison shows that the file was not there.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Parent folders are created first, so a path under a folder that does not exist yet can be
// written. Truncate replaces any longer old contents. QVERIFY returns only from this helper on
// failure, not from the calling test.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

/** @brief Receives the URLs the desktop helpers hand to the desktop. */
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over is kept in arrival order; the tests check how many arrived and which
    // came first.
    QList<QUrl> urls;
public slots:
    // The handler is registered by the slot's name "open" in QDesktopServices::setUrlHandler, so
    // the name and the QUrl parameter must stay as they are.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

/** @brief The autostart entry and the desktop helpers. */
class TestAppSettings : public QObject
{
    Q_OBJECT
public:
    // Only a reference is kept; the TestHome in main outlives this object because it is
    // constructed first.
    explicit TestAppSettings(const TestHome& home)
        : m_home(home)
    { }

private slots:
    // Qt Test runs this after every test function and after every data row.
    void cleanup();

    void applyAutostart_data();
    void applyAutostart();
    void autostartEntryCannotBeWritten();
    void nextStartFollowsTheKey_data();
    void nextStartFollowsTheKey();

    void htmlLink_data();
    void htmlLink();
    void sharesUrl_data();
    void sharesUrl();
    void mountCommand_data();
    void mountCommand();
    void versionString();
    void browseShares_data();
    void browseShares();
    void openLocalFolder();
    void openLink();

private:
    void installTool(const QString& bin, const QString& name, const QByteArray& body);

    // The entry is expected under HOME/.config/autostart, not under the XDG_CONFIG_HOME that
    // TestHome points at its own "config" folder.
    QString entryPath() const { return m_home.home() + QStringLiteral("/.config/autostart/veltaro.desktop"); }

    // Borrowed from main; it is not owned here.
    const TestHome& m_home;
};

// Removes the autostart folder and the program's config file, so each row starts with no entry and
// no stored autostart key.
void TestAppSettings::cleanup()
{
    QDir(m_home.home() + QStringLiteral("/.config")).removeRecursively();
    QFile::remove(m_home.configFile());
}

void TestAppSettings::applyAutostart_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QByteArray>("before"); // "<missing>": no entry, "<no folder>": no autostart folder

    // clang-format off
    QTest::newRow("enable, no folder") << true << QByteArray("<no folder>");
    QTest::newRow("enable, no entry") << true << QByteArray("<missing>");
    // 25 bytes repeated 40 times gives a 1000-byte entry, longer than the new one, so a missing
    // truncate would leave old bytes after the new text.
    QTest::newRow("enable, longer old entry replaced")
        << true << QByteArray("[Desktop Entry]\nName=Old\n").repeated(40);
    QTest::newRow("disable removes the entry") << false << QByteArray("[Desktop Entry]\n");
    QTest::newRow("disable without entry") << false << QByteArray("<missing>");
    // clang-format on
}

void TestAppSettings::applyAutostart()
{
    QFETCH(bool, enable);
    QFETCH(QByteArray, before);

    // "<missing>" creates only the folder, "<no folder>" creates nothing, and any other value is
    // written as the existing entry.
    if (before == "<missing>")
        QDir().mkpath(QFileInfo(entryPath()).absolutePath());
    else if (before != "<no folder>")
        writeFile(entryPath(), before);

    // An empty string means success. The call runs in this process, so the expected entry is built
    // from this test binary's own path.
    QCOMPARE(::applyAutostart(enable), QString());
    if (enable)
        QCOMPARE(readAll(entryPath()), entryText(QCoreApplication::applicationFilePath()).toUtf8());
    else
        QVERIFY(!QFile::exists(entryPath()));
}

// A plain file at the autostart folder's path stops the folder from being made.
void TestAppSettings::autostartEntryCannotBeWritten()
{
    // The autostart folder's place is taken by a file.
    writeFile(m_home.home() + QStringLiteral("/.config/autostart"), "not a folder");
    QVERIFY(!::applyAutostart(true).isEmpty());
    // Disabling still succeeds, since no entry can exist below a file.
    QCOMPARE(::applyAutostart(false), QString());
}

void TestAppSettings::nextStartFollowsTheKey_data()
{
    // "true" and "false" are stored as booleans; "<absent>" stores no key, as on a first start.
    QTest::addColumn<QString>("key"); // "autostart2" in the store; "<absent>" for none
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<bool>("entryAfter");

    // clang-format off
    QTest::newRow("first start enables autostart") << QStringLiteral("<absent>") << false << true;
    QTest::newRow("true re-creates a deleted entry") << QStringLiteral("true") << false << true;
    QTest::newRow("false removes the entry") << QStringLiteral("false") << true << false;
    // clang-format on
}

// Runs the real program once in the test home and then checks the entry it left and the key it
// stored.
void TestAppSettings::nextStartFollowsTheKey()
{
    QFETCH(QString, key);
    QFETCH(bool, entryBefore);
    QFETCH(bool, entryAfter);

    {
        // The block ends before the program starts, so the QSettings object is destroyed and its
        // values reach the file first.
        QDir().mkpath(QFileInfo(m_home.configFile()).absolutePath());
        QSettings config(m_home.configFile(), QSettings::IniFormat);
        config.setValue(QStringLiteral("storage-dir"), m_home.path(QStringLiteral("storage")));
        config.setValue(QStringLiteral("minimized"), true);
        if (key != QLatin1String("<absent>"))
            config.setValue(QStringLiteral("autostart2"), key == QLatin1String("true"));
    }
    if (entryBefore)
        writeFile(entryPath(), "[Desktop Entry]\nName=Stale\n");

    QByteArray output;
    // startAndEnd gives 0 only when the program logged its storage path and then exited with 0
    // after SIGTERM. Its output becomes the failure message.
    QVERIFY2(startAndEnd(QStringLiteral(VELTARO_EXE), &output) == 0, output.constData());

    if (entryAfter) {
        // The expected entry uses the executable's canonical path, with links and relative parts
        // resolved, not VELTARO_EXE as written.
        const QString executable = QFileInfo(QStringLiteral(VELTARO_EXE)).canonicalFilePath();
        QCOMPARE(readAll(entryPath()), entryText(executable).toUtf8());
    } else {
        QVERIFY(!QFile::exists(entryPath()));
    }
    QSettings config(m_home.configFile(), QSettings::IniFormat);
    // The stored key ends up equal to whether an entry exists, so the first start writes true.
    QCOMPARE(config.value(QStringLiteral("autostart2")).toBool(), entryAfter);
}

void TestAppSettings::htmlLink_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("html");

    // clang-format off
    QTest::newRow("plain") << QStringLiteral("http://10.8.0.1:7777")
                           << QStringLiteral("<a href=\"http://10.8.0.1:7777\">http://10.8.0.1:7777</a>");
    // The ampersand stays unescaped in both the href and the link text.
    QTest::newRow("ampersand kept in both places")
        << QStringLiteral("http://srv/mail?a=1&b=2")
        << QStringLiteral("<a href=\"http://srv/mail?a=1&b=2\">http://srv/mail?a=1&b=2</a>");
    // A "%1" in the URL must come through literally in both places.
    QTest::newRow("percent sign") << QStringLiteral("http://srv/%1x")
                                  << QStringLiteral("<a href=\"http://srv/%1x\">http://srv/%1x</a>");
    // clang-format on
}

void TestAppSettings::htmlLink()
{
    QFETCH(QString, url);
    QFETCH(QString, html);
    QCOMPARE(::htmlLink(url), html);
}

void TestAppSettings::sharesUrl_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("url");

    // clang-format off
    QTest::newRow("with user") << QStringLiteral("anna") << QStringLiteral("10.8.0.1")
                               << QStringLiteral("smb://anna@10.8.0.1");
    // With an empty user the "@" is dropped as well.
    QTest::newRow("empty user: server only") << QString() << QStringLiteral("10.8.0.1")
                                             << QStringLiteral("smb://10.8.0.1");
    // clang-format on
}

void TestAppSettings::sharesUrl()
{
    QFETCH(QString, user);
    QFETCH(QString, server);
    QFETCH(QString, url);
    QCOMPARE(::sharesUrl(user, server), url);
}

void TestAppSettings::mountCommand_data()
{
    QTest::addColumn<bool>("gvfsMountInstalled");
    QTest::addColumn<QStringList>("command");

    const QString url = QStringLiteral("smb://anna@10.8.0.1");
    // clang-format off
    QTest::newRow("gvfs-mount installed") << true << QStringList{QStringLiteral("gvfs-mount"), url};
    QTest::newRow("gvfs-mount missing: gio mount")
        << false << QStringList{QStringLiteral("gio"), QStringLiteral("mount"), url};
    // clang-format on
}

void TestAppSettings::mountCommand()
{
    QFETCH(bool, gvfsMountInstalled);
    QFETCH(QStringList, command);

    // The bin folder is emptied for each row, so a tool installed by an earlier row cannot be
    // found.
    const QString bin = m_home.path(QStringLiteral("bin"));
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    if (gvfsMountInstalled) {
        const QString tool = bin + QStringLiteral("/gvfs-mount");
        // A stub that only exits is enough: it only has to exist and be executable to be found in
        // PATH.
        writeFile(tool, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds only bin. With gvfs-mount absent, the expected command is "gio mount" even though
    // bin holds no gio either.
    qputenv("PATH", QFile::encodeName(bin));
    const QStringList actual = ::mountCommand(QStringLiteral("smb://anna@10.8.0.1"));
    // PATH is restored before the comparison, because a failing QCOMPARE returns at once.
    qputenv("PATH", path);
    QCOMPARE(actual, command);
}

void TestAppSettings::versionString()
{
    // The expected version is a literal and has to match the program's version string exactly.
    QCOMPARE(::versionString(), QStringLiteral("1.1.3"));
}

void TestAppSettings::installTool(const QString& bin, const QString& name, const QByteArray& body)
{
    const QString tool = bin + QLatin1Char('/') + name;
    writeFile(tool, "#!/bin/sh\necho \"${0##*/} $*\" >> \"" + QFile::encodeName(bin) + "/calls\"\necho $$ > \""
                        + QFile::encodeName(bin) + "/pid\"\n" + body);
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestAppSettings::browseShares_data()
{
    QTest::addColumn<QString>("tool"); // the mount program found in PATH, or empty
    QTest::addColumn<QByteArray>("body"); // what it does after recording its call
    QTest::addColumn<QString>("call"); // how it was called, empty for no call

    const QString url = QStringLiteral("smb://anna@10.8.0.1");
    // clang-format off
    QTest::newRow("gvfs-mount succeeds") << QStringLiteral("gvfs-mount") << QByteArray("exit 0\n")
                                         << QStringLiteral("gvfs-mount ") + url;
    QTest::newRow("gvfs-mount fails: opened anyway") << QStringLiteral("gvfs-mount") << QByteArray("exit 1\n")
                                                     << QStringLiteral("gvfs-mount ") + url;
    QTest::newRow("no gvfs-mount: gio mount") << QStringLiteral("gio") << QByteArray("exit 0\n")
                                              << QStringLiteral("gio mount ") + url;
    // With no tool at all, no calls file may appear, and the URL is still expected to be opened.
    QTest::newRow("no mount program at all") << QString() << QByteArray() << QString();
    // The stub execs sleep, so the recorded pid stays that of the process that hangs. The URL is
    // expected anyway, inside the 15 s wait below.
    QTest::newRow("mount hangs: opened after 5 s")
        << QStringLiteral("gio") << QByteArray("exec /bin/sleep 60\n")
        << QStringLiteral("gio mount ") + url;
    // clang-format on
}

void TestAppSettings::browseShares()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, body);
    QFETCH(QString, call);

    const QString bin = m_home.path(QStringLiteral("bin"));
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    if (!tool.isEmpty())
        installTool(bin, tool, body);

    UrlCatcher catcher;
    // smb URLs go to the catcher instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("smb"), &catcher, "open");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin));
    ::browseShares(QStringLiteral("anna"), QStringLiteral("10.8.0.1"));
    // Polls with events processed for up to 15 s, which leaves room for the hang row's 5 s wait
    // before the URL is opened.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 15000);
    qputenv("PATH", path);
    QDesktopServices::unsetUrlHandler(QStringLiteral("smb"));

    QCOMPARE(catcher.urls.first(), QUrl(QStringLiteral("smb://anna@10.8.0.1")));
    if (call.isEmpty()) {
        QVERIFY(!QFile::exists(bin + QStringLiteral("/calls")));
        return;
    }
    // Exactly one call is expected; trimmed() drops the line's newline.
    QCOMPARE(readAll(bin + QStringLiteral("/calls")).trimmed(), call.toUtf8());
    // A mount that did not end in time is not left behind.
    const QByteArray pid = readAll(bin + QStringLiteral("/pid")).trimmed();
    // The stub counts as gone when /proc has no cmdline for its pid, or when its stat shows state
    // Z (ended but not reaped). The state field follows the command name's closing parenthesis,
    // which is why ") Z " is matched.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/cmdline"))
            || readAll(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat")).contains(") Z "),
        5000);
}

void TestAppSettings::openLocalFolder()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // The folder name holds a blank; the handler must receive it as QUrl::fromLocalFile gives it.
    const QString folder = m_home.path(QStringLiteral("storage/My Server"));
    ::openLocalFolder(folder);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, QList<QUrl> {QUrl::fromLocalFile(folder)});
}

void TestAppSettings::openLink()
{
    // Links are parsed tolerantly: a blank in a path is taken as %20.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    ::openLink(QStringLiteral("http://10.0.0.7:7777/web mail"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.urls.size(), 1);
    // FullyEncoded shows the blank as %20, which is what the tolerant parse produces.
    QCOMPARE(catcher.urls.first().toString(QUrl::FullyEncoded), QStringLiteral("http://10.0.0.7:7777/web%20mail"));
}

int main(int argc, char** argv)
{
    // The environment variables have to be set before QGuiApplication or any settings code reads
    // them.
    TestHome home; // before anything reads the home folder
    QGuiApplication app(argc, argv);
    TestAppSettings test(home);
    // qExec runs the private slots in declaration order, with their _data functions supplying the
    // rows.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appsettings.moc"
