#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

/** @brief Reads the profile file format: key=value sections plus raw OpenVPN lines. */
class ProfileParser
{
public:
    /** Files larger than this are not parsed at all. */
    static constexpr qint64 MaxFileSize = 5 * 1024 * 1024;

    using Sections = QHash<QString, QHash<QString, QString>>;

    /**
     * Parses the bytes of a profile file into its sections and its OpenVPN configuration
     * (UTF-8, lines joined by "\n"). Text is UTF-8, or else in the locale's encoding. Data over the
     * size limit or with a NUL byte (not a text file) leaves both outputs untouched.
     */
    static void parse(const QByteArray& data, Sections& sections, QByteArray& configuration);

    /** True if the data is something parse() reads; false if it is over-large or binary. */
    static bool isParsable(const QByteArray& data);
};
