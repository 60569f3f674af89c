#pragma once

#include <QString>

class QSharedMemory;

/**
 * @brief The keys of the single-instance segment and semaphore: the calling user's own.
 *
 * A key holds the user id and a random token kept in a private file of the user's runtime folder
 * (or the settings folder where there is none), so that every user of the computer runs an
 * instance of their own, and another user can neither guess the keys nor take them first.
 */
namespace InstanceKeys {

struct Keys
{
    QString memory;
    QString semaphore;
};

/** The keys of the calling user; the token is made on first use. */
Keys forCurrentUser();

/**
 * Replaces the calling user's token (another user's object sits under a key, which only a clash
 * of the system's 16-bit key space can bring about) and returns the new keys.
 */
Keys renew();

/**
 * Whether the segment @p memory is attached to was made by the calling user and is open to
 * nobody else: a segment of someone else must neither hear a second start's argument nor keep
 * the program from starting.
 */
bool isOwnSegment(const QSharedMemory& memory);

} // namespace InstanceKeys
