#include "markdown/MarkdownTextDocumentBridge.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <unordered_map>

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
        format.setProperty(kAttachment, QVariant::fromValue(a.attachment));
        // Tells formats of different attachments apart before their values are compared.
        format.setProperty(kAttachmentKey, QString::number(quintptr(a.attachment.get()), 16));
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
    std::unordered_map<const MDAttributes *, QTextCharFormat> charFormats;
    std::unordered_map<const MDAttributes *, QTextBlockFormat> blockFormats;
    std::unordered_map<const MDAttributes *, QVariant> separators;
    const auto charFormatOf = [&](const MDAttributes &a) -> const QTextCharFormat & {
        auto it = charFormats.find(&a);
        return it != charFormats.end() ? it->second : charFormats.emplace(&a, charFormat(a)).first->second;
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
                auto it = blockFormats.find(&a);
                if (it == blockFormats.end()) {
                    it = blockFormats.emplace(&a, blockFormat(*a.paragraphStyle)).first;
                }
                format = it->second;
            }
        }
        if (nl >= 0) {
            const MDAttributes &a = text.attributesAt(nl);
            auto it = separators.find(&a);
            if (it == separators.end()) {
                it = separators.emplace(&a, QVariant::fromValue(a)).first;
            }
            format.setProperty(kSeparatorAttributes, it->second);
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
            cursor.insertText(s.mid(from, to - from), charFormatOf(text.runAttributes(r)));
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
