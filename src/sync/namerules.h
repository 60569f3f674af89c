#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// What an SMB share can hold of the local folder's names. Linux allows any bytes but '/' and
// NUL in a name and tells upper from lower case; the share takes Unicode text without a few
// characters and does not tell case apart.

/** Why the share cannot hold a name. */
enum class NameRefusal {
    None,
    NotText, // not valid UTF-8
    Characters, // holds one of \ : * ? " < > | or a control character
};

/** Whether (and why not) a local name can be written on the share. */
NameRefusal shareNameRefusal(const char *name);

/** The form under which the share takes two names for the same one (Unicode case folding). */
QString caseKey(const QByteArray &name);

/**
 * The local names of one folder that the share cannot hold beside another of them (equal
 * after case folding), each mapped to the name of its group that is synchronized instead: the
 * one synchronized before (`synchronizedNames`), else the one spelled as on the share
 * (`originNames`), else the first in byte order. Names not in the result clash with nothing.
 */
QHash<QByteArray, QByteArray> caseClashes(const QVector<QByteArray> &localNames, const QSet<QByteArray> &originNames,
                                          const QSet<QByteArray> &synchronizedNames);

/** What becomes of one name of a folder. */
enum class NameVerdict {
    Synchronize,
    NotText, // left alone: the share cannot hold the name
    Characters, // left alone: the share cannot hold the name
    CaseClash, // left alone: another local name of the folder differs only in case and is synchronized
    OtherSpelling, // not a local name, but the share's spelling of one: synchronized under the local one
    StoredSpelling, // the share's spelling of a name synchronized before under another: use that one
};

/**
 * @brief The names of one local folder as the share sees them. The share finds an item under
 *        any spelling of its name, so each share item belongs to the local name that folds to
 *        its name, and of local names that fold alike only one is synchronized.
 */
class ShareNameView
{
public:
    /** A view that knows no local names: every name is synchronized unless the share refuses it. */
    ShareNameView() = default;
    /**
     * @p storedNames are the folder's names that hold a stored state: a share item whose local
     * name is gone still belongs to the spelling it was synchronized under.
     */
    explicit ShareNameView(const QVector<QByteArray> &localNames, const QVector<QByteArray> &storedNames = {});

    /** Local names that fold alike with another one; empty when nothing clashes. */
    QVector<QByteArray> clashingNames() const;
    /** Decides which name of each clashing group is synchronized (see caseClashes()). */
    void decideClashes(const QSet<QByteArray> &originNames, const QSet<QByteArray> &synchronizedNames);

    /**
     * What becomes of @p name; for CaseClash, @p kept receives the name synchronized instead, for
     * StoredSpelling the name to synchronize it under.
     */
    NameVerdict verdict(const QByteArray &name, QByteArray *kept = nullptr) const;

private:
    QVector<QByteArray> m_names; // the local names the share could hold
    QSet<QByteArray> m_local;
    QHash<QString, int> m_keys; // case key -> how many local names have it
    QSet<QByteArray> m_storedNames;
    QHash<QString, QByteArray> m_stored; // case key -> a stored name, for keys no local name has
    QHash<QByteArray, QByteArray> m_clashes;
};
