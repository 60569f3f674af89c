#pragma once

#include "nimbraprofile.h"

/** @brief A connection profile backed by a file on disk. */
class NimbraFile : public NimbraProfile
{
public:
    /**
     * Reads and parses the file at @p path. Never fails: a missing, unreadable, non-regular,
     * over-large or binary file gives a profile without sections and configuration.
     * Takes ownership of @p sourcePath (may be null).
     */
    NimbraFile(const QString& path, QString* sourcePath);
    ~NimbraFile() override;

    /** The parsed configuration, or else the whole file as it is on disk now. */
    QByteArray contents() const override;

    /** Renames the backing file; on success path becomes @p newPath. */
    bool moveTo(const QString& newPath);

    /** Hands over the import source path to the caller and forgets it. */
    QString* takeSourcePath();

    /** Absolute path of the backing file. */
    QString path;
    /** OpenVPN configuration collected by the parser, UTF-8, "\n"-joined; empty if none. */
    QByteArray configuration;
    /** During an import: where the user imported from; owned, may be null. */
    QString* sourcePath = nullptr;
};

Q_DECLARE_METATYPE(NimbraFile*)
