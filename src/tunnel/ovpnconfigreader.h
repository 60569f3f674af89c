#pragma once

#include "profileproblem.h"

#include <cstddef>
#include <string>
#include <vector>

/** @brief One option as openvpn's option parser receives it. */
struct OvpnDirective
{
    /** The option's name (without "--") and its arguments; an inline block's content is its one argument. */
    std::vector<std::string> words;
    /** Read from an inline block: <name> ... </name>. */
    bool isInline = false;
    /** Given as "setenv opt NAME ...", which openvpn reads as the option NAME that may be unknown. */
    bool viaSetenvOpt = false;
    /** The physical line (from 1) the option starts on. */
    int line = 0;
    /** The options of a <connection> block, read as openvpn reads them. */
    std::vector<OvpnDirective> block;

    const std::string& name() const { return words.front(); }
    size_t argumentCount() const { return words.size() - 1; }
};

/**
 * @brief Reads a profile the way openvpn 2.6 reads a --config file, so that the options found
 * here are exactly the options openvpn would act on.
 *
 * That means its line buffers: a top-level line of 256 bytes or more is refused (openvpn ends
 * with a usage error), inside an inline block lines are taken 255 bytes at a time and an end tag
 * ends the block when a piece starts with it (after blanks), whatever follows it; a <connection>
 * block is read again from its collected text with openvpn's buffer parser. Words are split by
 * openvpn's own rules for quotes, backslashes and comments, a leading "--" is dropped, and
 * "setenv opt NAME" becomes the option NAME.
 */
class OvpnConfigReader
{
public:
    /** A profile larger than this is not read. */
    static constexpr size_t MaxProfileSize = 5 * 1024 * 1024;

    /** Reads @p text into @p out; false with @p problem where openvpn would refuse the text. */
    static bool read(const std::string& text, std::vector<OvpnDirective>* out, ProfileProblem* problem);

    /**
     * Splits one line into words as openvpn does; false on an open quote or a stray backslash.
     * At most @p maxWords words are taken, the rest of the line is dropped.
     */
    static bool splitLine(const std::string& line, std::vector<std::string>* words, size_t maxWords = 16);
};
