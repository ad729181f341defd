#include "import/NoteMarkdown.h"

#include "markdown/InlineSyntax.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace quillary::AppleNotesMarkdown {

using AppleNotesProto::AttributeRun;

namespace {

struct NoteSegment {
    QStringView text;
    const AttributeRun *run = nullptr;
};

using NoteLine = std::span<const NoteSegment>;

// The text cut at run boundaries and line feeds: all segments in one array, and where each
// line's segments begin (a line may have none). Flat, so a note of many thousand lines costs
// two growing arrays rather than an array per line.
struct NoteLines {
    std::vector<NoteSegment> segments;
    std::vector<qsizetype> starts;

    qsizetype size() const { return qsizetype(starts.size()); }
    NoteLine operator[](qsizetype index) const
    {
        const qsizetype from = starts[std::size_t(index)];
        const qsizetype to = index + 1 < size() ? starts[std::size_t(index + 1)] : qsizetype(segments.size());
        return NoteLine(segments.data() + from, std::size_t(to - from));
    }
};

NoteLines splitIntoLines(const QString &text, const QVector<AttributeRun> &runs)
{
    NoteLines lines;
    lines.segments.reserve(std::size_t(runs.size()) * 2 + 4);
    lines.starts.reserve(std::size_t(runs.size()) + 4);
    lines.starts.push_back(0);
    // One span of one run (or of no run, past the last), cut at its line feeds.
    const auto addSpan = [&](QStringView span, const AttributeRun *run) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype feed = span.indexOf(QLatin1Char('\n'), from);
            const qsizetype partEnd = feed < 0 ? span.size() : feed;
            if (partEnd > from)
                lines.segments.push_back({span.sliced(from, partEnd - from), run});
            if (feed < 0)
                return;
            lines.starts.push_back(qsizetype(lines.segments.size()));
            from = feed + 1;
        }
    };
    const qsizetype end = text.size();
    qsizetype position = 0;
    for (const AttributeRun &run : runs) {
        if (position >= end)
            break;
        // Lengths come from the file: clamp before adding, so a huge one cannot overflow.
        const qsizetype runEnd = position + qsizetype(std::clamp<qint64>(run.length, 0, qint64(end - position)));
        if (runEnd > position)
            addSpan(QStringView(text).sliced(position, runEnd - position), &run);
        position = runEnd;
    }
    if (position < end)
        addSpan(QStringView(text).sliced(position), nullptr);
    return lines;
}

bool hasAttachment(const AttributeRun *run)
{
    return run && run->attachment;
}

bool sameInlineMarks(const AttributeRun *a, const AttributeRun *b)
{
    static const AttributeRun plain;
    const AttributeRun &x = a ? *a : plain;
    const AttributeRun &y = b ? *b : plain;
    return x.bold == y.bold && x.italic == y.italic && x.strikethrough == y.strikethrough && x.link == y.link;
}

bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// A line's runs of equal marks, and the texts they point into that are not the note's own
// (joined segments, placeholders, text without U+FFFC). Reused from line to line.
struct InlineRuns {
    std::vector<MarkdownDocument::LineRun> runs;
    std::vector<QString> texts;
    // The least the runs can be written in: their texts and link targets as written.
    qsizetype least = 0;

    void clear()
    {
        runs.clear();
        texts.clear();
        least = 0;
    }
    QStringView keep(QString text)
    {
        texts.push_back(std::move(text));
        return texts.back();
    }
    void add(const MarkdownDocument::Marks &marks, QStringView text)
    {
        if (text.isEmpty())
            return;
        least += text.size() + (marks.link ? MarkdownDocument::writtenLinkTargetLength(*marks.link) : 0);
        runs.push_back({marks, text});
    }
};

// One merged segment (its run and its text, U+FFFC not yet removed) as runs: an attachment as
// its placeholder, marked text with the white space at its ends outside the marks.
void addSegment(const AttributeRun *run, QStringView raw, InlineRuns &line)
{
    const MarkdownDocument::Marks plain;
    if (hasAttachment(run)) {
        line.add(plain, line.keep(attachmentPlaceholder(run->attachment->typeUti.value_or(QString()))));
        return;
    }
    if (raw.contains(QChar(0xFFFC))) {
        QString text = raw.toString();
        text.remove(QChar(0xFFFC));
        raw = line.keep(std::move(text));
    }
    MarkdownDocument::Marks marks;
    if (run) {
        marks.bold = run->bold;
        marks.italic = run->italic;
        marks.struck = run->strikethrough;
        // A link to nothing opens nothing: its text stays plain.
        if (run->link && !run->link->isEmpty())
            marks.link = *run->link;
    }
    if (!(marks.bold || marks.italic || marks.struck || marks.link)
        || std::all_of(raw.cbegin(), raw.cend(), isHorizontalSpace)) {
        line.add(plain, raw);
        return;
    }
    qsizetype first = 0;
    while (first < raw.size() && raw.at(first).isSpace())
        ++first;
    qsizetype last = raw.size();
    while (last > first && raw.at(last - 1).isSpace())
        --last;
    line.add(plain, raw.first(first));
    line.add(marks, raw.sliced(first, last - first));
    line.add(plain, raw.sliced(last));
}

// Neighbouring segments with the same marks and no attachment render as one, written as the
// editor writes a line's runs (its escaping, its link targets), with the strikethrough inside
// the other marks. False when the line would take `out` past `limit`.
bool renderInlineSegments(NoteLine line, QString &out, qsizetype limit, InlineRuns &runs)
{
    runs.clear();
    const qsizetype size = qsizetype(line.size());
    qsizetype index = 0;
    while (index < size) {
        const AttributeRun *run = line[index].run;
        qsizetype next = index + 1;
        if (!hasAttachment(run)) {
            while (next < size && !hasAttachment(line[next].run) && sameInlineMarks(run, line[next].run))
                ++next;
        }
        if (next == index + 1) {
            addSegment(run, line[index].text, runs);
        } else {
            QString joined;
            for (qsizetype part = index; part < next; ++part) {
                if (joined.size() + line[part].text.size() > limit)
                    return false;
                joined += line[part].text;
            }
            addSegment(run, runs.keep(std::move(joined)), runs);
        }
        // Marks and brackets add a few characters to each run; escapes at most double the text.
        if (runs.least + 16 * qsizetype(runs.runs.size()) > limit - out.size())
            return false;
        index = next;
    }
    MarkdownDocument::appendInlineBody(out, runs.runs, MDBlockType::body, MarkdownDocument::MarkOrder::struckInnermost);
    return out.size() <= limit;
}

void appendIndent(const AttributeRun *run, QString &out)
{
    if (run && run->indentAmount > 0)
        out.resize(out.size() + qsizetype(std::min<qint64>(run->indentAmount, 1000)) * 2, QLatin1Char(' '));
}

// Room for a line's block marks: the widest indent, a list number and a checkbox.
constexpr qsizetype kLinePrefixRoom = 2000 + 32;

// Every run of three or more line feeds becomes two (the same as replacing "\n\n\n" with
// "\n\n" until none is left), then white space is trimmed from both ends as
// QString::trimmed does; in place, as the text may be megabytes long.
void collapseBlankLinesAndTrim(QString &text)
{
    qsizetype write = QStringView(text).indexOf(QLatin1String("\n\n\n"));
    if (write >= 0) {
        QChar *data = text.data();
        const qsizetype size = text.size();
        int feeds = 0;
        for (qsizetype read = write; read < size; ++read) {
            const QChar c = data[read];
            if (c == QLatin1Char('\n')) {
                if (++feeds > 2)
                    continue;
            } else {
                feeds = 0;
            }
            data[write++] = c;
        }
        text.truncate(write);
    }
    qsizetype last = text.size();
    while (last > 0 && text.at(last - 1).isSpace())
        --last;
    text.truncate(last);
    qsizetype first = 0;
    while (first < last && text.at(first).isSpace())
        ++first;
    text.remove(0, first);
}

} // namespace

QString attachmentPlaceholder(const QString &typeUti)
{
    if (typeUti.contains(QLatin1String("table")))
        return QStringLiteral("[table]");
    if (typeUti.contains(QLatin1String("drawing")) || typeUti.contains(QLatin1String("paper")))
        return QStringLiteral("[drawing]");
    if (typeUti.contains(QLatin1String("scan")))
        return QStringLiteral("[scanned document]");
    if (typeUti.startsWith(QLatin1String("public.")) || typeUti.contains(QLatin1String("image")))
        return QStringLiteral("[image]");
    if (typeUti.contains(QLatin1String("hashtag")) || typeUti.contains(QLatin1String("mention")))
        return QString();
    return QStringLiteral("[attachment]");
}

QString notesToMarkdown(const QString &text, const QVector<AttributeRun> &runs)
{
    return notesToMarkdown(text, runs, std::numeric_limits<qsizetype>::max() / 4).value_or(QString());
}

std::optional<QString> notesToMarkdown(const QString &text, const QVector<AttributeRun> &runs, qsizetype limit)
{
    const NoteLines lines = splitIntoLines(text, runs);
    const QLatin1String fence("```\n");
    QString out;
    out.reserve(std::min(text.size() + text.size() / 8 + 16, limit + 1));
    // Every line's marks fit in kLinePrefixRoom, checked before they are written.
    const auto roomFor = [&](qsizetype more) { return more <= limit - out.size(); };
    bool inCode = false;
    int counter = 0;
    InlineRuns inlineRuns;
    // Every output line ends with a line feed here; the final trim removes the last one.
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const NoteLine line = lines[index];
        const AttributeRun *run = line.empty() ? nullptr : line.front().run;
        const qint64 style = run ? run->styleType : -1;
        if (!roomFor(kLinePrefixRoom))
            return std::nullopt;
        if (style == 4) {
            if (!inCode)
                out += fence;
            for (const NoteSegment &segment : line) {
                if (!roomFor(segment.text.size() + 8))
                    return std::nullopt;
                out += segment.text;
            }
            out += QLatin1Char('\n');
            if (index == lines.size() - 1) {
                out += fence;
                break;
            }
            counter = 0;
            inCode = true;
            continue;
        }
        if (style != 102)
            counter = 0;
        if (inCode) {
            out += fence;
            inCode = false;
        }
        const qsizetype lineStart = out.size();
        MDBlockType type = MDBlockType::body;
        switch (style) {
        case 0:
            out += QLatin1String("# ");
            type = MDBlockType::h1;
            break;
        case 1:
            out += QLatin1String("## ");
            type = MDBlockType::h2;
            break;
        case 2:
            out += QLatin1String("### ");
            type = MDBlockType::h3;
            break;
        case 100:
        case 101:
            appendIndent(run, out);
            out += QLatin1String("- ");
            type = MDBlockType::bullet;
            break;
        case 102:
            appendIndent(run, out);
            out += QString::number(++counter);
            out += QLatin1String(". ");
            type = MDBlockType::numbered;
            break;
        case 103: {
            const bool done = run->checklistDone.value_or(false);
            appendIndent(run, out);
            out += done ? QLatin1String("- [x] ") : QLatin1String("- [ ] ");
            type = done ? MDBlockType::todoDone : MDBlockType::todo;
            break;
        }
        default:
            if (run && run->blockQuote) {
                out += QLatin1String("> ");
                type = MDBlockType::quote;
            }
            break;
        }
        const qsizetype bodyStart = out.size();
        if (!renderInlineSegments(line, out, limit - 8, inlineRuns))
            return std::nullopt;
        // Text that would read as another block ("# x" in a plain line) keeps its form.
        MarkdownDocument::keepBlockType(out, lineStart, bodyStart, type);
        out += QLatin1Char('\n');
    }
    collapseBlankLinesAndTrim(out);
    out.append(QLatin1Char('\n'));
    return out;
}

} // namespace quillary::AppleNotesMarkdown
