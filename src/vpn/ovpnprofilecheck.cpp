#include "ovpnprofilecheck.h"

#include <QList>
#include <QSet>
#include <QStringList>

namespace {

/** Splits a configuration line into words the way the engine does: quotes group, "\" escapes. */
QStringList words(const QString& line, int limit)
{
    QStringList result;
    QString current;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < line.size() && result.size() < limit; ++i) {
        const QChar ch = line.at(i);
        if (quote.isNull()) {
            if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
                quote = ch;
                inWord = true;
            } else if (ch == QLatin1Char('\\') && i + 1 < line.size()) {
                current += line.at(++i);
                inWord = true;
            } else if (ch.isSpace()) {
                if (inWord)
                    result << current;
                current.clear();
                inWord = false;
            } else if (!inWord && (ch == QLatin1Char('#') || ch == QLatin1Char(';'))) {
                break; // the rest of the line is a comment
            } else {
                current += ch;
                inWord = true;
            }
        } else if (ch == quote) {
            quote = QChar();
        } else if (ch == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < line.size()) {
            current += line.at(++i);
        } else {
            current += ch;
        }
    }
    if (inWord && result.size() < limit)
        result << current;
    return result;
}

QString optionName(QString word)
{
    if (word.startsWith(QLatin1String("--")))
        word.remove(0, 2);
    return word;
}

} // namespace

bool OvpnProfileCheck::isRefused(const QString& option)
{
    static const QSet<QString> refused = {
        // run programs
        QStringLiteral("up"),
        QStringLiteral("down"),
        QStringLiteral("route-up"),
        QStringLiteral("route-pre-down"),
        QStringLiteral("ipchange"),
        QStringLiteral("tls-verify"),
        QStringLiteral("client-connect"),
        QStringLiteral("client-disconnect"),
        QStringLiteral("learn-address"),
        QStringLiteral("auth-user-pass-verify"),
        QStringLiteral("tls-crypt-v2-verify"),
        QStringLiteral("script-security"),
        QStringLiteral("iproute"),
        QStringLiteral("dns-updown"),
        // load code
        QStringLiteral("plugin"),
        QStringLiteral("pkcs11-providers"),
        QStringLiteral("engine"),
        QStringLiteral("providers"),
        // take over the process
        QStringLiteral("daemon"),
        QStringLiteral("inetd"),
        QStringLiteral("chroot"),
        QStringLiteral("cd"),
        QStringLiteral("user"),
        QStringLiteral("group"),
        QStringLiteral("setcon"),
        QStringLiteral("config"),
        // write files
        QStringLiteral("writepid"),
        QStringLiteral("log"),
        QStringLiteral("log-append"),
        QStringLiteral("syslog"),
        QStringLiteral("status"),
        QStringLiteral("replay-persist"),
        QStringLiteral("tls-export-cert"),
        QStringLiteral("ifconfig-pool-persist"),
        QStringLiteral("genkey"),
    };
    return refused.contains(option) || option.startsWith(QLatin1String("management"));
}

QStringList OvpnProfileCheck::optionNames(const QByteArray& config)
{
    QStringList names;
    const int nul = config.indexOf('\0');
    const QStringList lines = QString::fromUtf8(nul < 0 ? config : config.left(nul)).split(QLatin1Char('\n'));
    QString inlineTag; // the inline block being skipped, empty outside of one
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (!inlineTag.isEmpty()) {
            if (line == QLatin1String("</") + inlineTag + QLatin1Char('>'))
                inlineTag.clear();
            continue;
        }
        if (line.startsWith(QLatin1Char('<')) && line.endsWith(QLatin1Char('>')) && line.size() > 2) {
            const QString tag = line.mid(1, line.size() - 2);
            if (tag.startsWith(QLatin1Char('/')))
                continue; // the end of a <connection> block
            names << tag;
            // The options inside a <connection> block are read like the profile's own.
            if (tag != QLatin1String("connection"))
                inlineTag = tag;
            continue;
        }
        const QStringList w = words(line, 3);
        if (w.isEmpty())
            continue;
        const QString name = optionName(w.at(0));
        names << name;
        // "setenv opt NAME ..." runs NAME as an option of its own.
        if (name == QLatin1String("setenv") && w.size() >= 3 && w.at(1) == QLatin1String("opt"))
            names << optionName(w.at(2));
    }
    return names;
}

QString OvpnProfileCheck::refusedOption(const QByteArray& config)
{
    const QStringList names = optionNames(config);
    for (const QString& name : names) {
        if (isRefused(name))
            return name;
    }
    return QString();
}
