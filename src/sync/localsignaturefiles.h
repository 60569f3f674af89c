#pragma once

#include "signaturestore.h"

/**
 * @brief Signature files in a local folder beside the state store: the folders 0700, the files
 *        0600, reached below the folder without following a link anywhere.
 */
class LocalSignatureFiles : public SignatureFiles
{
public:
    /** directory: made (0700) when missing; files left over from an interrupted write go. */
    explicit LocalSignatureFiles(const QByteArray &directory);
    int read(const QByteArray &name, qint64 limit, QByteArray *out) override;
    int write(const QByteArray &name, const QByteArray &data) override;
    int remove(const QByteArray &name) override;
    int rename(const QByteArray &from, const QByteArray &to) override;
    const char *lastError() override;

private:
    /**
     * A descriptor of the folder that holds name and its last component into leaf; with create,
     * missing folders are made. -1 with errno set on failure.
     */
    int openParent(const QByteArray &name, bool create, QByteArray *leaf);
    int fail(const char *what, int error);

    QByteArray m_directory;
    QByteArray m_error;
};
