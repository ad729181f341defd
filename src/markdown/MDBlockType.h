#pragma once

#include <optional>

namespace quillary {

// The block type of one editor paragraph. The integer values are stored in "quillary.mdBlock"
// and are part of the editor text model, so they never change.
enum class MDBlockType : int {
    body = 0,
    h1 = 1,
    h2 = 2,
    h3 = 3,
    bullet = 4,
    numbered = 5,
    quote = 6,
    todo = 7,
    todoDone = 8,
    raw = 9,
    image = 10,
    divider = 11,
    table = 12,
    code = 13,
};

// 0 to 13 give a type; any other value gives none, which callers read as body.
[[nodiscard]] std::optional<MDBlockType> mdBlockTypeFromRaw(int raw);
// The type for a stored value, body when it is missing or invalid.
[[nodiscard]] MDBlockType mdBlockTypeOrBody(std::optional<int> raw);

// Bullet, numbered, todo and todoDone.
[[nodiscard]] bool isListBlock(MDBlockType type);
// Blocks written without a blank line between two of them.
[[nodiscard]] bool isTightBlock(MDBlockType type);
// Body to todoDone: blocks whose text is typed and carries an indentation.
[[nodiscard]] bool isTextBlock(MDBlockType type);
// Image, divider and table: one attachment character holding the block's Markdown.
[[nodiscard]] bool isAttachmentBlock(MDBlockType type);
// The largest indentation of a type: 8 for body, headings and quotes, 3 for lists, else 0.
[[nodiscard]] int maxIndent(MDBlockType type);

} // namespace quillary
