#pragma once

#include <QByteArray>
#include <QList>

/** @brief One record of the change log ("\n<clientId>:<milliseconds>:<directory>"). */
struct ChangeLogRecord
{
    enum class Kind {
        Foreign, // another client changed directory
        Own, // written by this client: nothing to fetch
        Invalid, // not three fields: skipped
    };
    Kind kind = Kind::Invalid;
    QByteArray directory; // without a trailing '/' for foreign records
};

/** @brief The new records of a change-log tail and the identifier of its newest record. */
struct ChangeLogTail
{
    QList<ChangeLogRecord> records; // oldest first
    /** "\n<clientId>:<milliseconds>" of the newest record in the tail; empty when it holds none. */
    QByteArray lastId;
};

/**
 * Parses @p tail, the end of the change log without its trailing newlines. The records from
 * the first '\n' at or after @p newFrom are new (a negative @p newFrom: none is), so a partial
 * record in front of it, as at the start of a shortened log, is skipped. @p ownPrefix is
 * "\n<clientId>:" of this client. No I/O: the caller reads the tail.
 */
ChangeLogTail parseChangeLogTail(const QByteArray &tail, qint64 newFrom, const QByteArray &ownPrefix);
