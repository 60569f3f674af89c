/*
 * Wraps one OpenSSL SHA-256 context, owned by a unique_ptr whose deleter frees it; add feeds bytes
 * and finish returns the digest and starts again.
 */
#include "filedigest.h"

#include <openssl/evp.h>

#include <cstdlib>

void FileDigest::ContextFree::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

FileDigest::FileDigest()
    : m_context(EVP_MD_CTX_new())
{
    // Neither call fails for a built-in digest short of memory running out.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        abort();
}

FileDigest::~FileDigest() = default;

void FileDigest::add(const char *data, qint64 length)
{
    // Zero or negative lengths add nothing, so of(data, 0) gives the digest of empty input.
    if (length > 0)
        EVP_DigestUpdate(m_context.get(), data, size_t(length));
}

QByteArray FileDigest::finish()
{
    // Length is 32 bytes, the SHA-256 output size.
    QByteArray digest(Length, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
    // Reinitializing lets the same object digest the next input.
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    return digest;
}

QByteArray FileDigest::of(const char *data, qint64 length)
{
    FileDigest digest;
    digest.add(data, length);
    return digest.finish();
}
