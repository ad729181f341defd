#include "markdown/FindInPage.h"

#include <QChar>

#include <QHash>

#include <algorithm>
#include <vector>

namespace quillary {

namespace {

// The text with case and diacritics folded away. Nearly every character folds to one unit in
// place; only those that fold to none or to several units, or take two (marks dropped,
// ligatures and sharp s spelled out, surrogate pairs), are listed, so a plain note needs no
// map at all and a folded index is taken back to the text by a search among the few listed.
struct FoldedText {
    struct Uneven {
        qsizetype folded = 0;
        qsizetype foldedLength = 0;
        qsizetype source = 0;
        qsizetype sourceEnd = 0;
    };
    QString text;
    std::vector<Uneven> uneven; // in text order

    // The characters of the text the folded unit at k came from.
    [[nodiscard]] std::pair<qsizetype, qsizetype> origin(qsizetype k) const
    {
        auto after = std::upper_bound(uneven.cbegin(), uneven.cend(), k,
                                      [](qsizetype at, const Uneven &u) { return at < u.folded; });
        if (after == uneven.cbegin()) {
            return {k, k + 1};
        }
        const Uneven &u = *std::prev(after);
        if (k < u.folded + u.foldedLength) {
            return {u.source, u.sourceEnd};
        }
        const qsizetype at = k + u.sourceEnd - (u.folded + u.foldedLength);
        return {at, at + 1};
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

// How many units are folded or searched between two looks at the stop flag.
constexpr qsizetype kStopCheckUnits = 1 << 16;

bool stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

FoldedText foldForFind(QStringView text, const std::atomic<bool> *stop = nullptr)
{
    FoldedText out;
    const qsizetype n = text.size();
    // Room for the rest of the text is kept at every step: k - i grows only where a
    // character folds to more units than it takes.
    out.text.resize(n);
    char16_t *folded = reinterpret_cast<char16_t *>(out.text.data());
    const char16_t *units = text.utf16();
    qsizetype k = 0;
    qsizetype nextCheck = kStopCheckUnits;
    for (qsizetype i = 0; i < n;) {
        if (i >= nextCheck) {
            if (stopped(stop)) {
                return {};
            }
            nextCheck = i + kStopCheckUnits;
        }
        const char16_t c = units[i];
        if (c < 0x80) {
            folded[k++] = (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
            ++i;
            continue;
        }
        char32_t codePoint = c;
        qsizetype next = i + 1;
        if (QChar::isHighSurrogate(c) && next < n && QChar::isLowSurrogate(units[next])) {
            codePoint = QChar::surrogateToUcs4(c, units[next]);
            ++next;
        }
        const QString &form = foldedCharacter(codePoint);
        if (form.size() == 1 && next == i + 1) {
            folded[k++] = form.front().unicode();
            i = next;
            continue;
        }
        if (k + form.size() + (n - next) > out.text.size()) {
            out.text.resize(k + form.size() + (n - next) + 64);
            folded = reinterpret_cast<char16_t *>(out.text.data());
        }
        out.uneven.push_back(FoldedText::Uneven{k, form.size(), i, next});
        for (QChar unit : form) {
            folded[k++] = unit.unicode();
        }
        i = next;
    }
    out.text.resize(k);
    return out;
}

} // namespace

QList<FindRange> findInPageMatches(const QString &text, const QString &query, const std::atomic<bool> *stop)
{
    QList<FindRange> matches;
    if (query.isEmpty() || text.isEmpty()) {
        return matches;
    }
    const QString needle = foldForFind(query).text;
    if (needle.isEmpty()) {
        return matches;
    }
    const FoldedText hay = foldForFind(text, stop);
    qsizetype from = 0;
    qsizetype nextCheck = kStopCheckUnits;
    while (from < hay.text.size()) {
        if (from >= nextCheck) {
            if (stopped(stop)) {
                return {};
            }
            nextCheck = from + kStopCheckUnits;
        }
        const qsizetype at = hay.text.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0) {
            break;
        }
        const qsizetype endFolded = at + needle.size();
        const qsizetype start = hay.origin(at).first;
        // The match takes its last character whole, and the marks folded away after it up to
        // the next kept character.
        const qsizetype next = endFolded < hay.text.size() ? hay.origin(endFolded).first : text.size();
        const qsizetype end = std::max(hay.origin(endFolded - 1).second, next);
        // A match that starts inside a character already taken (a ligature split by folding)
        // is not a new match.
        if (!matches.isEmpty() && start < matches.last().location + matches.last().length) {
            from = endFolded;
            continue;
        }
        matches.append(FindRange{start, end - start});
        from = endFolded;
    }
    if (stopped(stop)) {
        return {};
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
