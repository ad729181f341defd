#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillary {

// One run of inline-styled text for the read-only renderer.
struct StyledRun {
    QString text;
    bool code = false;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    std::optional<QString> link;

    bool operator==(const StyledRun &other) const = default;
};

// Inline Markdown of one block text in the common reading (as the text system's inline-only
// parser reads it, white space preserved): backslash escapes, code spans, strong and emphasis
// with "*" and "_", strikethrough with "~~", and links "[text](target)". Everything else is
// text. Adjacent runs with the same style are merged.
[[nodiscard]] QList<StyledRun> styledInlineRuns(QStringView text);

// Whether the renderer may open a link or load an image from this address: http and https
// only, since answers and shared notes come from outside.
[[nodiscard]] bool isWebAddress(const QString &address);

} // namespace quillary
