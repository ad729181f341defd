#include "markdown/NotePlainText.h"

#include "markdown/EditableMarkdownTable.h"
#include "markdown/ExtractURLs.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Graphemes.h"

#include <algorithm>
#include <vector>

namespace quillary {

namespace {

// A table's rows as the table shows them: each row's cells, without the sizing comment and the
// separator row.
QString tableText(const QStringList &lines)
{
    QStringList rows;
    for (const QString &line : lines) {
        if (line.startsWith(EditableMarkdownTable::kSizingPrefix)) {
            continue;
        }
        const QStringList cells = tableRowDisplayCells(line);
        const bool separator = !cells.isEmpty() && std::all_of(cells.begin(), cells.end(), [](const QString &cell) {
            return EditableMarkdownTable::isSeparatorCell(cell);
        });
        if (!separator) {
            rows << cells.join(QLatin1Char(' '));
        }
    }
    return rows.join(QLatin1Char(' '));
}

// Every paragraph of the editor text as plain text, empty ones included: the block markers the
// reader made (runs tagged as prefix) and the attachments other than tables are not text.
QStringList paragraphTexts(const MDAttributedString &text)
{
    QStringList paragraphs;
    QString current;
    const QString &string = text.string();
    for (qsizetype run = 0; run < text.runCount(); ++run) {
        const MDAttributes &attributes = text.runAttributes(run);
        const qsizetype start = text.runStart(run);
        const qsizetype end = text.runEnd(run);
        if (attributes.prefix) {
            continue;
        }
        if (attributes.attachment) {
            if (attributes.attachment->kind == MDAttachment::Kind::table) {
                current += QLatin1Char(' ') + tableText(attributes.attachment->tableLines) + QLatin1Char(' ');
            }
            continue;
        }
        for (qsizetype i = start; i < end; ++i) {
            if (string[i] == u'\n') {
                paragraphs << std::exchange(current, QString());
            } else {
                current += string[i];
            }
        }
    }
    paragraphs << current;
    return paragraphs;
}

// What closes the marks left open at the end of `markdown`'s last line, innermost first: a
// snippet is a body cut short, and a mark opened before the cut closes after it. Delimiter runs
// are paired by character and length; a run followed by white space opens nothing, escaped
// characters are text, and nothing inside an open code span counts.
QString openMarkClosers(QStringView markdown)
{
    const QStringView line = markdown.sliced(markdown.lastIndexOf(u'\n') + 1);
    const auto delimiter = [](QChar c) {
        return c == u'*' || c == u'_' || c == u'~' || c == u'=' || c == u'+' || c == u'`';
    };
    std::vector<QStringView> open;
    for (qsizetype i = 0; i < line.size();) {
        const QChar c = line[i];
        if (c == u'\\') {
            i += 2;
            continue;
        }
        if (!delimiter(c)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < line.size() && line[end] == c) {
            ++end;
        }
        const QStringView run = line.sliced(i, end - i);
        const bool inCode = !open.empty() && open.back().front() == u'`';
        if (!open.empty() && open.back() == run) {
            open.pop_back();
        } else if (!inCode && end < line.size() && !line[end].isSpace()) {
            open.push_back(run);
        }
        i = end;
    }
    QString closers;
    for (auto run = open.rbegin(); run != open.rend(); ++run) {
        closers += *run;
    }
    return closers;
}

qsizetype joinedCharacters(const QStringList &lines)
{
    return Graphemes::count(lines.join(QLatin1Char(' ')));
}

} // namespace

QStringList notePlainLines(QStringView markdown, qsizetype enoughCharacters)
{
    // Read from the start in growing pieces cut at line ends. A piece's last paragraph may go on
    // past the cut (a table, the comment that opens one), so it is left for the next piece; every
    // paragraph before it reads the same whatever follows.
    qsizetype take = 4096;
    for (;;) {
        QStringView piece = markdown;
        bool whole = enoughCharacters < 0 || take >= markdown.size();
        if (!whole) {
            const qsizetype cut = markdown.indexOf(u'\n', take);
            whole = cut < 0;
            if (!whole) {
                piece = markdown.first(cut);
            }
        }
        QStringList paragraphs = paragraphTexts(MarkdownDocument::markdownToAttributed(piece));
        if (!whole) {
            paragraphs.removeLast();
        }
        QStringList lines;
        for (const QString &paragraph : std::as_const(paragraphs)) {
            QString line = paragraph.simplified();
            if (!line.isEmpty()) {
                lines << std::move(line);
            }
        }
        if (whole || (!lines.isEmpty() && joinedCharacters(lines) >= enoughCharacters)) {
            return lines;
        }
        take *= 4;
    }
}

std::optional<QString> notePlainTitle(QStringView markdown)
{
    const QStringList lines = notePlainLines(markdown, 1);
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    return lines.first();
}

QString markdownPlainText(QStringView markdown)
{
    const QString plain = notePlainLines(markdown).join(QLatin1Char(' '));
    const QString closers = openMarkClosers(markdown);
    if (closers.isEmpty()) {
        return plain;
    }
    // Read as if the marks closed where the text was cut; taken only where they did close
    // (the text is shorter by its delimiters and shows none of the closers).
    const QString closed = notePlainLines(markdown.toString() + closers).join(QLatin1Char(' '));
    return closed.size() < plain.size() && !closed.endsWith(closers) ? closed : plain;
}

QString plainTextAsMarkdown(const QString &text)
{
    const MDAttributedString plain(text, MarkdownDocument::blockAttributes(MDBlockType::body, 0));
    return MarkdownDocument::attributedToMarkdown(plain);
}

} // namespace quillary
