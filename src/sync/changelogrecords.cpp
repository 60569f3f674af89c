/*
 * Splits a change-log tail into records at each '\n' and sorts each new record into this client's,
 * another client's or malformed, going by its colons and its prefix. The newest record's
 * identifier is taken separately from the last '\n' of the whole tail, whether or not that record
 * is new.
 */
#include "changelogrecords.h"

namespace {

/** The first and second ':' of the record [begin, end), or -1 where missing. */
void findColons(const QByteArray &text, int begin, int end, int *first, int *second)
{
    *first = text.indexOf(':', begin);
    if (*first < 0 || *first >= end) {
        *first = *second = -1;
        return;
    }
    *second = text.indexOf(':', *first + 1);
    if (*second >= end)
        *second = -1;
}

} // namespace

ChangeLogTail parseChangeLogTail(const QByteArray &tail, qint64 newFrom, const QByteArray &ownPrefix)
{
    ChangeLogTail result;
    const int length = tail.size();
    // Starting at the first '\n' at or after newFrom skips any partial record in front of it; a
    // newFrom outside the tail leaves no record new.
    int p = newFrom >= 0 && newFrom < length ? tail.indexOf('\n', int(newFrom)) : -1;
    while (p >= 0) {
        const int next = tail.indexOf('\n', p + 1);
        const int recordEnd = next >= 0 ? next : length;
        int firstColon = 0;
        int secondColon = 0;
        findColons(tail, p + 1, recordEnd, &firstColon, &secondColon);
        ChangeLogRecord record;
        if (secondColon >= 0) {
            const int dir = secondColon + 1;
            int dirLength = recordEnd - dir;
            if (recordEnd - p >= ownPrefix.size() && tail.mid(p, ownPrefix.size()) == ownPrefix) {
                record.kind = ChangeLogRecord::Kind::Own;
            } else {
                record.kind = ChangeLogRecord::Kind::Foreign;
                if (dirLength > 0 && tail.at(dir + dirLength - 1) == '/')
                    --dirLength;
            }
            record.directory = tail.mid(dir, dirLength);
        }
        // A record with fewer than two colons is still appended, as Invalid, so the list keeps the
        // tail's order.
        result.records.append(record);
        p = next;
    }

    const int last = tail.lastIndexOf('\n');
    if (last >= 0) {
        int firstColon = 0;
        int secondColon = 0;
        findColons(tail, last + 1, length, &firstColon, &secondColon);
        // The identifier runs from the '\n' to just before the second colon: for "\nab:17:x/" it
        // is "\nab:17"; without a second colon it is the whole record.
        result.lastId = tail.mid(last, (secondColon >= 0 ? secondColon : length) - last);
    }
    return result;
}
