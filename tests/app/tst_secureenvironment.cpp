/*
 * Checks that SecureEnvironment::harden leaves an ordinary start untouched, while for a secure
 * start it is expected to drop -platformpluginpath or --platformpluginpath together with its
 * folder from argv and to clear the plugin and module variables. Each row builds a real argc/argv
 * from a string list, lets harden edit it in place, and reads back the first argc entries. DISPLAY
 * is set as a control and must survive in every row.
 */
#include "secureenvironment.h"

#include <QtTest>

#include <cstdlib>
#include <vector>

/** A start with gained capabilities takes no plugin folder or module from its caller. */
class TestSecureEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void harden_data();
    void harden();
};

// variablesKept is true only for the ordinary start; every secure row expects all five variables
// gone, whether or not argv had anything to remove.
void TestSecureEnvironment::harden_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("variablesKept");

    const QStringList plain {"veltaro", "-conf"};
    const QStringList withPath {"veltaro", "-platformpluginpath", "/tmp/plugins", "-conf"};
    const QStringList withDoubleDash {"veltaro", "profile.ovpn", "--platformpluginpath", "/tmp/plugins"};
    // clang-format off
    QTest::newRow("ordinary start keeps everything") << false << withPath << withPath << true;
    QTest::newRow("secure start, nothing to remove") << true << plain << plain << false;
    QTest::newRow("secure start drops the plugin path") << true << withPath << plain << false;
    QTest::newRow("secure start drops the double-dash form")
        << true << withDoubleDash << QStringList{"veltaro", "profile.ovpn"} << false;
    // The option as the last argument has no folder after it: it is dropped alone, and argc goes
    // from 2 to 1.
    QTest::newRow("a trailing option without its folder")
        << true << QStringList{"veltaro", "-platformpluginpath"} << QStringList{"veltaro"} << false;
    // clang-format on
}

void TestSecureEnvironment::harden()
{
    QFETCH(bool, secure);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(bool, variablesKept);

    // Every row sets all five variables first, so a row's result does not depend on what an
    // earlier row removed.
    const char *const variables[] = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "GTK_MODULES", "GTK3_MODULES",
                                     "GIO_EXTRA_MODULES"};
    for (const char *name : variables)
        qputenv(name, "/tmp/plugins");
    qputenv("DISPLAY", ":7");

    // storage owns the bytes and argv points into them, so neither vector may change size once
    // argv is built, and both must live until the result has been read back.
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // A real argv ends with a null pointer; the check below expects harden to move it to the new
    // argc.
    argv.push_back(nullptr);
    // argc counts the arguments without the closing null pointer.
    int argc = int(arguments.size());

    SecureEnvironment::harden(secure, &argc, argv.data());

    QStringList result;
    for (int i = 0; i < argc; ++i)
        result << QString::fromLocal8Bit(argv[size_t(i)]);
    QCOMPARE(result, expected);
    QCOMPARE(argv[size_t(argc)], nullptr);
    for (const char *name : variables)
        QCOMPARE(qEnvironmentVariableIsSet(name), variablesKept);
    QCOMPARE(qgetenv("DISPLAY"), QByteArray(":7"));
}

QTEST_APPLESS_MAIN(TestSecureEnvironment)
#include "tst_secureenvironment.moc"
