#pragma once

#include "syncdatastorage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

/**
 * @brief Sync state in an SQLite database (directory/metadb.sqlite), one row per path
 *        component, removed with its subtree through a cascading foreign key.
 *
 * The named connection is created, used and destroyed on the owning thread. Writes are
 * grouped into transactions in a write-ahead log (a crash loses at most the newest groups,
 * which the next pass records again). Removals and moves commit at once and durably: losing
 * one could make an item the engine has just deleted look like one deleted on the other side.
 */
class SQLiteDataStorage : public SyncDataStorage
{
public:
    SQLiteDataStorage(const char *directory, const char *connectionName);
    ~SQLiteDataStorage() override;

    SQLiteDataStorage(const SQLiteDataStorage &) = delete;
    SQLiteDataStorage &operator=(const SQLiteDataStorage &) = delete;

    int loadData(const char *path, void *buffer, int capacity) override;
    int saveData(const char *path, const void *data, int length) override;
    int moveItem(const char *from, const char *to) override;
    int listChildren(const char *path, FileNameList *list) override;
    void freeNameList(FileNameList *list) override;
    int loadChildrenData(const char *path, int capacity, QHash<QByteArray, QByteArray> *out) override;
    void flush() override;

    bool isOpen() const { return m_db.isOpen(); }

    /** Writes grouped into one transaction at most, and its longest age. */
    static constexpr int GroupWrites = 5000;
    static constexpr int GroupMilliseconds = 2000;
    /** Bound of the id memory (about 100 bytes an entry): a pass over a share of 200,000 items
     *  keeps about 20 MB; past it the memory starts anew and refills from the database. */
    static constexpr int MaxRememberedIds = 200000;

private:
    struct Resolved
    {
        qint64 id = -1;
        qint64 parentId = -1;
    };

    Resolved resolve(const QList<QByteArray> &components);
    qint64 resolveCreating(const QList<QByteArray> &components);
    qint64 findChild(qint64 parentId, const QByteArray &name, bool *ok);
    void beginBatch();
    void commitGroup();
    bool execDurably(QSqlQuery &query);
    void forgetIds() { m_ids.clear(); }
    void remember(const QByteArray &key, qint64 id);
    static QByteArray cacheKey(const QList<QByteArray> &components, int count);

    QString m_connectionName;
    QSqlDatabase m_db;
    QSqlQuery m_findChild;
    QSqlQuery m_readValue;
    QSqlQuery m_insertWithValue;
    QSqlQuery m_updateValue;
    QSqlQuery m_insertAncestor;
    QSqlQuery m_move;
    QSqlQuery m_remove;
    QSqlQuery m_listChildren;
    QSqlQuery m_readChildren;

    bool m_inTransaction = false;
    int m_groupWrites = 0;
    QElapsedTimer m_groupAge;
    QHash<QByteArray, qint64> m_ids; // "/a/b" (clean path) -> item_id
};
