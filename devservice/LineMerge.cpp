/*
 * Merges two edited versions of a text against their common base, line by line. hunks() reduces
 * each version to the base ranges it replaces, clash() tests every pair across the two sides, and
 * mergeLines() gives up at the first clash or else replays both sets over the base in order. Hunk
 * positions are base line numbers, which is what makes the two sides comparable.
 */
#include "LineMerge.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace quillary::dev {

namespace {

// Base lines [start, end) replaced by lines.
struct Hunk {
    // With start equal to end the hunk inserts before base line start; with no lines it only
    // deletes.
    qsizetype start = 0;
    qsizetype end = 0;
    QStringList lines;

    bool operator==(const Hunk &) const = default;
};

// The hunks that turn base into changed, from a longest common subsequence of lines.
std::vector<Hunk> hunks(const QStringList &base, const QStringList &changed)
{
    const qsizetype n = base.size();
    const qsizetype m = changed.size();
    // Common prefix and suffix first: most edits touch a few lines of a long text.
    qsizetype prefix = 0;
    while (prefix < n && prefix < m && base[prefix] == changed[prefix]) {
        ++prefix;
    }
    // Bounded by what the prefix left over, so no line is counted twice: for base "a", "a" and
    // changed "a", the prefix takes one line and the suffix none.
    qsizetype suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && base[n - 1 - suffix] == changed[m - 1 - suffix]) {
        ++suffix;
    }
    const qsizetype bn = n - prefix - suffix;
    const qsizetype cn = m - prefix - suffix;
    // lcs[i][j]: common lines of base[prefix+i..] and changed[prefix+j..] within the middle.
    std::vector<std::vector<int>> lcs(bn + 1, std::vector<int>(cn + 1, 0));
    // Runs backwards because each cell reads its right and lower neighbours; the extra row and
    // column stay zero.
    for (qsizetype i = bn - 1; i >= 0; --i) {
        for (qsizetype j = cn - 1; j >= 0; --j) {
            lcs[i][j] = base[prefix + i] == changed[prefix + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    std::vector<Hunk> result;
    Hunk open{-1, -1, {}};
    const auto flush = [&] {
        if (open.start >= 0) {
            result.push_back(open);
            open = Hunk{-1, -1, {}};
        }
    };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < bn || j < cn) {
        // A common line closes the open hunk. Otherwise insertions win ties, so replacing b by x
        // in a, b, c first opens {1, 1} with x, then the deletion moves end to 2.
        if (i < bn && j < cn && base[prefix + i] == changed[prefix + j]) {
            flush();
            ++i;
            ++j;
        } else if (j < cn && (i == bn || lcs[i][j + 1] >= lcs[i + 1][j])) {
            if (open.start < 0) {
                open = Hunk{prefix + i, prefix + i, {}};
            }
            open.lines.append(changed[prefix + j]);
            ++j;
        } else {
            if (open.start < 0) {
                open = Hunk{prefix + i, prefix + i, {}};
            }
            ++i;
            open.end = prefix + i;
        }
    }
    flush();
    return result;
}

bool clash(const Hunk &a, const Hunk &b)
{
    if (a == b) {
        return false;
    }
    // Two different changes at one start have no defined order. Ranges that merely touch, such as
    // [1, 2) and [2, 3), pass all the tests.
    if (a.start == b.start) {
        return true;
    }
    // An insertion inside the other's replaced lines, or two ranges that share a line.
    if (a.start == a.end) {
        return b.start < a.start && a.start < b.end;
    }
    if (b.start == b.end) {
        return a.start < b.start && b.start < a.end;
    }
    return std::max(a.start, b.start) < std::min(a.end, b.end);
}

} // namespace

std::optional<QString> mergeLines(const QString &base, const QString &ours, const QString &theirs)
{
    // Splitting keeps the empty piece after a final newline, so joining restores that newline.
    const QStringList baseLines = base.split(QLatin1Char('\n'));
    std::vector<Hunk> all = hunks(baseLines, ours.split(QLatin1Char('\n')));
    const std::vector<Hunk> other = hunks(baseLines, theirs.split(QLatin1Char('\n')));
    for (const Hunk &a : all) {
        for (const Hunk &b : other) {
            if (clash(a, b)) {
                return std::nullopt;
            }
        }
    }
    for (const Hunk &b : other) {
        if (std::find(all.begin(), all.end(), b) == all.end()) {
            all.push_back(b);
        }
    }
    // Starts are distinct by now, since hunks sharing one either clashed or were identical and
    // taken once.
    std::sort(all.begin(), all.end(), [](const Hunk &a, const Hunk &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    QStringList merged;
    // The next base line not yet written or replaced. For base a, b, c, the hunks {0, 1, x} and
    // {3, 3, d} give x, b, c, d.
    qsizetype at = 0;
    for (const Hunk &h : all) {
        for (; at < h.start; ++at) {
            merged.append(baseLines[at]);
        }
        merged.append(h.lines);
        at = std::max(at, h.end);
    }
    for (; at < baseLines.size(); ++at) {
        merged.append(baseLines[at]);
    }
    return merged.join(QLatin1Char('\n'));
}

} // namespace quillary::dev
