// The excluded-path rule the session and the synchronizer share.
#include "excludedpaths.h"

#include <QtTest>

// Registers ExclusionState with the meta-type system so that QTest::addColumn and QFETCH can carry
// it as a column of a data row.
Q_DECLARE_METATYPE(ExclusionState)

class TestExcludedPaths : public QObject
{
    Q_OBJECT

private slots:
    // Each row maps an input to its normalized form, which has exactly one leading and one
    // trailing slash; for example "music" gains both slashes and becomes "/music/".
    void normalized_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normalized");
        // clang-format off
        QTest::newRow("bare name") << QStringLiteral("music") << QStringLiteral("/music/");
        QTest::newRow("already normal") << QStringLiteral("/music/old/") << QStringLiteral("/music/old/");
        QTest::newRow("leading only") << QStringLiteral("/music/old") << QStringLiteral("/music/old/");
        // An empty path normalizes to the root "/". Every path lies below the root, so an empty
        // list entry excludes everything, as a row of state_data checks.
        QTest::newRow("empty is everything") << QString() << QStringLiteral("/");
        // A backslash is kept as an ordinary character inside the name and never acts as a
        // separator.
        QTest::newRow("backslash is part of a name") << QStringLiteral("a\\b") << QStringLiteral("/a\\b/");
        // clang-format on
    }
    void normalized()
    {
        QFETCH(QString, path);
        QFETCH(QString, normalized);
        QCOMPARE(normalizedExcludedPath(path), normalized);
    }

    // There are three outcomes. A path at or below an entry is Excluded, a path above an entry is
    // PartlyExcluded, and any other path is Synchronized.
    void state_data()
    {
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ExclusionState>("state");
        const QStringList old = {QStringLiteral("/audio/old/")};
        // clang-format off
        QTest::newRow("ancestor of an exclusion") << old << QStringLiteral("/audio") << ExclusionState::PartlyExcluded;
        // The path has no leading slash. It still matches because both sides are normalized first:
        // "/audio/old/2019/" starts with "/audio/old/".
        QTest::newRow("below an exclusion") << old << QStringLiteral("audio/old/2019") << ExclusionState::Excluded;
        QTest::newRow("the exclusion itself") << old << QStringLiteral("/audio/old/") << ExclusionState::Excluded;
        QTest::newRow("unrelated") << old << QStringLiteral("/photos") << ExclusionState::Synchronized;
        // The trailing slash added by normalization keeps "/audio/older/" from matching the prefix
        // "/audio/old/".
        QTest::newRow("prefix of a name is not a parent")
            << old << QStringLiteral("/audio/older") << ExclusionState::Synchronized;
        QTest::newRow("prefix of a name is not a child")
            << QStringList{QStringLiteral("/audio/older/")} << QStringLiteral("/audio/old") << ExclusionState::Synchronized;
        QTest::newRow("case-sensitive") << old << QStringLiteral("/Audio/old") << ExclusionState::Synchronized;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("/x") << ExclusionState::Synchronized;
        QTest::newRow("entries stored without separators")
            << QStringList{QStringLiteral("audio/old")} << QStringLiteral("/audio/old/2019") << ExclusionState::Excluded;
        QTest::newRow("an empty entry excludes everything")
            << QStringList{QString()} << QStringLiteral("/audio") << ExclusionState::Excluded;
        // An ancestor further down the list wins over a descendant met first.
        QTest::newRow("excluded ancestor after an excluded child")
            << QStringList{QStringLiteral("/audio/old/live/"), QStringLiteral("/audio/")} << QStringLiteral("/audio/old")
            << ExclusionState::Excluded;
        // The root "/" is an ancestor of every entry, so any non-empty exclusion below it makes
        // the root partly excluded.
        QTest::newRow("the share root with a folder excluded")
            << QStringList{QStringLiteral("/audio/old/")} << QStringLiteral("/") << ExclusionState::PartlyExcluded;
        // clang-format on
    }
    void state()
    {
        QFETCH(QStringList, excluded);
        QFETCH(QString, path);
        QFETCH(ExclusionState, state);
        QCOMPARE(exclusionState(excluded, path), state);
    }
};

// The macro runs the test without an application object, since only plain functions are exercised.
QTEST_APPLESS_MAIN(TestExcludedPaths)
#include "tst_excludedpaths.moc"
