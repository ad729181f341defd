#include "markdown/MarkdownTextDocumentBridge.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QHashFunctions>

#include <array>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillary::MarkdownTextDocumentBridge {

namespace {

// A font the text itself carries (typed text has no description): the display face by its
// weight and slant, or the system font.
MDFont describe(const QFont &font)
{
    MDFont description;
    const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    if (font.families().value(0) == displayFaceFamily()) {
        const bool bold = font.weight() >= QFont::Bold;
        const bool italic = font.italic();
        QString face = bold && italic ? QStringLiteral("Satoshi-BoldItalic")
                       : bold         ? QStringLiteral("Satoshi-Bold")
                       : italic       ? QStringLiteral("Satoshi-Italic")
                       : font.weight() >= QFont::Medium ? QStringLiteral("Satoshi-Medium")
                                                        : QStringLiteral("Satoshi-Regular");
        return MDFont::named(face, size);
    }
    description.size = size;
    description.weight = font.weight() >= QFont::Bold ? MDFontWeight::bold : MDFontWeight::regular;
    description.italic = font.italic();
    description.monospaced = font.fixedPitch() || font.styleHint() == QFont::Monospace;
    return description;
}

// Values are kept as strings: a text format hashes strings by value, while other property
// types all hash alike and would make every format of a long note compare with every other.
QString encodeFont(const MDFont &font)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(font.face, QString::number(font.size, 'g', 17), QString::number(int(font.weight)),
             QString::number(int(font.italic)), QString::number(int(font.monospaced)));
}

std::optional<MDFont> decodeFont(const QString &text)
{
    const QStringList parts = text.split(u'|');
    if (parts.size() != 5) {
        return std::nullopt;
    }
    MDFont font;
    font.face = parts[0];
    font.size = parts[1].toDouble();
    font.weight = static_cast<MDFontWeight>(std::clamp(parts[2].toInt(), 0, int(MDFontWeight::black)));
    font.italic = parts[3] == u"1";
    font.monospaced = parts[4] == u"1";
    return font;
}

QString encodeStyle(const MDParagraphStyle &style)
{
    QStringList parts;
    for (qreal v : {style.lineSpacing, style.spaceBefore, style.spaceAfter, style.firstLineHeadIndent,
                    style.headIndent, style.tailIndent, style.defaultTabInterval}) {
        parts << QString::number(v, 'g', 17);
    }
    for (qreal stop : style.tabStops) {
        parts << QString::number(stop, 'g', 17);
    }
    return parts.join(u' ');
}

std::optional<MDParagraphStyle> decodeStyle(const QString &text)
{
    const QStringList parts = text.split(u' ');
    if (parts.size() < 7) {
        return std::nullopt;
    }
    MDParagraphStyle style;
    qreal *fields[] = {&style.lineSpacing, &style.spaceBefore, &style.spaceAfter, &style.firstLineHeadIndent,
                       &style.headIndent, &style.tailIndent, &style.defaultTabInterval};
    for (int i = 0; i < 7; ++i) {
        *fields[i] = parts[i].toDouble();
    }
    for (qsizetype i = 7; i < parts.size(); ++i) {
        style.tabStops.push_back(parts[i].toDouble());
    }
    return style;
}

void setAttachment(QTextCharFormat &format, const std::shared_ptr<const MDAttachment> &attachment)
{
    format.setProperty(kAttachment, QVariant::fromValue(attachment));
    // Tells formats of different attachments apart before their values are compared: the text
    // format hashes an int by its value (and other types of ours all alike).
    format.setProperty(kAttachmentKey, int(quintptr(attachment.get()) >> 4));
}

// What most often tells attribute values apart; equal values hash alike.
size_t attributesHash(const MDAttributes &a)
{
    size_t h = qHashMulti(0, a.block.value_or(-1), a.indent.value_or(-1), a.prefix, a.inlineCode, a.highlight,
                          a.strikethrough, a.underline, quintptr(a.attachment.get()));
    if (a.font) {
        h = qHashMulti(h, a.font->face, a.font->size, int(a.font->weight), a.font->italic);
    }
    if (a.linkURL) {
        h = qHashMulti(h, *a.linkURL);
    }
    if (a.codeLang) {
        h = qHashMulti(h, *a.codeLang);
    }
    if (a.paragraphStyle) {
        h = qHashMulti(h, a.paragraphStyle->spaceBefore, a.paragraphStyle->spaceAfter, a.paragraphStyle->headIndent);
    }
    return h;
}

size_t paragraphStyleHash(const MDParagraphStyle &style)
{
    size_t h = qHashMulti(0, style.lineSpacing, style.spaceBefore, style.spaceAfter, style.firstLineHeadIndent,
                          style.headIndent, style.tailIndent, style.defaultTabInterval);
    for (qreal stop : style.tabStops) {
        h = qHashMulti(h, stop);
    }
    return h;
}

// A hash of every part of the value: equal values hash alike, and values that differ anywhere
// nearly always differ here.
size_t fullAttributesHash(const MDAttributes &a)
{
    size_t h = qHashMulti(attributesHash(a), a.startNumber.value_or(-1), a.startNumber.has_value(), a.block.has_value(),
                          a.indent.has_value(), a.codeLang.has_value(), a.linkURL.has_value(), a.imageMarkdown.has_value());
    if (a.font) {
        h = qHashMulti(h, a.font->monospaced, a.font->face.size());
    }
    for (const std::optional<QColor> *color : {&a.foreground, &a.background}) {
        h = qHashMulti(h, color->has_value(), *color ? (*color)->rgba64().operator quint64() : 0);
    }
    if (a.paragraphStyle) {
        h = qHashMulti(h, paragraphStyleHash(*a.paragraphStyle));
    }
    if (a.imageMarkdown) {
        h = qHashMulti(h, *a.imageMarkdown);
    }
    return h;
}

int separatorKey(const MDAttributes &a)
{
    const size_t h = fullAttributesHash(a);
    return int(quint32(h ^ (h >> 32)));
}

// Numbers the distinct attribute values of one text. Runs that share a value object (the
// plain look of each block type) are found by its address; the others, equal values in
// separate allocations, by hash and comparison. The text must outlive the numbering.
class AttributeIds {
public:
    int id(const MDAttributes &a)
    {
        Memo &memo = m_memo[(quintptr(&a) >> 4) & (kMemoSlots - 1)];
        if (memo.address != &a) {
            memo = Memo{&a, byValue(a)};
        }
        return memo.id;
    }

private:
    int byValue(const MDAttributes &a)
    {
        std::vector<int> &bucket = m_byHash[attributesHash(a)];
        for (int id : bucket) {
            if (*m_values[size_t(id)] == a) {
                return id;
            }
        }
        m_values.push_back(&a);
        bucket.push_back(int(m_values.size()) - 1);
        return bucket.back();
    }

    static constexpr size_t kMemoSlots = 1024;
    struct Memo {
        const MDAttributes *address = nullptr;
        int id = -1;
    };
    std::array<Memo, kMemoSlots> m_memo{};
    std::vector<const MDAttributes *> m_values;
    std::unordered_map<size_t, std::vector<int>> m_byHash;
};

// Formats made once per distinct value, by its number; they stay where they are as more come.
template <typename T>
class FormatsById {
public:
    template <typename Make>
    T &get(int id, Make make)
    {
        if (size_t(id) >= m_formats.size()) {
            m_formats.resize(size_t(id) + 1);
        }
        std::optional<T> &slot = m_formats[size_t(id)];
        if (!slot) {
            slot = make();
        }
        return *slot;
    }

private:
    std::deque<std::optional<T>> m_formats;
};

// Makes the format work out its hash now. The document hashes every format it is handed,
// and works on a copy of each character format: a copy of a format whose hash is known keeps
// it, while one that was never hashed is hashed again on every insertion.
template <typename Format>
Format &hashed(Format &format)
{
    static const QTextFormat other = [] {
        QTextFormat f(QTextFormat::CharFormat);
        f.setProperty(QTextFormat::UserProperty, true);
        return f;
    }();
    // Two formats with properties compare their hashes first, which works each of them out.
    [[maybe_unused]] const bool same = format == other;
    return format;
}

// Looks converted with stand-ins for what sets one attribute value apart from the others of
// the same look (its attachment, link or image Markdown), by value.
class ShapeFormats {
public:
    const QTextCharFormat &get(const MDAttributes &shape)
    {
        auto &bucket = m_byHash[attributesHash(shape)];
        for (auto &[key, value] : bucket) {
            if (key == shape) {
                return value;
            }
        }
        bucket.emplace_back(shape, charFormat(shape));
        return bucket.back().second;
    }

private:
    std::unordered_map<size_t, std::list<std::pair<MDAttributes, QTextCharFormat>>> m_byHash;
};

// The format of attributes that differ from others only in their attachment, link or image
// Markdown: those of the same look are converted once, with stand-ins for these three, which
// are then set in place, so that the properties keep the order charFormat gives them.
QTextCharFormat charFormatFromShape(const MDAttributes &a, ShapeFormats &shapes)
{
    if (!a.attachment && !a.linkURL && !a.imageMarkdown) {
        return charFormat(a);
    }
    static const std::shared_ptr<const MDAttachment> standIn = std::make_shared<const MDAttachment>();
    MDAttributes shape = a;
    if (shape.attachment) {
        shape.attachment = standIn;
    }
    if (shape.linkURL) {
        shape.linkURL = QString();
    }
    if (shape.imageMarkdown) {
        shape.imageMarkdown = QString();
    }
    QTextCharFormat format = shapes.get(shape);
    if (a.attachment) {
        setAttachment(format, a.attachment);
    }
    if (a.imageMarkdown) {
        format.setProperty(kImageMarkdown, *a.imageMarkdown);
    }
    if (a.linkURL) {
        format.setProperty(kLinkURL, *a.linkURL);
    }
    return format;
}

} // namespace

QTextBlockFormat blockFormat(const MDParagraphStyle &style)
{
    QTextBlockFormat format;
    format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(style.spaceBefore);
    format.setBottomMargin(style.spaceAfter);
    format.setLeftMargin(style.headIndent);
    format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    format.setRightMargin(style.tailIndent < 0 ? -style.tailIndent : 0);
    QList<QTextOption::Tab> tabs;
    // A tab position counts from where the line starts, the first line's indent included.
    for (qreal stop : style.tabStops) {
        tabs << QTextOption::Tab(stop - style.firstLineHeadIndent, QTextOption::LeftTab);
    }
    format.setTabPositions(tabs);
    return format;
}

void setSeparatorAttributes(QTextFormat &format, const QVariant &attributes)
{
    if (!attributes.isValid()) {
        format.clearProperty(kSeparatorAttributes);
        format.clearProperty(kSeparatorKey);
        return;
    }
    format.setProperty(kSeparatorAttributes, attributes);
    format.setProperty(kSeparatorKey, separatorKey(attributes.value<MDAttributes>()));
}

QVariant separatorAttributes(const QTextFormat &format)
{
    return format.property(kSeparatorAttributes);
}

QTextCharFormat charFormat(const MDAttributes &a)
{
    QTextCharFormat format;
    if (a.font) {
        format.setFont(a.font->toQFont(), QTextCharFormat::FontPropertiesAll);
        format.setProperty(kFontDescription, encodeFont(*a.font));
    }
    if (a.foreground) {
        format.setForeground(*a.foreground);
    }
    if (a.background) {
        format.setBackground(*a.background);
    }
    if (a.paragraphStyle) {
        format.setProperty(kParagraphStyle, encodeStyle(*a.paragraphStyle));
    }
    if (a.strikethrough != 0) {
        format.setFontStrikeOut(true);
    }
    if (a.underline != 0) {
        format.setFontUnderline(true);
    }
    if (a.attachment) {
        format.setObjectType(kAttachmentObjectType);
        setAttachment(format, a.attachment);
    }
    if (a.block) {
        format.setProperty(kBlock, *a.block);
    }
    if (a.indent) {
        format.setProperty(kIndent, *a.indent);
    }
    if (a.codeLang) {
        format.setProperty(kCodeLang, *a.codeLang);
    }
    if (a.prefix) {
        format.setProperty(kPrefix, true);
    }
    if (a.startNumber) {
        format.setProperty(kStartNumber, *a.startNumber);
    }
    if (a.imageMarkdown) {
        format.setProperty(kImageMarkdown, *a.imageMarkdown);
    }
    if (a.inlineCode) {
        format.setProperty(kInlineCode, true);
    }
    if (a.linkURL) {
        format.setProperty(kLinkURL, *a.linkURL);
    }
    if (a.highlight) {
        format.setProperty(kHighlight, true);
    }
    return format;
}

MDAttributes attributes(const QTextCharFormat &format)
{
    MDAttributes a;
    if (auto font = format.hasProperty(kFontDescription) ? decodeFont(format.stringProperty(kFontDescription)) : std::nullopt) {
        a.font = *font;
    } else if (format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontPixelSize)) {
        a.font = describe(format.font());
    }
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        a.foreground = format.foreground().color();
    }
    if (format.hasProperty(QTextFormat::BackgroundBrush)) {
        a.background = format.background().color();
    }
    if (format.hasProperty(kParagraphStyle)) {
        a.paragraphStyle = decodeStyle(format.stringProperty(kParagraphStyle));
    }
    a.strikethrough = format.fontStrikeOut() ? 1 : 0;
    a.underline = format.fontUnderline() ? 1 : 0;
    if (format.hasProperty(kAttachment)) {
        a.attachment = format.property(kAttachment).value<std::shared_ptr<const MDAttachment>>();
    }
    if (format.hasProperty(kBlock)) {
        a.block = format.intProperty(kBlock);
    }
    if (format.hasProperty(kIndent)) {
        a.indent = format.intProperty(kIndent);
    }
    if (format.hasProperty(kCodeLang)) {
        a.codeLang = format.stringProperty(kCodeLang);
    }
    a.prefix = format.boolProperty(kPrefix);
    if (format.hasProperty(kStartNumber)) {
        a.startNumber = format.intProperty(kStartNumber);
    }
    if (format.hasProperty(kImageMarkdown)) {
        a.imageMarkdown = format.stringProperty(kImageMarkdown);
    }
    a.inlineCode = format.boolProperty(kInlineCode);
    if (format.hasProperty(kLinkURL)) {
        a.linkURL = format.stringProperty(kLinkURL);
    }
    a.highlight = format.boolProperty(kHighlight);
    return a;
}

void load(const MDAttributedString &text, QTextDocument *document)
{
    loadFrom(text, 0, document);
}

void loadFrom(const MDAttributedString &text, qsizetype from, QTextDocument *document)
{
    // A long note holds few distinct looks: each attribute value is converted once, and each
    // pair of a paragraph's look and the attributes of its "\n" makes one block format, so
    // the document meets the same format objects again and compares them by identity.
    AttributeIds ids;
    ShapeFormats shapes;
    FormatsById<QTextCharFormat> charFormats;
    // Paragraph styles by value (a note has a few dozen), and the style of each value's number.
    std::vector<QTextBlockFormat> looks;
    std::unordered_map<size_t, std::vector<std::pair<MDParagraphStyle, int>>> lookByStyle;
    FormatsById<int> lookOfId;
    // Each separator value once, with its key.
    FormatsById<std::pair<QVariant, int>> separators;
    QHash<quint64, QTextBlockFormat> blockFormats;
    // A format is hashed once it is used again; most attachments' are used once.
    FormatsById<int> uses;
    const auto charFormatOf = [&](const MDAttributes &a) -> const QTextCharFormat & {
        const int id = ids.id(a);
        QTextCharFormat &format = charFormats.get(id, [&] { return charFormatFromShape(a, shapes); });
        if (uses.get(id, [] { return 0; })++ == 1) {
            hashed(format);
        }
        return format;
    };
    const auto blockFormatOf = [&](const MDAttributes *probe, const MDAttributes *separator) -> const QTextBlockFormat & {
        const int lookId = !probe || !probe->paragraphStyle ? -1 : lookOfId.get(ids.id(*probe), [&] {
            const MDParagraphStyle &style = *probe->paragraphStyle;
            std::vector<std::pair<MDParagraphStyle, int>> &bucket = lookByStyle[paragraphStyleHash(style)];
            for (const auto &[known, look] : bucket) {
                if (known == style) {
                    return look;
                }
            }
            looks.push_back(blockFormat(style));
            bucket.emplace_back(style, int(looks.size()) - 1);
            return int(looks.size()) - 1;
        });
        const int separatorId = separator ? ids.id(*separator) : -1;
        const quint64 key = (quint64(quint32(lookId)) << 32) | quint32(separatorId);
        auto it = blockFormats.find(key);
        if (it == blockFormats.end()) {
            QTextBlockFormat format = lookId < 0 ? QTextBlockFormat() : looks[size_t(lookId)];
            if (separator) {
                const auto &[value, valueKey] = separators.get(separatorId, [separator] {
                    return std::pair{QVariant::fromValue(*separator), separatorKey(*separator)};
                });
                format.setProperty(kSeparatorAttributes, value);
                format.setProperty(kSeparatorKey, valueKey);
            }
            it = blockFormats.insert(key, hashed(format));
        }
        return *it;
    };

    const QString &s = text.string();
    const qsizetype runCount = text.runCount();
    // A new block's own character format is the one a cursor would carry into it: that of
    // the last character before it, or the document's initial one.
    const QTextCharFormat initialCharFormat;
    const QTextCharFormat *carried = &initialCharFormat;
    QTextCharFormat kept;
    from = std::clamp<qsizetype>(from, 0, s.size());
    if (from > 0 && (s[from - 1] != u'\n' || from > document->characterCount() - 1)) {
        from = 0;
    }
    if (from == 0) {
        document->clear();
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (from > 0) {
        // The paragraphs before `from` stay as they are; the rest goes and is built again.
        qsizetype last = from - 1;
        while (last >= 0 && s[last] == u'\n') {
            --last;
        }
        if (last >= 0) {
            QTextCursor before(document);
            before.setPosition(int(last + 1));
            kept = before.charFormat();
            carried = &kept;
        }
        cursor.setPosition(int(from));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockCharFormat(*carried);
    }
    qsizetype run = from == 0 ? 0 : text.runIndexAt(from - 1); // the run holding `start`
    qsizetype start = from;
    for (bool firstBlock = true;; firstBlock = false) {
        const qsizetype nl = s.indexOf(u'\n', start);
        const qsizetype end = nl < 0 ? s.size() : nl;
        while (run < runCount && text.runEnd(run) <= start) {
            ++run;
        }
        // The paragraph's look comes from its first character, or from its "\n" when empty.
        const MDAttributes *probe = (end > start || nl >= 0) && run < runCount ? &text.runAttributes(run) : nullptr;
        qsizetype last = run;
        while (nl >= 0 && last < runCount && text.runEnd(last) <= nl) {
            ++last;
        }
        const MDAttributes *separator = nl >= 0 && last < runCount ? &text.runAttributes(last) : nullptr;
        const QTextBlockFormat &format = blockFormatOf(probe, separator);
        if (firstBlock) {
            cursor.setBlockFormat(format);
        } else {
            cursor.insertBlock(format, *carried);
        }
        for (qsizetype r = run; r < runCount && text.runStart(r) < end; ++r) {
            const qsizetype from = std::max(start, text.runStart(r));
            const qsizetype to = std::min(end, text.runEnd(r));
            const QTextCharFormat &charFormat = charFormatOf(text.runAttributes(r));
            // The document copies the characters; the note text outlives the call.
            cursor.insertText(QString::fromRawData(s.constData() + from, to - from), charFormat);
            carried = &charFormat;
        }
        if (nl < 0) {
            break;
        }
        start = nl + 1;
        run = last;
    }
    cursor.endEditBlock();
}

MDAttributedString read(const QTextDocument *document)
{
    MDAttributedString text;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid()) {
                text.append(fragment.text(), attributes(fragment.charFormat()));
            }
        }
        if (block.next().isValid()) {
            const QVariant separator = separatorAttributes(block.blockFormat());
            text.append(u"\n", separator.isValid() ? separator.value<MDAttributes>() : MDAttributes{});
        }
    }
    return text;
}

} // namespace quillary::MarkdownTextDocumentBridge
