#pragma once

#include "markdown/MDAttributedString.h"
#include "markdown/MDBlockType.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace quillary {

// Writes editor text as Markdown again after an edit, rewriting only what the edit can have
// changed: the text is cut into units of lines at which the writer holds no open code block,
// and a unit whose text and incoming writer state are those of the last write keeps its
// Markdown. The result is byte for byte that of MarkdownDocument::attributedToMarkdown.
class MarkdownWriteCache {
public:
    [[nodiscard]] QString write(const MDAttributedString &text);
    void clear();

    // What the last write rewrote, for tests and benchmarks: the units written again.
    [[nodiscard]] qsizetype unitsWritten() const { return m_unitsWritten; }

    // The writer's state between two lines, outside a code block.
    struct State {
        std::optional<MDBlockType> previous;
        std::array<int, 4> counters{0, 0, 0, 0};
        bool codeLineEndsBlock = false;
        bool hasOutput = false;
        bool operator==(const State &) const = default;
    };

private:
    struct Unit {
        qsizetype start = 0;
        qsizetype outStart = 0;
        State entry;
    };

    // Writes from unit `from` on until a unit of the last write can be taken over as it was.
    void rewrite(const MDAttributedString &text, size_t from, qsizetype changeEnd, qsizetype delta);
    void finish(const MDAttributedString &text);

    MDAttributedString m_text;
    std::vector<Unit> m_units;
    // The units' Markdown, one after the other, before what ends the text.
    QString m_body;
    State m_exit;
    QString m_result;
    // The result before m_result, whose buffer the next one reuses.
    QString m_spare;
    bool m_valid = false;
    qsizetype m_unitsWritten = 0;
};

} // namespace quillary
