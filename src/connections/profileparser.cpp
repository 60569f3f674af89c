#include "profileparser.h"

#include <QStringList>
#include <QTextCodec>

namespace {

const QString kOpenVpnSection = QStringLiteral("openvpn");

class ParserState
{
public:
    ParserState(ProfileParser::Sections& sections, QByteArray& configuration)
        : m_sections(sections)
        , m_configuration(configuration)
    { }

    void line(const QString& rawLine)
    {
        const QString trimmed = rawLine.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')) && trimmed.size() >= 2) {
            storeTable();
            m_sectionName = trimmed.mid(1, trimmed.size() - 2);
            m_table.clear();
            m_raw = m_sectionName == kOpenVpnSection;
            return;
        }
        if (m_raw) {
            if (!m_configuration.isEmpty())
                m_configuration += '\n';
            m_configuration += rawLine.toUtf8();
            return;
        }
        const QStringList parts = trimmed.split(QLatin1Char('='));
        if (parts.size() != 2)
            return;
        m_table.insert(parts.at(0).trimmed(), parts.at(1).trimmed());
    }

    void finish() { storeTable(); }

private:
    void storeTable()
    {
        // A later table of the same name replaces the earlier one as a whole.
        if (!m_sectionName.isEmpty() && !m_table.isEmpty())
            m_sections.insert(m_sectionName, m_table);
    }

    ProfileParser::Sections& m_sections;
    QByteArray& m_configuration;
    QString m_sectionName;
    QHash<QString, QString> m_table;
    bool m_raw = true;
};

// Profiles are written as UTF-8 nearly always; text that is not valid UTF-8 is read with
// the locale's codec, so that a profile saved in the user's own legacy encoding still reads.
QString decode(const QByteArray& data)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(data.constData(), data.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    QTextCodec* locale = QTextCodec::codecForLocale();
    return locale ? locale->toUnicode(data) : text;
}

} // namespace

bool ProfileParser::isParsable(const QByteArray& data)
{
    // A NUL byte never occurs in a text profile; such a file is binary and yields nothing.
    return data.size() <= MaxFileSize && !data.contains('\0');
}

void ProfileParser::parse(const QByteArray& data, Sections& sections, QByteArray& configuration)
{
    if (!isParsable(data))
        return;

    const QString text = decode(data);

    ParserState state(sections, configuration);
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        QString line;
        if (end < 0) {
            line = text.mid(start);
            end = text.size();
        } else {
            const int length = end - start;
            line = text.mid(start, length);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
        state.line(line);
        start = end + 1;
    }
    state.finish();
}
