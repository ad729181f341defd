/*
 * Reads a pipe table into lines, edits those lines in place and joins them again. parse() takes
 * off the sizing line and accepts the rest only if each line has as many cells as the header; the
 * editing methods build on that and keep columnCount in step with the lines. Splitting goes
 * through cellRanges() everywhere, so reading and editing agree on what a cell is. Sizes live
 * apart from the lines, and inserting or removing a column or row must shift them as well.
 */
#include "markdown/EditableMarkdownTable.h"

#include "markdown/MarkdownDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

constexpr int kMaxWidthEntries = 200;
constexpr int kMaxHeightEntries = 5000;
// Sizes read from a note must lie between 32 and 1200 for columns and rows alike. The higher floor
// of 56 applies only when a column is resized, so a stored width of 40 is accepted and kept.
constexpr double kMinSize = 32;
constexpr double kMinColumnWidth = 56;
constexpr double kMaxSize = 1200;

bool isBlank(QStringView text)
{
    return MarkdownDocument::trimmedLine(text).isEmpty();
}

// Whole values are written without fraction or exponent, 120.0 as 120. The bound of 1e15 keeps the
// conversion to qint64 in range. Other values get the shortest form that reads back as the same
// number.
QString jsonNumber(double value)
{
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return QString::number(qint64(value));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void appendArray(QString &out, const std::vector<std::optional<double>> &values)
{
    out += u'[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += u',';
        }
        out += values[i] ? jsonNumber(*values[i]) : QStringLiteral("null");
    }
    out += u']';
}

// A missing key, a value that is no array, or one element that is neither null nor a number makes
// the whole array invalid. Null becomes an unset entry and holds its place, so positions still
// match columns or rows.
std::optional<std::vector<std::optional<double>>> readArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray()) {
        return std::nullopt;
    }
    std::vector<std::optional<double>> result;
    for (const QJsonValue &element : value.toArray()) {
        if (element.isNull()) {
            result.emplace_back();
        } else if (element.isDouble()) {
            result.emplace_back(element.toDouble());
        } else {
            return std::nullopt;
        }
    }
    return result;
}

bool entriesInRange(const std::vector<std::optional<double>> &values)
{
    for (const auto &v : values) {
        if (v && (!std::isfinite(*v) || *v < kMinSize || *v > kMaxSize)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Decides whether markdown() writes a sizing line. Entries that are present but unset do not
// count, so padding the vectors adds nothing to the note.
bool EditableMarkdownTable::Sizing::hasAnySet() const
{
    for (const auto &v : widths) {
        if (v) {
            return true;
        }
    }
    for (const auto &v : heights) {
        if (v) {
            return true;
        }
    }
    return false;
}

// Put together by hand, which keeps widths before heights; QJsonObject writes its keys in sorted
// order.
QString EditableMarkdownTable::Sizing::toJson() const
{
    QString out = QStringLiteral("{\"widths\":");
    appendArray(out, widths);
    out += QStringLiteral(",\"heights\":");
    appendArray(out, heights);
    out += u'}';
    return out;
}

// Checks only the shape. The number of entries and their range are checked by parse().
std::optional<EditableMarkdownTable::Sizing> EditableMarkdownTable::Sizing::fromJson(QStringView json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    auto widths = readArray(object, QStringLiteral("widths"));
    auto heights = readArray(object, QStringLiteral("heights"));
    if (!widths || !heights) {
        return std::nullopt;
    }
    return Sizing{std::move(*widths), std::move(*heights)};
}

// A pipe separates cells only after an even number of backslashes, zero included. "| a | b |"
// first gives (0,0), (1,3), (5,3) and (9,0); the blank ends outside the outer pipes are then
// dropped, leaving (1,3) and (5,3).
std::vector<std::pair<qsizetype, qsizetype>> EditableMarkdownTable::cellRanges(QStringView line)
{
    std::vector<std::pair<qsizetype, qsizetype>> segments;
    qsizetype cellStart = 0;
    int backslashes = 0;
    bool anyPipe = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'|' && backslashes % 2 == 0) {
            segments.emplace_back(cellStart, i - cellStart);
            cellStart = i + 1;
            anyPipe = true;
        }
        backslashes = c == u'\\' ? backslashes + 1 : 0;
    }
    segments.emplace_back(cellStart, line.size() - cellStart);
    // Without a pipe the line is one cell, even if blank, and must stay.
    if (anyPipe && isBlank(line.mid(segments.front().first, segments.front().second))) {
        segments.erase(segments.begin());
    }
    // At least one cell has to remain, so "||" ends as a single empty cell.
    if (segments.size() >= 2 && isBlank(line.mid(segments.back().first, segments.back().second))) {
        segments.pop_back();
    }
    return segments;
}

// Outer colons are stripped before the dashes are counted: ":---:" leaves three and passes, ":--"
// leaves two and fails.
bool EditableMarkdownTable::isSeparatorCell(QStringView cell)
{
    QStringView t = MarkdownDocument::trimmedLine(cell);
    while (!t.isEmpty() && t.front() == u':') {
        t = t.mid(1);
    }
    while (!t.isEmpty() && t.back() == u':') {
        t.chop(1);
    }
    if (t.size() < 3) {
        return false;
    }
    for (QChar c : t) {
        if (c != u'-') {
            return false;
        }
    }
    return true;
}

// Escapes such as a backslash before a pipe stay in the text, so rebuiltLine() can write the cells
// back without escaping them again.
QStringList EditableMarkdownTable::cellTexts(QStringView line)
{
    QStringList cells;
    for (const auto &[start, length] : cellRanges(line)) {
        cells << MarkdownDocument::trimmedLine(line.mid(start, length)).toString();
    }
    return cells;
}

// The outer pipes are needed for an empty last cell: {"a", ""} becomes "| a |  |", where
// cellRanges() drops only the blank piece behind the final pipe.
QString EditableMarkdownTable::rebuiltLine(const QStringList &cells)
{
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

std::optional<EditableMarkdownTable> EditableMarkdownTable::parse(QStringView markdown)
{
    EditableMarkdownTable table;
    // One kind of line break is chosen for the whole text, and markdown() joins with the same one.
    table.newline = markdown.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
    for (QStringView line : markdown.split(table.newline)) {
        table.lines << line.toString();
    }
    const QString &first = table.lines.front();
    if (first.startsWith(kSizingPrefix) && first.endsWith(kSizingSuffix)) {
        // 19 and 3 are the lengths of kSizingPrefix and kSizingSuffix and must change together
        // with them.
        const QStringView afterPrefix = QStringView(first).mid(19);
        const QStringView json = afterPrefix.size() >= 3 ? afterPrefix.chopped(3) : QStringView();
        auto sizing = Sizing::fromJson(json);
        // A sizing line that cannot be read, or is out of bounds, refuses the whole table instead
        // of being ignored.
        if (!sizing || sizing->widths.size() > kMaxWidthEntries || sizing->heights.size() > kMaxHeightEntries
            || !entriesInRange(sizing->widths) || !entriesInRange(sizing->heights)) {
            return std::nullopt;
        }
        table.sizing = std::move(*sizing);
        table.lines.removeFirst();
    }
    if (table.lines.size() < 2) {
        return std::nullopt;
    }
    table.columnCount = int(cellRanges(table.lines[0]).size());
    const auto separator = cellRanges(table.lines[1]);
    if (int(separator.size()) != table.columnCount) {
        return std::nullopt;
    }
    for (const auto &[start, length] : separator) {
        if (!isSeparatorCell(QStringView(table.lines[1]).mid(start, length))) {
            return std::nullopt;
        }
    }
    // A blank line counts as one cell, so a text that ends in a line break is refused when the
    // table has two or more columns.
    for (qsizetype i = 2; i < table.lines.size(); ++i) {
        if (int(cellRanges(table.lines[i]).size()) != table.columnCount) {
            return std::nullopt;
        }
    }
    return table;
}

// When no size is set, the sizing line is left out, even if the text that was read had one holding
// only nulls.
QString EditableMarkdownTable::markdown() const
{
    const QString body = lines.join(newline);
    if (!sizing.hasAnySet()) {
        return body;
    }
    return QString::fromUtf16(kSizingPrefix) + sizing.toJson() + QString::fromUtf16(kSizingSuffix) + newline + body;
}

std::optional<QString> EditableMarkdownTable::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount) {
        return std::nullopt;
    }
    const QString &line = lines[lineIndexOfRow(row)];
    const auto ranges = cellRanges(line);
    // lines and columnCount are public, so the column is also checked against the line itself.
    if (size_t(column) >= ranges.size()) {
        return std::nullopt;
    }
    const auto &[start, length] = ranges[size_t(column)];
    return MarkdownDocument::trimmedLine(QStringView(line).mid(start, length)).toString();
}

// Only the characters of this cell are replaced; the rest of the line keeps its spacing. Returns
// false and changes nothing if the cell does not exist.
bool EditableMarkdownTable::setCell(int row, int column, const QString &text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount) {
        return false;
    }
    QString &line = lines[lineIndexOfRow(row)];
    const auto ranges = cellRanges(line);
    if (size_t(column) >= ranges.size()) {
        return false;
    }
    QString normalised = text;
    // CRLF is folded first, otherwise it would give two <br> tags instead of one.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(u'\r', u'\n');
    QString escaped;
    escaped.reserve(normalised.size() + 8);
    int backslashes = 0;
    for (QChar c : std::as_const(normalised)) {
        // Only a pipe that would split the cell gets a backslash: a|b becomes a\|b, and a\|b stays
        // as it is. The count follows the same rule as cellRanges().
        if (c == u'|' && backslashes % 2 == 0) {
            escaped += u'\\';
        }
        if (c == u'\n') {
            escaped += QStringLiteral("<br>");
        } else {
            escaped += c;
        }
        backslashes = c == u'\\' ? backslashes + 1 : 0;
    }
    const auto &[start, length] = ranges[size_t(column)];
    // The space at the end also keeps a backslash that ends the text from escaping the pipe behind
    // it.
    line.replace(start, length, u' ' + escaped + u' ');
    return true;
}

// An index out of range is moved to the nearest end, and columnCount itself appends. Each line is
// rebuilt, which evens out its spacing.
void EditableMarkdownTable::insertColumn(int index)
{
    index = std::clamp(index, 0, columnCount);
    // The widths are filled up first so that the insert position exists and later widths move with
    // their columns. With widths {100}, three columns and index 2, the list becomes four entries,
    // of which only the first is set.
    while (int(sizing.widths.size()) < columnCount) {
        sizing.widths.emplace_back();
    }
    sizing.widths.insert(sizing.widths.begin() + index, std::nullopt);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList cells = cellTexts(lines[i]);
        cells.insert(std::min<qsizetype>(index, cells.size()), i == 1 ? QStringLiteral("---") : QString());
        lines[i] = rebuiltLine(cells);
    }
    columnCount += 1;
}

bool EditableMarkdownTable::removeRowOrColumn(bool isRow, int index)
{
    if (isRow) {
        if (index < 0 || index >= rowCount() || lines.size() < 3) {
            return false;
        }
        if (index == 0) {
            lines[0] = lines.takeAt(2);
        } else {
            lines.removeAt(index + 1);
        }
        if (size_t(index) < sizing.heights.size()) {
            sizing.heights.erase(sizing.heights.begin() + index);
        }
        return true;
    }
    if (index < 0 || index >= columnCount || columnCount <= 1) {
        return false;
    }
    // The new rows are collected before a line is changed, so a refusal halfway leaves the table
    // as it was.
    std::vector<QStringList> rebuilt;
    for (const QString &line : std::as_const(lines)) {
        QStringList cells = cellTexts(line);
        if (index >= cells.size()) {
            return false;
        }
        cells.removeAt(index);
        rebuilt.push_back(cells);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        lines[i] = rebuiltLine(rebuilt[size_t(i)]);
    }
    columnCount -= 1;
    if (size_t(index) < sizing.widths.size()) {
        sizing.widths.erase(sizing.widths.begin() + index);
    }
    return true;
}

bool EditableMarkdownTable::resize(bool isRow, int index, double size)
{
    if (!std::isfinite(size) || index < 0) {
        return false;
    }
    if (isRow ? index >= rowCount() : index >= columnCount) {
        return false;
    }
    // Rounding comes before the limits, so the result is a whole number from 32 or 56 up to 1200.
    // A size of 40.4 gives a row 40 and a column 56.
    double value = std::round(size);
    value = std::max(value, isRow ? kMinSize : kMinColumnWidth);
    value = std::min(value, kMaxSize);
    auto &entries = isRow ? sizing.heights : sizing.widths;
    const size_t wanted = size_t(isRow ? rowCount() : columnCount);
    while (entries.size() < wanted) {
        entries.emplace_back();
    }
    entries[size_t(index)] = value;
    return true;
}

} // namespace quillary
