#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

/**
 * @brief The strong whole-file digest (SHA-256) that a delta-built file must match before it
 *        may take the place of the old version; fed in pieces as the bytes pass by.
 */
class FileDigest
{
public:
    static constexpr int Length = 32;

    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest &) = delete;
    FileDigest &operator=(const FileDigest &) = delete;

    void add(const char *data, qint64 length);
    /** The digest of everything added; the object starts afresh afterwards. */
    QByteArray finish();

    /** The digest of data in one go. */
    static QByteArray of(const char *data, qint64 length);
    static QByteArray of(const QByteArray &data) { return of(data.constData(), data.size()); }

private:
    struct ContextFree
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};
