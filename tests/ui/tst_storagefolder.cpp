// The storage-folder prompt: the stored folder, the folder dialog, and the end of the
// process when no folder is chosen. The dialogs are answered by a driver that waits for
// each modal window, as a user would.

#include "appsettings.h"
#include "dialogdriver.h"
#include "storagefolder.h"
#include "testhome.h"

#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <cstdio>

namespace {

const char kChildMode[] = "--storage-path-child";
const char kAcceptAsShown[] = "--accept-as-shown";

} // namespace

/** @brief storagePath() and chooseStorageFolder(). */
class TestStorageFolder : public QObject
{
    Q_OBJECT
public:
    explicit TestStorageFolder(const TestHome& home)
        : m_home(home)
    { }

private slots:
    void firstStart_data();
    void firstStart();
    void chooseStoresTheFolder();
    void cancelKeepsTheStoredFolder();
    void storedFolderIsUsedWithoutAsking();

private:
    const TestHome& m_home;
};

void TestStorageFolder::firstStart_data()
{
    QTest::addColumn<bool>("accept"); // one click on the folder dialog's button, else Cancel
    QTest::addColumn<int>("exitCode");
    // clang-format off
    QTest::newRow("no folder chosen ends with 255") << false << 255;
    QTest::newRow("one click takes the suggested folder") << true << 0;
    // clang-format on
}

void TestStorageFolder::firstStart()
{
    QFETCH(bool, accept);
    QFETCH(int, exitCode);
    // A first start with an empty configuration, in its own home.
    const QString root = m_home.path(QStringLiteral("fresh"));
    QDir(root).removeRecursively();
    for (const char* sub : {"home", "config", "tmp"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess child;
    child.setProcessEnvironment(env);
    QStringList arguments {QString::fromLatin1(kChildMode)};
    if (accept)
        arguments << QString::fromLatin1(kAcceptAsShown);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(child.readAllStandardError()));
    QCOMPARE(child.exitCode(), exitCode);

    const QString home = root + QStringLiteral("/home");
    const QString suggested = home + QStringLiteral("/Veltaro");
    QStringList expected {QStringLiteral("box|Sync folder|Please choose folder where to synchronize your files"),
                          QStringLiteral("folders|Veltaro sync folder|%1|1").arg(suggested)};
    if (accept)
        expected << QStringLiteral("storagePath returned %1").arg(suggested);
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY(QFileInfo(suggested).isDir());
    QSettings config(root + QStringLiteral("/config/Veltaro/Veltaro.conf"), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("storage-dir")).toString(), accept ? suggested : QString());
    QCOMPARE(config.value(QStringLiteral("autostart2")).toBool(), true);
}

void TestStorageFolder::chooseStoresTheFolder()
{
    const QString folder = m_home.path(QStringLiteral("chosen"));
    QDir().mkpath(folder);
    DialogDriver driver(folder);
    QCOMPARE(chooseStorageFolder(), folder);
    QCOMPARE(storageDir(appSettings()), folder);
    QCOMPARE(driver.seen.size(), 1);
    QVERIFY(driver.seen.first().startsWith(QStringLiteral("folders|Veltaro sync folder|")));
}

void TestStorageFolder::cancelKeepsTheStoredFolder()
{
    const QString stored = m_home.path(QStringLiteral("stored"));
    QDir().mkpath(stored);
    setStorageDir(appSettings(), stored);
    DialogDriver driver;
    QCOMPARE(chooseStorageFolder(), QString());
    QCOMPARE(storageDir(appSettings()), stored);
    // The dialog starts in the stored folder.
    QCOMPARE(driver.seen, QStringList {QStringLiteral("folders|Veltaro sync folder|%1|1").arg(stored)});
}

void TestStorageFolder::storedFolderIsUsedWithoutAsking()
{
    const QString stored = m_home.path(QStringLiteral("with/forward/slashes"));
    setStorageDir(appSettings(), stored);
    DialogDriver driver;
    QCOMPARE(storagePath(), QDir::toNativeSeparators(stored));
    QCoreApplication::processEvents();
    QVERIFY(driver.seen.isEmpty());
}

int main(int argc, char** argv)
{
    if (argc >= 2 && qstrcmp(argv[1], kChildMode) == 0) {
        // Child: the program's first start, where the user cancels the folder dialog or takes
        // the folder it opened in.
        QApplication app(argc, argv);
        DialogDriver driver(QString(), {}, true);
        driver.acceptFolderAsShown = argc == 3 && qstrcmp(argv[2], kAcceptAsShown) == 0;
        const QString path = storagePath();
        std::printf("storagePath returned %s\n", qPrintable(path));
        return 0;
    }

    TestHome home; // before anything reads the home folder
    QApplication app(argc, argv);
    TestStorageFolder test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storagefolder.moc"
