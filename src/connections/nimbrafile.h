#pragma once

#include "nimbraprofile.h"

#include <memory>

/** @brief A connection profile backed by a file on disk. */
class NimbraFile : public NimbraProfile
{
public:
    /**
     * Reads and parses the file at @p path. Never fails: a missing, unreadable, non-regular,
     * over-large or binary file gives a profile without sections and configuration.
     * @p sourcePath may be null.
     */
    NimbraFile(const QString& path, std::unique_ptr<QString> sourcePath);
    ~NimbraFile() override;

    /** The parsed configuration, or else the whole file as it is on disk now. */
    QByteArray contents() const override;

    /** Renames the backing file; on success path becomes @p newPath. */
    bool moveTo(const QString& newPath);

    /** Hands over the import source path to the caller and forgets it. */
    std::unique_ptr<QString> takeSourcePath();

    /** Absolute path of the backing file. */
    QString path;
    /** OpenVPN configuration collected by the parser, UTF-8, "\n"-joined; empty if none. */
    QByteArray configuration;
    /** During an import: where the user imported from; may be null. */
    std::unique_ptr<QString> sourcePath;
};

Q_DECLARE_METATYPE(NimbraFile*)
