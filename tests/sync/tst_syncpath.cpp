// Splitting sync paths into their parts.
#include "syncpath.h"

#include <QtTest>

class TestSyncPath : public QObject
{
    Q_OBJECT

private slots:
    void parts_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("components"); // joined with '|'
        QTest::addColumn<QByteArray>("baseName");
        QTest::addColumn<QByteArray>("parent");
        // clang-format off
        QTest::newRow("root-relative") << QByteArray("music/old/a.mp3") << QByteArray("music|old|a.mp3")
                                       << QByteArray("a.mp3") << QByteArray("music/old");
        QTest::newRow("leading separator") << QByteArray("/music/a") << QByteArray("music|a") << QByteArray("a")
                                           << QByteArray("/music");
        QTest::newRow("directly below the root") << QByteArray("a") << QByteArray("a") << QByteArray("a")
                                                 << QByteArray();
        QTest::newRow("below the root with a separator") << QByteArray("/a") << QByteArray("a") << QByteArray("a")
                                                         << QByteArray();
        QTest::newRow("repeated separators") << QByteArray("music//a") << QByteArray("music|a") << QByteArray("a")
                                             << QByteArray("music/");
        QTest::newRow("root") << QByteArray("") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("names with spaces and dots") << QByteArray("my music/.hidden file")
                                                    << QByteArray("my music|.hidden file")
                                                    << QByteArray(".hidden file") << QByteArray("my music");
        // clang-format on
    }
    void parts()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, components);
        QFETCH(QByteArray, baseName);
        QFETCH(QByteArray, parent);
        QCOMPARE(syncPathComponents(path.constData()).join('|'), components);
        QCOMPARE(QByteArray(syncPathBaseName(path.constData())), baseName);
        QCOMPARE(syncPathParent(path.constData()), parent);
    }

    void noPath() { QVERIFY(syncPathComponents(nullptr).isEmpty()); }
};

QTEST_APPLESS_MAIN(TestSyncPath)
#include "tst_syncpath.moc"
