// Table cells between their raw Markdown (one cell of a pipe row) and styled text for editing.
// A cell keeps line breaks as "<br>" and its pipes escaped; both are undone for editing and
// redone once when the text is written back, so that a cell survives any number of edits.

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"

namespace quillary::MarkdownDocument {

namespace {

// Every pipe of a cell follows an odd run of backslashes; one of them is the cell's escape.
QString unescapeCellPipes(QStringView line)
{
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            continue;
        }
        out += line[i];
    }
    return out;
}

// Makes the run of backslashes before every pipe odd by adding one escape (two when the
// text's own run is already odd, so that the text's backslashes stay as they are).
QString escapeCellPipes(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    int backslashes = 0;
    for (QChar c : text) {
        if (c == u'|') {
            out += backslashes % 2 == 0 ? QStringLiteral("\\") : QStringLiteral("\\\\");
        }
        out += c;
        backslashes = c == u'\\' ? backslashes + 1 : 0;
    }
    return out;
}

bool readsTheSame(const MDAttributedString &a, const MDAttributedString &b)
{
    return a.string() == b.string()
           && markRuns(a, 0, a.length(), MDBlockType::body) == markRuns(b, 0, b.length(), MDBlockType::body);
}

} // namespace

MDAttributedString tableCellToAttributed(QStringView rawCell)
{
    const MDAttributes body = blockAttributes(MDBlockType::body, 0);
    MDAttributedString result;
    bool firstLine = true;
    for (QStringView line : rawCell.split(u"<br>")) {
        if (!firstLine) {
            result.append(u"\n", body);
        }
        firstLine = false;
        result.append(applyInlineMarks(unescapeCellPipes(line), MDBlockType::body));
    }
    return result;
}

QString tableCellMarkdown(const MDAttributedString &cellText, const QString &previousRaw)
{
    if (!previousRaw.isNull() && readsTheSame(cellText, tableCellToAttributed(previousRaw))) {
        return previousRaw;
    }
    // A line break of any kind ("\n", "\r\n", "\r") becomes "<br>".
    QStringList lines;
    const QString &s = cellText.string();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != u'\n' && s[i] != u'\r') {
            continue;
        }
        lines << writeInlineBody(cellText, start, i - start, MDBlockType::body);
        if (i + 1 < s.size() && s[i] == u'\r' && s[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    return escapeCellPipes(lines.join(QStringLiteral("<br>")));
}

} // namespace quillary::MarkdownDocument
