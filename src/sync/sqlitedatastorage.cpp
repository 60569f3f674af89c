#include "sqlitedatastorage.h"

#include "synchronizablefilesystem.h"
#include "syncpath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QVariant>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void logFailure(const char *what, const QSqlQuery &query)
{
    qDebug().noquote() << what << query.lastError().text();
}

/** Gives path mode, never through a link; creates a missing file with create. */
void setPrivate(const QString &path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    fchmod(fd, mode);
    ::close(fd);
}

/**
 * The store names every synchronized item: its folder is 0700 and its files 0600, set here rather
 * than left to the umask. SQLite gives its journal and WAL files the mode of the database.
 */
void makeStorePrivate(const QString &dir, const QString &database)
{
    setPrivate(dir, O_RDONLY | O_DIRECTORY, 0700);
    setPrivate(database, O_WRONLY | O_CREAT, 0600);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        setPrivate(database + QLatin1String(suffix), O_WRONLY, 0600);
}

} // namespace

SQLiteDataStorage::SQLiteDataStorage(const char *directory, const char *connectionName)
    : m_connectionName(QString::fromUtf8(connectionName))
{
    const QString dir = QString::fromUtf8(directory);
    QDir().mkpath(dir);
    const QString database = dir + QStringLiteral("/metadb.sqlite");
    makeStorePrivate(dir, database);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(database);
    if (m_db.open()) {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("PRAGMA foreign_keys = ON;")))
            qDebug().noquote() << "Init database error:" << query.lastError().text();
        // Write-ahead log with syncs at checkpoints: commits are atomic, and a crash loses at
        // most the newest groups of bookkeeping (see commitGroup for the ordering with files).
        query.exec(QStringLiteral("PRAGMA journal_mode = WAL;"));
        query.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
        if (!query.exec(QStringLiteral(
                " CREATE TABLE IF NOT EXISTS metadata (   item_id INTEGER PRIMARY KEY AUTOINCREMENT,   "
                "parent_id INTEGER,   name VARCHAR NOT NULL,   data BLOB,   UNIQUE(parent_id, name)   "
                "CONSTRAINT fk_parent_id FOREIGN KEY (parent_id) REFERENCES metadata (item_id) ON DELETE "
                "CASCADE );"))) {
            qDebug().noquote() << "Create table error:" << query.lastError().text();
        } else if (!query.exec(QStringLiteral(
                       "INSERT OR IGNORE INTO metadata (item_id, parent_id, name) values (0, NULL, '')"))) {
            qDebug().noquote() << "Table initialization error:" << query.lastError().text();
        }
    } else {
        qDebug().noquote() << "Metadata database open error: " << m_db.lastError().text();
    }

    m_findChild = QSqlQuery(m_db);
    m_findChild.setForwardOnly(true);
    m_findChild.prepare(QStringLiteral("SELECT item_id FROM metadata WHERE parent_id = :parentId AND name = :name"));
    m_readValue = QSqlQuery(m_db);
    m_readValue.setForwardOnly(true);
    m_readValue.prepare(QStringLiteral("SELECT item_id, name, data FROM metadata WHERE item_id = :itemId"));
    m_insertWithValue = QSqlQuery(m_db);
    m_insertWithValue.prepare(
        QStringLiteral("INSERT INTO metadata (parent_id, name, data) values (:parentId, :name, :data)"));
    m_updateValue = QSqlQuery(m_db);
    m_updateValue.prepare(QStringLiteral("UPDATE metadata SET data = :data WHERE item_id = :itemId"));
    m_insertAncestor = QSqlQuery(m_db);
    m_insertAncestor.prepare(QStringLiteral("INSERT INTO metadata (parent_id, name) values (:parentId, :name)"));
    m_move = QSqlQuery(m_db);
    m_move.prepare(QStringLiteral("UPDATE metadata SET name = :name, parent_id = :parentId WHERE item_id = :itemId"));
    m_remove = QSqlQuery(m_db);
    m_remove.prepare(QStringLiteral("DELETE FROM metadata WHERE item_id = :itemId"));
    m_listChildren = QSqlQuery(m_db);
    m_listChildren.setForwardOnly(true);
    m_listChildren.prepare(QStringLiteral("SELECT name FROM metadata WHERE parent_id = :parentId"));
    m_readChildren = QSqlQuery(m_db);
    m_readChildren.setForwardOnly(true);
    m_readChildren.prepare(QStringLiteral("SELECT item_id, name, data FROM metadata WHERE parent_id = :parentId"));
}

SQLiteDataStorage::~SQLiteDataStorage()
{
    commitGroup();
    m_findChild = QSqlQuery();
    m_readValue = QSqlQuery();
    m_insertWithValue = QSqlQuery();
    m_updateValue = QSqlQuery();
    m_insertAncestor = QSqlQuery();
    m_move = QSqlQuery();
    m_remove = QSqlQuery();
    m_listChildren = QSqlQuery();
    m_readChildren = QSqlQuery();
    // A newer store may have taken over the name (Qt then dropped this connection from its
    // registry); removing the name would pull the connection from under that store.
    bool registered = false;
    {
        const QSqlDatabase current = QSqlDatabase::database(m_connectionName, false);
        registered = current.driver() == m_db.driver();
    }
    m_db.close();
    m_db = QSqlDatabase();
    if (registered)
        QSqlDatabase::removeDatabase(m_connectionName);
}

QByteArray SQLiteDataStorage::cacheKey(const QList<QByteArray> &components, int count)
{
    QByteArray key;
    for (int i = 0; i < count; ++i) {
        key += '/';
        key += components.at(i);
    }
    return key;
}

qint64 SQLiteDataStorage::findChild(qint64 parentId, const QByteArray &name, bool *ok)
{
    m_findChild.bindValue(QStringLiteral(":parentId"), parentId);
    m_findChild.bindValue(QStringLiteral(":name"), QString::fromUtf8(name));
    if (!m_findChild.exec()) {
        *ok = false;
        return -1;
    }
    *ok = true;
    const qint64 id = m_findChild.next() ? m_findChild.value(0).toLongLong() : -1;
    m_findChild.finish();
    return id;
}

SQLiteDataStorage::Resolved SQLiteDataStorage::resolve(const QList<QByteArray> &components)
{
    Resolved result;
    result.id = 0;
    const int count = components.size();
    if (count == 0)
        return result;
    // Ids of rows met before are remembered: a known item costs no lookup at all, an item in a
    // known directory one. Removals and moves forget everything.
    const auto known = m_ids.constFind(cacheKey(components, count));
    if (known != m_ids.constEnd()) {
        // The parent id is only needed by moveItem, which forgets the ids and walks.
        result.id = known.value();
        result.parentId = -1;
        return result;
    }
    int start = 0;
    if (count > 1) {
        const auto cached = m_ids.constFind(cacheKey(components, count - 1));
        if (cached != m_ids.constEnd()) {
            result.id = cached.value();
            start = count - 1;
        }
    }
    for (int i = start; i < count; ++i) {
        if (result.id < 0) {
            result.parentId = -1;
            continue;
        }
        bool ok = false;
        const qint64 id = findChild(result.id, components.at(i), &ok);
        if (!ok) {
            logFailure("Query execution error (get id):", m_findChild);
            return Resolved();
        }
        result.parentId = result.id;
        result.id = id;
        if (id > 0)
            remember(cacheKey(components, i + 1), id);
    }
    return result;
}

void SQLiteDataStorage::remember(const QByteArray &key, qint64 id)
{
    if (m_ids.size() >= MaxRememberedIds)
        m_ids.clear();
    m_ids.insert(key, id);
}

qint64 SQLiteDataStorage::resolveCreating(const QList<QByteArray> &components)
{
    qint64 current = 0;
    int start = 0;
    if (!components.isEmpty()) {
        const auto cached = m_ids.constFind(cacheKey(components, components.size()));
        if (cached != m_ids.constEnd())
            return cached.value();
    }
    for (int i = start; i < components.size(); ++i) {
        bool ok = false;
        qint64 id = findChild(current, components.at(i), &ok);
        if (!ok) {
            logFailure("Query execution error (get id):", m_findChild);
            return -1;
        }
        if (id < 0) {
            beginBatch();
            m_insertAncestor.bindValue(QStringLiteral(":parentId"), current);
            m_insertAncestor.bindValue(QStringLiteral(":name"), QString::fromUtf8(components.at(i)));
            if (!m_insertAncestor.exec()) {
                logFailure("Query execution error (insert empty):", m_insertAncestor);
                return -1;
            }
            id = m_insertAncestor.lastInsertId().toLongLong();
            ++m_groupWrites;
        }
        current = id;
        remember(cacheKey(components, i + 1), id);
    }
    return current;
}

void SQLiteDataStorage::beginBatch()
{
    // Reads run inside the group's transaction too: each statement outside one would take and
    // release the database locks, which costs more than the statement itself.
    if (m_inTransaction && (m_groupWrites >= GroupWrites || m_groupAge.elapsed() >= GroupMilliseconds))
        commitGroup();
    if (m_inTransaction || !m_db.isOpen())
        return;
    m_inTransaction = m_db.transaction();
    m_groupWrites = 0;
    m_groupAge.start();
}

void SQLiteDataStorage::commitGroup()
{
    if (!m_inTransaction)
        return;
    // Every copy recorded in this group was renamed into place before its state was saved.
    // The commit is not synced (synchronous = NORMAL): the write-ahead log reaches the disk at
    // the next checkpoint, whose sync also commits the file system's journal holding those
    // renames, so on disk a state never gets ahead of its copy. A lost group only makes the
    // next pass compare equal items again.
    if (!m_db.commit()) {
        qDebug().noquote() << "Query execution error (commit):" << m_db.lastError().text();
        m_db.rollback();
        forgetIds();
    }
    m_inTransaction = false;
    m_groupWrites = 0;
}

bool SQLiteDataStorage::execDurably(QSqlQuery &query)
{
    // Commit what is pending, then run the statement on its own with a synced commit: the
    // caller acts on the file system right after (deletes or has moved the item).
    commitGroup();
    QSqlQuery pragma(m_db);
    pragma.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
    const bool ok = query.exec();
    query.finish();
    pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
    return ok;
}

void SQLiteDataStorage::flush()
{
    commitGroup();
}

int SQLiteDataStorage::loadData(const char *path, void *buffer, int capacity)
{
    beginBatch();
    const Resolved item = resolve(syncPathComponents(path));
    if (item.id <= 0)
        return 0;
    m_readValue.bindValue(QStringLiteral(":itemId"), item.id);
    if (!m_readValue.exec()) {
        logFailure("Query execution error (load):", m_readValue);
        return 0;
    }
    int copied = 0;
    if (m_readValue.next()) {
        const QByteArray data = m_readValue.value(2).toByteArray();
        copied = qMin(data.size(), qMax(capacity, 0));
        if (copied > 0 && buffer)
            memcpy(buffer, data.constData(), size_t(copied));
    }
    m_readValue.finish();
    return copied;
}

int SQLiteDataStorage::saveData(const char *path, const void *data, int length)
{
    QList<QByteArray> components = syncPathComponents(path);
    if (length <= 0) {
        const Resolved item = resolve(components);
        if (item.id > 0) {
            m_remove.bindValue(QStringLiteral(":itemId"), item.id);
            if (!execDurably(m_remove))
                logFailure("Query execution error (remove):", m_remove);
            forgetIds();
        }
        return 0;
    }

    beginBatch();
    const QByteArray bytes(static_cast<const char *>(data), length);
    const Resolved item = resolve(components);
    if (item.id >= 1) {
        beginBatch();
        m_updateValue.bindValue(QStringLiteral(":data"), bytes);
        m_updateValue.bindValue(QStringLiteral(":itemId"), item.id);
        const bool ok = m_updateValue.exec();
        if (!ok)
            logFailure("Query execution error (update):", m_updateValue);
        ++m_groupWrites;
        return ok ? length : 0;
    }
    if (components.isEmpty())
        return 0; // the root carries no value
    const QByteArray name = components.takeLast();
    const qint64 parentId = resolveCreating(components);
    if (parentId < 0)
        return 0;
    beginBatch();
    m_insertWithValue.bindValue(QStringLiteral(":parentId"), parentId);
    m_insertWithValue.bindValue(QStringLiteral(":name"), QString::fromUtf8(name));
    m_insertWithValue.bindValue(QStringLiteral(":data"), bytes);
    const bool ok = m_insertWithValue.exec();
    if (!ok)
        logFailure("Query execution error (insert):", m_insertWithValue);
    else
        remember(cacheKey(components, components.size()) + '/' + name, m_insertWithValue.lastInsertId().toLongLong());
    ++m_groupWrites;
    return ok ? length : 0;
}

int SQLiteDataStorage::moveItem(const char *from, const char *to)
{
    QList<QByteArray> fromComponents = syncPathComponents(from);
    QList<QByteArray> toComponents = syncPathComponents(to);
    forgetIds();
    const Resolved item = resolve(fromComponents);
    if (item.id < 1 || toComponents.isEmpty()) {
        qDebug() << "Item doesn't exists";
        return -1;
    }
    fromComponents.removeLast();
    const QByteArray newName = toComponents.takeLast();
    const qint64 newParent = fromComponents == toComponents ? item.parentId : resolveCreating(toComponents);
    forgetIds();
    if (newParent < 0) {
        logFailure("Query execution error (move):", m_insertAncestor);
        return -1;
    }
    m_move.bindValue(QStringLiteral(":name"), QString::fromUtf8(newName));
    m_move.bindValue(QStringLiteral(":parentId"), newParent);
    m_move.bindValue(QStringLiteral(":itemId"), item.id);
    const bool ok = execDurably(m_move);
    if (!ok)
        logFailure("Query execution error (move):", m_move);
    return ok ? 0 : -1;
}

int SQLiteDataStorage::listChildren(const char *path, FileNameList *list)
{
    list->items = nullptr;
    list->count = 0;
    beginBatch();
    const Resolved item = resolve(syncPathComponents(path));
    if (item.id < 0)
        return 0;
    m_listChildren.bindValue(QStringLiteral(":parentId"), item.id);
    if (!m_listChildren.exec()) {
        logFailure("Query execution error (list):", m_listChildren);
        return 0;
    }
    while (m_listChildren.next()) {
        const QByteArray name = m_listChildren.value(0).toString().toUtf8();
        appendFileName(list, name.constData());
    }
    m_listChildren.finish();
    return 0;
}

int SQLiteDataStorage::loadChildrenData(const char *path, int capacity, QHash<QByteArray, QByteArray> *out)
{
    out->clear();
    beginBatch();
    const QList<QByteArray> components = syncPathComponents(path);
    const Resolved item = resolve(components);
    if (item.id < 0)
        return 0; // nothing stored at or below path
    m_readChildren.bindValue(QStringLiteral(":parentId"), item.id);
    if (!m_readChildren.exec()) {
        logFailure("Query execution error (load children):", m_readChildren);
        return -1;
    }
    const QByteArray parentKey = cacheKey(components, components.size());
    const int limit = qMax(capacity, 0);
    while (m_readChildren.next()) {
        const QByteArray name = m_readChildren.value(1).toString().toUtf8();
        // The engine looks each child up next (and its subtree, for a directory).
        remember(parentKey + '/' + name, m_readChildren.value(0).toLongLong());
        const QByteArray data = m_readChildren.value(2).toByteArray();
        if (!data.isEmpty() && limit > 0)
            out->insert(name, data.left(limit));
    }
    m_readChildren.finish();
    return 0;
}

void SQLiteDataStorage::freeNameList(FileNameList *list)
{
    releaseFileNames(list);
}
