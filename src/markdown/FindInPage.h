#pragma once

#include <QList>
#include <QString>

namespace quillary {

// One match of find in page: a range of the searched text in UTF-16 units.
struct FindRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const FindRange &) const = default;
};

// Every match of query in text, left to right and never overlapping, ignoring case and
// diacritics ("cafe" finds "Café" and "CAFÉ", precomposed or not). A match covers the whole
// characters it was folded from, combining marks that follow it included. Empty query: none.
[[nodiscard]] QList<FindRange> findInPageMatches(const QString &text, const QString &query);

// The find bar's status: "" for an empty query, "No matches" when nothing was found, else
// "<current + 1> of <count>".
[[nodiscard]] QString findInPageStatus(const QString &query, qsizetype matchCount, qsizetype current);

// The index after stepping by delta with wrap-around; -1 when there are no matches.
[[nodiscard]] qsizetype findInPageStep(qsizetype current, qsizetype delta, qsizetype matchCount);

} // namespace quillary
