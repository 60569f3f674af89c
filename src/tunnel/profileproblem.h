#pragma once

#include <string>

/** @brief Why a profile cannot be handed to openvpn: what, where, and which option or file. */
struct ProfileProblem
{
    enum Kind {
        None,
        /** Not text: a NUL byte. */
        NotText,
        /** Larger than a profile may be. */
        TooLarge,
        /** A line that openvpn refuses as longer than its line buffer (line). */
        LineTooLong,
        /** A line that openvpn cannot split into words: open quote, stray backslash (line). */
        BadLine,
        /** An inline block without its end tag (subject: the tag). */
        MissingEndTag,
        /** An option outside the allowlist, or with arguments it may not have (subject: the option). */
        OptionNotAllowed,
        /** An option that names a file where only inline key material may stand (subject, detail: file). */
        NamesFile,
        /** Key material that is not what its option expects (subject: the option). */
        BadKeyMaterial,
        /** A referenced key file outside the profile's folder (subject: the option, detail: file). */
        FileOutsideFolder,
        /** A referenced key file that cannot be read (subject: the option, detail: file). */
        FileUnreadable,
    };

    Kind kind = None;
    std::string subject;
    std::string detail;
    int line = 0;

    explicit operator bool() const { return kind != None; }
};
