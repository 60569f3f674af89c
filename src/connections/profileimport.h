#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

/**
 * @brief Turns a profile file the user imports into the form that is stored: checked as text,
 * its OpenVPN part written anew by the tunnel helper's rules, key files it names beside it read
 * into it once, its descriptive sections kept.
 */
class ProfileImport
{
    Q_DECLARE_TR_FUNCTIONS(ProfileImport)

public:
    /** Key files a profile names are read up to this size. */
    static constexpr qint64 MaxKeyFileSize = 1024 * 1024;

    /**
     * Reads the profile file at @p path into @p stored, the bytes to store; false with the
     * reason in @p error (in the user's words, to follow "The profile ... cannot be used: ").
     */
    static bool prepare(const QString& path, QByteArray* stored, QString* error);
};
