/*
 * Prefixes each signature-file name with the "signatures" folder and hands every call to the file
 * system's sync-item operations, passing its results and last error through unchanged.
 */
#include "sharesignaturefiles.h"

#include "smbclientfilesystem.h"

namespace {

// Joins with '/', so "a.dir/b.img.sig" becomes "signatures/a.dir/b.img.sig".
QByteArray below(const QByteArray &name)
{
    return QByteArray(ShareSignatureFiles::Folder) + '/' + name;
}

} // namespace

int ShareSignatureFiles::read(const QByteArray &name, qint64 limit, QByteArray *out)
{
    return m_fs->readSyncFile(below(name).constData(), limit, out);
}

int ShareSignatureFiles::write(const QByteArray &name, const QByteArray &data)
{
    return m_fs->writeSyncFile(below(name).constData(), data);
}

int ShareSignatureFiles::remove(const QByteArray &name)
{
    return m_fs->removeSyncItem(below(name).constData());
}

int ShareSignatureFiles::rename(const QByteArray &from, const QByteArray &to)
{
    return m_fs->renameSyncItem(below(from).constData(), below(to).constData());
}

const char *ShareSignatureFiles::lastError()
{
    return m_fs->lastError();
}
