#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillary {

class EditorTextStorage;

// The web address a typed or pasted link text stands for: trimmed, "https://" put in front
// when it names no scheme, and only http or https with a host. Anything else (mailto:,
// javascript:, file:, an address that does not parse) gives none and is never opened.
[[nodiscard]] std::optional<QUrl> normalizedLinkURL(const QString &text);
// What a link stores for a typed text that normalises: the text as written, trimmed and with
// "https://" in front when it named no scheme (so "HTTP://Example.com" is kept as typed), and
// with the characters a note's link cannot carry percent-encoded (as the note writer writes
// them, so "a|b" is stored "a%7Cb"); none when it does not normalise.
[[nodiscard]] std::optional<QString> normalizedLinkText(const QString &text);

// Opens the link on the character at index when it normalises; false otherwise (the click is
// then no link click).
bool openLinkAt(const EditorTextStorage &storage, qsizetype index, const std::function<void(const QUrl &)> &open);

} // namespace quillary
