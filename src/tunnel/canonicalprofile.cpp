/*
 * Turns an openvpn profile into a canonical text that keeps only allowlisted directives. The
 * reader splits the profile into directives, and a Writer checks each one against ProfileAllowlist
 * by its kind. Each accepted directive is emitted as quoted words or as an inline block, and
 * referenced key files are read once through the caller's FileReader and normalized by
 * KeyMaterial. Connection blocks are written by a nested Writer that shares the reader and the
 * problem record. The first refusal fills the problem and ends the pass, leaving the output
 * untouched.
 */
#include "canonicalprofile.h"

#include "keymaterial.h"
#include "ovpnconfigreader.h"
#include "profileallowlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// The least verbosity: openvpn tells of removed pushes at 3.
constexpr int LeastVerbosity = 3;

bool isBareChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::strchr("-_.:/@+=,%~!?*^", c);
}

/** One word as openvpn reads it back: bare where that is safe, else in double quotes. */
std::string quoted(const std::string& word)
{
    // Empty words are quoted as "" so they keep their place; a word with a space, such as my vpn,
    // comes out as "my vpn".
    if (!word.empty() && std::all_of(word.begin(), word.end(), isBareChar))
        return word;
    std::string out = "\"";
    for (const char c : word) {
        // Only backslash and double quote are escaped: a"b becomes "a\"b".
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool hasControlChar(const std::string& word)
{
    return std::any_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is let through; other bytes below 0x20 and DEL make the caller refuse the line,
        // since a newline in a word would split the one-line-per-directive output.
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

class Writer
{
public:
    Writer(const CanonicalProfile::FileReader& readFile, ProfileProblem* problem)
        : m_readFile(readFile)
        , m_problem(problem)
    { }

    // Emits d or refuses it, returning false with the problem filled. Inline bodies pass only for
    // key, credential, connection and fingerprint kinds; control characters are checked only on
    // plain words, as inline bodies go through KeyMaterial normalization instead.
    bool add(const OvpnDirective& d, bool inBlock)
    {
        const std::string& name = d.name();
        const ProfileAllowlist::Rule* rule = ProfileAllowlist::find(name);
        if (!rule || (inBlock && !rule->inBlock))
            return refuse(ProfileProblem::OptionNotAllowed, d, name);
        if (d.isInline && rule->kind != ProfileAllowlist::Key && rule->kind != ProfileAllowlist::AuthUserPass
            && rule->kind != ProfileAllowlist::Connection && rule->kind != ProfileAllowlist::Fingerprint)
            return refuse(ProfileProblem::OptionNotAllowed, d, name);
        if (!d.isInline && std::any_of(d.words.begin(), d.words.end(), hasControlChar))
            return refuse(ProfileProblem::BadLine, d, name);

        // The flags are set before the kind checks; a later refusal makes write fail, so they are
        // never read then.
        if (name == "remote")
            namesServer = true;
        if (name == "dev")
            namesDevice = true;
        // words[0] is the option's own name, so the rest are names under which later WindowsOnly
        // directives may be dropped; only earlier ones count.
        if (name == "ignore-unknown-option")
            m_ignoredUnknown.insert(d.words.begin() + 1, d.words.end());

        const size_t args = d.argumentCount();
        switch (rule->kind) {
        case ProfileAllowlist::Plain:
            return emit(d.words);
        case ProfileAllowlist::Device:
        case ProfileAllowlist::DeviceType:
            // A device by name could be another user's persistent one; tap bridges whole networks.
            if (args != 1 || d.words[1] != "tun")
                return refuse(ProfileProblem::OptionNotAllowed, d, joined(d.words));
            return emit(d.words);
        case ProfileAllowlist::HttpProxy:
            // A third argument other than auto/auto-nct is a file whose first lines are sent out.
            if (args < 1 || args > 4)
                return refuse(ProfileProblem::OptionNotAllowed, d, name);
            // With three or four arguments words[3] is the third: http-proxy host 8080 auto
            // passes, http-proxy host 8080 creds.txt is refused naming creds.txt.
            if (args >= 3 && d.words[3] != "auto" && d.words[3] != "auto-nct")
                return refuse(ProfileProblem::NamesFile, d, name, d.words[3]);
            return emit(d.words);
        case ProfileAllowlist::SocksProxy:
            if (args < 1)
                return refuse(ProfileProblem::OptionNotAllowed, d, name);
            // Host and port may stand; any third argument is taken for a file and refused.
            if (args > 2)
                return refuse(ProfileProblem::NamesFile, d, name, d.words[3]);
            return emit(d.words);
        case ProfileAllowlist::AuthUserPass:
            if (d.isInline)
                return emitInline(d, KeyMaterial::Credentials, d.words[1]);
            if (args > 0)
                return refuse(ProfileProblem::NamesFile, d, name, d.words[1]);
            return emit(d.words);
        case ProfileAllowlist::Setenv:
            if (args < 1 || !ProfileAllowlist::isAllowedVariable(d.words[1]))
                return refuse(ProfileProblem::OptionNotAllowed, d, args < 1 ? name : name + " " + d.words[1]);
            return emit(d.words);
        case ProfileAllowlist::Verbosity: {
            if (args != 1)
                return emit(d.words);
            // Levels below three are raised: verb 1 becomes verb 3, verb 5 stays, and a non-number
            // (atoi gives 0) becomes 3; other argument counts pass unchanged.
            const int level = std::max(LeastVerbosity, std::atoi(d.words[1].c_str()));
            return emit({name, std::to_string(level)});
        }
        case ProfileAllowlist::Connection:
            return addBlock(d);
        case ProfileAllowlist::Fingerprint:
            if (d.isInline)
                return emitInline(d, KeyMaterial::Fingerprints, d.words[1]);
            return emit(d.words);
        case ProfileAllowlist::WindowsOnly:
            // openvpn on Linux takes these for unknown options: ignored where it is told to
            // ignore unknown options, a fatal error elsewhere.
            if (d.viaSetenvOpt || m_ignoredUnknown.count(name))
                return true;
            return refuse(ProfileProblem::OptionNotAllowed, d, name);
        case ProfileAllowlist::Key:
            return addKey(d, *rule, inBlock);
        }
        return refuse(ProfileProblem::OptionNotAllowed, d, name);
    }

    std::string text;
    bool namesServer = false;
    bool namesDevice = false;

private:
    // Overwrites every field of the shared problem and always returns false, so callers can return
    // its result directly.
    bool refuse(ProfileProblem::Kind kind, const OvpnDirective& d, const std::string& subject,
                const std::string& detail = std::string())
    {
        m_problem->kind = kind;
        m_problem->subject = subject;
        m_problem->detail = detail;
        m_problem->line = d.line;
        return false;
    }

    bool emit(const std::vector<std::string>& words)
    {
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + quoted(w);
        text += line + "\n";
        return true;
    }

    bool emitInline(const OvpnDirective& d, KeyMaterial::Format format, const std::string& content)
    {
        std::string normalized;
        // Content KeyMaterial cannot normalize is refused as bad key material, naming the option.
        if (!KeyMaterial::normalize(format, content, &normalized))
            return refuse(ProfileProblem::BadKeyMaterial, d, d.name());
        text += "<" + d.name() + ">\n" + normalized + "</" + d.name() + ">\n";
        return true;
    }

    bool addKey(const OvpnDirective& d, const ProfileAllowlist::Rule& rule, bool inBlock)
    {
        if (d.isInline)
            return emitInline(d, rule.format, d.words[1]);
        const size_t args = d.argumentCount();
        // The file name plus at most fileExtras further words; tls-auth ta.key 1 has two arguments
        // and needs fileExtras of at least 1.
        if (args < 1 || args > size_t(1 + rule.fileExtras))
            return refuse(ProfileProblem::OptionNotAllowed, d, joined(d.words));
        const std::string& file = d.words[1];
        // Files are read once, at import, into the profile; openvpn never opens one.
        if (inBlock || !m_readFile)
            return refuse(ProfileProblem::NamesFile, d, d.name(), file);
        // A reader error kind is passed on as the problem, naming the option and the file.
        std::string content;
        const ProfileProblem::Kind why = m_readFile(file, &content);
        if (why != ProfileProblem::None)
            return refuse(why, d, d.name(), file);
        // PKCS#12 content is turned into base64 lines before it is normalized like the other
        // formats.
        if (rule.format == KeyMaterial::Pkcs12)
            content = KeyMaterial::base64Lines(content);
        if (!emitInline(d, rule.format, content))
            return false;
        // "tls-auth ta.key 1": inline, the direction is an option of its own.
        if (args == 2)
            return emit({"key-direction", d.words[2]});
        return true;
    }

    bool addBlock(const OvpnDirective& d)
    {
        if (!d.isInline)
            return refuse(ProfileProblem::NamesFile, d, d.name(), d.argumentCount() > 0 ? d.words[1] : std::string());
        // The nested writer shares the reader and problem record but starts with its own text,
        // flags and ignored names; only namesServer is carried up.
        Writer block(m_readFile, m_problem);
        for (const OvpnDirective& option : d.block) {
            if (!block.add(option, true))
                return false;
        }
        namesServer = namesServer || block.namesServer;
        text += "<connection>\n" + block.text + "</connection>\n";
        return true;
    }

    const CanonicalProfile::FileReader& m_readFile;
    ProfileProblem* m_problem;
    std::set<std::string> m_ignoredUnknown;
};

} // namespace

// out is written only after every directive has passed; on failure the problem comes from the
// reader or the writer.
bool CanonicalProfile::write(const std::string& profile, CanonicalProfile* out, ProfileProblem* problem,
                             const FileReader& readFile)
{
    std::vector<OvpnDirective> directives;
    if (!OvpnConfigReader::read(profile, &directives, problem))
        return false;
    Writer writer(readFile, problem);
    for (const OvpnDirective& d : directives) {
        if (!writer.add(d, false))
            return false;
    }
    out->text = writer.text;
    out->namesServer = writer.namesServer;
    out->namesDevice = writer.namesDevice;
    return true;
}
