// The change log's records parsed from text, without a file.
#include "changelogrecords.h"

#include <QtTest>

namespace {

/** The records as one line each: "+dir" foreign, "=dir" own, "!" invalid. */
QStringList describe(const ChangeLogTail &tail)
{
    QStringList lines;
    for (const ChangeLogRecord &record : tail.records) {
        switch (record.kind) {
        case ChangeLogRecord::Kind::Foreign:
            // Directories are decoded as UTF-8 so that they compare with the expected strings.
            lines << QLatin1Char('+') + QString::fromUtf8(record.directory);
            break;
        case ChangeLogRecord::Kind::Own:
            lines << QLatin1Char('=') + QString::fromUtf8(record.directory);
            break;
        case ChangeLogRecord::Kind::Invalid:
            lines << QStringLiteral("!");
            break;
        }
    }
    return lines;
}

} // namespace

// Runs parseChangeLogTail over in-memory log text, with "\na:" as the own prefix. Each row's
// records and last id are compared with the parser's output.
class TestChangeLogRecords : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<qint64>("newFrom");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QByteArray>("lastId");

        // Two records: author b is foreign, and author a matches the own prefix. The trailing
        // slash of /music/ is dropped. lastId is the newest record's start up to its number,
        // "\na:200".
        const QByteArray two = "\nb:100:/music/\na:200:/photos";
        // clang-format off
        QTest::newRow("all new") << two << qint64(0) << QStringList{"+/music", "=/photos"} << QByteArray("\na:200");
        // newFrom is an offset into the tail; starting at the second record's newline leaves only
        // /photos new.
        QTest::newRow("from the second record")
            << two << qint64(two.indexOf("\na:")) << QStringList{"=/photos"} << QByteArray("\na:200");
        // Nothing is new, yet lastId still names the newest record.
        QTest::newRow("none new") << two << qint64(-1) << QStringList() << QByteArray("\na:200");
        QTest::newRow("offset past the end") << two << qint64(two.size()) << QStringList() << QByteArray("\na:200");
        // Text before the first newline is a cut-off record and is skipped.
        QTest::newRow("partial record at the start of a shortened log")
            << QByteArray("00:/cut/off\nb:300:/docs") << qint64(0) << QStringList{"+/docs"} << QByteArray("\nb:300");
        QTest::newRow("record without a directory field")
            << QByteArray("\nb:100\nb:101:/x/") << qint64(0) << QStringList{"!", "+/x"} << QByteArray("\nb:101");
        // An unparsable newest record still sets lastId, to its whole text.
        QTest::newRow("newest record invalid: its whole text is the id")
            << QByteArray("\nb:100:/x\nbroken") << qint64(0) << QStringList{"+/x", "!"} << QByteArray("\nbroken");
        QTest::newRow("colons in the directory stay")
            << QByteArray("\nb:1:/a:b/") << qint64(0) << QStringList{"+/a:b"} << QByteArray("\nb:1");
        // The prefix includes the colon, so author aa is not own.
        QTest::newRow("own prefix is the whole author") << QByteArray("\naa:1:/x\na:2:/y") << qint64(0)
                                                        << QStringList{"+/x", "=/y"} << QByteArray("\na:2");
        // The directory / loses its slash and prints as a bare +.
        QTest::newRow("root directory") << QByteArray("\nb:1:/") << qint64(0) << QStringList{"+"} << QByteArray("\nb:1");
        QTest::newRow("empty log") << QByteArray() << qint64(0) << QStringList() << QByteArray();
        // Without a newline there is no record start, so nothing is parsed and lastId stays empty.
        QTest::newRow("no record start in the tail")
            << QByteArray("b:1:/x") << qint64(0) << QStringList() << QByteArray();
        // clang-format on
    }
    void parse()
    {
        QFETCH(QByteArray, tail);
        QFETCH(qint64, newFrom);
        QFETCH(QStringList, records);
        QFETCH(QByteArray, lastId);
        const ChangeLogTail parsed = parseChangeLogTail(tail, newFrom, QByteArrayLiteral("\na:"));
        QCOMPARE(describe(parsed), records);
        QCOMPARE(parsed.lastId, lastId);
    }
};

QTEST_APPLESS_MAIN(TestChangeLogRecords)
#include "tst_changelogrecords.moc"
