// Local file systems and the shared base: paths, listings, atomic writes, removal.
#include "defaultfilesystem.h"
#include "qtfilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kind comes from a data column. Only "qt" selects QtFileSystem, and any other string selects
// DefaultFileSystem. Tests that must create nothing pass a null clientId.
std::unique_ptr<BaseFileSystem> makeFileSystem(const QString &kind, const QString &root, const char *clientId)
{
    const QByteArray path = root.toUtf8();
    if (kind == QLatin1String("qt"))
        return std::make_unique<QtFileSystem>(path.constData(), clientId);
    return std::make_unique<DefaultFileSystem>(path.constData(), clientId);
}

// The helper creates the parent folders first. An mtime of 0 leaves the time the write gave the
// file; any other value sets both the access and modification times to that whole second.
void writeFile(const QString &path, const QByteArray &content, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // On failure QVERIFY returns only from this helper, and the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (mtime) {
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    }
}

// The "<missing>" marker lets QCOMPARE tell an absent file apart from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The names are copied in list order, so comparisons also check the order the listing produced.
QStringList names(const FileNameList &list)
{
    QStringList result;
    for (int i = 0; i < list.count; ++i)
        result << QString::fromUtf8(list.items[i]);
    return result;
}

// Only isDirectory is set. The tests pass this value as the parent when they look up or list items
// directly in the root folder.
SyncableFileInfo rootMarker()
{
    SyncableFileInfo info;
    info.isDirectory = true;
    return info;
}

/** Collects what is written to standard error while it lives. */
class StderrCapture
{
public:
    // Stderr is flushed before the redirect so that earlier buffered text does not land in the
    // capture. Descriptor 2 is then saved with dup and pointed at an anonymous temporary file.
    StderrCapture()
    {
        fflush(stderr);
        m_saved = dup(2);
        m_file = tmpfile();
        dup2(fileno(m_file), 2);
    }
    // The destructor restores stderr even when text() was never called.
    ~StderrCapture() { restore(); }
    // The method restores first, so the flush in restore pushes buffered output into the file and
    // later output reaches the console again. It then rewinds the file and reads everything in
    // 4096-byte chunks.
    QByteArray text()
    {
        restore();
        rewind(m_file);
        QByteArray out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0)
            out.append(buffer, int(n));
        return out;
    }

private:
    // The m_saved guard makes the restore run once: a second call from text() or the destructor
    // does nothing.
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    // A value of -1 means stderr is not currently redirected.
    int m_saved = -1;
    FILE *m_file = nullptr;
};

} // namespace

// Most checks run against both QtFileSystem and DefaultFileSystem through the "qt" and "default"
// rows of lookup_data.
class TestFileSystems : public QObject
{
    Q_OBJECT

private slots:
    // All leading slashes of the child are dropped before joining. An empty directory still yields
    // a leading separator, so "x" becomes "/x".
    void joinPath_data()
    {
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<QByteArray>("child");
        QTest::addColumn<QByteArray>("expected");
        // clang-format off
        QTest::newRow("leading slashes of child skipped") << QByteArray("a") << QByteArray("//b") << QByteArray("a/b");
        QTest::newRow("empty directory gives sync path") << QByteArray("") << QByteArray("x") << QByteArray("/x");
        QTest::newRow("nested") << QByteArray("/r/.sync") << QByteArray("client") << QByteArray("/r/.sync/client");
        // clang-format on
    }
    void joinPath()
    {
        QFETCH(QByteArray, directory);
        QFETCH(QByteArray, child);
        QFETCH(QByteArray, expected);
        // The joined string is heap-allocated and the caller releases it with free.
        char *joined = BaseFileSystem::joinPath(directory.constData(), child.constData(), '/');
        QCOMPARE(QByteArray(joined), expected);
        free(joined);
    }

    // The result is the part of the path after the root. "/data/shared" shares the prefix of
    // "/data/share" but has no separator after it, so it gets no result. A root ending in a slash
    // yields "x" instead of "/x".
    void relativePath_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("expected"); // "<null>" for no result
        // clang-format off
        QTest::newRow("root itself") << QByteArray("/data/share") << QByteArray("/data/share") << QByteArray("");
        QTest::newRow("child") << QByteArray("/data/share") << QByteArray("/data/share/x") << QByteArray("/x");
        QTest::newRow("sibling with common prefix")
                << QByteArray("/data/share") << QByteArray("/data/shared") << QByteArray("<null>");
        QTest::newRow("shorter") << QByteArray("/data/share") << QByteArray("/data") << QByteArray("<null>");
        QTest::newRow("root with trailing slash")
                << QByteArray("/data/share/") << QByteArray("/data/share/x") << QByteArray("x");
        // clang-format on
    }
    void relativePath()
    {
        QFETCH(QByteArray, root);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, expected);
        // The root does not exist. The final check shows that neither construction nor
        // relativePath creates it.
        QtFileSystem fs(root.constData(), nullptr); // no client id: nothing is ever created
        const char *relative = fs.relativePath(path.constData());
        QCOMPARE(relative ? QByteArray(relative) : QByteArray("<null>"), expected);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/data/share")));
    }

    // Preparation waits for the first use of the root, not construction. With a client id, that
    // first use creates .sync/<id> and empties it, which is why the stale file disappears.
    void preparationRunsOnFirstUseOfRoot()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/root");
        {
            // Without a client id, a lookup under a missing root reports absence (0) and leaves no
            // .sync behind.
            QtFileSystem fs(QFile::encodeName(root).constData(), nullptr);
            SyncableFileInfo out;
            SyncableFileInfo marker = rootMarker();
            QCOMPARE(fs.lookup(&marker, "x", &out), 0);
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("/.sync")));
        }
        writeFile(root + QStringLiteral("/.sync/me/stale"), "old");
        QtFileSystem fs(QFile::encodeName(root).constData(), "me");
        QVERIFY(!fs.isPrepared());
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/.sync/me/stale"))); // nothing at construction
        SyncableFileInfo marker = rootMarker();
        FileNameList list;
        QCOMPARE(fs.listEntries(&marker, &list), 0);
        fs.freeNameList(&list);
        QVERIFY(fs.isPrepared());
        QVERIFY(QFileInfo(root + QStringLiteral("/.sync/me")).isDir());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/.sync/me/stale")));
    }

    // Hidden names and the link "link" are left out of the listing, while the real folder "target"
    // appears. The expected order is the two folders first, then the file.
    void listingSkipsHiddenAndLinks()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        writeFile(root + QStringLiteral("/.hidden"), "h");
        writeFile(root + QStringLiteral("/file"), "f");
        QDir().mkpath(root + QStringLiteral("/sub"));
        QDir().mkpath(root + QStringLiteral("/target"));
        QVERIFY(QFile::link(root + QStringLiteral("/target"), root + QStringLiteral("/link")));
        QtFileSystem fs(QFile::encodeName(root).constData(), nullptr);
        SyncableFileInfo marker = rootMarker();
        FileNameList list;
        QCOMPARE(fs.listDirectories(&marker, &list, false), 0);
        QCOMPARE(names(list), QStringList({QStringLiteral("sub"), QStringLiteral("target")}));
        fs.freeNameList(&list);
        // freeNameList resets the count to zero, so the same list can be filled again.
        QCOMPARE(list.count, 0);
        QCOMPARE(fs.listEntries(&marker, &list), 0);
        QCOMPARE(names(list), QStringList({QStringLiteral("sub"), QStringLiteral("target"), QStringLiteral("file")}));
        fs.freeNameList(&list);

        // This is a hand-built record for a folder that does not exist. Its strings come from
        // strdup so that freeFileInfo can release them.
        SyncableFileInfo missing;
        missing.path = strdup(QFile::encodeName(root + QStringLiteral("/nope")).constData());
        missing.name = strdup("nope");
        StderrCapture capture;
        QCOMPARE(fs.listEntries(&missing, &list), -1);
        const QByteArray err = capture.text();
        QCOMPARE(QByteArray(fs.lastError()), QByteArray("Couldn't open directory (No such file or directory)"));
        // The same message goes to stderr as "FS ERROR (<root>): Error: <message>", followed by an
        // empty line.
        QCOMPARE(err, "FS ERROR (" + QFile::encodeName(root) + "): Error: " + QByteArray(fs.lastError()) + "\n\n");
        fs.freeFileInfo(&missing);
        // After freeFileInfo the record counts as not existing.
        QVERIFY(!fileInfoExists(&missing));
    }

    // There is one row per implementation. The other tests that cover both kinds reuse this as
    // their _data function.
    void lookup_data()
    {
        QTest::addColumn<QString>("kind");
        // clang-format off
        QTest::newRow("qt") << QStringLiteral("qt");
        QTest::newRow("default") << QStringLiteral("default");
        // clang-format on
    }
    // Looking up a missing name is not an error: it returns 0 and marks out as absent. The file
    // time 1500000000 checks that whole seconds come back exactly.
    void lookup()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/f"), "12345", 1500000000);
        QDir().mkpath(dir.path() + QStringLiteral("/d"));
        auto fs = makeFileSystem(kind, dir.path(), nullptr);
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo out;
        QCOMPARE(fs->lookup(&marker, "missing", &out), 0);
        QVERIFY(!fileInfoExists(&out));
        QCOMPARE(fs->lookup(&marker, "f", &out), 0);
        QVERIFY(fileInfoExists(&out));
        QCOMPARE(out.size, qint64(5));
        QCOMPARE(out.modificationTime, qint64(1500000000));
        QCOMPARE(QByteArray(out.name), QByteArray("f"));
        QVERIFY(!out.isDirectory);
        fs->freeFileInfo(&out);
        QCOMPARE(fs->lookup(&marker, "d", &out), 0);
        QVERIFY(out.isDirectory);
        // A positive directory size is expected only from the Qt implementation.
        if (kind == QLatin1String("qt"))
            QVERIFY(out.size > 0);
        fs->freeFileInfo(&out);
    }

    void abandonedWriteLeavesTarget_data() { lookup_data(); }
    // Closing a created file without commitFile leaves the target with its old content and removes
    // the temporary from .sync/me.
    void abandonedWriteLeavesTarget()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/a.txt");
        writeFile(target, "old");
        auto fs = makeFileSystem(kind, dir.path(), "me");
        SyncableFileInfo marker = rootMarker();
        SyncableFileHandle handle;
        QCOMPARE(fs->createFile(&marker, "a.txt", &handle), 0);
        QCOMPARE(fs->write(&handle, "new content", 11), 11);
        QCOMPARE(fs->close(&handle), 0);
        QCOMPARE(readAll(target), QByteArray("old"));
        QVERIFY(QDir(dir.path() + QStringLiteral("/.sync/me"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    }

    void commitReplacesWithSourceTime_data() { lookup_data(); }
    // createFile writes into a temporary recorded in pendingSave. commitFile then swaps it into
    // place, gives it the source's time of 1400000000, fills out with size 4 and the full path,
    // and clears pendingSave.
    void commitReplacesWithSourceTime()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/sub/a.txt");
        writeFile(target, "old");
        auto fs = makeFileSystem(kind, dir.path(), "me");
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo sub;
        QCOMPARE(fs->lookup(&marker, "sub", &sub), 0);
        SyncableFileHandle handle;
        QCOMPARE(fs->createFile(&sub, "a.txt", &handle), 0);
        QVERIFY(handle.pendingSave);
        QCOMPARE(fs->write(&handle, "new!", 4), 4);
        QCOMPARE(readAll(target), QByteArray("old")); // nothing visible before the commit
        SyncableFileInfo source;
        source.modificationTime = 1400000000;
        SyncableFileInfo out;
        QCOMPARE(fs->commitFile(&handle, &source, &out), 0);
        QVERIFY(!handle.pendingSave);
        QCOMPARE(readAll(target), QByteArray("new!"));
        QCOMPARE(out.modificationTime, qint64(1400000000));
        QCOMPARE(out.size, qint64(4));
        QCOMPARE(QByteArray(out.path), QFile::encodeName(target));
        fs->freeFileInfo(&out);
        fs->freeFileInfo(&sub);

        // Reading back through the file system.
        SyncableFileInfo item;
        QCOMPARE(fs->lookup(&marker, "sub", &sub), 0);
        QCOMPARE(fs->lookup(&sub, "a.txt", &item), 0);
        SyncableFileHandle reader;
        QCOMPARE(fs->openRead(&item, &reader), 0);
        char buffer[16];
        // The first read returns the 4 committed bytes; the second returns 0 at end of file.
        QCOMPARE(fs->read(&reader, buffer, sizeof buffer), 4);
        QCOMPARE(fs->read(&reader, buffer, sizeof buffer), 0);
        QCOMPARE(fs->close(&reader), 0);
        fs->freeFileInfo(&item);
        fs->freeFileInfo(&sub);
    }

    void makeDirectoryTakesSourceTime_data() { lookup_data(); }
    // The new folder takes its name and its time from source. A second call with the same source
    // fails with the system's "File exists" text added to the message.
    void makeDirectoryTakesSourceTime()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        auto fs = makeFileSystem(kind, dir.path(), "me");
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo source;
        source.name = strdup("newdir");
        source.modificationTime = 1300000000;
        source.isDirectory = true;
        SyncableFileInfo out;
        QCOMPARE(fs->makeDirectory(&marker, &source, &out), 0);
        QVERIFY(out.isDirectory);
        QCOMPARE(out.modificationTime, qint64(1300000000));
        fs->freeFileInfo(&out);
        QCOMPARE(fs->makeDirectory(&marker, &source, &out), -1); // exists already
        QVERIFY(QByteArray(fs->lastError()).startsWith("Directory creation error (File exists)"));
        // source.name was allocated with strdup, so freeFileInfo releases it here.
        fs->freeFileInfo(&source);
    }

    // The hidden file is never listed, so removing the folder cannot empty it. Removal fails, the
    // record stays valid and the hidden file remains.
    void removeDirectoryWithHiddenFileFails()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/d/.hidden"), "h");
        writeFile(dir.path() + QStringLiteral("/d/visible"), "v");
        QtFileSystem fs(QFile::encodeName(dir.path()).constData(), nullptr);
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo item;
        QCOMPARE(fs.lookup(&marker, "d", &item), 0);
        QCOMPARE(fs.remove(&item), -1);
        QCOMPARE(QByteArray(fs.lastError()), QByteArray("Couldn't delete file or folder"));
        QVERIFY(fileInfoExists(&item));
        QVERIFY(QFileInfo::exists(dir.path() + QStringLiteral("/d/.hidden")));
        fs.freeFileInfo(&item);
    }

    void linksAreNeverFollowed_data() { lookup_data(); }
    // Each check runs for both implementations with the client id "me", so .sync/me is where the
    // temporaries live.
    void linksAreNeverFollowed()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString outside = dir.path() + QStringLiteral("/outside");
        const QString root = dir.path() + QStringLiteral("/root");
        writeFile(outside + QStringLiteral("/precious"), "keep");
        writeFile(root + QStringLiteral("/d/file"), "x");
        QVERIFY(QFile::link(outside, root + QStringLiteral("/d/link")));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/toplink")));
        QVERIFY(QFile::link(outside + QStringLiteral("/precious"), root + QStringLiteral("/filelink")));
        auto fs = makeFileSystem(kind, root, "me");
        SyncableFileInfo marker = rootMarker();

        // Listed like a hidden name: not at all, and the console hears of each link once.
        StderrCapture capture;
        FileNameList list;
        // Two listing rounds plus three lookups run, yet the console check below expects each link
        // to be reported exactly once.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(fs->listEntries(&marker, &list), 0);
            QCOMPARE(names(list), QStringList {QStringLiteral("d")});
            fs->freeNameList(&list);
        }
        // A lookup of a link is no absence either: the item is skipped with an error.
        SyncableFileInfo item;
        // "toplink" is looked up twice, so the console check also covers a repeated lookup of the
        // same link.
        for (const char *name : {"toplink", "filelink", "toplink"}) {
            QCOMPARE(fs->lookup(&marker, name, &item), -1);
            QVERIFY(!fileInfoExists(&item));
            QCOMPARE(QByteArray(fs->lastError()), QByteArray("Symbolic link skipped"));
        }
        const QByteArray console = capture.text();
        for (const char *name : {"/toplink", "/filelink"}) {
            const QByteArray line = "Error: Symbolic link skipped: " + QFile::encodeName(root) + name + '\n';
            // On failure the whole captured console is printed.
            QVERIFY2(console.count(line) == 1, console.constData());
        }

        // Records that lead through a link, as a stale or forged decision would hold them:
        // nothing is read, written, created or removed there.
        SyncableFileInfo linked;
        linked.path = strdup(QFile::encodeName(root + QStringLiteral("/toplink")).constData());
        linked.name = strdup("toplink");
        linked.isDirectory = true;
        SyncableFileInfo throughLink;
        throughLink.path = strdup(QFile::encodeName(root + QStringLiteral("/toplink/precious")).constData());
        throughLink.name = strdup("precious");
        SyncableFileHandle handle;
        // A path that passes through a link is refused as "Outside the synchronized folder". Only
        // the link itself is refused as "Symbolic link skipped".
        QCOMPARE(fs->openRead(&throughLink, &handle), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Outside the synchronized folder"));
        QCOMPARE(fs->remove(&throughLink), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Outside the synchronized folder"));
        QCOMPARE(fs->remove(&linked), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Symbolic link skipped"));
        SyncableFileInfo source;
        // The name points at a string literal that was never allocated, so source is never given
        // to freeFileInfo.
        source.name = const_cast<char *>("made");
        QCOMPARE(fs->makeDirectory(&linked, &source, &item), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Outside the synchronized folder"));
        // The refusal comes at commitFile. The check on .sync/me afterwards shows that the refused
        // commit also removed the temporary.
        QCOMPARE(fs->createFile(&linked, "precious", &handle), 0); // the temporary is inside
        QCOMPARE(fs->write(&handle, "overwritten", 11), 11);
        QCOMPARE(fs->commitFile(&handle, &source, &item), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Outside the synchronized folder"));
        QVERIFY(QDir(root + QStringLiteral("/.sync/me")).isEmpty());
        SyncableFileInfo fileLink;
        fileLink.path = strdup(QFile::encodeName(root + QStringLiteral("/filelink")).constData());
        fileLink.name = strdup("filelink");
        QCOMPARE(fs->openRead(&fileLink, &handle), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Symbolic link skipped"));
        fs->freeFileInfo(&fileLink);
        fs->freeFileInfo(&throughLink);
        fs->freeFileInfo(&linked);

        // Removing a folder removes a link inside it, never what the link points to.
        QCOMPARE(fs->lookup(&marker, "d", &item), 0);
        // Removing "d" deletes the link d/link itself. The folder it points to keeps its one file
        // with unchanged content.
        QCOMPARE(fs->remove(&item), 0);
        QVERIFY(!fileInfoExists(&item));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/d")));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList {QStringLiteral("precious")});
        QCOMPARE(readAll(outside + QStringLiteral("/precious")), QByteArray("keep"));
    }

    // A ".sync" that is a link to another folder: that folder is never emptied.
    void linkedSyncFolderIsNotEmptied_data() { lookup_data(); }
    // Preparing .sync/me would empty it, so a .sync that is a link makes createFile fail before
    // anything under the link's target is touched.
    void linkedSyncFolderIsNotEmptied()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
        writeFile(elsewhere + QStringLiteral("/me/precious"), "keep");
        QDir().mkpath(dir.path() + QStringLiteral("/root"));
        QVERIFY(QFile::link(elsewhere, dir.path() + QStringLiteral("/root/.sync")));
        auto fs = makeFileSystem(kind, dir.path() + QStringLiteral("/root"), "me");
        SyncableFileInfo marker = rootMarker();
        SyncableFileHandle handle;
        QCOMPARE(fs->createFile(&marker, "x", &handle), -1);
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Outside the synchronized folder"));
        QCOMPARE(readAll(elsewhere + QStringLiteral("/me/precious")), QByteArray("keep"));
    }

    // Only "no such item" is an absence; an item that cannot be examined is an error.
    void lookupFailureIsNotAbsence_data() { lookup_data(); }
    // The 300-byte name exceeds the 255-byte name limit of common Linux file systems. That gives a
    // failure, -1 with the system's reason, rather than a reported absence.
    void lookupFailureIsNotAbsence()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/file"), "f");
        auto fs = makeFileSystem(kind, dir.path(), nullptr);
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo file;
        QCOMPARE(fs->lookup(&marker, "file", &file), 0);
        SyncableFileInfo out;
        QCOMPARE(fs->lookup(&file, "below a file", &out), 0); // ENOTDIR: positively missing
        QVERIFY(!fileInfoExists(&out));
        // A positive absence leaves no error message behind.
        QVERIFY(!fs->lastError());
        const QByteArray tooLong(300, 'n');
        QCOMPARE(fs->lookup(&marker, tooLong.constData(), &out), -1);
        QVERIFY(!fileInfoExists(&out));
        QCOMPARE(QByteArray(fs->lastError()), QByteArray("Couldn't examine file or folder (File name too long)"));
        fs->freeFileInfo(&file);
    }

    // Moving onto an existing name fails with -1 and no message, and the existing "b" keeps its
    // content. Moving into another folder under a new name succeeds.
    void moveDoesNotReplace()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/a"), "a");
        writeFile(dir.path() + QStringLiteral("/b"), "b");
        QDir().mkpath(dir.path() + QStringLiteral("/sub"));
        QtFileSystem fs(QFile::encodeName(dir.path()).constData(), nullptr);
        SyncableFileInfo marker = rootMarker();
        SyncableFileInfo a;
        SyncableFileInfo sub;
        QCOMPARE(fs.lookup(&marker, "a", &a), 0);
        QCOMPARE(fs.lookup(&marker, "sub", &sub), 0);
        QCOMPARE(fs.move(&a, &marker, "b"), -1);
        QVERIFY(!fs.lastError());
        QCOMPARE(readAll(dir.path() + QStringLiteral("/b")), QByteArray("b"));
        QCOMPARE(fs.move(&a, &sub, "c"), 0);
        QCOMPARE(readAll(dir.path() + QStringLiteral("/sub/c")), QByteArray("a"));
        fs.freeFileInfo(&a);
        fs.freeFileInfo(&sub);

        DefaultFileSystem plain(QFile::encodeName(dir.path()).constData(), nullptr);
        SyncableFileInfo b;
        QCOMPARE(plain.lookup(&marker, "b", &b), 0);
        QCOMPARE(plain.move(&b, &marker, "z"), -1); // not supported
        plain.freeFileInfo(&b);
    }
};

// The macro creates a non-GUI application object before running the tests.
QTEST_GUILESS_MAIN(TestFileSystems)
#include "tst_filesystems.moc"
