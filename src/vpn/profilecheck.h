#pragma once

#include "canonicalprofile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

/**
 * @brief The tunnel helper's profile rules (src/tunnel) as the program uses them: the same check
 * the helper makes before every start, with its reasons in the user's language.
 */
class ProfileCheck
{
    Q_DECLARE_TR_FUNCTIONS(ProfileCheck)

public:
    /** Why the helper would refuse @p config, in the user's words; empty when it runs it. */
    static QString problem(const QByteArray& config);

    /** @p problem in the user's words, e.g. 'the option "up" is not allowed'. */
    static QString describe(const ProfileProblem& problem);

    /** The sentence a refused profile is reported with: "The profile %1 cannot be used: %2". */
    static QString refusal(const QString& profileName, const QString& reason);
};
