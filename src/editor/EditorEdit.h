#pragma once

#include "markdown/MDAttributedString.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace quillary {

class EditorTextStorage;

// Where a proposed change of the editor text came from.
enum class EditorEditSource {
    typing,      // a key that types text, Return or Tab
    deletion,    // Backspace, Delete and the word and line deletions
    inputMethod, // text committed by an input method
    paste,
    drop,
    cut,
};

// One change of the editor text before it is made: the characters of [start, start + length)
// become replacement. A plain replacement (typed text) takes the typing attributes when it is
// applied; an attributed one (pasted editor text) keeps its own.
struct EditorEdit {
    qsizetype start = 0;
    qsizetype length = 0;
    QString replacement;
    std::optional<MDAttributedString> attributed;
    EditorEditSource source = EditorEditSource::typing;
    // Backspace or Delete with an empty selection: the side the removed character lay on.
    bool backward = false;
    // Where the caret goes afterwards; the end of the inserted text when none.
    std::optional<qsizetype> caretAfter;

    [[nodiscard]] qsizetype insertedLength() const
    {
        return attributed ? attributed->length() : replacement.size();
    }
    [[nodiscard]] QString insertedText() const { return attributed ? attributed->string() : replacement; }
};

// What a rule answers for a proposed edit.
enum class EditorEditVerdict {
    allow,  // the edit goes ahead, possibly rewritten by the rule
    veto,   // nothing is changed (the rule may have done something else, e.g. moved the caret)
};

// The one gate every change of the editor text passes before it is made: keys, input method
// commits, paste, drop and cut. Rules run in the order they were added; each may rewrite the
// edit or veto it, and a veto ends the round. Undo and redo restore whole snapshots and do not
// pass the gate.
class EditorEditGate {
public:
    struct Context {
        const EditorTextStorage &storage;
        qsizetype selectionStart = 0;
        qsizetype selectionLength = 0;
    };
    using Rule = std::function<EditorEditVerdict(EditorEdit &edit, const Context &context)>;

    void addRule(Rule rule) { m_rules.push_back(std::move(rule)); }

    [[nodiscard]] EditorEditVerdict vet(EditorEdit &edit, const Context &context) const
    {
        for (const Rule &rule : m_rules) {
            if (rule(edit, context) == EditorEditVerdict::veto) {
                return EditorEditVerdict::veto;
            }
        }
        return EditorEditVerdict::allow;
    }

private:
    std::vector<Rule> m_rules;
};

} // namespace quillary
