#pragma once

#include <QFile>
#include <QString>

/**
 * @brief The full technical log of one connection on disk: "<cache>/logs/<name>.log", rotated
 *        to "<name>.log.1" when it grows past MaxSize, so that it never fills the disk.
 */
class SessionLogFile
{
public:
    static constexpr qint64 MaxSize = 1024 * 1024;

    /** Logs nothing when @p name cannot be a file name. */
    explicit SessionLogFile(const QString& name);

    /** Where the log of the connection @p name is written. */
    static QString pathFor(const QString& name);

    QString path() const { return m_path; }
    void append(const QString& line);

private:
    bool open();

    QString m_path;
    QFile m_file;
};
