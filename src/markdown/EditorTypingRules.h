#pragma once

#include "markdown/EditorEdit.h"

namespace quillary {

// The typing rules of the editor, as rules of its edit gate. They see committed text only (an
// input method's composition never reaches the gate):
// - a Markdown shortcut typed at the start of a body line and followed by a space ("# ",
//   "## ", "### ", "- ", "* ", "> ", "[] ", "[ ] ", "N. ") turns the line into that block;
// - nothing can be typed into a list prefix (or before it);
// - Return continues a list with a new item (a checked to-do continues unchecked) and leaves
//   it from an empty item at depth 0;
// - Backspace right after a list prefix turns the item back into body text;
// - Tab in a list item indents it (at most three levels).
void installTypingRules(EditorEditGate &gate);

} // namespace quillary
