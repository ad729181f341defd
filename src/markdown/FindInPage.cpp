#include "markdown/FindInPage.h"

#include <QChar>

#include <algorithm>

namespace quillary {

namespace {

// The text with case and diacritics folded away, and for every folded unit the index of the
// source character it came from.
struct FoldedText {
    QString text;
    QList<qsizetype> origin;
    QList<qsizetype> originEnd;
};

void appendFolded(FoldedText &out, char32_t codePoint, qsizetype source, qsizetype sourceEnd)
{
    // Plain ASCII is by far the common case and needs no decomposition.
    if (codePoint < 0x80) {
        char16_t c = char16_t(codePoint);
        if (c >= u'A' && c <= u'Z') {
            c = char16_t(c + (u'a' - u'A'));
        }
        out.text.append(QChar(c));
        out.origin.append(source);
        out.originEnd.append(sourceEnd);
        return;
    }
    const QString single = QString::fromUcs4(&codePoint, 1);
    const QString decomposed = single.normalized(QString::NormalizationForm_D);
    const QString folded = decomposed.toCaseFolded();
    for (QChar c : folded) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing) {
            continue;
        }
        out.text.append(c);
        out.origin.append(source);
        out.originEnd.append(sourceEnd);
    }
}

FoldedText foldForFind(const QString &text)
{
    FoldedText out;
    out.text.reserve(text.size());
    out.origin.reserve(text.size());
    out.originEnd.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            appendFolded(out, QChar::surrogateToUcs4(c, text.at(i + 1)), i, i + 2);
            i += 2;
        } else {
            appendFolded(out, c.unicode(), i, i + 1);
            i += 1;
        }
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
    const FoldedText hay = foldForFind(text);
    qsizetype from = 0;
    while (from < hay.text.size()) {
        const qsizetype at = hay.text.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0) {
            break;
        }
        const qsizetype endFolded = at + needle.size();
        const qsizetype start = hay.origin.at(at);
        // The match takes its last character whole, and the marks folded away after it up to
        // the next kept character.
        const qsizetype next = endFolded < hay.text.size() ? hay.origin.at(endFolded) : text.size();
        const qsizetype end = std::max(hay.originEnd.at(endFolded - 1), next);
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
