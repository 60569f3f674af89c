// What the share can hold of local names, without a disk.
#include "namerules.h"

#include <QtTest>

namespace {

/** The names of a comma-separated list (bytes as they are). */
QVector<QByteArray> names(const QByteArray &list)
{
    // Splits on commas and drops empty pieces, so an empty list gives no names and "a,,b" gives
    // only a and b.
    QVector<QByteArray> out;
    for (const QByteArray &name : list.split(',')) {
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

// The same names as a set, so repeated names collapse into one entry.
QSet<QByteArray> nameSet(const QByteArray &list)
{
    const QVector<QByteArray> v = names(list);
    return QSet<QByteArray>(v.cbegin(), v.cend());
}

} // namespace

// Data-driven checks of three things: which names the share refuses, which spelling wins when
// local names differ only in case, and the verdict a ShareNameView gives for one name.
class TestNameRules : public QObject
{
    Q_OBJECT

private slots:
    void refusedNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("refusal");
        // The enum values are stored as int so the data column and QCOMPARE work on plain
        // integers.
        const int none = int(NameRefusal::None);
        const int notText = int(NameRefusal::NotText);
        const int characters = int(NameRefusal::Characters);
        // clang-format off
        QTest::newRow("plain") << QByteArray("report.txt") << none;
        // The literal is split after the escape because a hex escape would otherwise run into the
        // following hex digit, so "\x9cb" would be read as one escape and not as two characters.
        QTest::newRow("unicode") << QByteArray("\xc3\x9c" "bersicht.odt") << none;
        QTest::newRow("trailing dot and space, device name: the server takes them") << QByteArray("CON. ") << none;
        // The delete character is accepted, while the tab and newline rows below are refused as
        // characters.
        QTest::newRow("delete character") << QByteArray("a\x7f" "b") << none;
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9.txt") << notText;
        QTest::newRow("cut multibyte character") << QByteArray("a\xc3") << notText;
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << notText;
        QTest::newRow("surrogate half") << QByteArray("a\xed\xa0\x80") << notText;
        QTest::newRow("colon") << QByteArray("10:30 notes.txt") << characters;
        QTest::newRow("star") << QByteArray("a*b") << characters;
        QTest::newRow("question mark") << QByteArray("why?") << characters;
        QTest::newRow("quote") << QByteArray("say \"hi\"") << characters;
        QTest::newRow("angle brackets") << QByteArray("<a>") << characters;
        QTest::newRow("pipe") << QByteArray("a|b") << characters;
        QTest::newRow("backslash") << QByteArray("a\\b") << characters;
        QTest::newRow("tab") << QByteArray("a\tb") << characters;
        QTest::newRow("newline") << QByteArray("a\nb") << characters;
        // clang-format on
    }
    void refusedNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, refusal);
        // constData() passes a NUL-terminated string; none of these rows holds a NUL byte, so the
        // whole name is checked.
        QCOMPARE(int(shareNameRefusal(name.constData())), refusal);
    }

    void caseClashes_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("synchronized");
        QTest::addColumn<QString>("left"); // "left>kept" pairs
        // clang-format off
        QTest::newRow("no clash") << "a.txt,b.txt,A b.txt" << "a.txt" << "" << "";
        // With no share or earlier spelling, byte order decides: 'R' (0x52) sorts before 'r'
        // (0x72), so Report.txt is kept and report.txt is left.
        QTest::newRow("first in byte order") << "report.txt,Report.txt" << "" << "" << "report.txt>Report.txt";
        QTest::newRow("the share's spelling") << "report.txt,Report.txt" << "report.txt" << ""
                                              << "Report.txt>report.txt";
        // Both hints point to different spellings here, and the synchronized one wins over the
        // share's.
        QTest::newRow("the one synchronized before") << "report.txt,Report.txt" << "Report.txt" << "report.txt"
                                                     << "Report.txt>report.txt";
        // Byte order alone would keep "AB", but the synchronized "ab" wins and both other
        // spellings map to it.
        QTest::newRow("three spellings") << "ab,AB,Ab" << "" << "ab" << "AB>ab,Ab>ab";
        // Case folding must cover non-ASCII letters too; the UTF-8 bytes of 'Ä' sort before those
        // of 'ä', so Ärger is kept.
        QTest::newRow("unicode case") << QStringLiteral("Ärger,ärger") << "" << "" << QStringLiteral("ärger>Ärger");
        // clang-format on
    }
    void caseClashes()
    {
        QFETCH(QString, local);
        QFETCH(QString, origin);
        QFETCH(QString, synchronized);
        QFETCH(QString, left);
        // The result maps each name that is left out to the name that is kept, which the loop
        // below turns into "left>kept" strings.
        const QHash<QByteArray, QByteArray> clashes =
            ::caseClashes(names(local.toUtf8()), nameSet(origin.toUtf8()), nameSet(synchronized.toUtf8()));
        QStringList got;
        for (auto it = clashes.cbegin(); it != clashes.cend(); ++it)
            got << QString::fromUtf8(it.key() + '>' + it.value());
        // QHash iteration order is not defined, so the pairs are sorted before they are compared
        // with the expected text.
        got.sort();
        QCOMPARE(got.join(QLatin1Char(',')), left);
    }

    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QByteArray>("kept");
        const int sync = int(NameVerdict::Synchronize);
        const int other = int(NameVerdict::OtherSpelling);
        // A null array: as a list it yields no names, and as the expected kept name it means the
        // verdict writes nothing into got.
        const QByteArray none;
        // clang-format off
        QTest::newRow("local name") << QByteArray("README.txt") << none << QByteArray("README.txt") << sync << none;
        QTest::newRow("only on the share") << QByteArray("README.txt") << none << QByteArray("other.txt") << sync
                                           << none;
        QTest::newRow("the share's spelling of a local name") << QByteArray("README.txt") << none
                                                              << QByteArray("readme.txt") << other << none;
        QTest::newRow("the share's spelling of a name gone locally") << none << QByteArray("README.txt")
                                                                     << QByteArray("readme.txt")
                                                                     << int(NameVerdict::StoredSpelling)
                                                                     << QByteArray("README.txt");
        // The stored spelling is ignored as long as some local spelling of the name exists.
        QTest::newRow("a local spelling wins over a stored one") << QByteArray("Readme.txt") << QByteArray("README.txt")
                                                                 << QByteArray("readme.txt") << other << none;
        QTest::newRow("a stored name of another local spelling") << QByteArray("Readme.txt") << QByteArray("readme.txt")
                                                                 << QByteArray("readme.txt") << other << none;
        QTest::newRow("left out of a clash") << QByteArray("report.txt,Report.txt") << none << QByteArray("report.txt")
                                             << int(NameVerdict::CaseClash) << QByteArray("Report.txt");
        QTest::newRow("kept in a clash") << QByteArray("report.txt,Report.txt") << none << QByteArray("Report.txt")
                                         << sync << none;
        QTest::newRow("not text") << QByteArray("caf\xe9") << none << QByteArray("caf\xe9")
                                  << int(NameVerdict::NotText) << none;
        QTest::newRow("refused character") << QByteArray("a:b") << none << QByteArray("a:b")
                                           << int(NameVerdict::Characters) << none;
        // clang-format on
    }
    void verdicts()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, name);
        QFETCH(int, verdict);
        QFETCH(QByteArray, kept);
        ShareNameView view(names(local), names(stored));
        // Empty share and synchronized sets leave the choice to byte order, so in the clash rows
        // Report.txt is kept and report.txt gets CaseClash with Report.txt as its kept name.
        view.decideClashes({}, {});
        QByteArray got;
        QCOMPARE(int(view.verdict(name, &got)), verdict);
        QCOMPARE(got, kept);
    }
};

QTEST_GUILESS_MAIN(TestNameRules)
#include "tst_namerules.moc"
