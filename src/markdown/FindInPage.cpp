#include "markdown/FindInPage.h"

#include <QChar>

#include <QHash>

#include <algorithm>
#include <vector>

namespace quillary {

namespace {

// The text with case and diacritics folded away, and for every folded unit the index of the
// source character it came from.
struct FoldedText {
    QString text;
    std::vector<qsizetype> origin;
    std::vector<qsizetype> originEnd;

    void add(char16_t c, qsizetype source, qsizetype sourceEnd)
    {
        text.append(QChar(c));
        origin.push_back(source);
        originEnd.push_back(sourceEnd);
    }
};

// The folded form of one non-ASCII character: decomposed, case-folded, marks dropped.
const QString &foldedCharacter(char32_t codePoint)
{
    // Notes repeat the same few non-ASCII characters (list marks, attachments, accents).
    static thread_local QHash<char32_t, QString> cache;
    auto it = cache.constFind(codePoint);
    if (it != cache.constEnd()) {
        return *it;
    }
    const QString folded = QString::fromUcs4(&codePoint, 1).normalized(QString::NormalizationForm_D).toCaseFolded();
    QString kept;
    for (QChar c : folded) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
            && category != QChar::Mark_Enclosing) {
            kept.append(c);
        }
    }
    return *cache.insert(codePoint, kept);
}

FoldedText foldForFind(const QString &text)
{
    FoldedText out;
    const qsizetype n = text.size();
    out.text.reserve(n);
    out.origin.reserve(size_t(n));
    out.originEnd.reserve(size_t(n));
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < n;) {
        const char16_t c = units[i];
        if (c < 0x80) {
            out.add((c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c, i, i + 1);
            ++i;
            continue;
        }
        char32_t codePoint = c;
        qsizetype next = i + 1;
        if (QChar::isHighSurrogate(c) && next < n && QChar::isLowSurrogate(units[next])) {
            codePoint = QChar::surrogateToUcs4(c, units[next]);
            ++next;
        }
        for (QChar folded : foldedCharacter(codePoint)) {
            out.add(folded.unicode(), i, next);
        }
        i = next;
    }
    return out;
}

} // namespace

QList<FindRange> findInPageMatches(const QString &text, const QString &query)
{
    QList<FindRange> matches;
    if (query.isEmpty() || text.isEmpty()) {
        return matches;
    }
    const QString needle = foldForFind(query).text;
    if (needle.isEmpty()) {
        return matches;
    }
    const FoldedText hay = foldForFind(text);    qsizetype from = 0;
    while (from < hay.text.size()) {
        const qsizetype at = hay.text.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0) {
            break;
        }
        const qsizetype endFolded = at + needle.size();
        const qsizetype start = hay.origin[size_t(at)];
        // The match takes its last character whole, and the marks folded away after it up to
        // the next kept character.
        const qsizetype next = endFolded < hay.text.size() ? hay.origin[size_t(endFolded)] : text.size();
        const qsizetype end = std::max(hay.originEnd[size_t(endFolded - 1)], next);
        // A match that starts inside a character already taken (a ligature split by folding)
        // is not a new match.
        if (!matches.isEmpty() && start < matches.last().location + matches.last().length) {
            from = endFolded;
            continue;
        }
        matches.append(FindRange{start, end - start});
        from = endFolded;
    }
    return matches;
}

QString findInPageStatus(const QString &query, qsizetype matchCount, qsizetype current)
{
    if (query.isEmpty()) {
        return QString();
    }
    if (matchCount <= 0) {
        return QStringLiteral("No matches");
    }
    return QStringLiteral("%1 of %2").arg(current + 1).arg(matchCount);
}

qsizetype findInPageStep(qsizetype current, qsizetype delta, qsizetype matchCount)
{
    if (matchCount <= 0) {
        return -1;
    }
    return ((current + delta) % matchCount + matchCount) % matchCount;
}

} // namespace quillary
