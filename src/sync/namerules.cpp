/*
 * Decides which names of one local folder the share can hold, and under which spelling each one is
 * synchronized. shareNameRefusal rejects names that are not shortest-form UTF-8 or that hold a
 * reserved or control character. caseKey folds a name into the form the share compares.
 * ShareNameView is built from the local and stored names, and decideClashes must run before
 * verdict can report CaseClash, because until then m_clashes is empty.
 */
#include "namerules.h"

#include <algorithm>
#include <cstring>

NameRefusal shareNameRefusal(const char *name)
{
    // A null name becomes empty, which passes both checks and gives None.
    const QByteArray bytes(name ? name : "");
    // A name that does not come back from text unchanged is not UTF-8 (or not the shortest form).
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return NameRefusal::NotText;
    for (const char c : bytes) {
        // The c != 0 guard is needed because strchr finds the terminator when asked for NUL. Bytes
        // of 0x80 and above are never below 0x20, whether char is signed or not, so UTF-8 bytes
        // beyond ASCII pass.
        if ((c > 0 && c < 0x20) || (c != 0 && strchr("\\:*?\"<>|", c)))
            return NameRefusal::Characters;
    }
    return NameRefusal::None;
}

QString caseKey(const QByteArray &name)
{
    return QString::fromUtf8(name).toCaseFolded();
}

QHash<QByteArray, QByteArray> caseClashes(const QVector<QByteArray> &localNames, const QSet<QByteArray> &originNames,
                                          const QSet<QByteArray> &synchronizedNames)
{
    // Groups by folded name: "Readme" and "README" both land under "readme".
    QHash<QString, QVector<QByteArray>> groups;
    for (const QByteArray &name : localNames)
        groups[caseKey(name)].append(name);

    QHash<QByteArray, QByteArray> left;
    for (QVector<QByteArray> &group : groups) {
        if (group.size() < 2)
            continue;
        // Byte order makes the choice repeatable: "README" sorts before "Readme" because 'E'
        // (0x45) is below 'e' (0x65).
        std::sort(group.begin(), group.end());
        const auto first = [&group](const QSet<QByteArray> &among) {
            for (const QByteArray &name : qAsConst(group)) {
                if (among.contains(name))
                    return name;
            }
            return QByteArray();
        };
        // The priority is: the name synchronized before, then the share's spelling, then the first
        // in byte order.
        QByteArray kept = first(synchronizedNames);
        if (kept.isEmpty())
            kept = first(originNames);
        if (kept.isEmpty())
            kept = group.first();
        for (const QByteArray &name : qAsConst(group)) {
            if (name != kept)
                left.insert(name, kept);
        }
    }
    return left;
}

ShareNameView::ShareNameView(const QVector<QByteArray> &localNames, const QVector<QByteArray> &storedNames)
{
    for (const QByteArray &name : localNames) {
        // Refused names are kept out entirely, so they neither count toward a clash nor hide a
        // stored spelling.
        if (shareNameRefusal(name.constData()) != NameRefusal::None)
            continue;
        m_names.append(name);
        m_local.insert(name);
        ++m_keys[caseKey(name)];
    }
    for (const QByteArray &name : storedNames) {
        m_storedNames.insert(name);
        const QString key = caseKey(name);
        // If two stored names fold alike, the later one overwrites the earlier.
        if (!m_keys.contains(key))
            m_stored.insert(key, name);
    }
}

QVector<QByteArray> ShareNameView::clashingNames() const
{
    QVector<QByteArray> clashing;
    for (const QByteArray &name : m_names) {
        if (m_keys.value(caseKey(name)) > 1)
            clashing.append(name);
    }
    return clashing;
}

void ShareNameView::decideClashes(const QSet<QByteArray> &originNames, const QSet<QByteArray> &synchronizedNames)
{
    m_clashes = caseClashes(clashingNames(), originNames, synchronizedNames);
}

NameVerdict ShareNameView::verdict(const QByteArray &name, QByteArray *kept) const
{
    switch (shareNameRefusal(name.constData())) {
    case NameRefusal::NotText:
        return NameVerdict::NotText;
    case NameRefusal::Characters:
        return NameVerdict::Characters;
    case NameRefusal::None:
        break;
    }
    // This is checked before m_local, because every clashing name is also local.
    const auto clash = m_clashes.constFind(name);
    if (clash != m_clashes.constEnd()) {
        if (kept)
            *kept = clash.value();
        return NameVerdict::CaseClash;
    }
    if (m_local.contains(name))
        return NameVerdict::Synchronize;
    const QString key = caseKey(name);
    // The name is not local but folds to a local one, so it is the share's spelling of that name.
    if (m_keys.contains(key))
        return NameVerdict::OtherSpelling;
    if (m_storedNames.contains(name))
        return NameVerdict::Synchronize;
    const auto stored = m_stored.constFind(key);
    // A stored "Notes.txt" asked about as "notes.txt" gives StoredSpelling, with kept set to
    // "Notes.txt".
    if (stored != m_stored.constEnd() && stored.value() != name) {
        if (kept)
            *kept = stored.value();
        return NameVerdict::StoredSpelling;
    }
    return NameVerdict::Synchronize;
}
