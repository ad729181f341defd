// The planning half of the block commands: which lines change, into what, with which indent.

#include "markdown/MarkdownDocument.h"

#include <algorithm>
#include <set>

namespace quillary::MarkdownDocument {

namespace {

// One line of the text as an offset range plus its line number counted from 0. The length takes in
// the closing line break, so start plus length is where the next line begins.
struct Candidate {
    qsizetype start = 0;
    qsizetype length = 0;
    int index = 0;
};

// The type is read from the line's first character. An empty line, or one that starts at the end
// of the text, has no character to ask and counts as body.
MDBlockType typeOfLine(const MDAttributedString &text, const Candidate &line)
{
    if (line.length == 0 || line.start >= text.length()) {
        return MDBlockType::body;
    }
    return mdBlockTypeOrBody(text.attributesAt(line.start).block);
}

int indentOfLine(const MDAttributedString &text, const Candidate &line)
{
    if (line.length == 0 || line.start >= text.length()) {
        return 0;
    }
    return text.attributesAt(line.start).indent.value_or(0);
}

// Done and open to-dos count as one type when the command decides whether lines already have the
// target type.
MDBlockType folded(MDBlockType type)
{
    return type == MDBlockType::todoDone ? MDBlockType::todo : type;
}

} // namespace

std::vector<MDBlockType> blockTargets(MDBlockType target, const std::vector<MDBlockType> &current)
{
    const MDBlockType want = folded(target);
    const bool allAlready = std::all_of(current.begin(), current.end(),
                                        [want](MDBlockType t) { return folded(t) == want; });
    std::vector<MDBlockType> result;
    result.reserve(current.size());
    for (MDBlockType t : current) {
        if (allAlready) {
            result.push_back(MDBlockType::body);
        } else if (want == MDBlockType::todo && t == MDBlockType::todoDone) {
            result.push_back(MDBlockType::todoDone);
        } else {
            result.push_back(target);
        }
    }
    return result;
}

std::vector<BlockCommandStep> blockCommandSteps(const MDAttributedString &text, qsizetype selectionStart,
                                                qsizetype selectionLength, MDBlockType target)
{
    const QString &s = text.string();
    const qsizetype length = s.size();
    const qsizetype start = std::min(length, std::max<qsizetype>(selectionStart, 0));
    qsizetype end = start;
    if (selectionLength >= 1) {
        end = std::max(std::min(length, selectionStart + selectionLength) - 1, start);
    }
    const int firstIndex = int(QStringView(s).left(start).count(u'\n'));

    std::vector<Candidate> candidates;
    {
        const auto [ls, ll] = lineRange(s, start);
        candidates.push_back({ls, ll, firstIndex});
    }
    for (;;) {
        const qsizetype next = candidates.back().start + candidates.back().length;
        if (end < next || next >= length) {
            break;
        }
        const auto [ls, ll] = lineRange(s, next);
        // A range of length zero would leave next unchanged and the loop would never end.
        if (ll == 0) {
            break;
        }
        candidates.push_back({ls, ll, candidates.back().index + 1});
    }

    std::vector<Candidate> kept;
    // A lone line is refused only when it is an image, so a command on a single empty, code or
    // divider line still works. Over several lines those are passed over, and the toggle below is
    // decided by the remaining lines alone.
    if (candidates.size() == 1) {
        if (typeOfLine(text, candidates.front()) != MDBlockType::image) {
            kept = candidates;
        }
    } else {
        for (const Candidate &c : candidates) {
            const MDBlockType type = typeOfLine(text, c);
            const bool structural = type == MDBlockType::raw || type == MDBlockType::image
                                    || type == MDBlockType::divider || type == MDBlockType::table
                                    || type == MDBlockType::code;
            const bool lineBreakOnly = c.length == 1 && s[c.start] == u'\n';
            if (c.length == 0 || structural || lineBreakOnly) {
                continue;
            }
            kept.push_back(c);
        }
    }

    std::vector<MDBlockType> current;
    for (const Candidate &c : kept) {
        current.push_back(typeOfLine(text, c));
    }
    const std::vector<MDBlockType> targets = blockTargets(target, current);

    std::vector<BlockCommandStep> steps;
    for (size_t i = 0; i < kept.size(); ++i) {
        const MDBlockType c = current[i];
        const MDBlockType n = targets[i];
        const int indent = indentOfLine(text, kept[i]);
        // The indent survives only between two list types or two non-list types, cut to what the
        // new type allows. Changing between list and non-list starts again at 0.
        const bool keep = isListBlock(n) == isListBlock(c);
        const int newIndent = keep ? std::clamp(indent, 0, maxIndent(n)) : 0;
        // A single line gives a step even if neither type nor indent changes; among several,
        // unchanged lines are left out.
        if (candidates.size() == 1 || n != c || newIndent != indent) {
            steps.push_back({kept[i].start, kept[i].length, kept[i].index, n, newIndent});
        }
    }
    return steps;
}

std::vector<int> renumberStartLines(const std::vector<BlockCommandStep> &steps)
{
    std::vector<int> result;
    if (steps.empty()) {
        return result;
    }
    std::set<int> indexes;
    for (const auto &step : steps) {
        indexes.insert(step.lineIndex);
    }
    for (const auto &step : steps) {
        if (!indexes.count(step.lineIndex - 1)) {
            result.push_back(step.lineIndex);
        }
    }
    result.push_back(*indexes.rbegin() + 1);
    return result;
}

qsizetype markerPrefixLength(qsizetype lineStart, const MDAttributedString &text)
{
    if (lineStart < 0 || lineStart >= text.length()) {
        return 0;
    }
    const auto [ls, ll] = lineRange(text.string(), lineStart);
    const qsizetype lineEnd = ls + ll;
    if (!text.attributesAt(lineStart).prefix) {
        return 0;
    }
    // Counting is done only from the start of a marker; a position further inside it gives 0.
    if (lineStart > ls && text.attributesAt(lineStart - 1).prefix) {
        return 0;
    }
    qsizetype end = lineStart;
    while (end < lineEnd && text.attributesAt(end).prefix) {
        // The marker can consist of several attribute runs, so the loop goes from run to run. A
        // run may reach into the next line, hence the cut at lineEnd.
        end = std::min(lineEnd, text.runEnd(text.runIndexAt(end)));
    }
    return end - lineStart;
}

// The column is counted from behind the marker, so it still fits after the marker changes length.
// With a marker of 2 characters, a caret 5 into the line gives column 3, and one at the line start
// gives -2.
std::pair<int, qsizetype> caretAnchor(qsizetype offset, const MDAttributedString &text)
{
    offset = std::clamp<qsizetype>(offset, 0, text.length());
    const QStringView before = QStringView(text.string()).left(offset);
    const int line = int(before.count(u'\n'));
    const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
    return {line, offset - lineStart - markerPrefixLength(lineStart, text)};
}

std::optional<qsizetype> lineStartOffset(int lineIndex, QStringView text)
{
    if (lineIndex <= 0) {
        return 0;
    }
    int seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && ++seen == lineIndex) {
            return i + 1;
        }
    }
    return std::nullopt;
}

// The reverse of caretAnchor(), against the text as it is now. A negative column whose marker has
// become shorter would land on the line before, so the line start is the lower bound. A line that
// no longer exists puts the caret at the end of the text.
qsizetype caretLocation(int lineIndex, qsizetype column, const MDAttributedString &text)
{
    const auto start = lineStartOffset(lineIndex, text.string());
    if (!start) {
        return text.length();
    }
    return std::clamp<qsizetype>(*start + markerPrefixLength(*start, text) + column, *start, text.length());
}

} // namespace quillary::MarkdownDocument
