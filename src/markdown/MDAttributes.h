#pragma once

#include "markdown/MDFont.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quillary {

// The paragraph style of one editor paragraph, in logical pixels.
struct MDParagraphStyle {
    qreal lineSpacing = 0;
    qreal spaceBefore = 0;
    qreal spaceAfter = 0;
    qreal firstLineHeadIndent = 0;
    qreal headIndent = 0;
    qreal tailIndent = 0;
    // Left-aligned tab stops; list paragraphs have one.
    std::vector<qreal> tabStops;
    qreal defaultTabInterval = 0;

    bool operator==(const MDParagraphStyle &other) const = default;
};

// What an attachment character of the editor text holds. The conversions only create and
// carry these descriptions; the editor draws them.
struct MDAttachment {
    enum class Kind {
        divider,
        todoBox,
        image,
        table,
    };

    Kind kind = Kind::divider;
    // todoBox: a checked box (todoDone) or an open one.
    bool checked = false;
    // image: the address as written and the width hint of its "#w=" fragment.
    QString url;
    std::optional<double> widthHint;
    // table: the table's source lines, a sizing comment line first when there is one.
    QStringList tableLines;

    [[nodiscard]] static std::shared_ptr<const MDAttachment> divider();
    [[nodiscard]] static std::shared_ptr<const MDAttachment> todoBox(bool checked);
    [[nodiscard]] static std::shared_ptr<const MDAttachment> image(const QString &url, std::optional<double> widthHint);
    [[nodiscard]] static std::shared_ptr<const MDAttachment> table(const QStringList &lines);
};

// The attributes of one run of editor text: the text system's own (font, colours, paragraph
// style, strikethrough, underline, attachment) and the note model's "quillary.md*" keys.
// A missing value is the neutral one (body, indent 0, no mark).
struct MDAttributes {
    std::optional<MDFont> font;
    std::optional<QColor> foreground;
    std::optional<QColor> background;
    std::optional<MDParagraphStyle> paragraphStyle;
    int strikethrough = 0;
    int underline = 0;
    // Compared by identity: two attachment characters never merge into one run.
    std::shared_ptr<const MDAttachment> attachment;

    std::optional<int> block;                 // "quillary.mdBlock"
    std::optional<int> indent;                // "quillary.mdIndent"
    std::optional<QString> codeLang;          // "quillary.mdCodeLang"
    bool prefix = false;                      // "quillary.mdPrefix"
    std::optional<int> startNumber;           // "quillary.mdStartNumber"
    std::optional<QString> imageMarkdown;     // "quillary.mdImageMarkdown"
    bool inlineCode = false;                  // "quillary.mdInlineCode"
    std::optional<QString> linkURL;           // "quillary.mdLinkURL"
    bool highlight = false;                   // "quillary.mdHighlight"

    bool operator==(const MDAttributes &other) const = default;
};

// The object replacement character that stands for an attachment in the text.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';

} // namespace quillary
