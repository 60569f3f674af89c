#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/**
 * @brief Finds profile options that the engine must never run: anything that starts a program,
 * loads code, writes files or takes over the process. A profile is outside input, and the engine
 * runs with network-administration rights.
 */
class OvpnProfileCheck
{
public:
    /** The first refused option of @p config (without a leading "--"), empty when there is none. */
    static QString refusedOption(const QByteArray& config);
    /**
     * The options of @p config in order (without "--"), including inline blocks by their tag and
     * the options that "setenv opt" names.
     */
    static QStringList optionNames(const QByteArray& config);
    /** True when @p option may not appear in a profile. */
    static bool isRefused(const QString& option);
};
