#include "markdown/MarkdownTextDocumentBridge.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QHashFunctions>

#include <memory>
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
    // Tells formats of different attachments apart before their values are compared.
    format.setProperty(kAttachmentKey, QString::number(quintptr(attachment.get()), 16));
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

// One converted value per distinct attribute value: the runs of a parsed note carry equal
// values in separate allocations, so looking them up by address alone converts nearly all.
template <typename T>
class ConversionCache {
public:
    template <typename Make>
    const T &get(const MDAttributes &a, Make make)
    {
        if (auto it = m_byAddress.find(&a); it != m_byAddress.end()) {
            return *it->second;
        }
        const T &value = byValue(a, make);
        m_byAddress.emplace(&a, &value);
        return value;
    }

    template <typename Make>
    const T &byValue(const MDAttributes &a, Make make)
    {
        auto &bucket = m_byValue[attributesHash(a)];
        for (auto &[key, value] : bucket) {
            if (key == a) {
                return *value;
            }
        }
        bucket.emplace_back(a, std::make_unique<T>(make(a)));
        return *bucket.back().second;
    }

private:
    std::unordered_map<const MDAttributes *, const T *> m_byAddress;
    std::unordered_map<size_t, std::vector<std::pair<MDAttributes, std::unique_ptr<T>>>> m_byValue;
};

// The format of attributes that differ from others only in their attachment, link or image
// Markdown: those of the same look are converted once, with stand-ins for these three, which
// are then set in place, so that the properties keep the order charFormat gives them.
QTextCharFormat charFormatFromShape(const MDAttributes &a, ConversionCache<QTextCharFormat> &shapes)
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
    QTextCharFormat format = shapes.byValue(shape, [](const MDAttributes &v) { return charFormat(v); });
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
    // Runs share a few attribute values; each is converted once.
    ConversionCache<QTextCharFormat> charFormats;
    ConversionCache<QTextCharFormat> shapes;
    ConversionCache<QTextBlockFormat> blockFormats;
    ConversionCache<QVariant> separators;
    const auto charFormatOf = [&](const MDAttributes &a) -> const QTextCharFormat & {
        return charFormats.get(a, [&shapes](const MDAttributes &v) { return charFormatFromShape(v, shapes); });
    };
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    const QString &s = text.string();
    qsizetype start = 0;
    bool firstBlock = true;
    for (;;) {
        const qsizetype nl = s.indexOf(u'\n', start);
        const qsizetype end = nl < 0 ? s.size() : nl;
        // The paragraph's look comes from its first character, or from its "\n" when empty.
        const qsizetype probe = end > start ? start : nl;
        QTextBlockFormat format;
        if (probe >= 0) {
            const MDAttributes &a = text.attributesAt(probe);
            if (a.paragraphStyle) {
                format = blockFormats.get(a, [](const MDAttributes &v) { return blockFormat(*v.paragraphStyle); });
            }
        }
        if (nl >= 0) {
            format.setProperty(kSeparatorAttributes, separators.get(text.attributesAt(nl), [](const MDAttributes &v) {
                return QVariant::fromValue(v);
            }));
        }
        if (firstBlock) {
            cursor.setBlockFormat(format);
        } else {
            cursor.insertBlock(format);
        }
        firstBlock = false;
        for (qsizetype r = start < end ? text.runIndexAt(start) : text.runCount(); r < text.runCount() && text.runStart(r) < end; ++r) {
            const qsizetype from = std::max(start, text.runStart(r));
            const qsizetype to = std::min(end, text.runEnd(r));
            // The document copies the characters; the note text outlives the call.
            cursor.insertText(QString::fromRawData(s.constData() + from, to - from), charFormatOf(text.runAttributes(r)));
        }
        if (nl < 0) {
            break;
        }
        start = nl + 1;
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
            const QVariant separator = block.blockFormat().property(kSeparatorAttributes);
            text.append(u"\n", separator.isValid() ? separator.value<MDAttributes>() : MDAttributes{});
        }
    }
    return text;
}

} // namespace quillary::MarkdownTextDocumentBridge
