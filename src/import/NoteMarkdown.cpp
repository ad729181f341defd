#include "import/NoteMarkdown.h"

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

// Appends one merged segment (its run and its text, U+FFFC not yet removed) to `out`; false,
// with nothing appended, when that would take `out` past `limit`.
bool renderSegment(const AttributeRun *run, QStringView raw, QString &out, qsizetype limit)
{
    // What the segment can add at most: its text, its link and its marks.
    const qsizetype most = raw.size() + (run && run->link ? run->link->size() + 4 : 0) + 16;
    if (most > limit - out.size())
        return false;
    if (hasAttachment(run)) {
        out += attachmentPlaceholder(run->attachment->typeUti.value_or(QString()));
        return true;
    }
    QString text;
    if (raw.contains(QChar(0xFFFC))) {
        text = raw.toString();
        text.remove(QChar(0xFFFC));
        raw = text;
    }
    if (!run || (!run->bold && !run->italic && !run->strikethrough && !run->link)
        || std::all_of(raw.cbegin(), raw.cend(), isHorizontalSpace)) {
        out += raw;
        return true;
    }
    qsizetype first = 0;
    while (first < raw.size() && raw.at(first).isSpace())
        ++first;
    qsizetype last = raw.size();
    while (last > first && raw.at(last - 1).isSpace())
        --last;
    const QLatin1String emphasis = run->bold && run->italic ? QLatin1String("***")
        : run->bold                                         ? QLatin1String("**")
        : run->italic                                       ? QLatin1String("*")
                                                            : QLatin1String("");
    const QLatin1String strike = run->strikethrough ? QLatin1String("~~") : QLatin1String("");
    // Marks go around the whole link, as the editor writes them: the dialect takes a link's
    // text as it stands, so marks inside its brackets would show as asterisks.
    out += raw.first(first);
    out += emphasis;
    out += strike;
    if (run->link)
        out += QLatin1Char('[');
    out += raw.sliced(first, last - first);
    if (run->link) {
        out += QLatin1String("](");
        out += *run->link;
        out += QLatin1Char(')');
    }
    out += strike;
    out += emphasis;
    out += raw.sliced(last);
    return true;
}

// Neighbouring segments with the same marks and no attachment render as one. False when the
// line would take `out` past `limit`.
bool renderInlineSegments(NoteLine line, QString &out, qsizetype limit)
{
    const qsizetype size = qsizetype(line.size());
    qsizetype index = 0;
    QString joined;
    while (index < size) {
        const AttributeRun *run = line[index].run;
        qsizetype next = index + 1;
        if (!hasAttachment(run)) {
            while (next < size && !hasAttachment(line[next].run) && sameInlineMarks(run, line[next].run))
                ++next;
        }
        if (next == index + 1) {
            if (!renderSegment(run, line[index].text, out, limit))
                return false;
        } else {
            joined.clear();
            for (qsizetype part = index; part < next; ++part) {
                if (joined.size() + line[part].text.size() > limit)
                    return false;
                joined += line[part].text;
            }
            if (!renderSegment(run, joined, out, limit))
                return false;
        }
        index = next;
    }
    return true;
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
        switch (style) {
        case 0:
            out += QLatin1String("# ");
            break;
        case 1:
            out += QLatin1String("## ");
            break;
        case 2:
            out += QLatin1String("### ");
            break;
        case 100:
        case 101:
            appendIndent(run, out);
            out += QLatin1String("- ");
            break;
        case 102:
            appendIndent(run, out);
            out += QString::number(++counter);
            out += QLatin1String(". ");
            break;
        case 103:
            appendIndent(run, out);
            out += run->checklistDone.value_or(false) ? QLatin1String("- [x] ") : QLatin1String("- [ ] ");
            break;
        default:
            if (run && run->blockQuote)
                out += QLatin1String("> ");
            break;
        }
        if (!renderInlineSegments(line, out, limit - 8))
            return std::nullopt;
        out += QLatin1Char('\n');
    }
    collapseBlankLinesAndTrim(out);
    out.append(QLatin1Char('\n'));
    return out;
}

} // namespace quillary::AppleNotesMarkdown
