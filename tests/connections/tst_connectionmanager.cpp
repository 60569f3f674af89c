#include "appsettings.h"
#include "connectionmanager.h"
#include "defaultconnectionmanager.h"
#include "nimbrafile.h"
#include "profilecheck.h"
#include "sessionlogfile.h"
#include "sqlitedatastorage.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Records every manager signal, in order, as one readable line each.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(ConnectionManager* manager)
    {
        connect(manager, &ConnectionManager::onConnectionUpdated, this,
                [this](NimbraProfile* p) { lines << QStringLiteral("updated ") + p->name(); });
        connect(manager, &ConnectionManager::beforeConnectionAdded, this, [this](NimbraProfile* p, int index) {
            lines << QStringLiteral("beforeAdded %1 %2").arg(p->name()).arg(index);
        });
        connect(manager, &ConnectionManager::afterConnectionAdded, this,
                [this](NimbraProfile* p) { lines << QStringLiteral("afterAdded ") + p->name(); });
        connect(manager, &ConnectionManager::beforeConnectionRemoved, this, [this](NimbraProfile* p, int index) {
            lines << QStringLiteral("beforeRemoved %1 %2").arg(p->name()).arg(index);
        });
        connect(manager, &ConnectionManager::afterConnectionRemoved, this,
                [this](NimbraProfile* p) { lines << QStringLiteral("afterRemoved ") + p->name(); });
        connect(manager, &ConnectionManager::onImportFinished, this, [this](NimbraFile* f, const QString& error) {
            lines << QStringLiteral("importFinished %1 '%2'").arg(f->name(), error);
        });
    }

    QStringList take()
    {
        const QStringList taken = lines;
        lines.clear();
        return taken;
    }

    QStringList lines;
};

// A manager that reports which connection it would bring up at start.
class StartRecordingManager : public DefaultConnectionManager
{
public:
    QStringList started;

protected:
    void connectAtStart(NimbraProfile* profile) override { started << profile->name(); }
};

QStringList names(const QList<NimbraProfile*>& profiles)
{
    QStringList result;
    for (NimbraProfile* profile : profiles)
        result << profile->name();
    return result;
}

// A certificate file as easy-rsa writes it: its text dump, then the PEM.
const QByteArray kCertificateFile = "Certificate:\n    Data:\n        Version: 3 (0x2)\n"
                                    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
const QByteArray kKeyFile = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";

QByteArray staticKeyFile()
{
    return "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n"
           + QByteArray("00112233445566778899aabbccddeeff\n").repeated(16) + "-----END OpenVPN Static key V1-----\n";
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

/** @brief The connection manager against real folders under a private HOME and XDG folders. */
class TestConnectionManager : public QObject
{
    Q_OBJECT

public:
    explicit TestConnectionManager(const QString& root)
        : m_root(root)
    { }

private slots:
    void init();
    void cleanup();

    void locationsStayInside();
    void importAddOverwriteRemove();
    void unsafeNames_data();
    void unsafeNames();
    void refusedImports();
    void importProfile_data();
    void importProfile();
    void importAsksBeforeReplacing();
    void defaultConnection();
    void clearKeepsDefault();
    void restartLoadsStore();
    void connectsDefaultAtStart_data();
    void connectsDefaultAtStart();
    void folders();
    void sessionLogFileRotates();
    void clearingStorageRemovesOnlyWhatWasSynchronized();

private:
    QString writeProfile(const QString& name, const QByteArray& data);
    QStringList snapshot() const;
    QString dataDir() const;

    QString m_root;
    QScopedPointer<QTemporaryDir> m_case;
};

void TestConnectionManager::init()
{
    // Each test gets its own HOME, data and cache folders; the settings file stays in the
    // program's config folder (the store is process-wide) and is emptied instead.
    m_case.reset(new QTemporaryDir(m_root + QStringLiteral("/case-XXXXXX")));
    QVERIFY(m_case->isValid());
    for (const char* folder : {"home", "data", "cache", "import"})
        QVERIFY(QDir(m_case->path()).mkdir(QString::fromLatin1(folder)));
    qputenv("HOME", QFile::encodeName(m_case->filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_case->filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_case->filePath(QStringLiteral("cache"))));
    appSettings()->clear();
}

void TestConnectionManager::cleanup()
{
    ConnectionManager::destroyInstance();
    appSettings()->clear();
    m_case.reset();
}

QString TestConnectionManager::dataDir() const
{
    return m_case->filePath(QStringLiteral("data/tst_connectionmanager"));
}

QString TestConnectionManager::writeProfile(const QString& name, const QByteArray& data)
{
    const QString path = m_case->filePath(QStringLiteral("import/") + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return QString();
    return path;
}

// Every file and folder under the program's temporary root, with file contents.
QStringList TestConnectionManager::snapshot() const
{
    QStringList entries;
    QDirIterator it(m_root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        entries << path
                       + (info.isDir() ? QStringLiteral("/")
                                       : QStringLiteral(" ") + QString::fromLatin1(readAll(path).toHex()));
    }
    entries.sort();
    return entries;
}

void TestConnectionManager::locationsStayInside()
{
    ConnectionManager* manager = ConnectionManager::instance();
    QVERIFY(ConnectionManager::hasInstance());
    QCOMPARE(ConnectionManager::instance(), manager);

    const QString tempDir = manager->tempDir().absolutePath();
    QCOMPARE(tempDir, m_case->filePath(QStringLiteral("cache/tst_connectionmanager/temp")));
    QCOMPARE(static_cast<DefaultConnectionManager*>(manager)->connectionsDir().absolutePath(),
             dataDir() + QStringLiteral("/connections"));
    QVERIFY(QFileInfo(appSettings()->fileName()).absoluteFilePath().startsWith(m_root + QLatin1Char('/')));

    // "<platform>.{uuid}", stored once.
    const QString appId = manager->appId();
    QVERIFY2(QRegularExpression(QStringLiteral("^offscreen\\.\\{[0-9a-f-]{36}\\}$")).match(appId).hasMatch(),
             qPrintable(appId));
    QCOMPARE(appSettings()->value(QStringLiteral("appId")).toString(), appId);

    ConnectionManager::destroyInstance();
    QVERIFY(!ConnectionManager::hasInstance());
    QVERIFY(!QFileInfo::exists(tempDir));
    QCOMPARE(ConnectionManager::instance()->appId(), appId);
}

void TestConnectionManager::importAddOverwriteRemove()
{
    ConnectionManager* manager = ConnectionManager::instance();
    SignalRecorder recorder(manager);
    const QString store = dataDir() + QStringLiteral("/connections/");

    // A profile is stored under its hostname; the one added to an empty list becomes the default.
    const QByteArray office = "[general]\nhostname=srv1\nuser=alice\n[openvpn]\nremote 10.0.0.1\n";
    const QString source = writeProfile(QStringLiteral("office.pvpn"), office);
    NimbraFile* file = manager->importFile(source, std::make_unique<QString>(source));
    QCOMPARE(file->path, manager->tempDir().filePath(QStringLiteral("office.pvpn")));
    QCOMPARE(file->name(), QStringLiteral("srv1"));
    QVERIFY(manager->addConnection(file, false));
    QCOMPARE(recorder.take(),
             QStringList({"beforeAdded srv1 0", "updated srv1", "afterAdded srv1", "importFinished srv1 ''"}));
    QCOMPARE(file->path, store + QStringLiteral("srv1"));
    QCOMPARE(readAll(store + QStringLiteral("srv1")), office);
    QCOMPARE(readAll(source), office);
    QCOMPARE(*file->sourcePath, source);
    QVERIFY(manager->tempDir().isEmpty());
    QCOMPARE(manager->defaultConnection(), file);
    QCOMPARE(manager->findConnection(QStringLiteral("srv1")), file);
    QVERIFY(!manager->findConnection(QStringLiteral("SRV1")));

    // A plain profile keeps its file name; a second connection leaves the default alone.
    const QString plain = writeProfile(QStringLiteral("home.ovpn"), "client\n");
    QVERIFY(manager->addConnection(manager->importFile(plain, nullptr), false));
    QCOMPARE(recorder.take(),
             QStringList({"beforeAdded home.ovpn 1", "afterAdded home.ovpn", "importFinished home.ovpn ''"}));
    QCOMPARE(manager->defaultConnection(), file);

    // The same name without overwrite: store, list and settings unchanged, nothing emitted.
    appSettings()->setValue(QStringLiteral("sessions/srv1/autosync"), true);
    appSettings()->setValue(QStringLiteral("sessions/srv1/errors/a"), QByteArray("x"));
    appSettings()->setValue(QStringLiteral("sessions/home.ovpn/autosync"), true);
    const QByteArray newer = "[general]\nhostname=srv1\n[openvpn]\nremote 10.0.0.2\n";
    NimbraFile* again = manager->importFile(writeProfile(QStringLiteral("new.pvpn"), newer), nullptr);
    QVERIFY(manager->findConnection(again->name()));
    QVERIFY(!manager->addConnection(again, false));
    QVERIFY(recorder.take().isEmpty());
    QCOMPARE(readAll(store + QStringLiteral("srv1")), office);
    QCOMPARE(names(manager->connections()), QStringList({"srv1", "home.ovpn"}));
    QVERIFY(appSettings()->contains(QStringLiteral("sessions/srv1/autosync")));

    // Overwriting removes the old connection and its settings group, and appends the new one.
    QVERIFY(manager->addConnection(again, true));
    QCOMPARE(recorder.take(), QStringList({"beforeRemoved srv1 0", "afterRemoved srv1", "beforeAdded srv1 1",
                                           "afterAdded srv1", "importFinished srv1 ''"}));
    QCOMPARE(names(manager->connections()), QStringList({"home.ovpn", "srv1"}));
    QCOMPARE(readAll(store + QStringLiteral("srv1")), newer);
    QVERIFY(!appSettings()->contains(QStringLiteral("sessions/srv1/autosync")));
    QVERIFY(!appSettings()->contains(QStringLiteral("sessions/srv1/errors/a")));
    QVERIFY(appSettings()->contains(QStringLiteral("sessions/home.ovpn/autosync")));
    QCOMPARE(manager->defaultConnection(), again);
    QVERIFY(manager->tempDir().isEmpty());

    // Adding what is already stored is refused.
    QVERIFY(!manager->addConnection(again, true));
    QVERIFY(recorder.take().isEmpty());

    // Removing deletes the file and the group.
    QVERIFY(manager->removeConnection(manager->findConnection(QStringLiteral("home.ovpn"))));
    QCOMPARE(recorder.take(), QStringList({"beforeRemoved home.ovpn 0", "afterRemoved home.ovpn"}));
    QVERIFY(!QFileInfo::exists(store + QStringLiteral("home.ovpn")));
    QVERIFY(!appSettings()->contains(QStringLiteral("sessions/home.ovpn/autosync")));
    QCOMPARE(names(manager->connections()), QStringList({"srv1"}));
}

void TestConnectionManager::unsafeNames_data()
{
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("hidden file") << QStringLiteral(".office");
    QTest::newRow("parent path") << QStringLiteral("../../../../escaped");
    QTest::newRow("absolute path") << m_root + QStringLiteral("/escaped");
    QTest::newRow("sub folder") << QStringLiteral("sub/escaped");
    QTest::newRow("backslash") << QStringLiteral("a\\b");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // clang-format on
}

void TestConnectionManager::unsafeNames()
{
    QFETCH(QString, name);
    ConnectionManager* manager = ConnectionManager::instance();
    SignalRecorder recorder(manager);
    const QString source = writeProfile(QStringLiteral("evil.pvpn"), "[general]\nhostname=placeholder\n");
    appSettings()->setValue(QStringLiteral("sessions/a/autosync"), true);
    appSettings()->sync();
    const QStringList before = snapshot();
    const QStringList keysBefore = appSettings()->allKeys();

    NimbraFile* file = manager->importFile(source, nullptr);
    file->sections[QStringLiteral("general")][QStringLiteral("hostname")] = name;
    if (name.isEmpty())
        file->fileName.clear();
    QCOMPARE(file->name(), name);

    QVERIFY(!ConnectionManager::isUsableName(name));
    QCOMPARE(ConnectionManager::nameError(name), QStringLiteral("The connection name '%1' cannot be used.").arg(name));
    QVERIFY(!manager->addConnection(file, true));
    QVERIFY(!manager->storeFile(file, true));
    QVERIFY(recorder.take().isEmpty());
    QVERIFY(manager->connections().isEmpty());

    // The refused profile is handed back for removal, which deletes only the staged copy.
    QVERIFY(manager->removeConnection(file));
    QVERIFY(recorder.take().isEmpty());
    appSettings()->sync();
    QCOMPARE(appSettings()->allKeys(), keysBefore);
    QCOMPARE(snapshot(), before);
}

// Import paths whose last component cannot be a connection name never reach the store.
void TestConnectionManager::refusedImports()
{
    ConnectionManager* manager = ConnectionManager::instance();
    SignalRecorder recorder(manager);
    const QString store = dataDir() + QStringLiteral("/connections");
    const QStringList before = snapshot();

    const QString importDir = m_case->filePath(QStringLiteral("import"));
    for (const QString& path : {importDir + QStringLiteral("/"), importDir + QStringLiteral("/.."),
                                importDir + QStringLiteral("/missing.ovpn"), importDir}) {
        NimbraFile* file = manager->importFile(path, nullptr);
        QVERIFY2(!manager->addConnection(file, true), qPrintable(path));
        QVERIFY(manager->removeConnection(file));
    }
    QCOMPARE(ConnectionManager::nameError(QString()), QStringLiteral("The connection name '' cannot be used."));
    QVERIFY(ConnectionManager::nameError(QStringLiteral("srv1")).isEmpty());
    QVERIFY(ConnectionManager::isUsableName(QStringLiteral("a..b")));
    QVERIFY(ConnectionManager::isUsableName(QStringLiteral("my server")));

    QVERIFY(recorder.take().isEmpty());
    QVERIFY(manager->connections().isEmpty());
    QVERIFY(manager->tempDir().exists());
    QCOMPARE(snapshot(), before);
    QVERIFY(QDir(store).isEmpty());
}

void TestConnectionManager::importProfile_data()
{
    QTest::addColumn<QByteArray>("openvpn"); // the profile's [openvpn] section
    QTest::addColumn<QString>("refusal"); // empty: added

    const QString cannot = QStringLiteral("The profile office.pvpn cannot be used: ");
    const QString outside =
        cannot + QStringLiteral("the option \"ca\" names the file \"%1\", which is not beside the profile");
    // clang-format off
    QTest::newRow("key files beside the profile")
        << QByteArray("ca ca.crt\ncert keys/client.crt\nkey ./keys/client.key\ntls-auth ta.key 1\n") << QString();
    QTest::newRow("parent folder") << QByteArray("ca ../outside/ca.crt\n") << outside.arg(QStringLiteral("../outside/ca.crt"));
    QTest::newRow("absolute path") << QByteArray("ca /etc/ssl/certs/ca-certificates.crt\n")
                                   << outside.arg(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QTest::newRow("link out of the folder") << QByteArray("ca link.crt\n") << outside.arg(QStringLiteral("link.crt"));
    QTest::newRow("folder link") << QByteArray("ca linked/ca.crt\n") << outside.arg(QStringLiteral("linked/ca.crt"));
    QTest::newRow("missing file") << QByteArray("ca missing.crt\n")
                                  << cannot + QStringLiteral("the file \"missing.crt\" that the option \"ca\" names cannot be read");
    QTest::newRow("not key material") << QByteArray("ca notes.txt\n")
                                      << cannot + QStringLiteral("the key material of the option \"ca\" is not valid");
    QTest::newRow("refused option") << QByteArray("up /bin/sh\n")
                                    << cannot + QStringLiteral("the option \"up\" is not allowed");
    // clang-format on
}

void TestConnectionManager::importProfile()
{
    QFETCH(QByteArray, openvpn);
    QFETCH(QString, refusal);
    const QDir import(m_case->filePath(QStringLiteral("import")));
    QVERIFY(import.mkpath(QStringLiteral("keys")) && QDir(m_case->path()).mkpath(QStringLiteral("outside")));
    const auto write = [](const QString& path, const QByteArray& data) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size()
               && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
    };
    QVERIFY(write(import.filePath(QStringLiteral("ca.crt")), kCertificateFile));
    QVERIFY(write(import.filePath(QStringLiteral("keys/client.crt")), kCertificateFile));
    QVERIFY(write(import.filePath(QStringLiteral("keys/client.key")), kKeyFile));
    QVERIFY(write(import.filePath(QStringLiteral("ta.key")), staticKeyFile()));
    QVERIFY(write(import.filePath(QStringLiteral("notes.txt")), "hello\n"));
    QVERIFY(write(m_case->filePath(QStringLiteral("outside/ca.crt")), kCertificateFile));
    QVERIFY(
        QFile::link(m_case->filePath(QStringLiteral("outside/ca.crt")), import.filePath(QStringLiteral("link.crt"))));
    QVERIFY(QFile::link(m_case->filePath(QStringLiteral("outside")), import.filePath(QStringLiteral("linked"))));
    const QByteArray general = "[general]\nhostname=srv1\nuser=alice\ntimestamp=1700000000\n[hosts]\nnas=10.0.0.9\n";
    const QString source = writeProfile(QStringLiteral("office.pvpn"),
                                        general + "[openvpn]\nclient\ndev tun\nremote 10.0.0.1 1194\n" + openvpn);
    QVERIFY(QFile::setPermissions(source, QFile::permissions(source) | QFileDevice::ReadOther));

    ConnectionManager* manager = ConnectionManager::instance();
    SignalRecorder recorder(manager);
    const QString store = dataDir() + QStringLiteral("/connections");
    // Whatever the umask, what holds keys is the user's alone.
    const mode_t umaskBefore = ::umask(0);
    const ConnectionManager::Import result =
        manager->importProfile(source, [](NimbraProfile*, NimbraFile*) { return true; });
    ::umask(umaskBefore);
    QCOMPARE(modeOf(store), 0700);
    QCOMPARE(modeOf(manager->tempDir().absolutePath()), 0700);
    QVERIFY(manager->tempDir().isEmpty());
    if (!refusal.isEmpty()) {
        QCOMPARE(result.result, ConnectionManager::Import::Refused);
        QCOMPARE(result.error, refusal);
        QVERIFY(recorder.take().isEmpty());
        QVERIFY(QDir(store).isEmpty());
        return;
    }
    QCOMPARE(result.result, ConnectionManager::Import::Added);
    QCOMPARE(result.profile, manager->findConnection(QStringLiteral("srv1")));
    QCOMPARE(recorder.take(),
             QStringList({"beforeAdded srv1 0", "updated srv1", "afterAdded srv1", "importFinished srv1 ''"}));
    const QString stored = store + QStringLiteral("/srv1");
    QCOMPARE(modeOf(stored), 0600);

    // The key files are in it, the references and the text around the PEM are not; the
    // descriptive sections stay; the helper takes it as it is.
    NimbraFile again(stored, nullptr);
    QCOMPARE(again.name(), QStringLiteral("srv1"));
    QCOMPARE(again.user(), QStringLiteral("alice"));
    QCOMPARE(again.timestamp().toSecsSinceEpoch(), 1700000000);
    QCOMPARE(again.sections.value(QStringLiteral("hosts")).value(QStringLiteral("nas")), QStringLiteral("10.0.0.9"));
    const QByteArray text = again.contents();
    QVERIFY2(text.contains("<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n</ca>"),
             text.constData());
    QVERIFY2(text.contains("<key>\n-----BEGIN PRIVATE KEY-----"), text.constData());
    QVERIFY2(text.contains("</tls-auth>\nkey-direction 1"), text.constData());
    for (const char* gone : {"ca.crt", "client.key", "ta.key", "Certificate:", "static key"})
        QVERIFY2(!text.contains(gone), text.constData());
    QCOMPARE(ProfileCheck::problem(text), QString());
}

void TestConnectionManager::importAsksBeforeReplacing()
{
    ConnectionManager* manager = ConnectionManager::instance();
    const QString store = dataDir() + QStringLiteral("/connections/srv1");
    const auto profile = [](const char* server) {
        return "[general]\nhostname=srv1\n[openvpn]\nclient\ndev tun\nremote " + QByteArray(server) + " 1194\n";
    };
    const auto accept = [](NimbraProfile*, NimbraFile*) { return true; };
    QCOMPARE(manager->importProfile(writeProfile(QStringLiteral("a.pvpn"), profile("10.0.0.1")), accept).result,
             ConnectionManager::Import::Added);
    const QByteArray first = readAll(store);

    // Kept: nothing changes, nothing stays staged; the question names both.
    QStringList asked;
    const ConnectionManager::Import kept =
        manager->importProfile(writeProfile(QStringLiteral("b.pvpn"), profile("10.0.0.2")),
                               [&asked](NimbraProfile* existing, NimbraFile* incoming) {
                                   asked << existing->name() << incoming->name();
                                   return false;
                               });
    QCOMPARE(kept.result, ConnectionManager::Import::Kept);
    QCOMPARE(kept.name, QStringLiteral("srv1"));
    QCOMPARE(asked, QStringList({"srv1", "srv1"}));
    QCOMPARE(readAll(store), first);
    QVERIFY(manager->tempDir().isEmpty());

    // Replaced.
    QCOMPARE(manager->importProfile(writeProfile(QStringLiteral("c.pvpn"), profile("10.0.0.3")), accept).result,
             ConnectionManager::Import::Added);
    QCOMPARE(manager->connections().size(), 1);
    QVERIFY(readAll(store).contains("remote 10.0.0.3 1194"));
}

void TestConnectionManager::defaultConnection()
{
    ConnectionManager* manager = ConnectionManager::instance();
    QVERIFY(manager->addConnection(manager->importFile(writeProfile(QStringLiteral("a"), "a\n"), nullptr), false));
    QVERIFY(manager->addConnection(manager->importFile(writeProfile(QStringLiteral("b"), "b\n"), nullptr), false));
    NimbraProfile* a = manager->findConnection(QStringLiteral("a"));
    NimbraProfile* b = manager->findConnection(QStringLiteral("b"));
    QCOMPARE(manager->defaultConnection(), a);

    SignalRecorder recorder(manager);
    manager->setDefaultConnection(b);
    QCOMPARE(recorder.take(), QStringList({"updated a", "updated b"}));
    QCOMPARE(appSettings()->value(QStringLiteral("connections/default")).toString(), QStringLiteral("b"));
    QCOMPARE(manager->defaultConnection(), b);

    manager->setDefaultConnection(nullptr);
    QCOMPARE(recorder.take(), QStringList({"updated b"}));
    QVERIFY(!appSettings()->contains(QStringLiteral("connections/default")));
    QVERIFY(!manager->defaultConnection());

    // Removing the default connection leaves the key naming nothing.
    manager->setDefaultConnection(a);
    recorder.take();
    QVERIFY(manager->removeConnection(a));
    QCOMPARE(recorder.take(), QStringList({"beforeRemoved a 0", "afterRemoved a"}));
    QCOMPARE(appSettings()->value(QStringLiteral("connections/default")).toString(), QStringLiteral("a"));
    QVERIFY(!manager->defaultConnection());
}

void TestConnectionManager::clearKeepsDefault()
{
    ConnectionManager* manager = ConnectionManager::instance();
    for (const char* name : {"one", "two", "three"})
        QVERIFY(manager->addConnection(
            manager->importFile(writeProfile(QString::fromLatin1(name), "client\n"), nullptr), false));
    appSettings()->setValue(QStringLiteral("sessions/one/autosync"), true);
    appSettings()->setValue(QStringLiteral("sessions/gone/username"), QStringLiteral("u"));
    appSettings()->setValue(QStringLiteral("minimized"), true);

    SignalRecorder recorder(manager);
    QVERIFY(manager->clearConnections());
    QCOMPARE(recorder.take(), QStringList({"beforeRemoved one 0", "afterRemoved one", "beforeRemoved two 0",
                                           "afterRemoved two", "beforeRemoved three 0", "afterRemoved three"}));
    QVERIFY(manager->connections().isEmpty());
    QVERIFY(QDir(dataDir() + QStringLiteral("/connections")).isEmpty());
    appSettings()->beginGroup(QStringLiteral("sessions"));
    QVERIFY(appSettings()->allKeys().isEmpty());
    appSettings()->endGroup();
    QCOMPARE(appSettings()->value(QStringLiteral("connections/default")).toString(), QStringLiteral("one"));
    QVERIFY(appSettings()->value(QStringLiteral("minimized")).toBool());
    QVERIFY(!manager->defaultConnection());
}

void TestConnectionManager::restartLoadsStore()
{
    ConnectionManager* manager = ConnectionManager::instance();
    QVERIFY(manager->addConnection(
        manager->importFile(writeProfile(QStringLiteral("z.pvpn"), "[general]\nhostname=beta\n"), nullptr), false));
    QVERIFY(manager->addConnection(manager->importFile(writeProfile(QStringLiteral("alpha.ovpn"), "client\n"), nullptr),
                                   false));
    const QString appId = manager->appId();

    // Left-overs: a staged file from a crashed run, a hidden file and a folder in the store.
    const QString stale = manager->tempDir().filePath(QStringLiteral("stale.ovpn"));
    ConnectionManager::destroyInstance();
    QVERIFY(QDir().mkpath(QFileInfo(stale).absolutePath()));
    QVERIFY(QFile(stale).open(QIODevice::WriteOnly));
    const QString store = dataDir() + QStringLiteral("/connections/");
    QVERIFY(QFile(store + QStringLiteral(".hidden")).open(QIODevice::WriteOnly));
    QVERIFY(QDir(store).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::copy(store + QStringLiteral("alpha.ovpn"), store + QStringLiteral("folder/inner")));
    // A store as an older version left it: readable by everybody.
    QCOMPARE(::chmod(QFile::encodeName(store).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(store + QStringLiteral("alpha.ovpn")).constData(), 0644), 0);

    manager = ConnectionManager::instance();
    QCOMPARE(modeOf(store), 0700);
    QCOMPARE(modeOf(store + QStringLiteral("alpha.ovpn")), 0600);
    QCOMPARE(names(manager->connections()), QStringList({"alpha.ovpn", "beta"}));
    QCOMPARE(manager->defaultConnection()->name(), QStringLiteral("beta"));
    QCOMPARE(static_cast<NimbraFile*>(manager->findConnection(QStringLiteral("beta")))->path,
             store + QStringLiteral("beta"));
    QVERIFY(!static_cast<NimbraFile*>(manager->connections().first())->sourcePath);
    QCOMPARE(manager->appId(), appId);
    QVERIFY(manager->tempDir().exists());
    QVERIFY(manager->tempDir().isEmpty());
}

void TestConnectionManager::connectsDefaultAtStart_data()
{
    QTest::addColumn<QString>("defaultName");
    QTest::addColumn<QStringList>("started");
    // clang-format off
    QTest::newRow("stored name") << QStringLiteral("beta") << QStringList({"beta"});
    QTest::newRow("file name of a named profile") << QStringLiteral("z.pvpn") << QStringList();
    QTest::newRow("no such connection") << QStringLiteral("gamma") << QStringList();
    QTest::newRow("none") << QString() << QStringList();
    // clang-format on
}

void TestConnectionManager::connectsDefaultAtStart()
{
    QFETCH(QString, defaultName);
    QFETCH(QStringList, started);

    ConnectionManager* manager = ConnectionManager::instance();
    QVERIFY(manager->addConnection(
        manager->importFile(writeProfile(QStringLiteral("z.pvpn"), "[general]\nhostname=beta\n"), nullptr), false));
    QVERIFY(manager->addConnection(manager->importFile(writeProfile(QStringLiteral("alpha.ovpn"), "client\n"), nullptr),
                                   false));
    ConnectionManager::destroyInstance();

    StartRecordingManager loader;
    loader.loadConnections(defaultName);
    QCOMPARE(loader.started, started);
    QCOMPARE(loader.connections().size(), 2);
}

void TestConnectionManager::folders()
{
    ConnectionManager* manager = ConnectionManager::instance();
    QVERIFY(manager->addConnection(
        manager->importFile(writeProfile(QStringLiteral("p"), "[general]\nhostname=srv1\n"), nullptr), false));
    NimbraProfile* profile = manager->findConnection(QStringLiteral("srv1"));
    QCOMPARE(ConnectionManager::sessionGroup(profile), QStringLiteral("sessions/srv1"));

    const QString storage = m_case->filePath(QStringLiteral("home/Veltaro"));
    setStorageDir(appSettings(), storage);
    QCOMPARE(manager->sessionFolder(profile), storage + QStringLiteral("/srv1"));
    setStorageDir(appSettings(), storage + QLatin1Char('/'));
    QCOMPARE(manager->sessionFolder(profile), storage + QStringLiteral("/srv1"));

    // Missing folder: nothing to do.
    int kept = -1;
    QVERIFY(manager->removeStorageFolder(&kept));
    QCOMPARE(kept, 0);
    QVERIFY(!QFileInfo::exists(storage));

    // No storage folder set must never mean the current folder.
    setStorageDir(appSettings(), QString());
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_case->filePath(QStringLiteral("import"))));
    QVERIFY(QFile(QStringLiteral("keep")).open(QIODevice::WriteOnly));
    const bool removed = manager->removeStorageFolder();
    QVERIFY(QDir::setCurrent(cwd));
    QVERIFY(removed);
    QVERIFY(QFileInfo::exists(m_case->filePath(QStringLiteral("import/keep"))));
}

void TestConnectionManager::sessionLogFileRotates()
{
    // The full log lives in the cache folder and never grows past two files of the size limit.
    SessionLogFile log(QStringLiteral("srv1"));
    QCOMPARE(log.path(), m_case->filePath(QStringLiteral("cache/tst_connectionmanager/logs/srv1.log")));
    const QString line(1000, QLatin1Char('x'));
    const int lines = int(SessionLogFile::MaxSize / 1000) + 10;
    for (int i = 0; i < lines; ++i)
        log.append(i == 0 ? QStringLiteral("first") : line);
    log.append(QStringLiteral("last"));
    QVERIFY(readAll(log.path() + QStringLiteral(".1")).startsWith("first\n"));
    QVERIFY(QFileInfo(log.path()).size() < 20 * 1000);
    QVERIFY(readAll(log.path()).endsWith("last\n"));

    // A name that cannot be a file name logs nowhere.
    SessionLogFile nowhere(QStringLiteral("../escape"));
    QVERIFY(nowhere.path().isEmpty());
    nowhere.append(QStringLiteral("dropped"));
}

// "Clear configuration" with Yes to removing the files: what the shares' stores know as
// synchronized goes, with the program's own ".sync" folders and the folders left empty;
// everything else stays and is counted.
void TestConnectionManager::clearingStorageRemovesOnlyWhatWasSynchronized()
{
    const QString storage = m_case->filePath(QStringLiteral("home/Veltaro"));
    const QString outside = m_case->filePath(QStringLiteral("outside"));
    setStorageDir(appSettings(), storage);
    const QString share = storage + QStringLiteral("/srv1/docs");
    const auto write = [](const QString& path, const QByteArray& data, qint64 mtime) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    };
    const auto remember = [](const QString& shareFolder, const QList<QPair<const char*, qint64>>& items) {
        SQLiteDataStorage store(QFile::encodeName(shareFolder + QStringLiteral("/.sync/metadata")).constData(),
                                "clear-test");
        for (const auto& item : items) {
            const qint64 times[2] = {item.second, item.second + 7};
            QCOMPARE(store.saveData(item.first, times, int(sizeof times)), int(sizeof times));
        }
    };
    write(storage + QStringLiteral("/foreign.txt"), "mine", 1000);
    write(share + QStringLiteral("/a.txt"), "synchronized", 1000);
    write(share + QStringLiteral("/dir/b.txt"), "synchronized", 1001);
    write(share + QStringLiteral("/dir/mine.txt"), "mine", 1002);
    write(share + QStringLiteral("/gone/deep/c.txt"), "synchronized", 1003);
    write(share + QStringLiteral("/edited.txt"), "changed after it was synchronized", 2000);
    write(share + QStringLiteral("/.sync/client/upload-1"), "leftover", 1000);
    write(outside + QStringLiteral("/x.txt"), "outside", 1004);
    write(storage + QStringLiteral("/notashare/f.txt"), "mine", 1000);
    QVERIFY(QDir().mkpath(share + QStringLiteral("/empty")));
    QVERIFY(QFile::link(outside, share + QStringLiteral("/linked")));
    remember(share, {{"/a.txt", 1000},
                     {"/dir", 5},
                     {"/dir/b.txt", 1001},
                     {"/gone", 5},
                     {"/gone/deep", 5},
                     {"/gone/deep/c.txt", 1003},
                     {"/edited.txt", 1500},
                     {"/empty", 5},
                     {"/linked", 5},
                     {"/linked/x.txt", 1004},
                     {"/../foreign.txt", 1000}});
    const QString other = storage + QStringLiteral("/srv2/photos");
    write(other + QStringLiteral("/p.jpg"), "synchronized", 1000);
    write(other + QStringLiteral("/.veltaro-folder"), "0123456789abcdef\n", 1000);
    remember(other, {{"/p.jpg", 1000}});

    int kept = -1;
    QVERIFY(ConnectionManager::instance()->removeStorageFolder(&kept));
    QStringList left;
    QDirIterator it(storage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next().mid(storage.size());
    left.sort();
    QCOMPARE(left,
             (QStringList {"/foreign.txt", "/notashare", "/notashare/f.txt", "/srv1", "/srv1/docs", "/srv1/docs/dir",
                           "/srv1/docs/dir/mine.txt", "/srv1/docs/edited.txt", "/srv1/docs/linked"}));
    QCOMPARE(kept, 5);
    QCOMPARE(readAll(outside + QStringLiteral("/x.txt")), QByteArray("outside"));
    QCOMPARE(readAll(share + QStringLiteral("/edited.txt")), QByteArray("changed after it was synchronized"));

    // Once only foreign files are left, a second clearing changes nothing.
    QVERIFY(ConnectionManager::instance()->removeStorageFolder(&kept));
    QCOMPARE(kept, 5);

    // A storage folder that is itself a link (to another disk) is cleared where it leads.
    const QString elsewhere = m_case->filePath(QStringLiteral("disk/Veltaro"));
    write(elsewhere + QStringLiteral("/srv3/docs/d.txt"), "synchronized", 1000);
    remember(elsewhere + QStringLiteral("/srv3/docs"), {{"/d.txt", 1000}});
    QVERIFY(QFile::link(elsewhere, m_case->filePath(QStringLiteral("home/Linked"))));
    setStorageDir(appSettings(), m_case->filePath(QStringLiteral("home/Linked")));
    QVERIFY(ConnectionManager::instance()->removeStorageFolder(&kept));
    QCOMPARE(kept, 0);
    QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/srv3")));
    QVERIFY(QFileInfo(elsewhere).isDir());
}

int main(int argc, char** argv)
{
    // The folders must be in place before anything asks QStandardPaths or QSettings.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const QString rootPath = QDir(root.path()).canonicalPath();
    for (const char* folder : {"config", "home", "data", "cache", "runtime"})
        QDir(rootPath).mkdir(QString::fromLatin1(folder));
    QFile::setPermissions(rootPath + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(rootPath + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(rootPath + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(rootPath + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(rootPath + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(rootPath + QStringLiteral("/runtime")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(rootPath + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(rootPath + QStringLiteral("/config")));

    QGuiApplication app(argc, argv);
    TestConnectionManager test(rootPath);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionmanager.moc"
