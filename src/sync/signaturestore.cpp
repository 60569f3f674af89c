/*
 * Keeps one encoded signature per share file behind a SignatureFiles backend, naming each by
 * mirroring the path's components. read maps the backend's result codes and the decoder's status
 * onto a Lookup. write, forget and move reduce theirs to 0 or -1. A path whose name comes out
 * empty is refused before the backend is touched.
 */
#include "signaturestore.h"

#include "signaturefile.h"
#include "syncpath.h"

SignatureStore::SignatureStore(std::unique_ptr<SignatureFiles> files)
    : m_files(std::move(files))
{ }

SignatureStore::~SignatureStore() = default;

// "/a/b/c.img" gives "a.dir/b.dir/c.img.sig", or "a.dir/b.dir/c.img.dir" as a directory. Any "."
// or ".." component, or no components at all, yields an empty name.
QByteArray SignatureStore::storedName(const char *path, bool isDirectory)
{
    const QList<QByteArray> parts = syncPathComponents(path);
    QByteArray name;
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts.at(i);
        if (part == "." || part == "..")
            return QByteArray();
        if (i > 0)
            name += '/';
        name += part;
        name += (i + 1 < parts.size() || isDirectory) ? ".dir" : ".sig";
    }
    return name;
}

SignatureStore::Lookup SignatureStore::read(const char *path, qint64 size, qint64 modificationTime, BlockSignature *out)
{
    const QByteArray name = storedName(path, false);
    const qint64 length = SignatureFile::lengthFor(size);
    // A size with no signature length means Missing, without reading.
    if (name.isEmpty() || length < 0)
        return Lookup::Missing;
    QByteArray bytes;
    // Never more than a signature of this size takes: a longer file is not this version's.
    const int result = m_files->read(name, length, &bytes);
    // 1 means no file, while -1 covers both failures and a file longer than the limit.
    if (result == 1)
        return Lookup::Missing;
    if (result < 0)
        return Lookup::Refused;
    switch (SignatureFile::decode(bytes, size, modificationTime, out)) {
    case SignatureFile::Status::Valid:
        return Lookup::Found;
    case SignatureFile::Status::Stale:
        return Lookup::Stale;
    case SignatureFile::Status::Corrupt:
    case SignatureFile::Status::Unsupported:
        break;
    }
    return Lookup::Refused;
}

int SignatureStore::write(const char *path, const BlockSignature &signature)
{
    const QByteArray name = storedName(path, false);
    const QByteArray bytes = SignatureFile::encode(signature);
    // An unusable path or an ill-formed signature fails without writing anything.
    if (name.isEmpty() || bytes.isEmpty())
        return -1;
    return m_files->write(name, bytes);
}

int SignatureStore::forget(const char *path, bool isDirectory)
{
    const QByteArray name = storedName(path, isDirectory);
    // The backend's remove reports 0 when nothing was there, so forgetting an unsigned item
    // succeeds.
    return name.isEmpty() ? -1 : m_files->remove(name);
}

int SignatureStore::move(const char *from, const char *to, bool isDirectory)
{
    const QByteArray fromName = storedName(from, isDirectory);
    const QByteArray toName = storedName(to, isDirectory);
    if (fromName.isEmpty() || toName.isEmpty())
        return -1;
    // Whatever was kept under the new name described items that are gone.
    if (m_files->remove(toName) < 0)
        return -1;
    // A rename returning 1 (no source signature) still counts as success.
    return m_files->rename(fromName, toName) < 0 ? -1 : 0;
}
