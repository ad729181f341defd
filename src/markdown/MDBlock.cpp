/*
 * Turns Markdown text into a flat list of blocks for read-only display and works out the numbers
 * shown in ordered lists. The parser goes through the text line by line: headings, rules and
 * images become blocks at once, while paragraph, list, quote, table and code lines collect in
 * BlockParser until a line of another kind, a blank line, a fence or the end of the text flushes
 * them. The tests in the loop run in a fixed order and the first that holds takes the line; what
 * none of them takes is paragraph text.
 */
#include "markdown/MDBlock.h"

#include "markdown/MarkdownDocument.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace quillary {

namespace {

using MarkdownDocument::trimmedLine;
using MarkdownDocument::isLineSpace;

// Accepts one to six "#" followed by a space, and levels 4 to 6 become 3: "##### Plan" gives level
// 3 and "Plan". "#tag" and seven or more signs stay text.
std::optional<std::pair<int, QString>> parseHeadingLine(QStringView t)
{
    qsizetype count = 0;
    while (count < t.size() && t[count] == u'#') {
        ++count;
    }
    if (count == 0 || count >= 7) {
        return std::nullopt;
    }
    const QStringView rest = t.mid(count);
    if (!rest.startsWith(u' ')) {
        return std::nullopt;
    }
    return std::make_pair(int(std::min<qsizetype>(count, 3)), trimmedLine(rest).toString());
}

std::optional<std::pair<qint64, QString>> parseOrderedItem(QStringView t)
{
    // The first dot ends the number, so "12. milk" gives 12 and "milk". A line without a dot, or
    // with the dot in front, is no item, nor is "3.14", which lacks the space after the dot.
    const qsizetype dot = t.indexOf(u'.');
    if (dot <= 0) {
        return std::nullopt;
    }
    const QStringView digits = t.left(dot);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        char32_t cp = digits[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < digits.size() && digits[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(digits[i], digits[i + 1]);
            ++i;
        }
        if (!QChar::isNumber(cp)) {
            return std::nullopt;
        }
    }
    // A signed 64-bit decimal made of ASCII digits; other digits and overflows are text.
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int d = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. After 922337203685477580 a
        // final digit 7 still fits, as it gives the largest qint64, while 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10) {
            return std::nullopt;
        }
        value = value * 10 + d;
    }
    const QStringView rest = t.mid(dot + 1);
    if (!rest.startsWith(u' ')) {
        return std::nullopt;
    }
    return std::make_pair(value, trimmedLine(rest).toString());
}

std::optional<MDBlock> imageBlock(QStringView t)
{
    // The same image line as the editor reads, so both views agree on what is an image.
    const auto image = MarkdownDocument::parseImageLine(t);
    if (!image) {
        return std::nullopt;
    }
    MDBlock block;
    block.kind = MDBlock::Kind::image;
    block.url = image->url;
    block.width = image->widthHint;
    return block;
}

QStringList tableCells(QStringView line)
{
    QStringList cells;
    for (QStringView piece : line.split(u'|')) {
        cells << trimmedLine(piece).toString();
    }
    // The pipes at the edges leave an empty piece on each side: "|a||b|" splits into "", "a", "",
    // "b", "" and keeps "a", "", "b". At most one piece goes from each end, so empty cells inside
    // the row keep their column.
    if (!cells.isEmpty() && cells.front().isEmpty()) {
        cells.removeFirst();
    }
    if (!cells.isEmpty() && cells.back().isEmpty()) {
        cells.removeLast();
    }
    return cells;
}

bool isSeparatorRow(const QStringList &cells)
{
    for (const QString &cell : cells) {
        if (cell.isEmpty()) {
            return false;
        }
        for (QChar c : cell) {
            if (c != u'-' && c != u':') {
                return false;
            }
        }
    }
    return true;
}

bool startsBullet(QStringView t)
{
    return t.startsWith(u"- ") || t.startsWith(u"* ") || t.startsWith(u"+ ");
}

struct BlockParser {
    QList<MDBlock> blocks;
    QStringList paragraph;
    QList<MDListItem> bullets;
    QList<MDListItem> ordered;
    QStringList quote;
    QStringList code;
    QStringList table;
    bool inCode = false;

    void flushTable()
    {
        if (table.isEmpty()) {
            return;
        }
        QList<QStringList> rows;
        for (const QString &line : std::as_const(table)) {
            QStringList cells = tableCells(line);
            // Separator rows are dropped wherever they stand, and the first row left becomes the
            // header. A table of separators alone gives no block.
            if (!isSeparatorRow(cells)) {
                rows << cells;
            }
        }
        table.clear();
        if (rows.isEmpty()) {
            return;
        }
        MDBlock block;
        block.kind = MDBlock::Kind::table;
        block.header = rows.takeFirst();
        block.rows = rows;
        blocks << block;
    }

    void flushAll()
    {
        // The table must go out first. A bullet, numbered item or quote can start while a table is
        // still pending, but a table row flushes the other kinds before it is collected, so a
        // pending table is the older one.
        flushTable();
        if (!paragraph.isEmpty()) {
            MDBlock block;
            block.kind = MDBlock::Kind::paragraph;
            block.text = paragraph.join(u'\n');
            blocks << block;
            paragraph.clear();
        }
        if (!bullets.isEmpty()) {
            MDBlock block;
            block.kind = MDBlock::Kind::bullets;
            block.items = bullets;
            blocks << block;
            bullets.clear();
        }
        if (!ordered.isEmpty()) {
            MDBlock block;
            block.kind = MDBlock::Kind::ordered;
            block.items = ordered;
            blocks << block;
            ordered.clear();
        }
        if (!quote.isEmpty()) {
            MDBlock block;
            block.kind = MDBlock::Kind::quote;
            block.text = quote.join(u'\n');
            blocks << block;
            quote.clear();
        }
    }

    // Adds a block even when no line was collected, so a fence closed at once gives an empty code
    // block.
    void appendCode()
    {
        MDBlock block;
        block.kind = MDBlock::Kind::code;
        block.text = code.join(u'\n');
        blocks << block;
        code.clear();
    }
};

} // namespace

bool MDBlock::operator==(const MDBlock &other) const
{
    // NaN does not equal itself, so two NaN widths are matched explicitly; without that, a block
    // holding one would differ from its own copy.
    return kind == other.kind && level == other.level && text == other.text && items == other.items
           && header == other.header && rows == other.rows && url == other.url
           && (width == other.width || (width && other.width && std::isnan(*width) && std::isnan(*other.width)));
}

QList<MDBlock> parseMarkdownBlocks(QStringView markdown)
{
    if (markdown.isEmpty()) {
        return {};
    }
    const QList<QStringView> lines = markdown.split(u'\n');
    // For each line, the index of the first line at or after it whose trimmed form is not empty.
    std::vector<qsizetype> nextNonBlank(size_t(lines.size()) + 1, lines.size());
    // Filled from the back, so that a long stretch of blank lines is not searched again from each
    // of them. The extra last entry holds lines.size(), meaning that no such line follows. The
    // lines "a", "", "b" give 0, 2, 2, 3.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        nextNonBlank[size_t(i)] = trimmedLine(lines[i]).isEmpty() ? nextNonBlank[size_t(i) + 1] : i;
    }

    BlockParser p;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView raw = lines[i];
        const QStringView t = trimmedLine(raw);
        // Tested before everything else, because inside a fence only another fence line has a
        // meaning. Text after the backquotes is not kept, and a line that has some closes an open
        // block too.
        if (t.startsWith(u"```")) {
            if (!p.inCode) {
                p.flushAll();
                p.inCode = true;
            } else {
                p.appendCode();
                p.inCode = false;
            }
            continue;
        }
        if (p.inCode) {
            // Takes the untrimmed line, as indentation belongs to the code.
            p.code << raw.toString();
            continue;
        }
        if (t.isEmpty()) {
            // A blank line does not end a list when the next line with text continues the same
            // kind: "1. a", "", "2. b" is one list. If a bullet follows a numbered item instead,
            // the pending list is flushed.
            const qsizetype next = nextNonBlank[size_t(i)];
            if (next < lines.size()) {
                const QStringView nt = trimmedLine(lines[next]);
                if (!p.ordered.isEmpty() && parseOrderedItem(nt)) {
                    continue;
                }
                if (!p.bullets.isEmpty() && startsBullet(nt)) {
                    continue;
                }
            }
            p.flushAll();
            continue;
        }
        if (auto heading = parseHeadingLine(t)) {
            p.flushAll();
            MDBlock block;
            block.kind = MDBlock::Kind::heading;
            block.level = heading->first;
            block.text = heading->second;
            p.blocks << block;
            continue;
        }
        if (t == u"---" || t == u"***" || t == u"___") {
            p.flushAll();
            MDBlock block;
            block.kind = MDBlock::Kind::rule;
            p.blocks << block;
            continue;
        }
        if (startsBullet(t)) {
            // Pending bullets are left alone, so that this item joins them.
            if (!p.paragraph.isEmpty() || !p.ordered.isEmpty() || !p.quote.isEmpty()) {
                p.flushAll();
            }
            // The depth comes from the raw line, because trimming has removed the indentation from
            // t.
            MDListItem item{MarkdownDocument::listDepth(raw), t.mid(2).toString(), std::nullopt, std::nullopt};
            if (t.startsWith(u'-')) {
                const QStringView box = t.mid(2, 3);
                if ((box == u"[ ]" || box == u"[x]" || box == u"[X]") && (t.size() == 5 || t[5] == u' ')) {
                    item.done = box != u"[ ]";
                    // A bare "- [ ]" has just 5 characters, so the start is limited to its end and
                    // the text is empty.
                    item.text = t.mid(std::min<qsizetype>(6, t.size())).toString();
                }
            }
            p.bullets << item;
            continue;
        }
        if (auto item = parseOrderedItem(t)) {
            if (!p.paragraph.isEmpty() || !p.bullets.isEmpty() || !p.quote.isEmpty()) {
                p.flushAll();
            }
            p.ordered << MDListItem{MarkdownDocument::listDepth(raw), item->second, item->first, std::nullopt};
            continue;
        }
        if (auto image = imageBlock(t)) {
            p.flushAll();
            p.blocks << *image;
            continue;
        }
        // A lone ">" adds an empty line and keeps the quote going, whereas a blank line would end
        // it.
        if (t.startsWith(u"> ") || t == u">") {
            if (!p.paragraph.isEmpty() || !p.bullets.isEmpty() || !p.ordered.isEmpty()) {
                p.flushAll();
            }
            p.quote << t.mid(t == u">" ? 1 : 2).toString();
            continue;
        }
        // A second pipe is required, so "|note" stays paragraph text.
        if (t.startsWith(u'|') && t.mid(1).contains(u'|')) {
            if (!p.paragraph.isEmpty() || !p.bullets.isEmpty() || !p.ordered.isEmpty() || !p.quote.isEmpty()) {
                p.flushAll();
            }
            p.table << t.toString();
            continue;
        }
        if (!p.table.isEmpty()) {
            p.flushTable();
        }
        // A plain line after a list or quote starts a new paragraph; it does not continue the last
        // item.
        if (!p.bullets.isEmpty() || !p.ordered.isEmpty() || !p.quote.isEmpty()) {
            p.flushAll();
        }
        // The note writer keeps white space a paragraph starts with behind a backslash; shown
        // read-only, the white space goes as a paragraph's always does, and so does the backslash.
        p.paragraph << (t.size() > 1 && t[0] == u'\\' && isLineSpace(t[1]) ? trimmedLine(t.mid(1)) : t).toString();
    }
    // A fence left open to the end of the text still gives its code, but one with no line after it
    // gives no block.
    if (p.inCode && !p.code.isEmpty()) {
        p.appendCode();
    }
    p.flushAll();
    return p.blocks;
}

QList<qint64> orderedDisplayNumbers(const QList<MDListItem> &items)
{
    // One counter for each depth from 0 to 3; deeper items count as 3. Depths 0, 1, 1, 0, 1 show
    // 1, 1, 2, 2, 1.
    std::array<qint64, 4> counters{0, 0, 0, 0};
    bool started = false;
    QList<qint64> numbers;
    for (const MDListItem &item : items) {
        const int d = std::clamp(item.depth, 0, 3);
        if (d == 0 && !started) {
            // Only the first item at depth 0 sets where the list starts: written as 5, it stores 4
            // and the step below makes it 5. Later items count on from there whatever number they
            // were written with.
            if (item.written && *item.written >= 2) {
                counters[0] = *item.written - 1;
            }
            started = true;
        }
        // A list that starts at the largest qint64 repeats that number instead of overflowing.
        if (counters[size_t(d)] < std::numeric_limits<qint64>::max()) {
            counters[size_t(d)] += 1;
        }
        // An item ends the lists nested below the one before it, so the next deeper item starts at
        // 1 again.
        for (int k = d + 1; k < 4; ++k) {
            counters[size_t(k)] = 0;
        }
        numbers << counters[size_t(d)];
    }
    return numbers;
}

} // namespace quillary
