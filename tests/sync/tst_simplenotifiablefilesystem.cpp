// The change log algorithm over local primitives: record format, own records, shortening,
// readers that lost their place.
#include "posixnotifiablefilesystem.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Runs readEvents, optionally hands back its return code, and copies the UTF-8 names into a
// QStringList. It then frees the list through freeNameList, so callers never own the raw names.
QStringList readEvents(PosixNotifiableFileSystem &fs, int *result = nullptr)
{
    FileNameList list;
    const int r = fs.readEvents(&list);
    if (result)
        *result = r;
    QStringList out;
    for (int i = 0; i < list.count; ++i)
        out << QString::fromUtf8(list.items[i]);
    fs.freeNameList(&list);
    return out;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // "<missing>" lets a comparison tell a missing file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void setContent(const QString &path, const QByteArray &content)
{
    // Writers create the lock file; readers only open it.
    QFile lock(QFileInfo(path).path() + QStringLiteral("/notifications.lock"));
    // A failed QVERIFY returns from this void helper, and the test is marked failed.
    QVERIFY(lock.open(QIODevice::Append));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray record(int i)
{
    // Six zero-padded digits keep every record the same length, e.g. record(7) is
    // "\nW:1000:/dir000007".
    return QByteArray("\nW:1000:/dir") + QByteArray::number(i).rightJustified(6, '0'); // 18 bytes
}

/** record(first) to record(first + count - 1) in a row, written straight into place (megabytes of them). */
QByteArray recordRun(int first, int count)
{
    const QByteArray prefix("\nW:1000:/dir");
    const int size = prefix.size() + 6;
    QByteArray out(count * size, Qt::Uninitialized);
    char *p = out.data();
    for (int i = 0; i < count; ++i, p += size) {
        memcpy(p, prefix.constData(), size_t(prefix.size()));
        // Digits are written from the right out of (first + i) % 1000000. For i below a million
        // the run equals the concatenation of record(i) values.
        for (int digit = size - 1, value = (first + i) % 1000000; digit >= prefix.size(); --digit, value /= 10)
            p[digit] = char('0' + value % 10);
    }
    return out;
}

} // namespace

class TestSimpleNotifiableFileSystem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_log;
    std::unique_ptr<PosixNotifiableFileSystem> m_writer; // client "A"
    std::unique_ptr<PosixNotifiableFileSystem> m_reader; // client "B"

    std::unique_ptr<PosixNotifiableFileSystem> client(const char *id)
    {
        return std::make_unique<PosixNotifiableFileSystem>(QFile::encodeName(m_root).constData(), id);
    }

private slots:
    void init()
    {
        // A random suffix gives every test function its own share under the one temporary folder.
        m_root = m_dir.path() + QStringLiteral("/share") + QString::number(QRandomGenerator::global()->generate());
        m_log = m_root + QStringLiteral("/.sync/notifications");
        m_writer = client("A");
        m_reader = client("B");
        m_writer->ensurePrepared();
        m_reader->ensurePrepared();
    }
    void cleanup()
    {
        m_writer.reset();
        m_reader.reset();
        QDir(m_root).removeRecursively();
    }

    void recordFormatAndFirstRead()
    {
        // Setting clock fixes the stamp written into the record.
        m_writer->clock = 1234;
        QCOMPARE(m_writer->notify("/docs/2015"), 0);
        // A record is "\n", the client id, ":", the stamp, ":" and the path.
        QCOMPARE(fileContent(m_log), QByteArray("\nA:1234:/docs/2015"));
        QVERIFY(QFileInfo::exists(m_log + QStringLiteral(".lock")));

        QCOMPARE(readEvents(*m_reader), QStringList()); // first read only finds the end
        // The remembered identifier is the last record up to its path: newline, id and stamp.
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()), QByteArray("\nA:1234"));

        // The new stamp 12345 begins with the remembered 1234. The reader must match the whole
        // identifier, or it would mistake the new records for the one it has already seen.
        m_writer->clock = 12345; // a stamp that begins like the remembered one
        QCOMPARE(m_writer->notify(nullptr), 0);
        QCOMPARE(m_writer->notify("/x/"), 0);
        QCOMPARE(m_reader->notify("/mine"), 0);
        // A null path comes back as an empty string, the trailing slash of "/x/" is dropped, and
        // the reader's own "/mine" is left out.
        QCOMPARE(readEvents(*m_reader), QStringList({QString(), QStringLiteral("/x")}));
        QCOMPARE(readEvents(*m_reader), QStringList());
        // The reader's own record becomes its new place.
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()).left(3), QByteArray("\nB:"));
    }

    void emptyLogThenRecords()
    {
        setContent(m_log, QByteArray());
        QCOMPARE(readEvents(*m_reader), QStringList());
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()), QByteArray(""));
        QCOMPARE(m_writer->notify("/a"), 0);
        QCOMPARE(m_writer->notify("/b:c"), 0); // directories may contain ':'
        QCOMPARE(readEvents(*m_reader), QStringList({QStringLiteral("/a"), QStringLiteral("/b:c")}));
    }

    void missingLogFails()
    {
        int result = 0;
        QCOMPARE(readEvents(*m_reader, &result), QStringList());
        // A missing log returns -1 with an error instead of being treated as empty.
        QCOMPARE(result, -1);
        QVERIFY(QByteArray(m_reader->lastError()).startsWith("Notification "));
    }

    void unreadableLogForgetsNothing()
    {
        setContent(m_log, record(1));
        QCOMPARE(readEvents(*m_reader), QStringList());
        QCOMPARE(m_writer->notify("/while failing"), 0);
        // While reads fail, readEvents returns -1 and keeps its place, so the record written
        // before the failure is still returned afterwards.
        m_reader->failReads = true;
        int result = 0;
        QCOMPARE(readEvents(*m_reader, &result), QStringList());
        QCOMPARE(result, -1);
        QCOMPARE(QByteArray(m_reader->lastError()), QByteArray("Notification reading error (Input/output error)"));
        m_reader->failReads = false;
        QCOMPARE(readEvents(*m_reader, &result), QStringList {QStringLiteral("/while failing")});
        QCOMPARE(result, 0);
    }

    void shorteningKeepsLastMegabyte()
    {
        // A reader that remembers the last record returns only the new one; one that saw the log
        // empty has lost what the shortening dropped and says so, then goes on from the newest.
        setContent(m_log, QByteArray());
        auto fresh = client("C");
        QCOMPARE(readEvents(*fresh), QStringList());

        // 582500 records of 18 bytes are 10485000 bytes. 761 bytes of 'x' pad the log to 10485761,
        // one byte over 10 MiB, so the next notify shortens it.
        const int count = 582500;
        QByteArray content = recordRun(0, count);
        content.prepend(QByteArray(10485761 - content.size(), 'x'));
        QCOMPARE(content.size(), 10485761);
        setContent(m_log, content);
        QCOMPARE(readEvents(*m_reader), QStringList()); // remembers the last record

        m_writer->clock = 99;
        QCOMPARE(m_writer->notify("/new"), 0);
        const QByteArray shortened = fileContent(m_log);
        // Shortening keeps exactly the last 1048576 bytes, which here begin mid-record, and
        // appends the new record after them.
        QCOMPARE(shortened, content.right(1048576) + QByteArray("\nA:99:/new"));
        QVERIFY(!QFileInfo::exists(m_log + QStringLiteral(".trunc")));

        QCOMPARE(readEvents(*m_reader), QStringList {QStringLiteral("/new")});
        int result = 0;
        // The reader that saw the log empty gets result 1 and no names, and moves straight to the
        // newest record.
        QCOMPARE(readEvents(*fresh, &result), QStringList());
        QCOMPARE(result, 1);
        QCOMPARE(QByteArray(fresh->lastNotificationIdentifier()), QByteArray("\nA:99"));
        m_writer->clock = 100;
        QCOMPARE(m_writer->notify("/after"), 0);
        QCOMPARE(readEvents(*fresh, &result), QStringList {QStringLiteral("/after")});
        QCOMPARE(result, 0);
    }

    // However far back the remembered record lies, a read takes at most the window from the end;
    // a record beyond it counts as lost, and reading goes on from the newest record.
    void readIsBoundedByTheWindow_data()
    {
        QTest::addColumn<qint64>("behind"); // bytes of newer records after the remembered one
        QTest::addColumn<int>("expected"); // readEvents' result
        QTest::addColumn<int>("records"); // new records returned
        // Each row places the remembered record "behind" bytes before the end, in 1 KiB records.
        const qint64 window = SimpleNotifiableFileSystem::ReadWindow;
        // clang-format off
        QTest::newRow("remembered record at the window's start") << window - 1024 << 0 << int(window / 1024) - 1;
        QTest::newRow("just beyond the window") << window << 1 << 0;
        QTest::newRow("far beyond (5 MiB)") << 5 * window << 1 << 0;
        // clang-format on
    }
    void readIsBoundedByTheWindow()
    {
        QFETCH(qint64, behind);
        QFETCH(int, expected);
        QFETCH(int, records);
        // 9 bytes of prefix plus 1015 'd' make each record exactly 1024 bytes.
        const QByteArray newer = QByteArray("\nW:1000:/") + QByteArray(1024 - 9, 'd'); // 1 KiB
        const QByteArray old = QByteArray("\nB:7:/seen");
        const QByteArray content = old + newer.repeated(int(behind / newer.size()));
        setContent(m_log, old);
        QCOMPARE(readEvents(*m_reader), QStringList());
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()), QByteArray("\nB:7"));
        setContent(m_log, content);

        // bytesRead is reset so the check below covers this one read only.
        m_reader->bytesRead = 0;
        int result = -1;
        QCOMPARE(readEvents(*m_reader, &result).size(), records);
        QCOMPARE(result, expected);
        QVERIFY2(m_reader->bytesRead <= SimpleNotifiableFileSystem::ReadWindow,
                 qPrintable(QString::number(m_reader->bytesRead)));
        // Back in step: the next record is read as usual.
        QCOMPARE(m_writer->notify("/next"), 0);
        QCOMPARE(readEvents(*m_reader, &result), QStringList {QStringLiteral("/next")});
        QCOMPARE(result, 0);
    }

    void failedShorteningKeepsLog()
    {
        // 10485743 bytes of 'x' plus one 18-byte record make 10485761, so this notify tries to
        // shorten the log.
        QByteArray content(10485761 - 18, 'x');
        content += record(1);
        setContent(m_log, content);
        m_writer->failReads = true;
        // A failed read during shortening makes notify fail, and the log stays byte for byte as it
        // was.
        QCOMPARE(m_writer->notify("/lost"), -1);
        QCOMPARE(QByteArray(m_writer->lastError()),
                 QByteArray("Notification trunc reading error (Input/output error)"));
        QCOMPARE(fileContent(m_log), content);
        // The discarded copy must never be installed over the log by a later write.
        m_writer->failReads = false;
        QCOMPARE(m_writer->notify("/next"), 0);
        const QByteArray after = fileContent(m_log);
        // The expected length takes the digit count of currentTimeMillis() as the stamp's, since
        // no clock is set here.
        QCOMPARE(after.size(), 1048576 + int(strlen("\nA:"))
                                   + int(QByteArray::number(m_writer->currentTimeMillis()).size())
                                   + int(strlen(":/next")));
        QVERIFY(after.startsWith(content.right(1048576)));
    }

    void incompleteCopyIsNotInstalled()
    {
        setContent(m_log, record(1) + record(2));
        // This copy does not match the log's last megabyte, and notify must not install it over
        // the log.
        setContent(m_log + QStringLiteral(".trunc"), QByteArray("\nW:1000:/part"));
        QCOMPARE(m_writer->notify("/c"), 0);
        QVERIFY(fileContent(m_log).startsWith(record(1) + record(2)));
    }

    void readerLostItsPlace()
    {
        setContent(m_log, record(1) + record(2));
        QCOMPARE(readEvents(*m_reader), QStringList());
        // The remembered "\nW:1000" record is gone from the rewritten log.
        setContent(m_log, QByteArray("\nW:2000:/x\nW:2001:/y")); // rewritten without the remembered record
        int result = 0;
        QCOMPARE(readEvents(*m_reader, &result), QStringList());
        QCOMPARE(result, 1); // the reader must look at everything
        QCOMPARE(m_writer->notify("/again"), 0);
        QCOMPARE(readEvents(*m_reader, &result), QStringList {QStringLiteral("/again")});
        QCOMPARE(result, 0);
    }

    void truncCopyWithoutLog()
    {
        // With no log, the reader uses the copy. The "rd" before the first newline is a cut record
        // and is skipped.
        setContent(m_log + QStringLiteral(".trunc"), QByteArray("rd\nW:1000:/one"));
        QCOMPARE(readEvents(*m_reader), QStringList());
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()), QByteArray("\nW:1000"));
        m_writer->clock = 5;
        QCOMPARE(m_writer->notify("/two"), 0);
        // The copy becomes the log, gets the new record appended, and is then removed.
        QCOMPARE(fileContent(m_log), QByteArray("rd\nW:1000:/one\nA:5:/two"));
        QVERIFY(!QFileInfo::exists(m_log + QStringLiteral(".trunc")));
        QCOMPARE(readEvents(*m_reader), QStringList {QStringLiteral("/two")});
    }

    void nulBytesAndInvalidRecords()
    {
        setContent(m_log, QByteArray());
        QCOMPARE(readEvents(*m_reader), QStringList());
        // The explicit length keeps the embedded NUL, which ends a record the way a newline does.
        // The "garbage" line and empty lines yield no names.
        setContent(m_log, QByteArray("\nW:1:/a\0W:2:/b\ngarbage\nW:3:/c\n\n", 32));
        QCOMPARE(readEvents(*m_reader),
                 QStringList({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
        QCOMPARE(QByteArray(m_reader->lastNotificationIdentifier()), QByteArray("\nW:3"));
    }
};

QTEST_GUILESS_MAIN(TestSimpleNotifiableFileSystem)
#include "tst_simplenotifiablefilesystem.moc"
