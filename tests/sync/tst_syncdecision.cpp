// The sync engine's decision table, without a disk.
#include "syncdecision.h"

#include <QtTest>

namespace {

/**
 * One side from a short description: "-" missing; "f:<mtime>:<size>" a file; "d" a directory;
 * "d*" a directory holding something new or changed; a leading "." makes the name hidden.
 */
SyncItemView side(QString shape)
{
    // A default SyncItemView is a missing item, and "-" returns it untouched.
    SyncItemView view;
    if (shape == QLatin1String("-"))
        return view;
    view.exists = true;
    // The hidden marker is stripped before the type is read, so ".f:1000:1" parses as a hidden
    // file with time 1000 and size 1. shape is taken by value, so removing the dot changes only
    // this copy.
    if (shape.startsWith(QLatin1Char('.'))) {
        view.hidden = true;
        shape.remove(0, 1);
    }
    if (shape.startsWith(QLatin1Char('d'))) {
        view.isDirectory = true;
        // "d*" marks a directory with something new or changed below it, while a plain "d" leaves
        // changedInside false.
        view.changedInside = shape.endsWith(QLatin1Char('*'));
        return view;
    }
    // "f:1000:1" splits into "f", "1000" and "1": the second field is the modification time and
    // the third is the size.
    const QStringList parts = shape.split(QLatin1Char(':'));
    view.modificationTime = parts.at(1).toLongLong();
    view.size = parts.at(2).toLongLong();
    return view;
}

/** "-" for nothing stored, else "<local time>,<origin time>". */
ItemSyncState stored(const QString &text)
{
    // A default ItemSyncState stands for nothing stored.
    ItemSyncState state;
    if (text != QLatin1String("-")) {
        // "1000,1000" sets the local time first and the origin time second.
        const QStringList times = text.split(QLatin1Char(','));
        state.localTime = times.at(0).toLongLong();
        state.originTime = times.at(1).toLongLong();
    }
    return state;
}

} // namespace

class TestSyncDecision : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the origin side, the local side and the stored times in the short forms of
    // side() and stored(). It then gives whether the path is excluded and the name of the action
    // decide() must pick.
    void decisionTable_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<QString>("action");

        // Both sides agree, or there is nothing to synchronize.
        // clang-format off
        QTest::newRow("hidden on both sides") << ".f:1000:1" << ".f:1000:1" << "-" << false << "nothing";
        QTest::newRow("hidden, only on origin") << ".f:1000:1" << "-" << "-" << false << "nothing";
        QTest::newRow("missing on both sides, never synchronized") << "-" << "-" << "-" << false << "nothing";
        // Both sides are gone but times are still stored, so the state is dropped and a later file
        // of that name counts as new.
        QTest::newRow("missing on both sides, stored: forget") << "-" << "-" << "1000,1000" << false
                                                              << "forget state";
        QTest::newRow("excluded directory") << "d" << "-" << "-" << true << "nothing";
        // Exclusion wins even over a recorded deletion: the origin directory is neither deleted
        // nor fetched.
        QTest::newRow("excluded directory, deleted locally") << "d" << "-" << "1,1" << true << "nothing";

        // New on one side.
        QTest::newRow("file new on origin") << "f:1000:1" << "-" << "-" << false << "download";
        QTest::newRow("file new locally") << "-" << "f:1000:1" << "-" << false << "upload";
        QTest::newRow("directory new on origin") << "d" << "-" << "-" << false << "make local directory";
        QTest::newRow("directory new locally") << "-" << "d" << "-" << false << "make origin directory";

        // Deleted on one side.
        QTest::newRow("file deleted locally") << "f:1000:1" << "-" << "1000,1000" << false << "delete origin";
        QTest::newRow("file deleted on origin") << "-" << "f:1000:1" << "1000,1000" << false << "delete local";
        QTest::newRow("directory deleted locally") << "d" << "-" << "1,1" << false << "delete origin";
        QTest::newRow("directory deleted on origin") << "-" << "d" << "1,1" << false << "delete local";

        // Edits beat deletions.
        QTest::newRow("deleted locally, edited on origin") << "f:2000:1" << "-" << "1000,1000" << false
                                                          << "download";
        QTest::newRow("deleted on origin, edited locally") << "-" << "f:2000:1" << "1000,1000" << false << "upload";
        // A change means a time that differs from the stored one, not a newer one. Origin 500
        // against stored 1000 still counts as an edit and is downloaded.
        QTest::newRow("deleted locally, older version restored on origin") << "f:500:1" << "-" << "1000,1000"
                                                                          << false << "download";
        // A directory with something new inside is brought back instead of being deleted.
        QTest::newRow("directory deleted locally, new inside on origin") << "d*" << "-" << "1,1" << false
                                                                        << "make local directory";
        QTest::newRow("directory deleted on origin, new inside locally") << "-" << "d*" << "1,1" << false
                                                                        << "make origin directory";
        // A directory now stands where the stored file was. It is created on the origin, and the
        // local item is not deleted.
        QTest::newRow("file deleted on origin, directory in its place locally") << "-" << "d" << "1000,1000"
                                                                               << false << "make origin directory";
        QTest::newRow("directory deleted on origin, file in its place locally") << "-" << "f:1000:1" << "1,1"
                                                                               << false << "upload";

        // Two files.
        QTest::newRow("unchanged") << "f:1000:1" << "f:1000:1" << "1000,1000" << false << "record times";
        // Origin 2000 differs from the stored 1000 while local still equals it, so only the origin
        // changed.
        QTest::newRow("changed on origin") << "f:2000:1" << "f:1000:1" << "1000,1000" << false << "download";
        QTest::newRow("changed locally") << "f:1000:1" << "f:2000:1" << "1000,1000" << false << "upload";
        // Local 500 differs from the stored 1000, so the older local version is an edit and goes
        // up.
        QTest::newRow("older version restored locally") << "f:1000:1" << "f:500:1" << "1000,1000" << false
                                                        << "upload";
        // Both sides differ from 1000: the origin moved 2000 away and the local side 500. So the
        // origin's version keeps the name and the local one becomes the conflict copy.
        QTest::newRow("both changed, origin moved further") << "f:3000:1" << "f:1500:1" << "1000,1000" << false
                                                            << "keep local as conflict";
        QTest::newRow("both changed, local moved further") << "f:1500:1" << "f:3000:1" << "1000,1000" << false
                                                           << "keep origin as conflict";
        // Both moved 1000 to the same second with the same size, so only the contents can tell
        // whether they agree.
        QTest::newRow("equal advance, equal size") << "f:2000:3" << "f:2000:3" << "1000,1000" << false
                                                   << "compare contents";
        // With an equal advance but different sizes, the origin's version keeps the name.
        QTest::newRow("equal advance, sizes differ") << "f:2000:4" << "f:2000:2" << "1000,1000" << false
                                                     << "keep local as conflict";
        // Both times equal the stored one, which would read as unchanged, yet the sizes differ. An
        // edit within the stored second is still treated as a conflict.
        QTest::newRow("same second as the last synchronization, sizes differ") << "f:1000:4" << "f:1000:2"
                                                                               << "1000,1000" << false
                                                                               << "keep local as conflict";
        // Never synchronized: no version replaces the other; the contents tell whether they agree.
        QTest::newRow("never synchronized, same time and size") << "f:1000:2" << "f:1000:2" << "-" << false
                                                                << "compare contents";
        // Without stored times there is no base to measure an advance from. Equal sizes send both
        // versions to a content comparison, whatever their times.
        QTest::newRow("never synchronized, local newer, same size") << "f:1000:3" << "f:2000:3" << "-" << false
                                                                    << "compare contents";
        QTest::newRow("never synchronized, origin newer, same size") << "f:2000:3" << "f:1000:3" << "-" << false
                                                                     << "compare contents";
        // With different sizes the newer side keeps the name: local 2000 beats origin 1000, so the
        // origin's version becomes the copy.
        QTest::newRow("never synchronized, local newer, sizes differ") << "f:1000:3" << "f:2000:5" << "-" << false
                                                                       << "keep origin as conflict";
        QTest::newRow("never synchronized, origin newer, sizes differ") << "f:2000:3" << "f:1000:5" << "-" << false
                                                                        << "keep local as conflict";
        // Equal times and different sizes leave the origin's version under the name.
        QTest::newRow("never synchronized, same time, sizes differ") << "f:1000:4" << "f:1000:2" << "-" << false
                                                                     << "keep local as conflict";

        // Two directories.
        QTest::newRow("directory on both sides") << "d" << "d" << "-" << false << "descend";
        // Two directories are descended into, whatever the stored state or the changes inside.
        QTest::newRow("directory on both sides, synchronized") << "d" << "d*" << "1,1" << false << "descend";

        // A file on one side, a directory on the other: the origin's item takes the name.
        QTest::newRow("directory on origin, unchanged file locally") << "d" << "f:1000:1" << "1000,1000" << false
                                                                     << "replace local";
        // Local time 2000 against the stored 1000 is an edit, so the file is kept aside as a
        // conflict copy.
        QTest::newRow("directory on origin, edited file locally") << "d" << "f:2000:1" << "1000,1000" << false
                                                                  << "keep local as conflict";
        QTest::newRow("directory on origin, never synchronized file locally") << "d" << "f:1000:1" << "-"
                                                                              << false << "keep local as conflict";
        // A stored "1,1" with a plain "d" means nothing is new inside, so the local directory
        // gives way.
        QTest::newRow("file on origin, unchanged directory locally") << "f:1000:1" << "d" << "1,1" << false
                                                                     << "replace local";
        QTest::newRow("file on origin, changed directory locally") << "f:1000:1" << "d*" << "1,1" << false
                                                                   << "keep local as conflict";
        QTest::newRow("file on origin, never synchronized directory locally") << "f:1000:1" << "d" << "-"
                                                                              << false << "keep local as conflict";
        // Exclusion also suppresses the type conflict.
        QTest::newRow("excluded type conflict") << "d" << "f:1000:1" << "-" << true << "nothing";
        // clang-format on
    }
    // decide() turns the two views, the stored state and the exclusion flag into an action.
    // syncActionName() gives the string the table names.
    void decisionTable()
    {
        QFETCH(QString, origin);
        QFETCH(QString, local);
        QFETCH(QString, state);
        QFETCH(bool, excluded);
        QFETCH(QString, action);
        QCOMPARE(QString::fromLatin1(syncActionName(decide(side(origin), side(local), stored(state), excluded))),
                 action);
    }

    // A copy name puts the client name, a fixed time and, from the second attempt on, a counter
    // before the last extension of a file. Directories keep their whole name.
    void conflictCopyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("expected");

        // clang-format off
        QTest::newRow("file") << "report.txt" << false << "desk" << 1 << "report (conflict desk 2026-03-04 050607).txt";
        // Only the last dot splits, so "archive.tar.gz" keeps ".tar" in the stem.
        QTest::newRow("last dot") << "archive.tar.gz" << false << "desk" << 1
                                  << "archive.tar (conflict desk 2026-03-04 050607).gz";
        QTest::newRow("no extension") << "Makefile" << false << "desk" << 1 << "Makefile (conflict desk 2026-03-04 050607)";
        QTest::newRow("directory keeps its dots") << "photos.2015" << true << "desk" << 1
                                                  << "photos.2015 (conflict desk 2026-03-04 050607)";
        // The surrounding spaces are dropped, and the "/" and ":" in the client name become "_".
        QTest::newRow("client name made safe") << "a.txt" << false << " lab/pc:7 " << 1
                                               << "a (conflict lab_pc_7 2026-03-04 050607).txt";
        // An empty client name is replaced by "client".
        QTest::newRow("no client name") << "a.txt" << false << "" << 1 << "a (conflict client 2026-03-04 050607).txt";
        // The second attempt appends " 2" inside the parentheses; the first attempt adds no
        // counter.
        QTest::newRow("second attempt") << "a.txt" << false << "desk" << 2
                                        << "a (conflict desk 2026-03-04 050607 2).txt";
        QTest::newRow("unicode") << QStringLiteral("Übersicht.odt") << false << "desk" << 1
                                 << QStringLiteral("Übersicht (conflict desk 2026-03-04 050607).odt");
        // clang-format on
    }
    void conflictCopyName()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDirectory);
        QFETCH(QString, client);
        QFETCH(int, attempt);
        QFETCH(QString, expected);
        // A fixed time keeps the expected names the same on every run.
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
        // The global conflictCopyName is reached through :: because this slot has the same name.
        QCOMPARE(QString::fromUtf8(::conflictCopyName(name.toUtf8(), isDirectory, client, when, attempt)), expected);
    }

    // The rows below are checked against a fraction of 0.5 and a count of 100.
    void massDeletion_data()
    {
        QTest::addColumn<int>("deletions");
        QTest::addColumn<int>("synchronizedItems");
        QTest::addColumn<bool>("ask");
        // clang-format off
        QTest::newRow("none") << 0 << 1000 << false;
        QTest::newRow("a few") << 30 << 1000 << false;
        QTest::newRow("many, but less than half") << 400 << 1000 << false;
        // 501 of 1000 is more than half and more than 100, so the user is asked.
        QTest::newRow("more than half, more than the count") << 501 << 1000 << true;
        // 100 of 150 is more than half but not more than 100, so there is no question.
        QTest::newRow("more than half, not more than the count") << 100 << 150 << false;
        // Deleting every item asks even though 150 is not more than 100. The same holds for 2 of
        // 2, but not for the single item of a share of one.
        QTest::newRow("every item") << 150 << 150 << true;
        QTest::newRow("every item of two") << 2 << 2 << true;
        QTest::newRow("the only item") << 1 << 1 << false;
        // clang-format on
    }
    void massDeletion()
    {
        QFETCH(int, deletions);
        QFETCH(int, synchronizedItems);
        QFETCH(bool, ask);
        QCOMPARE(isMassDeletion(deletions, synchronizedItems, 0.5, 100), ask);
    }

    // 120 "é" take 240 bytes in UTF-8, and ".txt" brings that to 244, so adding the conflict
    // suffix would pass 255 bytes. The stem is shortened instead, while the suffix and the
    // extension stay whole.
    void longConflictNameFits()
    {
        const QString name = QString(120, QChar(0x00e9)) + QStringLiteral(".txt"); // 244 bytes
        const QByteArray copy = ::conflictCopyName(name.toUtf8(), false, QStringLiteral("desk"),
                                                   QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        QVERIFY(copy.size() <= 255);
        QVERIFY(copy.endsWith(" (conflict desk 2026-03-04 050607).txt"));
        // At least ten of the "é" remain at the front.
        QVERIFY(QString::fromUtf8(copy).startsWith(QString(10, QChar(0x00e9))));
        QCOMPARE(QString::fromUtf8(copy).toUtf8(), copy); // cut between characters, not inside one
    }
};

QTEST_GUILESS_MAIN(TestSyncDecision)
#include "tst_syncdecision.moc"
