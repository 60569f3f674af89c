#pragma once

#include "keymaterial.h"

#include <string>

/**
 * @brief The options a client profile may hand to openvpn, and how each is checked.
 *
 * Everything that is not listed is refused: options that run programs or load code, write or
 * read files, change the computer's networking beyond the tunnel's own device, change the
 * process (user, daemon, chroot), or are one-shot actions.
 */
class ProfileAllowlist
{
public:
    enum Kind {
        /** Re-written word for word; no argument names a file. */
        Plain,
        /** Key material: inline, or (at import) a file beside the profile read into the profile. */
        Key,
        /** "dev tun": a fresh tun device, never one by name. */
        Device,
        /** "dev-type tun". */
        DeviceType,
        /** http-proxy host [port] [auto|auto-nct] [method]: no credentials file. */
        HttpProxy,
        /** socks-proxy host [port]: no credentials file. */
        SocksProxy,
        /** auth-user-pass without a file, or inline. */
        AuthUserPass,
        /** setenv of the few names openvpn itself reads, or of UV_ user variables. */
        Setenv,
        /** verb, at least 3 so that ignored pushes are seen. */
        Verbosity,
        /** An inline <connection> block, its options checked as the block's. */
        Connection,
        /** peer-fingerprint: fingerprints as arguments or inline. */
        Fingerprint,
        /** Windows-only: dropped where openvpn itself would ignore it, refused elsewhere. */
        WindowsOnly,
    };

    struct Rule
    {
        const char* name;
        Kind kind;
        /** May stand inside a <connection> block. */
        bool inBlock;
        /** For Key: what the block holds. */
        KeyMaterial::Format format;
        /** For Key: arguments the file form may have after the file (a key direction). */
        int fileExtras;
    };

    /** The rule for the option @p name, null when the option is not allowed. */
    static const Rule* find(const std::string& name);

    /** The setenv names that may be set: those openvpn reads itself, and UV_ user variables. */
    static bool isAllowedVariable(const std::string& name);
};
