#include "ovpnconfigreader.h"

#include <algorithm>
#include <cctype>

namespace {

// openvpn's buffers: a --config line is read into 257 bytes (so 256 characters, which it
// refuses), an inline block's line into 256, and a <connection> block's text line by line into 256.
constexpr size_t ConfigLineBuffer = 257;
constexpr size_t InlineLineBuffer = 256;
constexpr size_t BlockLineBuffer = 256;
constexpr size_t TooLongConfigLine = 256;

bool isSpace(char c)
{
    // The C locale's isspace, which is the one openvpn runs with.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// parse_line's "space": the end of the string counts as one.
bool isWordEnd(char c)
{
    return c == '\0' || isSpace(c);
}

/** One line source with fgets-like reads: at most size - 1 bytes, up to and with a "\n". */
class FileSource
{
public:
    explicit FileSource(const std::string& text)
        : m_text(text)
    { }

    bool get(size_t size, std::string* line)
    {
        if (m_pos >= m_text.size())
            return false;
        const size_t limit = std::min(m_text.size(), m_pos + size - 1);
        size_t end = m_text.find('\n', m_pos);
        end = end == std::string::npos || end >= limit ? limit : end + 1;
        line->assign(m_text, m_pos, end - m_pos);
        m_lineNumber += int(std::count(line->begin(), line->end(), '\n'));
        m_pos = end;
        return true;
    }

    /** The physical line the next read starts on. */
    int lineNumber() const { return m_lineNumber; }

private:
    const std::string& m_text;
    size_t m_pos = 0;
    int m_lineNumber = 1;
};

/**
 * buf_parse over a block's text: takes bytes up to a "\n" or the end; of a longer line the first
 * size - 1 bytes are kept and the next two are lost, as openvpn loses them.
 */
class BufferSource
{
public:
    explicit BufferSource(const std::string& text, int firstLine)
        : m_text(text)
        , m_lineNumber(firstLine)
    { }

    bool parse(size_t size, std::string* line)
    {
        const int startLine = m_lineNumber;
        std::string stored;
        bool atEnd = false;
        int c;
        do {
            if (m_pos < m_text.size()) {
                c = static_cast<unsigned char>(m_text[m_pos++]);
                if (c == '\n')
                    ++m_lineNumber;
            } else {
                c = -1;
                atEnd = true;
            }
            if (c <= 0 || c == '\n')
                c = 0;
            if (stored.size() >= size)
                break;
            stored.push_back(char(c));
        } while (c != 0);
        stored.resize(std::min(stored.size(), size - 1));
        line->assign(stored.c_str());
        m_lastLine = startLine;
        return !(atEnd && line->empty());
    }

    /** in_src_get on a buffer: buf_parse, then the "\n" put back when there is room. */
    bool get(size_t size, std::string* line)
    {
        const bool more = parse(size, line);
        if (line->size() + 1 < size)
            line->push_back('\n');
        return more;
    }

    int lastLine() const { return m_lastLine; }

private:
    const std::string& m_text;
    size_t m_pos = 0;
    int m_lineNumber;
    int m_lastLine = 0;
};

void dropDoubleDash(std::string& word)
{
    if (word.size() >= 3 && word.compare(0, 2, "--") == 0)
        word.erase(0, 2);
}

bool isInlineTag(const std::vector<std::string>& words)
{
    if (words.size() != 1)
        return false;
    const std::string& w = words.front();
    return w.size() >= 2 && w.front() == '<' && w.back() == '>';
}

/** Reads an inline block up to the first piece that starts with its end tag. */
template <typename Source>
bool readInline(Source& source, size_t lineBuffer, const std::string& tag, std::string* content)
{
    const std::string endTag = "</" + tag + ">";
    std::string line;
    while (source.get(lineBuffer, &line)) {
        size_t start = 0;
        while (start < line.size() && isSpace(line[start]))
            ++start;
        if (line.compare(start, endTag.size(), endTag) == 0)
            return true;
        content->append(line);
    }
    return false;
}

/** What add_option does before it looks at an option: "setenv opt NAME" is NAME. */
void unwrapSetenvOpt(OvpnDirective& d)
{
    if (d.words.size() >= 2 && d.words[0] == "setenv" && d.words[1] == "opt") {
        if (d.words.size() == 2)
            d.words.push_back("setenv opt");
        d.words.erase(d.words.begin(), d.words.begin() + 2);
        d.viaSetenvOpt = true;
    }
}

bool fail(ProfileProblem* problem, ProfileProblem::Kind kind, int line, const std::string& subject = std::string())
{
    problem->kind = kind;
    problem->line = line;
    problem->subject = subject;
    return false;
}

/**
 * One option from @p line, as parse_line, check_inline_file and the start of add_option make it:
 * its words, an inline block read on from @p source, "setenv opt" taken off. False with
 * @p problem where openvpn refuses; @p d without words for a blank or comment line.
 */
template <typename Source>
bool readOption(Source& source, size_t inlineBuffer, const std::string& line, OvpnDirective* d, ProfileProblem* problem)
{
    if (!OvpnConfigReader::splitLine(line, &d->words))
        return fail(problem, ProfileProblem::BadLine, d->line);
    if (d->words.empty())
        return true;
    dropDoubleDash(d->words[0]);
    if (isInlineTag(d->words)) {
        const std::string tag = d->words[0].substr(1, d->words[0].size() - 2);
        std::string content;
        if (!readInline(source, inlineBuffer, tag, &content))
            return fail(problem, ProfileProblem::MissingEndTag, d->line, tag);
        d->words = {tag, content};
        d->isInline = true;
    }
    unwrapSetenvOpt(*d);
    return true;
}

/** read_config_string: the options of a <connection> block. */
bool readBlock(const std::string& text, int firstLine, std::vector<OvpnDirective>* out, ProfileProblem* problem)
{
    BufferSource source(text, firstLine);
    std::string line;
    while (source.parse(BlockLineBuffer, &line)) {
        OvpnDirective d;
        d.line = source.lastLine();
        if (!readOption(source, BlockLineBuffer, line, &d, problem))
            return false;
        if (!d.words.empty())
            out->push_back(std::move(d));
    }
    return true;
}

} // namespace

bool OvpnConfigReader::splitLine(const std::string& line, std::vector<std::string>* words, size_t maxWords)
{
    enum {
        Initial,
        Quoted,
        Unquoted,
        Done,
        SingleQuoted
    };
    words->clear();
    int state = Initial;
    bool backslash = false;
    std::string word;
    // The line as a C string: it ends at its first NUL, and the NUL itself is read once.
    const std::string text = line.substr(0, line.find('\0'));
    for (size_t i = 0; i <= text.size(); ++i) {
        const char in = i < text.size() ? text[i] : '\0';
        char out = 0;
        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
        } else {
            if (state == Initial) {
                if (!isWordEnd(in)) {
                    if (in == ';' || in == '#')
                        break; // a comment, even after a backslash
                    if (!backslash && in == '"') {
                        state = Quoted;
                    } else if (!backslash && in == '\'') {
                        state = SingleQuoted;
                    } else {
                        out = in;
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && isWordEnd(in))
                    state = Done;
                else
                    out = in;
            } else if (state == Quoted) {
                if (!backslash && in == '"')
                    state = Done;
                else
                    out = in;
            } else if (state == SingleQuoted) {
                if (in == '\'')
                    state = Done;
                else
                    out = in;
            }
            if (state == Done) {
                words->push_back(word);
                word.clear();
                state = Initial;
            }
            if (backslash && out && !(out == '\\' || out == '"' || isWordEnd(out)))
                return false; // openvpn: "Bad backslash ('\') usage"
            backslash = false;
        }
        if (out)
            word.push_back(out);
        if (words->size() >= maxWords)
            break;
    }
    return state == Initial;
}

bool OvpnConfigReader::read(const std::string& text, std::vector<OvpnDirective>* out, ProfileProblem* problem)
{
    out->clear();
    *problem = ProfileProblem();
    if (text.size() > MaxProfileSize)
        return fail(problem, ProfileProblem::TooLarge, 0);
    // openvpn would end the line there and read on; such a file is no text profile.
    if (text.find('\0') != std::string::npos)
        return fail(problem, ProfileProblem::NotText, 0);

    FileSource source(text);
    std::string line;
    bool first = true;
    for (;;) {
        const int lineNumber = source.lineNumber();
        if (!source.get(ConfigLineBuffer, &line))
            break;
        if (line.size() == TooLongConfigLine)
            return fail(problem, ProfileProblem::LineTooLong, lineNumber);
        size_t offset = 0;
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            offset = 3;
        first = false;

        OvpnDirective d;
        d.line = lineNumber;
        if (!readOption(source, InlineLineBuffer, line.substr(offset), &d, problem))
            return false;
        if (d.words.empty())
            continue;
        if (d.isInline && d.name() == "connection" && !readBlock(d.words[1], lineNumber + 1, &d.block, problem))
            return false;
        out->push_back(std::move(d));
    }
    return true;
}
