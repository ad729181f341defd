// Markdown to editor text: one pass over the lines of a note.

#include "markdown/EditableMarkdownTable.h"
#include "markdown/InlineSyntax.h"
#include "markdown/LineForm.h"
#include "markdown/MarkdownDocument.h"

#include <QHash>

#include <array>
#include <vector>

namespace quillary::MarkdownDocument {

namespace {

// Counts the code points of text when they are all numeric; none otherwise.
std::optional<int> numericCodePoints(QStringView text)
{
    // Empty text gives 0, not none, so callers that need at least one digit test the count as
    // well.
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        // A surrogate pair is one code point in two units: it is joined, counted once, and its
        // second half skipped. Tested alone, neither half would be a number.
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!QChar::isNumber(cp)) {
            return std::nullopt;
        }
        ++count;
    }
    return count;
}

// Takes a line made of one character repeated three times or more: "---" and "*****" pass, while
// "--", "-*-" and "- - -" do not.
bool isDivider(QStringView t)
{
    if (t.size() < 3) {
        return false;
    }
    const QChar c = t[0];
    if (c != u'-' && c != u'*' && c != u'_') {
        return false;
    }
    for (QChar x : t) {
        if (x != c) {
            return false;
        }
    }
    return true;
}

// The indent of body text, headings and quotes is written as no-break spaces at the start of the
// raw line, four to a level: nine of them give level 2, and 36 or more give 8. Any other
// character, an ordinary space included, ends the count. It needs the untrimmed line, since
// trimmedLine strips no-break spaces too.
int indentLevel(QStringView raw)
{
    int count = 0;
    while (count < raw.size() && raw[count] == u'\u00A0') {
        ++count;
    }
    return std::min(count / 4, 8);
}

// Builds the output block by block. The "\n" that ends a paragraph is not written with the
// paragraph but when the next one starts, so the last paragraph gets none, and the attributes for
// it wait in separatorAttributes until then.
struct Parser {
    MDAttributedString output;
    // The last number given out at each list depth, 0 to 3; zero means no list is running at that
    // depth.
    std::array<int, 4> counters{0, 0, 0, 0};
    // Blank lines read but not yet written: how many of them become empty paragraphs depends on
    // the block that follows.
    int pendingBlank = 0;
    // Has no value until a block is written, so blank lines at the very start of a note are all
    // kept.
    std::optional<bool> previousTight;
    bool first = true;
    MDAttributedString::SharedAttributes separatorAttributes = sharedBlockAttributes(MDBlockType::body, 0);
    // Indent level of the line the main loop last started on. Empty paragraphs flushed before a
    // block therefore take the level of that block, not that of their own blank lines.
    int level = 0;

    void separate()
    {
        // The first paragraph has nothing before it to end; the call only marks that the output
        // has begun.
        if (!first) {
            output.append(u"\n", separatorAttributes);
        }
        first = false;
    }

    // Writes the waiting blank lines as empty paragraphs. Each append method calls it before its
    // own separate(), so that the empty paragraphs land between the two blocks.
    void flushBlank(bool tight)
    {
        const int p = pendingBlank;
        pendingBlank = 0;
        if (p == 0) {
            return;
        }
        // Unless both neighbours are tight, one blank line counts as the gap between the blocks
        // and leaves no paragraph: three blank lines then give two empty paragraphs, and one gives
        // none. Between two tight blocks every blank line is kept.
        const int absorbed = (previousTight && !(*previousTight && tight)) ? 1 : 0;
        for (int i = 0; i < p - absorbed; ++i) {
            separate();
            separatorAttributes = sharedBlockAttributes(MDBlockType::body, level);
        }
    }

    // The order matters: separate() ends the previous paragraph with that paragraph's attributes,
    // so it has to run before separatorAttributes is replaced by those of this one.
    void appendParagraph(MDBlockType type, QStringView text, int number, int indent,
                         std::optional<int> startNumber = std::nullopt)
    {
        const bool tight = isTightBlock(type);
        flushBlank(tight);
        separate();
        separatorAttributes = sharedBlockAttributes(type, indent);
        appendPrefix(output, type, number, indent, startNumber);
        // The content's base attributes carry the paragraph's indent and its paragraph style.
        appendInlineMarks(output, text, type, indent);
        previousTight = tight;
    }

    // The whole block becomes one attachment character, with its Markdown source kept in the
    // attributes. The "\n" after it is plain body text at level 0, so it carries neither the
    // attachment nor the source.
    void appendAttachment(MDBlockType type, std::shared_ptr<const MDAttachment> attachment, const QString &markdown)
    {
        const bool tight = isTightBlock(type);
        flushBlank(tight);
        separate();
        separatorAttributes = sharedBlockAttributes(MDBlockType::body, 0);
        MDAttributes attributes = attachmentBlockAttributes(markdown, type);
        attributes.attachment = std::move(attachment);
        output.append(QStringView(&kAttachmentCharacter, 1), attributes);
        previousTight = tight;
    }

    // Code lines share their attributes within a block: one value for the line text and one for
    // its "\n", per position (first, middle, last).
    struct CodeStyle {
        MDAttributedString::SharedAttributes text;
        MDAttributedString::SharedAttributes separator;
    };

    // The line text and its "\n" get the same paragraph style; a line that is both first and last
    // has the space above and the space below.
    static CodeStyle codeStyle(const QString &language, bool firstLine, bool lastLine)
    {
        MDAttributes separator = blockAttributes(MDBlockType::code, 0);
        separator.codeLang = language;
        separator.paragraphStyle = codeLineParagraphStyle(firstLine, lastLine);
        MDAttributes text = blockAttributes(MDBlockType::code, 0);
        // The separator records the language even when it is empty; the text records it only when
        // the fence names one.
        if (!language.isEmpty()) {
            text.codeLang = language;
        }
        text.paragraphStyle = separator.paragraphStyle;
        return {std::make_shared<const MDAttributes>(std::move(text)), std::make_shared<const MDAttributes>(std::move(separator))};
    }

    // The four looks of a block's lines by their place in it (alone, first, middle, last),
    // made once per language: a long note repeats its few languages in many blocks.
    struct CodeStyles {
        CodeStyle single;
        CodeStyle opening;
        CodeStyle middle;
        CodeStyle closing;
    };
    QHash<QString, CodeStyles> codeStyles;

    // The reference points into the hash and may not outlive the next insertion. The main loop
    // asks once per fenced block and inserts nothing more until that block's lines are written.
    const CodeStyles &codeStylesFor(const QString &language)
    {
        auto it = codeStyles.constFind(language);
        if (it == codeStyles.constEnd()) {
            it = codeStyles.insert(language, CodeStyles{codeStyle(language, true, true), codeStyle(language, true, false),
                                                        codeStyle(language, false, false), codeStyle(language, false, true)});
        }
        return *it;
    }

    // Only the first line of a block can find blank lines waiting. Those inside the fence come
    // here as empty code lines and never count as pending.
    void appendCodeLine(QStringView line, const CodeStyle &style)
    {
        flushBlank(true);
        separate();
        separatorAttributes = style.separator;
        output.append(line, style.text);
        previousTight = true;
    }

    // Called after every block that is not a numbered item. Blank lines do not call it, so a list
    // goes on counting across them.
    void resetCounters() { counters = {0, 0, 0, 0}; }

    // Numbers an item by its place in the list, not by what the line says, except that a top-level
    // list starts from the number on its first item. With exact set, the line is a bare marker
    // such as "3." and the item has no text.
    void numbered(QStringView raw, QStringView t, qsizetype textStart, bool exact)
    {
        const int d = listDepth(raw);
        std::optional<int> start;
        if (d == 0 && counters[0] == 0) {
            const QStringView digits = exact ? t.chopped(1) : leadingDigits(t);
            // The counter is set one below the number because the step after this adds one. A list
            // opening with "7." stores 6, counts to 7 and records 7 as its start; a next item
            // written "9." still becomes 8. A number of 0, one of a million or more, or one in
            // digits other than 0 to 9 leaves the list starting at 1.
            if (auto v = decimalInteger(digits); v && *v >= 1 && *v < 1000000) {
                counters[0] = int(*v) - 1;
                if (*v > 1) {
                    start = int(*v);
                }
            }
        }
        counters[size_t(d)] += 1;
        // An item ends the lists nested deeper than itself, so the next nested list counts from 1
        // again.
        for (int i = d + 1; i < 4; ++i) {
            counters[size_t(i)] = 0;
        }
        appendParagraph(MDBlockType::numbered, exact ? QStringView() : t.mid(textStart), counters[size_t(d)], d, start);
    }
};

} // namespace

qsizetype backtickRun(QStringView text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n] == u'`') {
        ++n;
    }
    return n;
}

// Accepts only the digits 0 to 9, with no sign or spaces. Eighteen digits is the longest run that
// fits a qint64 whatever the digits are, so the sum cannot overflow.
std::optional<qint64> decimalInteger(QStringView digits)
{
    if (digits.isEmpty() || digits.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Gives the index where the item's text starts: in "12. milk" the dot is at 2 and the text at 4.
// The marker is one to four numeric code points, then a dot and a space, so "2024. x" is an item
// and "12345. x" is not.
std::optional<qsizetype> numberedMarkerEnd(QStringView t)
{
    const qsizetype dot = t.indexOf(u'.');
    if (dot <= 0 || dot + 1 >= t.size() || t[dot + 1] != u' ') {
        return std::nullopt;
    }
    const auto count = numericCodePoints(t.left(dot));
    if (!count || *count < 1 || *count > 4) {
        return std::nullopt;
    }
    return dot + 2;
}

// The literal tests of classifyLine, inline: it runs on every line read and written.
template <size_t N>
bool opensWith(QStringView t, const char16_t (&prefix)[N])
{
    // N counts the terminating null of the literal, which is not part of the prefix.
    constexpr qsizetype n = qsizetype(N) - 1;
    if (t.size() < n) {
        return false;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (t[i].unicode() != prefix[i]) {
            return false;
        }
    }
    return true;
}

template <size_t N>
bool spells(QStringView t, const char16_t (&text)[N])
{
    return t.size() == qsizetype(N) - 1 && opensWith(t, text);
}

// Expects a line already passed through trimmedLine. The first test that matches wins, so the
// order is part of the syntax; textStart is the index in t where the block's own text begins.
LineForm classifyLine(QStringView t)
{
    // Most lines are prose, which no test below takes: each wants the line to open with one of
    // these characters or with a digit (of any script, for the numbered forms).
    if (!t.isEmpty()) {
        // A test added below for another opening character needs that character here as well, or
        // its lines return as body before they reach the test.
        switch (t[0].unicode()) {
        case u'`':
        case u'!':
        case u'-':
        case u'*':
        case u'_':
        case u'|':
        case u'<':
        case u'#':
        case u'+':
        case u'>':
            break;
        default: {
            char32_t first = t[0].unicode();
            if (QChar::isHighSurrogate(first) && t.size() > 1 && t[1].isLowSurrogate()) {
                first = QChar::surrogateToUcs4(t[0], t[1]);
            }
            if (!QChar::isNumber(first)) {
                return {LineKind::body, 0};
            }
        }
        }
    }
    if (opensWith(t, u"```")) {
        return {LineKind::fence, 0};
    }
    if (opensWith(t, u"![")) {
        return {LineKind::bang, 0};
    }
    // Comes before the bullet tests, which look at the same characters.
    if (isDivider(t)) {
        return {LineKind::divider, 0};
    }
    if (t.startsWith(u'|')) {
        return {LineKind::pipe, 0};
    }
    if (t.startsWith(u'<')) {
        return {LineKind::angle, 0};
    }
    if (opensWith(t, u"### ")) {
        return {LineKind::h3, 4};
    }
    if (opensWith(t, u"## ")) {
        return {LineKind::h2, 3};
    }
    if (opensWith(t, u"# ")) {
        return {LineKind::h1, 2};
    }
    // Trimming removes the space after an empty marker, so "- [ ] " arrives as "- [ ]". These
    // whole-line forms must come before the bullet test, which would otherwise take "- [ ]" as a
    // bullet with the text "[ ]".
    if (spells(t, u"- [ ]") || spells(t, u"- []") || spells(t, u"-[]")) {
        return {LineKind::emptyTodo, t.size()};
    }
    if (spells(t, u"- [x]") || spells(t, u"- [X]")) {
        return {LineKind::emptyTodoDone, t.size()};
    }
    if (spells(t, u"-") || spells(t, u"*") || spells(t, u"+")) {
        return {LineKind::emptyBullet, t.size()};
    }
    // The length is in UTF-16 units and the count in code points: "1234." is taken, while "12345."
    // passes the length test and fails on its count of five.
    if (t.size() <= 6 && t.endsWith(u'.')) {
        const auto count = numericCodePoints(t.chopped(1));
        if (count && *count >= 1 && *count + 1 <= 5) {
            return {LineKind::emptyNumbered, t.size()};
        }
    }
    // The to-do forms are tried before the plain bullet, since they too open with "- ".
    if (opensWith(t, u"- [x] ") || opensWith(t, u"- [X] ")) {
        return {LineKind::todoDone, 6};
    }
    if (opensWith(t, u"- [ ] ")) {
        return {LineKind::todo, 6};
    }
    if (opensWith(t, u"- ") || opensWith(t, u"* ") || opensWith(t, u"+ ")) {
        return {LineKind::bullet, 2};
    }
    if (opensWith(t, u"> ")) {
        return {LineKind::quote, 2};
    }
    // Also takes a quote with no text, whose trailing space was trimmed away, and one written
    // without a space, as in ">text".
    if (t.startsWith(u'>')) {
        return {LineKind::quote, 1};
    }
    if (auto end = numberedMarkerEnd(t)) {
        return {LineKind::numbered, *end};
    }
    return {LineKind::body, 0};
}

// Tells whether the text after any leading backslashes would read as a block. It is also true with
// no backslash at all, so the caller checks for one first. Since all backslashes are skipped and
// the caller removes just one, "\\# a" with two of them keeps one and stays body text.
bool isEscapedBlockSyntax(QStringView trimmed)
{
    qsizetype k = 0;
    while (k < trimmed.size() && trimmed[k] == u'\\') {
        ++k;
    }
    const QStringView rest = trimmed.mid(k);
    if (rest.isEmpty()) {
        return false;
    }
    // The writer escapes a line that would read as a block once a note's end is trimmed of its
    // other white space ("---\r"): the escape is taken either way.
    const QStringView bare = withoutTrailingSpace(rest);
    return classifyLine(rest).kind != LineKind::body || (!bare.isEmpty() && classifyLine(bare).kind != LineKind::body);
}

// Uses isSpace, which takes "\r" and other control white space that trimmedLine leaves in place.
QStringView withoutTrailingSpace(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) {
        --end;
    }
    return text.first(end);
}

MDBlockType blockTypeOfKind(LineKind kind, QStringView trimmed)
{
    switch (kind) {
    case LineKind::fence:
        return MDBlockType::code;
    case LineKind::bang:
        // The opening "![" alone does not make an image: a line that does not parse stays raw
        // text.
        return parseImageLine(trimmed) ? MDBlockType::image : MDBlockType::raw;
    case LineKind::divider:
        return MDBlockType::divider;
    case LineKind::pipe:
        return MDBlockType::table;
    case LineKind::angle:
        return MDBlockType::raw;
    case LineKind::h3:
        return MDBlockType::h3;
    case LineKind::h2:
        return MDBlockType::h2;
    case LineKind::h1:
        return MDBlockType::h1;
    case LineKind::emptyTodo:
    case LineKind::todo:
        return MDBlockType::todo;
    case LineKind::emptyTodoDone:
    case LineKind::todoDone:
        return MDBlockType::todoDone;
    case LineKind::emptyBullet:
    case LineKind::bullet:
        return MDBlockType::bullet;
    case LineKind::emptyNumbered:
    case LineKind::numbered:
        return MDBlockType::numbered;
    case LineKind::quote:
        return MDBlockType::quote;
    case LineKind::body:
        return MDBlockType::body;
    }
    return MDBlockType::body;
}

// Reads a line that is one image and nothing else: "![cat](cat.png#w=320)" gives the url "cat.png"
// and a width hint of 320. An empty target or one with a space in it gives none.
std::optional<ImageLine> parseImageLine(QStringView t)
{
    if (!t.startsWith(u"![") || !t.endsWith(u')')) {
        return std::nullopt;
    }
    const qsizetype open = t.indexOf(u"](");
    if (open < 0 || open + 2 > t.size() - 1) {
        return std::nullopt;
    }
    const QStringView target = t.mid(open + 2, t.size() - 1 - (open + 2));
    if (target.isEmpty() || target.contains(u' ')) {
        return std::nullopt;
    }
    ImageLine image;
    const qsizetype hash = target.indexOf(u'#');
    if (hash < 0) {
        image.url = target.toString();
        return image;
    }
    // The part from the first "#" on is cut from the url whatever it holds; only one that starts
    // with "w=" is read further.
    image.url = target.left(hash).toString();
    const QStringView fragment = target.mid(hash + 1);
    if (fragment.startsWith(u"w=")) {
        const QStringView number = fragment.mid(2);
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (ok && !number.isEmpty() && !number.front().isSpace() && !number.back().isSpace()) {
            image.widthHint = value;
        }
    }
    return image;
}

MDAttributedString markdownToAttributed(QStringView markdown)
{
    if (markdown.isEmpty()) {
        return {};
    }
    // The lines are views into markdown, not copies; text is copied only where a block has to keep
    // it.
    std::vector<QStringView> lines;
    lines.reserve(size_t(markdown.size() / 32 + 1));
    qsizetype from = 0;
    for (;;) {
        const qsizetype nl = markdown.indexOf(u'\n', from);
        if (nl < 0) {
            // What follows the last "\n" is a line too, even when empty: "a\n" gives "a" and "",
            // and that blank line puts the final "\n" back at the end.
            lines.push_back(markdown.mid(from));
            break;
        }
        lines.push_back(markdown.mid(from, nl - from));
        from = nl + 1;
    }

    Parser p;
    p.output.reserve(markdown.size(), qsizetype(lines.size()) * 2);
    const size_t count = lines.size();
    size_t i = 0;
    while (i < count) {
        const QStringView raw = lines[i];
        // Read from the raw line before trimming, and also for blank lines, as the empty
        // paragraphs at the end of a note use it.
        p.level = indentLevel(raw);
        const QStringView t = trimmedLine(raw);
        if (t.isEmpty()) {
            p.pendingBlank += 1;
            ++i;
            continue;
        }

        // A sizing comment opens a table only when the rows after it make an editable table.
        if (t.startsWith(u'<') && t.startsWith(EditableMarkdownTable::kSizingPrefix) && i + 1 < count
            && trimmedLine(lines[i + 1]).startsWith(u'|')) {
            // The table runs to the first line that does not open with a pipe. If the parse fails,
            // nothing has been consumed: the comment line goes on as raw text and the rows after
            // it form a table by the pipe case.
            size_t end = i + 1;
            while (end < count && trimmedLine(lines[end]).startsWith(u'|')) {
                ++end;
            }
            QStringList tableLines;
            for (size_t k = i; k < end; ++k) {
                tableLines << lines[k].toString();
            }
            const QString source = tableLines.join(u'\n');
            if (EditableMarkdownTable::parse(source)) {
                p.appendAttachment(MDBlockType::table, MDAttachment::table(tableLines), source);
                p.resetCounters();
                i = end;
                continue;
            }
        }

        const LineForm form = classifyLine(t);
        switch (form.kind) {
        case LineKind::fence: {
            // The fence's run of backquotes closes it: a longer fence can hold lines that
            // start with three backquotes.
            const qsizetype run = backtickRun(t);
            const QString language = trimmedLine(t.mid(run)).toString();
            size_t end = i + 1;
            // Any line that opens with at least as many backquotes closes the block, whatever
            // follows them. With no such line the block runs to the end of the text.
            while (end < count && backtickRun(trimmedLine(lines[end])) < run) {
                ++end;
            }
            const size_t firstCodeLine = i + 1;
            const size_t lineCount = end - firstCodeLine;
            const Parser::CodeStyles &styles = p.codeStylesFor(language);
            // A fence with nothing inside still gives one empty code line, so that the block
            // exists in the editor text.
            if (lineCount == 0) {
                p.appendCodeLine(QStringView(), styles.single);
            } else {
                for (size_t j = 0; j < lineCount; ++j) {
                    const bool isFirst = j == 0;
                    const bool isLast = j + 1 == lineCount;
                    p.appendCodeLine(lines[firstCodeLine + j], isFirst && isLast ? styles.single
                                                               : isFirst         ? styles.opening
                                                               : isLast          ? styles.closing
                                                                                 : styles.middle);
                }
            }
            p.resetCounters();
            // Steps over the closing fence, which exists only when the search stopped before the
            // end.
            i = end < count ? end + 1 : end;
            continue;
        }
        case LineKind::bang:
            if (auto image = parseImageLine(t)) {
                // The image keeps its raw line, white space included, while a divider keeps the
                // trimmed one.
                p.appendAttachment(MDBlockType::image, MDAttachment::image(image->url, image->widthHint),
                                   raw.toString());
            } else {
                p.appendParagraph(MDBlockType::raw, raw, 1, 0);
            }
            break;
        case LineKind::divider:
            p.appendAttachment(MDBlockType::divider, MDAttachment::divider(), t.toString());
            break;
        case LineKind::pipe: {
            // The first row is already known to open with a pipe. Unlike rows under a sizing
            // comment, these become a table without being parsed first.
            size_t end = i + 1;
            while (end < count && trimmedLine(lines[end]).startsWith(u'|')) {
                ++end;
            }
            QStringList tableLines;
            for (size_t k = i; k < end; ++k) {
                tableLines << lines[k].toString();
            }
            p.appendAttachment(MDBlockType::table, MDAttachment::table(tableLines), tableLines.join(u'\n'));
            p.resetCounters();
            i = end;
            continue;
        }
        case LineKind::angle:
            p.appendParagraph(MDBlockType::raw, raw, 1, 0);
            break;
        case LineKind::h1:
        case LineKind::h2:
        case LineKind::h3:
            // Headings, quotes and body text are indented by no-break spaces through p.level; list
            // items below use listDepth, which counts ordinary spaces and tabs.
            p.appendParagraph(blockTypeOfKind(form.kind, t), t.mid(form.textStart), 1, p.level);
            break;
        case LineKind::emptyTodo:
        case LineKind::emptyTodoDone:
        case LineKind::todo:
        case LineKind::todoDone:
        case LineKind::emptyBullet:
        case LineKind::bullet:
            p.appendParagraph(blockTypeOfKind(form.kind, t), t.mid(form.textStart), 1, listDepth(raw));
            break;
        case LineKind::emptyNumbered:
            p.numbered(raw, t, t.size(), true);
            ++i;
            // The continue skips the counter reset after the switch, which would restart the list
            // at every item.
            continue;
        case LineKind::numbered:
            p.numbered(raw, t, form.textStart, false);
            ++i;
            continue;
        case LineKind::quote:
            p.appendParagraph(MDBlockType::quote, t.mid(form.textStart), 1, p.level);
            break;
        case LineKind::body: {
            // A backslash in front of text that would read as block syntax keeps it body text;
            // one in front of white space keeps the white space the text starts with.
            QStringView text = t;
            // One backslash is dropped, so "\# a" becomes the body text "# a". Any other leading
            // backslash is left in the text for appendInlineMarks.
            if (t.startsWith(u'\\') && ((t.size() > 1 && isLineSpace(t[1])) || isEscapedBlockSyntax(t))) {
                text = t.mid(1);
            }
            p.appendParagraph(MDBlockType::body, text, 1, p.level);
            break;
        }
        }
        p.resetCounters();
        ++i;
    }
    // No block follows these blank lines, so none is absorbed: "a" followed by two newlines keeps
    // both. In a text of blank lines only, the first separate() writes nothing, and the number of
    // newlines still comes out the same.
    for (int k = 0; k < p.pendingBlank; ++k) {
        p.separate();
        p.separatorAttributes = sharedBlockAttributes(MDBlockType::body, p.level);
    }
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // output would be copied.
    return std::move(p.output);
}

// Returns none for text without a newline, leaving such text to the caller. Otherwise a "\n" is
// added on each side that does not lie at a paragraph boundary, so the blocks do not run into the
// text around them.
std::optional<MDAttributedString> markdownFragment(QStringView text, bool atParagraphStart, bool atParagraphEnd)
{
    if (!text.contains(u'\n')) {
        return std::nullopt;
    }
    const MDAttributes body = blockAttributes(MDBlockType::body, 0);
    MDAttributedString result;
    if (!atParagraphStart) {
        result.append(u"\n", body);
    }
    QString normalised = text.toString();
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Trailing newlines would become empty paragraphs at the end of the fragment. Text of newlines
    // alone shrinks to nothing here and adds no block.
    while (normalised.endsWith(u'\n')) {
        normalised.chop(1);
    }
    result.append(markdownToAttributed(normalised));
    if (!atParagraphEnd) {
        result.append(u"\n", body);
    }
    return result;
}

} // namespace quillary::MarkdownDocument
