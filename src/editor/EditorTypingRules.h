#pragma once

#include "editor/EditorEdit.h"
#include "markdown/MDBlockType.h"

#include <functional>
#include <optional>

namespace quillary {

// The typing rules of the editor, as rules of its edit gate. They see committed text only (an
// input method's composition never reaches the gate):
// - a Markdown shortcut typed at the start of a body line and followed by a space ("# ",
//   "## ", "### ", "- ", "* ", "> ", "[] ", "[ ] ", "N. ") turns the line into that block;
// - nothing can be typed into a list prefix (or before it);
// - Return continues a list with a new item (a checked to-do continues unchecked), moves an
//   empty indented item one level out, and leaves the list from an empty item at depth 0;
// - plain text of several lines inserted in one piece is read as Markdown;
// - Backspace right after a list prefix turns the item back into body text;
// - Tab in a list item indents it (at most three levels).
// setTypingAttributes sets what is typed next, for a rule that leaves an empty line behind.
void installTypingRules(EditorEditGate &gate, std::function<void(const MDAttributes &)> setTypingAttributes);

class EditorTextStorage;

inline constexpr int kMaxListDepth = 3;

// Whether a line re-typed as this block takes the block's font: body text and headings do; the
// other blocks keep the inline fonts of their text.
[[nodiscard]] inline bool retypingSetsFont(MDBlockType type)
{
    return type == MDBlockType::body || type == MDBlockType::h1 || type == MDBlockType::h2 || type == MDBlockType::h3;
}

// The edit that moves the list item holding caret one level in (+1) or out (-1), its prefix
// redrawn at the new depth and the caret kept on the same character of the item; none when the
// line is no list item, is empty, or is already at that end (depths 0 to kMaxListDepth).
[[nodiscard]] std::optional<EditorEdit> indentEdit(const EditorTextStorage &storage, qsizetype caret, int delta);

} // namespace quillary
