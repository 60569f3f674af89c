/*
 * Turns a block signature into the fixed little-endian layout and back. encode writes the header
 * fields, digest, sums and a trailing SHA-256 over all of them. decode checks the magic, version,
 * exact length, checksum, flags and well-formedness before comparing the version asked for. Only
 * then does it fill the caller's signature.
 */
#include "signaturefile.h"

#include "filedigest.h"

#include <QtEndian>

#include <cstring>

namespace {

const char magic[8] = {'V', 'L', 'T', 'S', 'I', 'G', '\r', '\n'};

template <typename T> void put(QByteArray *out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out->append(bytes, int(sizeof(T)));
}

template <typename T> T get(const QByteArray &in, int offset)
{
    return qFromLittleEndian<T>(in.constData() + offset);
}

} // namespace

qint64 SignatureFile::lengthFor(qint64 fileSize)
{
    const qint64 sums = BlockSignatures::sumsLengthFor(fileSize);
    // A negative sums length passes through as -1; otherwise the total is 72 + n + 32, e.g. n =
    // 100 gives 204.
    return sums < 0 ? -1 : HeaderLength + sums + ChecksumLength;
}

QByteArray SignatureFile::encode(const BlockSignature &signature)
{
    if (!signature.isWellFormed())
        return QByteArray();
    QByteArray out;
    out.reserve(int(lengthFor(signature.fileSize)));
    out.append(magic, sizeof(magic));
    put<quint32>(&out, Version);
    // Flags are written as 0, and decode treats any other value as Corrupt.
    put<quint32>(&out, 0);
    put<qint64>(&out, signature.fileSize);
    put<qint64>(&out, signature.modificationTime);
    put<quint32>(&out, signature.blockLength);
    put<quint32>(&out, signature.strongLength);
    out.append(signature.digest);
    out.append(signature.sums);
    // The checksum covers header and sums alike and becomes the last ChecksumLength bytes.
    out.append(FileDigest::of(out));
    return out;
}

SignatureFile::Status SignatureFile::decode(const QByteArray &bytes, qint64 fileSize, qint64 modificationTime,
                                            BlockSignature *out)
{
    // Anything shorter than 104 bytes (header plus checksum) or without the magic fails before any
    // field is read.
    if (bytes.size() < HeaderLength + ChecksumLength || memcmp(bytes.constData(), magic, sizeof(magic)) != 0)
        return Status::Corrupt;
    if (get<quint32>(bytes, 8) != quint32(Version))
        return Status::Unsupported;
    const qint64 size = get<qint64>(bytes, 16);
    // The stored size fixes the exact expected length, so a cut or padded file is Corrupt, and
    // bytes.mid(checked) below is exactly 32 bytes.
    if (lengthFor(size) != bytes.size())
        return Status::Corrupt;
    const int checked = bytes.size() - ChecksumLength;
    if (FileDigest::of(bytes.constData(), checked) != bytes.mid(checked))
        return Status::Corrupt;

    BlockSignature signature;
    signature.fileSize = size;
    signature.modificationTime = get<qint64>(bytes, 24);
    signature.blockLength = get<quint32>(bytes, 32);
    signature.strongLength = get<quint32>(bytes, 36);
    signature.digest = bytes.mid(40, FileDigest::Length);
    signature.sums = bytes.mid(HeaderLength, checked - HeaderLength);
    if (get<quint32>(bytes, 12) != 0 || !signature.isWellFormed())
        return Status::Corrupt;
    // Compared only after every check, so a sound file for another size or time reads as Stale
    // rather than Corrupt.
    if (!signature.describes(fileSize, modificationTime))
        return Status::Stale;
    *out = signature;
    return Status::Valid;
}
