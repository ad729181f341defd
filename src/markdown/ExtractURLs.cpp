/*
 * Pulls web addresses out of free text and turns raw table lines into display text. Address
 * extraction cuts the text into pieces, peels wrappers off both ends of each and tests what
 * remains against a shared set of patterns. The table side works in two steps: a row is cut into
 * cells first, with escapes still in place, and each cell is then unescaped. Nothing is kept
 * between calls except the compiled patterns.
 */
#include "markdown/ExtractURLs.h"

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

namespace quillary {

namespace {

constexpr auto kUnicodeNoCase = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

struct URLPatterns {
    QRegularExpression leading{QStringLiteral("^[<(\\[\"'\u2018\u201C]+")};
    QRegularExpression web{QStringLiteral("^https?://\\S+$"), kUnicodeNoCase};
    QRegularExpression www{QStringLiteral("^www\\.[^\\s/]+\\.[a-z]{2,24}(/\\S*)?$"), kUnicodeNoCase};
    // Needs a dot, a slash and something after it: "a.test/x" matches, while "notes.md" and
    // "and/or" do not.
    QRegularExpression hostPath{QStringLiteral("^[a-z0-9][a-z0-9.-]*\\.[a-z]{2,24}/\\S+$"), kUnicodeNoCase};
};

const URLPatterns &urlPatterns()
{
    // Built on first use; the language makes this initialisation happen once even when several
    // threads arrive together.
    static const URLPatterns patterns;
    return patterns;
}

bool isTrailingWrapper(QChar c)
{
    switch (c.unicode()) {
    case u'>':
    case u')':
    case u']':
    case u'"':
    case u'\'':
    case u'\u2019':
    case u'\u201D':
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
        return true;
    default:
        return false;
    }
}

// Trailing punctuation and closing wrappers go, but a closing bracket that the address itself
// opened stays: "https://w.test/A_(b)" keeps its ")".
QString stripTrailingWrappers(QString piece)
{
    while (!piece.isEmpty() && isTrailingWrapper(piece.back())) {
        const QChar last = piece.back();
        if (last == u')' && piece.count(u')') <= piece.count(u'(')) {
            break;
        }
        if (last == u']' && piece.count(u']') <= piece.count(u'[')) {
            break;
        }
        piece.chop(1);
    }
    return piece;
}

QString removeDelimiters(QString text)
{
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    for (const char16_t *delimiter : {u"**", u"~~", u"++", u"==", u"*", u"`"}) {
        text.remove(QString::fromUtf16(delimiter));
    }
    return text;
}

} // namespace

QStringList extractURLs(const QString &text)
{
    const URLPatterns &p = urlPatterns();
    QStringList result;
    QSet<QString> seen;
    qsizetype start = 0;
    // Runs one step past the end so that the last piece is handled without a separator after it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace() && text[i] != u',') {
            continue;
        }
        QString piece = text.mid(start, i - start).trimmed();
        start = i + 1;
        if (piece.isEmpty()) {
            continue;
        }
        piece.remove(p.leading);
        piece = stripTrailingWrappers(piece);
        if (piece.isEmpty()) {
            continue;
        }
        QString link;
        if (p.web.match(piece).hasMatch()) {
            link = piece;
        } else if (p.www.match(piece).hasMatch() || p.hostPath.match(piece).hasMatch()) {
            link = QStringLiteral("https://") + piece;
        } else {
            continue;
        }
        if (!seen.contains(link)) {
            seen.insert(link);
            result << link;
        }
    }
    return result;
}

QString tableCellDisplayText(QStringView cell)
{
    // Escaped characters are text; the delimiters are removed only from the unescaped parts.
    QString out;
    QString plain;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        const QChar c = cell[i];
        if (c == u'\\' && i + 1 < cell.size()
            && (MarkdownDocument::isInlineEscapable(cell[i + 1]) || cell[i + 1] == u'|')) {
            // Cleans the text gathered so far before adding the escaped character, which therefore
            // cannot be removed as a delimiter: "**a\*b**" gives "a*b".
            out += removeDelimiters(plain);
            plain.clear();
            out += cell[i + 1];
            ++i;
        } else {
            plain += c;
        }
    }
    out += removeDelimiters(plain);
    return out;
}

QStringList tableRowDisplayCells(QStringView line)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    int backslashes = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // An even run of backslashes escapes only itself, so "\|" stays in the cell while "\\|"
        // ends it.
        if (line[i] == u'|' && backslashes % 2 == 0) {
            pieces << line.mid(start, i - start);
            start = i + 1;
        }
        backslashes = line[i] == u'\\' ? backslashes + 1 : 0;
    }
    pieces << line.mid(start);
    for (QStringView &piece : pieces) {
        piece = MarkdownDocument::trimmedLine(piece);
    }
    // Outer pipes leave one empty piece at each end; only those go, so "|a||b|" keeps its empty
    // middle cell.
    if (!pieces.isEmpty() && pieces.front().isEmpty()) {
        pieces.removeFirst();
    }
    if (!pieces.isEmpty() && pieces.back().isEmpty()) {
        pieces.removeLast();
    }
    QStringList cells;
    for (QStringView piece : std::as_const(pieces)) {
        cells << tableCellDisplayText(piece);
    }
    return cells;
}

} // namespace quillary
