// Styling of the editor text: colours, fonts, paragraph styles and block attributes.

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"

#include <algorithm>
#include <array>

namespace quillary::MarkdownDocument {

// Space, tab and the Unicode space separators, the no-break space among them. "\r" is not one, so
// a carriage return survives trimmedLine.
bool isLineSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u' ' || u == u'\t') {
        return true;
    }
    // The space is the only separator below 0x80, so the category lookup is kept to characters
    // beyond it.
    return u >= 0x80 && c.category() == QChar::Separator_Space;
}

// Returns a view into the same text, valid as long as that text is; a line of white space alone
// gives an empty view.
QStringView trimmedLine(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isLineSpace(line[start])) {
        ++start;
    }
    while (end > start && isLineSpace(line[end - 1])) {
        --end;
    }
    return line.mid(start, end - start);
}

// Returns the start and length of the line around pos, its terminator included: in "ab\ncd"
// position 1 gives {0, 3} and position 3 gives {3, 2}. A position outside the text is moved to its
// nearest end, and the end of a text that closes with a terminator gives an empty line.
std::pair<qsizetype, qsizetype> lineRange(QStringView text, qsizetype pos)
{
    const qsizetype n = text.size();
    pos = std::clamp<qsizetype>(pos, 0, n);
    auto isTerminator = [](char16_t c) {
        return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
    };
    // A position between "\r" and "\n" belongs to the line that "\r\n" ends.
    if (pos > 0 && pos < n && text[pos] == u'\n' && text[pos - 1] == u'\r') {
        // Without this step the backward search would stop at once on the "\r", and the "\n" would
        // pass for a line of its own.
        --pos;
    }
    qsizetype start = pos;
    while (start > 0 && !isTerminator(text[start - 1].unicode())) {
        --start;
    }
    qsizetype end = pos;
    while (end < n && !isTerminator(text[end].unicode())) {
        ++end;
    }
    if (end < n) {
        // The pair "\r\n" is one terminator, so both characters go into the length.
        if (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') {
            end += 2;
        } else {
            end += 1;
        }
    }
    return {start, end - start};
}

// Takes numeric characters of any script, as numericCodePoints does; decimalInteger then decides
// whether they form a number it can read.
QStringView leadingDigits(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t cp = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (!QChar::isNumber(cp)) {
            break;
        }
        // Moves on by whole code points, so the cut never splits a surrogate pair.
        i += width;
    }
    return text.left(i);
}

// Two columns make a level, a tab counting as two: three spaces give depth 1, a tab and two spaces
// give 2. The result stays within 0 to 3, which Parser::numbered relies on to index its four
// counters.
int listDepth(QStringView rawLine)
{
    int total = 0;
    for (QChar c : rawLine) {
        if (c == u' ') {
            total += 1;
        } else if (c == u'\t') {
            total += 2;
        } else {
            break;
        }
        // Six columns already give the deepest level. Five spaces and a tab reach 7, which still
        // halves to 3.
        if (total >= 6) {
            break;
        }
    }
    return std::min(total / 2, 3);
}

QColor inkColor()
{
    return QColor(0xFF, 0xF8, 0xE3);
}

QColor mutedColor()
{
    return QColor(0x9A, 0x94, 0x85);
}

QColor codeBackgroundColor()
{
    return QColor(0x16, 0x16, 0x13);
}

QColor linkColor()
{
    return QColor(0x6A, 0x9B, 0xFF);
}

QColor highlightBackgroundColor()
{
    // The fractions are 59, 130 and 246 out of 255, at nine tenths opacity.
    return QColor::fromRgbF(0.23137254901960785f, 0.5098039215686274f, 0.9647058823529412f, 0.9f);
}

QColor highlightTextColor()
{
    return QColor(Qt::white);
}

QColor dividerColor()
{
    return QColor(0x23, 0x20, 0x17);
}

// Quotes, list items and attachment blocks share the body font here; blockAttributes turns that of
// quotes italic afterwards.
MDFont blockFont(MDBlockType type)
{
    switch (type) {
    case MDBlockType::h1:
        return satoshiFont(24, MDFontWeight::medium);
    case MDBlockType::h2:
        return satoshiFont(20, MDFontWeight::medium);
    case MDBlockType::h3:
        return satoshiFont(18, MDFontWeight::medium);
    case MDBlockType::raw:
        return MDFont::monospacedSystem(12, MDFontWeight::regular);
    case MDBlockType::code:
        return MDFont::monospacedSystem(13, MDFontWeight::regular);
    default:
        return satoshiFont(16, MDFontWeight::regular);
    }
}

// Trait 1 is italic and 2 is bold; the other trait keeps its present state. For any other number a
// Satoshi font gives none, and other fonts come back unchanged.
std::optional<MDFont> fontWithTrait(int trait, bool on, const MDFont &font)
{
    if (font.isSatoshi()) {
        if (trait != 1 && trait != 2) {
            return std::nullopt;
        }
        // The face name counts as well as the font's own flag, so a face named Bold is bold either
        // way.
        const bool bold = font.face.contains(u"Bold") || font.isBold();
        const bool italic = font.face.contains(u"Italic") || font.isItalic();
        const bool wantBold = trait == 2 ? on : bold;
        const bool wantItalic = trait == 1 ? on : italic;
        QString face;
        if (wantBold && wantItalic) {
            face = QStringLiteral("Satoshi-BoldItalic");
        } else if (wantBold) {
            face = QStringLiteral("Satoshi-Bold");
        } else if (wantItalic) {
            face = QStringLiteral("Satoshi-Italic");
        } else {
            // Medium lasts only while the face names it: bold taken off "Satoshi-Medium" leaves it
            // Medium, while "Satoshi-Bold" becomes "Satoshi-Regular".
            face = font.face.contains(u"Medium") ? QStringLiteral("Satoshi-Medium") : QStringLiteral("Satoshi-Regular");
        }
        return MDFont::named(face, font.size);
    }
    if (trait != 1 && trait != 2) {
        return font;
    }
    // With no face name there is nothing to rebuild, so the traits are set in the weight and
    // italic fields. Turning bold off gives the regular weight, whatever the weight was before.
    if (font.face.isEmpty()) {
        MDFont result = font;
        if (trait == 2) {
            result.weight = on ? MDFontWeight::bold : MDFontWeight::regular;
        } else {
            result.italic = on;
        }
        return result;
    }
    // A named face of another family: the face of that family with the traits wanted.
    const bool wantBold = trait == 2 ? on : font.isBold();
    const bool wantItalic = trait == 1 ? on : font.isItalic();
    QString style;
    if (wantBold) {
        style += QStringLiteral("Bold");
    }
    if (wantItalic) {
        style += QStringLiteral("Italic");
    }
    if (style.isEmpty()) {
        style = QStringLiteral("Regular");
    }
    // The name is put together as family, hyphen and style, with "BoldItalic" when both traits are
    // wanted.
    return MDFont::named(font.familyName() + u'-' + style, font.size);
}

MDFont boldFont(const MDFont &font)
{
    if (font.isSatoshi()) {
        return MDFont::named(font.isItalic() ? QStringLiteral("Satoshi-BoldItalic") : QStringLiteral("Satoshi-Bold"),
                             font.size);
    }
    // Bold is a trait that fontWithTrait knows, so for these fonts it returns a value and the
    // fallback is not reached.
    return fontWithTrait(2, true, font).value_or(font);
}

MDFont italicFont(const MDFont &font)
{
    if (font.isSatoshi()) {
        return MDFont::named(font.isBold() ? QStringLiteral("Satoshi-BoldItalic") : QStringLiteral("Satoshi-Italic"),
                             font.size);
    }
    return fontWithTrait(1, true, font).value_or(font);
}

MDParagraphStyle paragraphStyle(MDBlockType type, int indent)
{
    MDParagraphStyle style;
    style.lineSpacing = 7;
    // Text levels are held to 0 to 8 and list depths, further down, to 0 to 3, so an indent out of
    // range is drawn at the nearest limit.
    const qreal level = std::clamp(indent, 0, 8);
    switch (type) {
    case MDBlockType::body:
        style.spaceAfter = 8;
        // Both indents are the same, so wrapped lines start under the first: level 2 puts them at
        // 64.
        style.firstLineHeadIndent = style.headIndent = 32 * level;
        break;
    case MDBlockType::h1:
        style.spaceBefore = 14;
        style.spaceAfter = 6;
        style.firstLineHeadIndent = style.headIndent = 32 * level;
        break;
    case MDBlockType::h2:
        style.spaceBefore = 12;
        style.spaceAfter = 5;
        style.firstLineHeadIndent = style.headIndent = 32 * level;
        break;
    case MDBlockType::h3:
        style.spaceBefore = 10;
        style.spaceAfter = 4;
        style.firstLineHeadIndent = style.headIndent = 32 * level;
        break;
    case MDBlockType::quote:
        style.spaceAfter = 4;
        style.firstLineHeadIndent = style.headIndent = 15 + 32 * level;
        break;
    case MDBlockType::bullet:
    case MDBlockType::numbered:
    case MDBlockType::todo:
    case MDBlockType::todoDone: {
        // The marker starts at the first-line indent, and the tab after it runs to the stop, which
        // equals the head indent, so wrapped lines align with the item's text. At depth 1 the
        // marker is at 26 and the text at 48.
        const qreal depth = std::clamp(indent, 0, 3);
        style.spaceAfter = 3;
        style.firstLineHeadIndent = 18 * depth + 8;
        style.headIndent = 18 * depth + 30;
        style.tabStops = {18 * depth + 30};
        style.defaultTabInterval = 18 * depth + 30;
        break;
    }
    case MDBlockType::code:
        // Code takes no account of indent. The space above and below the block is added by
        // codeLineParagraphStyle, as it depends on the line's place.
        style.lineSpacing = 3;
        style.firstLineHeadIndent = style.headIndent = 12;
        style.tailIndent = -12;
        break;
    case MDBlockType::raw:
    case MDBlockType::image:
    case MDBlockType::divider:
    case MDBlockType::table:
        style.spaceAfter = 8;
        break;
    }
    return style;
}

// Each code line is a paragraph of its own, so the outer space goes only on the first and last; on
// every line it would open gaps inside the block.
MDParagraphStyle codeLineParagraphStyle(bool first, bool last)
{
    MDParagraphStyle style = paragraphStyle(MDBlockType::code, 0);
    style.spaceBefore = first ? 8 : 0;
    style.spaceAfter = last ? 8 : 0;
    return style;
}

MDAttributes blockAttributes(MDBlockType type, int indent)
{
    MDAttributes attributes;
    attributes.font = blockFont(type);
    attributes.foreground = (type == MDBlockType::raw || type == MDBlockType::quote) ? mutedColor() : inkColor();
    attributes.paragraphStyle = paragraphStyle(type, indent);
    attributes.block = static_cast<int>(type);
    // The indent is recorded just for the types isTextBlock accepts, and as given: only the
    // paragraph style clamps it.
    if (isTextBlock(type)) {
        attributes.indent = indent;
    }
    if (type == MDBlockType::todoDone) {
        attributes.foreground = mutedColor();
        attributes.strikethrough = 1;
    }
    if (type == MDBlockType::quote) {
        attributes.font = italicFont(blockFont(type));
    }
    return attributes;
}

// Plain-text form of a list marker, such as "3." and a tab for item 3. For to-dos it gives a box
// character, whereas appendPrefix puts an attachment there.
std::optional<QString> prefixText(MDBlockType type, int number)
{
    switch (type) {
    case MDBlockType::bullet:
        return QStringLiteral("\u2022\t");
    case MDBlockType::numbered:
        return QString::number(number) + QStringLiteral(".\t");
    case MDBlockType::todo:
        return QStringLiteral("\u2610\t");
    case MDBlockType::todoDone:
        return QStringLiteral("\u2611\t");
    default:
        return std::nullopt;
    }
}

namespace {

// Must cover every value of MDBlockType: the shared tables are indexed by the type without a
// bounds check.
constexpr int kTypes = 14;
// Levels 0 to 8, the range that indentLevel and paragraphStyle keep to.
constexpr int kIndents = 9;

using SharedTable = std::array<std::array<MDAttributedString::SharedAttributes, kIndents>, kTypes>;

// Differs from the item's text in being marked as prefix and in keeping the box of a done to-do in
// ink colour and not struck through.
MDAttributes prefixAttributes(MDBlockType type, int indent)
{
    MDAttributes attributes = blockAttributes(type, indent);
    attributes.foreground = inkColor();
    attributes.prefix = true;
    if (type == MDBlockType::todoDone) {
        attributes.strikethrough = 0;
    }
    return attributes;
}

// Both tables, 126 entries each, are built on the first call and kept for the life of the program.
// Paragraphs share the entries, so they are const, and a caller that needs a difference copies one
// first.
const SharedTable &sharedTable(bool prefix)
{
    static const std::array<SharedTable, 2> tables = [] {
        std::array<SharedTable, 2> result;
        for (int t = 0; t < kTypes; ++t) {
            for (int i = 0; i < kIndents; ++i) {
                const auto type = static_cast<MDBlockType>(t);
                result[0][size_t(t)][size_t(i)] = std::make_shared<const MDAttributes>(blockAttributes(type, i));
                result[1][size_t(t)][size_t(i)] = std::make_shared<const MDAttributes>(prefixAttributes(type, i));
            }
        }
        return result;
    }();
    return tables[prefix ? 1 : 0];
}

MDAttributedString::SharedAttributes sharedPrefixAttributes(MDBlockType type, int indent)
{
    if (indent >= 0 && indent < kIndents) {
        return sharedTable(true)[size_t(type)][size_t(indent)];
    }
    return std::make_shared<const MDAttributes>(prefixAttributes(type, indent));
}

} // namespace

MDAttributedString::SharedAttributes sharedBlockAttributes(MDBlockType type, int indent)
{
    // An indent outside the table gets attributes of its own instead of reading past the row.
    if (indent >= 0 && indent < kIndents) {
        return sharedTable(false)[size_t(type)][size_t(indent)];
    }
    return std::make_shared<const MDAttributes>(blockAttributes(type, indent));
}

// Does nothing for types that are not lists, so Parser::appendParagraph can call it for every
// block.
void appendPrefix(MDAttributedString &out, MDBlockType type, int number, int indent, std::optional<int> startNumber)
{
    if (!isListBlock(type)) {
        return;
    }
    MDAttributedString::SharedAttributes attributes = sharedPrefixAttributes(type, indent);
    if (startNumber) {
        // The entry is shared by all items of this type and depth, so the start number goes on a
        // copy; set in place it would show on every one of them.
        MDAttributes withStart = *attributes;
        withStart.startNumber = startNumber;
        attributes = std::make_shared<const MDAttributes>(std::move(withStart));
    }
    if (type == MDBlockType::todo || type == MDBlockType::todoDone) {
        // Every box is an attachment of its own.
        MDAttributes box = *attributes;
        box.attachment = MDAttachment::todoBox(type == MDBlockType::todoDone);
        out.append(QStringView(&kAttachmentCharacter, 1), box);
        // The tab takes the attributes without the attachment, so the box stays on its single
        // character.
        out.append(u"\t", attributes);
    } else if (type == MDBlockType::bullet) {
        out.append(u"\u2022\t", attributes);
    } else {
        out.append(QString::number(number) + QStringLiteral(".\t"), attributes);
    }
}

std::optional<MDAttributedString> prefixString(MDBlockType type, int number, int indent)
{
    if (!isListBlock(type)) {
        return std::nullopt;
    }
    MDAttributedString prefix;
    appendPrefix(prefix, type, number, indent, std::nullopt);
    return prefix;
}

// The source text is kept under imageMarkdown for dividers and tables as well as images. The
// attachment itself is not set here; Parser::appendAttachment adds it to the result.
MDAttributes attachmentBlockAttributes(const QString &markdown, MDBlockType type)
{
    MDAttributes attributes;
    attributes.block = static_cast<int>(type);
    attributes.imageMarkdown = markdown;
    MDParagraphStyle style;
    style.lineSpacing = 7;
    style.spaceAfter = 8;
    attributes.paragraphStyle = style;
    attributes.font = satoshiFont(16, MDFontWeight::regular);
    return attributes;
}

MDAttributes imageBlockAttributes(const QString &markdown)
{
    return attachmentBlockAttributes(markdown, MDBlockType::image);
}

} // namespace quillary::MarkdownDocument
