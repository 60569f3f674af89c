#pragma once

#include <string>

/**
 * @brief Checks the content of an inline block and writes it anew: only the armour its option
 * expects and the base64 or hex inside it, in short lines. Text around the armour (the
 * certificate dump an easy-rsa file starts with, a key file's comment) is left out.
 */
class KeyMaterial
{
public:
    enum Format {
        /** ca: certificates, also revocation lists. */
        CaCertificates,
        /** cert, extra-certs: certificates. */
        Certificates,
        /** key: a private key (PKCS#8, encrypted PKCS#8, RSA, EC with its parameters). */
        PrivateKey,
        /** crl-verify: revocation lists. */
        RevocationList,
        /** tls-auth, tls-crypt, secret: an "OpenVPN Static key V1" of 2048 bits in hex. */
        StaticKey,
        /** tls-crypt-v2: an "OpenVPN tls-crypt-v2 client key". */
        TlsCryptV2ClientKey,
        /** pkcs12: base64 without armour. */
        Pkcs12,
        /** peer-fingerprint: one SHA-256 fingerprint a line. */
        Fingerprints,
        /** auth-user-pass: a user name and a password line. */
        Credentials,
    };

    /** Writes @p content anew into @p out; false when it holds nothing valid for @p format. */
    static bool normalize(Format format, const std::string& content, std::string* out);

    /** Base64 of @p bytes in lines of 64, as a PKCS#12 file is written inline. */
    static std::string base64Lines(const std::string& bytes);
};
