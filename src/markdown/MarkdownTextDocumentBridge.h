#pragma once

#include "markdown/MDAttributedString.h"

#include <QTextFormat>

#include <memory>

class QTextDocument;

namespace quillary {

// Loads editor text into a QTextDocument and reads it back. Each paragraph becomes one block;
// the note model's attributes ride along as QTextFormat user properties, the text system's
// own (font, colours, paragraph style, strikethrough, underline) as the matching formats.
// An attachment character is a QChar::ObjectReplacementCharacter whose char format has the
// object type kAttachmentObjectType; the editor registers its QTextObjectInterface for it.
//
// The "\n" that ends a paragraph has attributes of its own in the editor text (those of the
// paragraph it ends, or body after an attachment); the block format keeps them, so that an
// empty paragraph keeps its type.
namespace MarkdownTextDocumentBridge {

enum Property {
    kBlock = QTextFormat::UserProperty + 0x100, // "quillary.mdBlock"
    kIndent,                                   // "quillary.mdIndent"
    kCodeLang,                                 // "quillary.mdCodeLang"
    kPrefix,                                   // "quillary.mdPrefix"
    kStartNumber,                              // "quillary.mdStartNumber"
    kImageMarkdown,                            // "quillary.mdImageMarkdown"
    kInlineCode,                               // "quillary.mdInlineCode"
    kLinkURL,                                  // "quillary.mdLinkURL"
    kHighlight,                                // "quillary.mdHighlight"
    kFontDescription,                          // the MDFont the run was styled with
    kParagraphStyle,                           // the MDParagraphStyle of the run
    kAttachment,                               // std::shared_ptr<const MDAttachment>
    kSeparatorAttributes,                      // block format: attributes of the ending "\n"
    kAttachmentKey,                            // the attachment's identity, for format lookups
    kSeparatorKey,                             // block format: a hash of kSeparatorAttributes' value
};

inline constexpr int kAttachmentObjectType = QTextFormat::UserObject + 0x51;

void load(const MDAttributedString &text, QTextDocument *document);
// Loads the text into a document that already holds its first `from` characters, which end
// with a paragraph's "\n": the blocks before it stay, those after are built again as load()
// builds them. Any other `from` loads the whole text.
void loadFrom(const MDAttributedString &text, qsizetype from, QTextDocument *document);
[[nodiscard]] MDAttributedString read(const QTextDocument *document);

[[nodiscard]] QTextCharFormat charFormat(const MDAttributes &attributes);
[[nodiscard]] MDAttributes attributes(const QTextCharFormat &format);
[[nodiscard]] QTextBlockFormat blockFormat(const MDParagraphStyle &style);

// The attributes of the "\n" that ends a block, as its block format keeps them: a value of
// MDAttributes, or an invalid QVariant for none (which clears them). The value goes with a key
// hashed from it, because a text format hashes values of its own types alike: without the key,
// block formats that differ only here would all be compared with each other on every lookup.
void setSeparatorAttributes(QTextFormat &format, const QVariant &attributes);
[[nodiscard]] QVariant separatorAttributes(const QTextFormat &format);

} // namespace MarkdownTextDocumentBridge

} // namespace quillary

Q_DECLARE_METATYPE(quillary::MDAttributes)
Q_DECLARE_METATYPE(std::shared_ptr<const quillary::MDAttachment>)
