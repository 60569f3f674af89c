#pragma once

#include "signaturestore.h"

class SmbClientFileSystem;

/**
 * @brief Signature files on the share, in ".sync/signatures" beside the change log: hidden,
 *        never synchronized as items. The file system is not owned.
 */
class ShareSignatureFiles : public SignatureFiles
{
public:
    explicit ShareSignatureFiles(SmbClientFileSystem *fs)
        : m_fs(fs)
    { }
    int read(const QByteArray &name, qint64 limit, QByteArray *out) override;
    int write(const QByteArray &name, const QByteArray &data) override;
    int remove(const QByteArray &name) override;
    int rename(const QByteArray &from, const QByteArray &to) override;
    const char *lastError() override;

    /** The folder below ".sync" that holds them. */
    static constexpr const char *Folder = "signatures";

private:
    SmbClientFileSystem *m_fs;
};
