#include "markdown/NotePlainText.h"

#include "markdown/EditableMarkdownTable.h"
#include "markdown/ExtractURLs.h"
#include "markdown/MarkdownDocument.h"
#include "platform/Graphemes.h"

#include <algorithm>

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
    return notePlainLines(markdown).join(QLatin1Char(' '));
}

QString plainTextAsMarkdown(const QString &text)
{
    const MDAttributedString plain(text, MarkdownDocument::blockAttributes(MDBlockType::body, 0));
    return MarkdownDocument::attributedToMarkdown(plain);
}

} // namespace quillary
