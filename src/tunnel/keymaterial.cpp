/*
 * Checks the text of an inline key block and writes it out again. Content is split into lines with
 * a trailing "\r" removed, and each line is trimmed. Only what a format accepts is kept, and
 * base64 or hex bodies are wrapped again at a fixed width. The armoured formats share one block
 * scanner, driven by an Armour that lists the allowed labels, hex or base64 and the line width;
 * PKCS#12, fingerprints and credentials each have their own checker. A checker returns false on
 * anything it cannot rewrite, and out may already hold part of a result then. base64Lines encodes
 * raw bytes in the same 64-wide layout.
 */
#include "keymaterial.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace {

// Lines written back as they are stay far below openvpn's inline line buffer (255 bytes), so
// that it reads each of them whole and none can be taken for an end tag; base64 and hex are
// wrapped anew in short lines.
constexpr size_t LongestContentLine = 200;

// Splits at every "\n" and drops one "\r" at each line's end, so CRLF text reads like LF text. A
// trailing "\n" yields a final empty line, and empty text yields one empty line: "a\n" gives {"a",
// ""}. Every checker below skips, drops or ignores such a blank.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // The <= lets the piece after the last "\n" be taken even when it is empty; start then passes
    // size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

// Strips spaces and tabs at both ends and a "\r" only at the end; other whitespace such as "\v"
// stays and later fails the base64 or hex checks.
std::string trimmed(const std::string& s)
{
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

bool isBase64Char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

/** Whole base64: its alphabet, padding only at the end, a multiple of four characters. */
bool isBase64(const std::string& text)
{
    // The length test counts the padding: "QUI=" has four characters, one "=" is cut, and "QUI" is
    // checked against the alphabet. A third "=", or one in the middle, is left in and fails the
    // alphabet check.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t end = text.size();
    for (int pad = 0; pad < 2 && end > 0 && text[end - 1] == '='; ++pad)
        --end;
    return std::all_of(text.begin(), text.begin() + long(end), isBase64Char);
}

bool isHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Cuts text into width-sized lines, each ending in "\n", with the last one possibly shorter; empty
// text gives an empty string. 512 hex digits at width 32 give 16 lines.
std::string wrapped(const std::string& text, size_t width)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += width)
        out += text.substr(i, width) + "\n";
    return out;
}

// How armoured() checks one format: the BEGIN/END labels it accepts, whether the body must be hex
// or base64, and the width the body is wrapped at again.
struct Armour
{
    std::initializer_list<const char*> labels;
    bool hex; // the static key's hex; otherwise base64
    size_t wrap;
};

/**
 * The armoured blocks of @p content whose label is one of @p armour's, written anew; false when
 * one of them is broken or there is none. Lines outside the blocks are dropped.
 */
bool armoured(const std::string& content, const Armour& armour, std::string* out)
{
    std::string label;
    std::string body;
    bool inside = false;
    int blocks = 0;
    out->clear();
    for (const std::string& raw : lines(content)) {
        const std::string line = trimmed(raw);
        if (!inside) {
            const std::string begin = "-----BEGIN ";
            // Outside a block, any line that is not a whole "-----BEGIN label-----" is skipped,
            // which drops the text around the armour. The size test asks for at least 16
            // characters so the label's substr cannot underflow.
            if (line.compare(0, begin.size(), begin) != 0 || line.size() < begin.size() + 5
                || line.compare(line.size() - 5, 5, "-----") != 0)
                continue;
            label = line.substr(begin.size(), line.size() - begin.size() - 5);
            // A BEGIN line whose label this format does not accept fails the whole content instead
            // of being skipped.
            if (std::none_of(armour.labels.begin(), armour.labels.end(),
                             [&label](const char* l) { return label == l; }))
                return false;
            inside = true;
            body.clear();
            continue;
        }
        // The END line must repeat the BEGIN label exactly. Any other END line is taken as body
        // and fails the alphabet check, or leaves the block open.
        if (line == "-----END " + label + "-----") {
            // A static key must be exactly 512 hex digits (2048 bits); the base64 labels accept
            // whole base64 of any length.
            if (armour.hex ? body.size() != 512 || !isHex(body) : !isBase64(body))
                return false;
            *out += "-----BEGIN " + label + "-----\n" + wrapped(body, armour.wrap) + "-----END " + label + "-----\n";
            inside = false;
            ++blocks;
            continue;
        }
        // Header lines such as "Proc-Type:" (an old encrypted key) are no base64 and end the check.
        if (line.empty())
            return false;
        // Body lines are joined without breaks, so the check sees one string and wrapped() can
        // wrap it again at the format's width.
        body += line;
    }
    return !inside && blocks > 0;
}

/** Lines of unarmoured base64, as openvpn takes an inline PKCS#12 file. */
bool bareBase64(const std::string& content, std::string* out)
{
    std::string body;
    for (const std::string& raw : lines(content)) {
        // Every line is trimmed and joined, so blank lines are tolerated here, unlike inside
        // armour; empty content gives an empty body, which isBase64 refuses.
        body += trimmed(raw);
    }
    if (!isBase64(body))
        return false;
    *out = wrapped(body, 64);
    return true;
}

// Keeps each non-blank line not starting with "#" that is a SHA-256 fingerprint: 32 bytes of two
// hex digits each, with 31 colons between them, 64 + 31 = 95 characters. Lines are kept as
// trimmed, and content without a single fingerprint fails.
bool fingerprints(const std::string& content, std::string* out)
{
    out->clear();
    for (const std::string& raw : lines(content)) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // 32 bytes as "AB:CD:..."
        if (line.size() != 95)
            return false;
        for (size_t i = 0; i < line.size(); ++i) {
            // Colons sit at every third position, at indexes 2, 5, ... 92; index 94 is the last
            // hex digit.
            const bool colon = i % 3 == 2;
            if (colon ? line[i] != ':' : !std::isxdigit(static_cast<unsigned char>(line[i])))
                return false;
        }
        *out += line + "\n";
    }
    return !out->empty();
}

// Trailing empty lines are removed first, so "user\npass\n" passes as two lines. Lines are not
// trimmed, so their spaces are kept.
bool credentials(const std::string& content, std::string* out)
{
    std::vector<std::string> kept = lines(content);
    while (!kept.empty() && kept.back().empty())
        kept.pop_back();
    if (kept.empty() || kept.size() > 2)
        return false;
    out->clear();
    for (const std::string& line : kept) {
        // Any byte below 0x20, or DEL, fails the line; bytes from 0x80 up pass because the test is
        // on the unsigned value.
        if (line.size() > LongestContentLine || std::any_of(line.begin(), line.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            }))
            return false;
        *out += line + "\n";
    }
    return true;
}

} // namespace

// CA content also accepts "X509 CRL" blocks, while the cert format accepts certificate labels
// only.
bool KeyMaterial::normalize(Format format, const std::string& content, std::string* out)
{
    switch (format) {
    case CaCertificates:
        return armoured(content, {{"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE", "X509 CRL"}, false, 64},
                        out);
    case Certificates:
        return armoured(content, {{"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"}, false, 64}, out);
    case PrivateKey:
        return armoured(
            content,
            {{"PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "EC PARAMETERS"}, false, 64},
            out);
    case RevocationList:
        return armoured(content, {{"X509 CRL"}, false, 64}, out);
    case StaticKey:
        return armoured(content, {{"OpenVPN Static key V1"}, true, 32}, out);
    case TlsCryptV2ClientKey:
        return armoured(content, {{"OpenVPN tls-crypt-v2 client key"}, false, 64}, out);
    case Pkcs12:
        return bareBase64(content, out);
    case Fingerprints:
        return fingerprints(content, out);
    case Credentials:
        return credentials(content, out);
    }
    // Reached only for a value outside the enum.
    return false;
}

std::string KeyMaterial::base64Lines(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Each group of up to three bytes is packed into 24 bits, missing bytes as zero. Then n +
        // 1 characters are written and the rest become "=". One byte "M" (0x4D) gives 0x4D0000,
        // the characters "T" and "Q", then "==", so "TQ==".
        unsigned value = 0;
        for (size_t k = 0; k < 3; ++k)
            value = (value << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(value >> (18 - 6 * k)) & 0x3f] : '=';
    }
    // Same 64-wide layout as the Pkcs12 output of normalize; empty bytes give an empty string.
    return wrapped(text, 64);
}
