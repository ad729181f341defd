#pragma once

#include "markdown/MDBlockType.h"

#include <QString>

#include <optional>

namespace quillary {

// What a Markdown shortcut typed at the start of a body line turns the line into.
struct TypingShortcut {
    MDBlockType type = MDBlockType::body;
    // The first number of a numbered item; 1 for every other shortcut.
    int startNumber = 1;
    bool operator==(const TypingShortcut &) const = default;
};

// The shortcut that the text between the line start and the caret makes when a space follows
// it: "#", "##", "###", "-", "*", ">", "[]", "[ ]", or "N." with 0 < N and at most five
// characters in all. None for anything else (the space is then typed as it is).
[[nodiscard]] std::optional<TypingShortcut> typingShortcut(const QString &typed);

} // namespace quillary
