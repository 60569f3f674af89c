/*
 * Qt Test suite that writes byte strings into a temporary directory, loads them through NimbraFile
 * or straight through ProfileParser::parse, and checks the parsed sections, the configuration
 * bytes, the accessors and the file operations against expected values. The parse and timestamp
 * slots are data-driven, taking one row at a time from their _data companions. writeFile is the
 * one helper that puts bytes on disk inside m_dir, and initTestCase checks that directory before
 * any test uses it. The other slots cover locale encodings, paths that cannot be read as profiles,
 * renaming, and a time-bounded random fuzz of the parser.
 */
#include "nimbrafile.h"
#include "profileparser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using Sections = QHash<QString, QHash<QString, QString>>;
// Registers the nested hash with QMetaType so it can be a QTest column type and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Sections)

namespace {

// 5 * 1024 * 1024 bytes. The parse rows show that a file of exactly this size is parsed and one
// byte more yields nothing.
const qint64 kLimit = 5242880;

// A sectioned profile padded with comment lines to exactly `size` bytes.
QByteArray paddedProfile(qint64 size)
{
    // The header is 23 bytes and each comment line is 100. For size 250 the loop adds two comment
    // lines (223 bytes) and the tail gets 27 '#' bytes. Every padding line is therefore a comment,
    // and only hostname=big is parsed.
    QByteArray data("[general]\nhostname=big\n");
    const QByteArray comment = QByteArray("#") + QByteArray(98, 'x') + '\n';
    while (data.size() + comment.size() <= size)
        data += comment;
    data += QByteArray(size - data.size(), '#');
    return data;
}

// Builds a Sections value holding only a "general" table, which is the shape most parse rows
// expect.
Sections general(std::initializer_list<std::pair<QString, QString>> entries)
{
    Sections s;
    s.insert(QStringLiteral("general"), QHash<QString, QString>(entries));
    return s;
}

} // namespace

/** @brief Profile file format, NimbraProfile accessors and NimbraFile's file handling. */
class TestNimbraFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void timestamp_data();
    void timestamp();
    void legacyEncoding();
    void unreadableFiles();
    void moveTo();
    void fuzzParser();

private:
    // Returns an empty string if the file cannot be opened or fully written, so callers can test
    // isEmpty().
    QString writeFile(const QString& name, const QByteArray& data);
    QTemporaryDir m_dir;
};

void TestNimbraFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestNimbraFile::writeFile(const QString& name, const QByteArray& data)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Truncate lets every data row rewrite the same file name without leftover bytes from a longer
    // earlier row.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return QString();
    return path;
}

void TestNimbraFile::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Sections>("sections");
    QTest::addColumn<QByteArray>("configuration");
    QTest::addColumn<QString>("name");

    const QString file = QStringLiteral("office.ovpn");

    // clang-format off
    QTest::newRow("plain ovpn is all configuration")
        << QByteArray("client\ndev tun\n\nremote vpn.example 1194\n") << Sections()
        << QByteArray("client\ndev tun\n\nremote vpn.example 1194") << file;
    QTest::newRow("blanks around equals dropped")
        << QByteArray("[general]\n  hostname = srv1 \nuser=alice\n")
        << general({{"hostname", "srv1"}, {"user", "alice"}}) << QByteArray() << "srv1";
    QTest::newRow("no hostname: name is the file name")
        << QByteArray("[general]\nuser=alice\n") << general({{"user", "alice"}}) << QByteArray() << file;
    // Trace: k=1 is stored, a=b=c is skipped, a= stores an empty value, the line without '=' and
    // the comment add nothing, k=2 overwrites k, and =v stores an empty key.
    QTest::newRow("a=b=c ignored, a= empty, later key wins")
        << QByteArray("[general]\nk=1\na=b=c\na=\nno equals\n# note\n\nk=2\n=v\n")
        << general({{"a", ""}, {"k", "2"}, {"", "v"}}) << QByteArray() << file;
    QTest::newRow("header without entries not stored")
        << QByteArray("[empty]\n[general]\nhostname=h\n[tail]\n") << general({{"hostname", "h"}})
        << QByteArray() << "h";
    QTest::newRow("second general replaces the first")
        << QByteArray("[general]\nhostname=a\nuser=u\n[general]\nhostname=b\n") << general({{"hostname", "b"}})
        << QByteArray() << "b";
    // The empty header opens a section that is never stored, so hostname=x beneath it is lost too.
    QTest::newRow("[] section never stored")
        << QByteArray("[]\nhostname=x\n") << Sections() << QByteArray() << file;
    QTest::newRow("lines before first header are configuration")
        << QByteArray("client\n\n[general]\nhostname=h\n[openvpn]\nremote x\n")
        << general({{"hostname", "h"}}) << QByteArray("client\n\nremote x") << "h";
    QTest::newRow("indentation kept in raw lines")
        << QByteArray("[openvpn]\n  <ca>\n\tABC \n  </ca>\n") << Sections()
        << QByteArray("  <ca>\n\tABC \n  </ca>") << file;
    // Carriage returns are stripped. Key/value blanks are trimmed, but the raw configuration line
    // keeps " dev tun " with its spaces.
    QTest::newRow("CRLF line ends")
        << QByteArray("[general]\r\nhostname = h \r\n[openvpn]\r\nclient\r\n dev tun \r\n")
        << general({{"hostname", "h"}}) << QByteArray("client\n dev tun ") << "h";
    QTest::newRow("header inside openvpn starts a section")
        << QByteArray("[openvpn]\nclient\n  [hosts]  \nnas=10.0.0.1\n")
        << Sections{{"hosts", {{"nas", "10.0.0.1"}}}} << QByteArray("client") << file;
    QTest::newRow("section names are case-sensitive")
        << QByteArray("[OpenVPN]\nclient\n[General]\nhostname=h\n")
        << Sections{{"General", {{"hostname", "h"}}}} << QByteArray() << file;
    QTest::newRow("leading blank raw lines add nothing")
        << QByteArray("\n\nclient\n") << Sections() << QByteArray("client") << file;
    QTest::newRow("UTF-8 text kept") << QByteArray("[general]\nhostname=s\xc3\xa9rver\n[openvpn]\n# \xc3\xa9\n")
                                     << general({{"hostname", QStringLiteral("s\u00e9rver")}})
                                     << QByteArray("# \xc3\xa9") << QStringLiteral("s\u00e9rver");
    QTest::newRow("empty file") << QByteArray() << Sections() << QByteArray() << file;
    QTest::newRow("exactly the size limit") << paddedProfile(kLimit) << general({{"hostname", "big"}})
                                            << QByteArray() << "big";
    // paddedProfile(kLimit + 1) is the same content plus one more '#', so only the size differs
    // from the row above.
    QTest::newRow("one byte over the limit") << paddedProfile(kLimit + 1) << Sections() << QByteArray() << file;
    // The explicit length of 31 (7 + 10 + 11 text bytes plus three binary bytes) is needed because
    // the embedded \0 would otherwise end the literal early.
    QTest::newRow("binary file") << QByteArray("client\n[general]\nhostname=h\n\0\x01\xff", 31) << Sections()
                                 << QByteArray() << file;
    // clang-format on
}

void TestNimbraFile::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(Sections, sections);
    QFETCH(QByteArray, configuration);
    QFETCH(QString, name);

    const QString path = writeFile(QStringLiteral("office.ovpn"), data);
    QVERIFY(!path.isEmpty());
    // nullptr is passed for the source path, which elsewhere is a std::unique_ptr<QString>.
    NimbraFile profile(path, nullptr);

    QCOMPARE(profile.fileName, QStringLiteral("office.ovpn"));
    QCOMPARE(profile.path, path);
    QCOMPARE(profile.sections, sections);
    QCOMPARE(profile.configuration, configuration);
    QCOMPARE(profile.name(), name);
    // QHash::value returns an empty QString for a missing table or key, so rows without hostname
    // or user expect empty accessors.
    QCOMPARE(profile.hostname(), sections.value(QStringLiteral("general")).value(QStringLiteral("hostname")));
    QCOMPARE(profile.user(), sections.value(QStringLiteral("general")).value(QStringLiteral("user")));
    // Without parsed configuration the whole file is handed over, read now.
    QCOMPARE(profile.contents(), configuration.isEmpty() ? data : configuration);
}

void TestNimbraFile::timestamp_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("expected");

    // clang-format off
    QTest::newRow("seconds since epoch") << QByteArray("1700000000")
                                         << QDateTime::fromSecsSinceEpoch(1700000000, Qt::LocalTime);
    // 4294967295 is the largest value expected to give a valid time; the "beyond 32 bits" row is
    // one more and must be rejected.
    QTest::newRow("largest 32-bit") << QByteArray("4294967295")
                                    << QDateTime::fromSecsSinceEpoch(4294967295LL, Qt::LocalTime);
    // Zero maps to an invalid QDateTime rather than the epoch.
    QTest::newRow("zero") << QByteArray("0") << QDateTime();
    QTest::newRow("empty") << QByteArray("") << QDateTime();
    QTest::newRow("not a number") << QByteArray("yesterday") << QDateTime();
    QTest::newRow("negative") << QByteArray("-5") << QDateTime();
    QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << QDateTime();
    // clang-format on
}

void TestNimbraFile::timestamp()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, expected);

    const QString path = writeFile(QStringLiteral("t.pvpn"), "[general]\ntimestamp=" + value + "\n");
    NimbraFile profile(path, nullptr);
    // Validity is compared first, so rows that expect no time never compare two dates.
    QCOMPARE(profile.timestamp().isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(profile.timestamp(), expected);
        QCOMPARE(profile.timestamp().timeSpec(), Qt::LocalTime);
    }
}

// UTF-8 is read as such whatever the locale; other text in the locale's encoding.
void TestNimbraFile::legacyEncoding()
{
    // The previous codec is restored before any QCOMPARE, because a failing compare returns early
    // and would leave ISO-8859-1 set for later tests.
    QTextCodec* previous = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    ProfileParser::Sections latin1;
    QByteArray latin1Config;
    ProfileParser::parse("# caf\xe9\n[general]\nhostname=s\xe9rver\n", latin1, latin1Config);
    ProfileParser::Sections utf8;
    QByteArray utf8Config;
    ProfileParser::parse("# caf\xc3\xa9\n[general]\nhostname=s\xc3\xa9rver\n", utf8, utf8Config);
    QTextCodec::setCodecForLocale(previous);

    QCOMPARE(latin1, general({{"hostname", QStringLiteral("s\u00e9rver")}}));
    // The Latin-1 byte \xe9 in the comment line comes out as the UTF-8 pair \xc3\xa9, so the
    // configuration bytes are always UTF-8.
    QCOMPARE(latin1Config, QByteArray("# caf\xc3\xa9"));
    QCOMPARE(utf8, latin1);
    QCOMPARE(utf8Config, latin1Config);
}

void TestNimbraFile::unreadableFiles()
{
    // A path that does not exist gives empty data, and the name falls back to the file name.
    NimbraFile missing(m_dir.filePath(QStringLiteral("missing.ovpn")), nullptr);
    QVERIFY(missing.sections.isEmpty());
    QVERIFY(missing.configuration.isEmpty());
    QVERIFY(missing.contents().isEmpty());
    QCOMPARE(missing.name(), QStringLiteral("missing.ovpn"));

    // A folder and a device are no profile files; reading them must neither fail nor hang.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.ovpn")));
    NimbraFile folder(m_dir.filePath(QStringLiteral("folder.ovpn")), nullptr);
    QVERIFY(folder.sections.isEmpty());
    QVERIFY(folder.contents().isEmpty());

    // /dev/zero never ends, so an empty configuration and empty contents show that the read gives
    // up instead of running on.
    NimbraFile device(QStringLiteral("/dev/zero"), std::make_unique<QString>(QStringLiteral("/dev/zero")));
    QVERIFY(device.configuration.isEmpty());
    QVERIFY(device.contents().isEmpty());
    QCOMPARE(*device.sourcePath, QStringLiteral("/dev/zero"));
    // takeSourcePath moves ownership out to the caller and leaves the member null.
    const std::unique_ptr<QString> taken = device.takeSourcePath();
    QVERIFY(!device.sourcePath);

    const QString locked = writeFile(QStringLiteral("locked.ovpn"), "client\n");
    // Clearing every permission bit should make the file unreadable to an ordinary user.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    QFile probe(locked);
    // If the probe can still open it, the process bypasses permissions and the check below would
    // mean nothing.
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("Running with rights that read any file (root)");
    NimbraFile unreadable(locked, nullptr);
    QVERIFY(unreadable.configuration.isEmpty());
    QVERIFY(unreadable.contents().isEmpty());
}

void TestNimbraFile::moveTo()
{
    const QString from = writeFile(QStringLiteral("office.pvpn"), "[general]\nhostname=srv1\n");
    const QString to = m_dir.filePath(QStringLiteral("srv1"));
    NimbraFile profile(from, nullptr);

    // A successful move updates path, while fileName keeps the name the profile was loaded from.
    QVERIFY(profile.moveTo(to));
    QCOMPARE(profile.path, to);
    QVERIFY(!QFile::exists(from));
    QCOMPARE(profile.contents(), QByteArray("[general]\nhostname=srv1\n"));
    QCOMPARE(profile.fileName, QStringLiteral("office.pvpn"));

    // A failed rename leaves the path alone.
    QVERIFY(!profile.moveTo(m_dir.filePath(QStringLiteral("no/such/folder/srv1"))));
    QCOMPARE(profile.path, to);
}

// Random input, biased towards the format's own tokens, must never crash the parser
// and never store an empty section name or an empty table.
void TestNimbraFile::fuzzParser()
{
    static const char* const tokens[] = {"[",  "]",       "=",       "\n",    "\r\n",     "\r",        " ",
                                         "\t", "openvpn", "general", "hosts", "hostname", "[openvpn]", "[general]",
                                         "[]", "\xc3",    "\xa9",    "\xff",  "<ca>",     "#"};
    // A fixed seed makes each run produce the same inputs, so a failure can be reproduced. The
    // loop stops after 2 seconds or 200000 rounds, whichever comes first.
    QRandomGenerator rng(20261215);
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while (timer.elapsed() < 2000 && rounds < 200000) {
        QByteArray data;
        // Between 0 and 63 pieces, so empty input is covered too.
        const int pieces = int(rng.bounded(64));
        for (int i = 0; i < pieces; ++i) {
            // One piece in three is an arbitrary byte; the rest are format tokens, stray UTF-8
            // bytes or 0xff.
            if (rng.bounded(3) == 0)
                data += char(rng.bounded(256));
            else
                data += tokens[rng.bounded(int(sizeof(tokens) / sizeof(tokens[0])))];
        }
        ProfileParser::Sections sections;
        QByteArray configuration;
        ProfileParser::parse(data, sections, configuration);
        for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
            QVERIFY(!it.key().isEmpty());
            QVERIFY(!it.value().isEmpty());
        }
        // Input that isParsable rejects must leave both outputs empty, matching the binary-file
        // row of parse_data.
        if (!ProfileParser::isParsable(data))
            QVERIFY(sections.isEmpty() && configuration.isEmpty());
        ++rounds;
    }
    // Logs how many rounds fit within the time budget.
    qDebug() << "Fuzz rounds:" << rounds;
}

// Generates a main() that runs the slots under a QCoreApplication without a GUI. The .moc include
// that follows is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestNimbraFile)
#include "tst_nimbrafile.moc"
