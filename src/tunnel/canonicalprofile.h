#pragma once

#include "profileproblem.h"

#include <functional>
#include <string>

/**
 * @brief A profile written anew from what openvpn would read in it: the allowed options only,
 * one a line, every word quoted where openvpn needs it, inline blocks with their exact tags and
 * checked content. Nothing of the original text reaches openvpn unread.
 */
class CanonicalProfile
{
public:
    /**
     * Reads a file a profile names as key material ("ca ca.crt"): ProfileProblem::None with its
     * bytes in @p content, or why not (FileOutsideFolder, FileUnreadable).
     */
    using FileReader = std::function<ProfileProblem::Kind(const std::string& fileName, std::string* content)>;

    /**
     * Writes @p profile anew into @p out. Options that name key files are read into the profile
     * through @p readFile; without one they are refused. False with @p problem when the profile
     * holds anything that is not allowed, or that openvpn itself would refuse to read.
     */
    static bool write(const std::string& profile, CanonicalProfile* out, ProfileProblem* problem,
                      const FileReader& readFile = FileReader());

    /** The profile as openvpn is to read it. */
    std::string text;
    /** It names a server ("remote", also inside a <connection> block). */
    bool namesServer = false;
    /** It names the tunnel device ("dev"). */
    bool namesDevice = false;
};
