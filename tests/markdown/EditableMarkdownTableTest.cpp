/*
 * Checks EditableMarkdownTable, which parses a pipe table with an optional sizing comment on the
 * line above it, changes cells, rows, columns and sizes, and writes Markdown again. Parsing is
 * strict and gives nothing for text that does not fit. An untouched table comes back character for
 * character, while an edited row is written with one space around its cells. Edits that can be
 * refused return false, which the tests check beside the resulting lines.
 */
#include "markdown/EditableMarkdownTable.h"
#include "support/TestSupport.h"

using namespace quillary;

namespace {

const QString kTable = QStringLiteral("| A | B |\n| --- | ---: |\n| 1 | 2 |");
// null stands for a column without a size of its own. The list of heights may be shorter than the
// table: 48 belongs to row 0, and row 1 has no entry.
const QString kSizing = QStringLiteral("<!--quillary-table:{\"widths\":[null,240],\"heights\":[48]}-->");

QStringList cellsOf(QStringView line)
{
    QStringList cells;
    // The ranges are start and length within the line itself, with padding and backslashes still
    // in them; the padding is trimmed here for comparison.
    for (const auto &[start, length] : EditableMarkdownTable::cellRanges(line)) {
        cells << line.mid(start, length).trimmed().toString();
    }
    return cells;
}

} // namespace

TEST(EditableMarkdownTableTest, ParsesAndWritesBackUnchanged)
{
    auto table = EditableMarkdownTable::parse(kTable);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columnCount, 2);
    EXPECT_EQ(table->newline, QStringLiteral("\n"));
    EXPECT_FALSE(table->sizing.hasAnySet());
    EXPECT_EQ(table->markdown(), kTable);

    QString crlf = kTable;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    auto windows = EditableMarkdownTable::parse(crlf);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->newline, QStringLiteral("\r\n"));
    // Setting one width fills the list up to the column count, giving [100,null]. The new comment
    // line must end in the table's own line break, or the file would mix two kinds.
    ASSERT_TRUE(windows->resize(false, 0, 100));
    EXPECT_EQ(windows->markdown(), QStringLiteral("<!--quillary-table:{\"widths\":[100,null],\"heights\":[]}-->\r\n") + crlf);
}

TEST(EditableMarkdownTableTest, CutsRowsIntoCells)
{
    // The outer pipes are optional on either side, and a lone pipe is one empty cell. A pipe after
    // one backslash belongs to the cell; after two, the backslashes pair up and the pipe cuts.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"| a | b |", {"a", "b"}},
        {"a | b", {"a", "b"}},
        {"| a | b", {"a", "b"}},
        {"a | b |", {"a", "b"}},
        {"|", {""}},
        {"||", {""}},
        {"no pipe", {"no pipe"}},
        {"| x\\|y | z |", {"x\\|y", "z"}},
        {"| x\\\\| z |", {"x\\\\", "z"}},
    };
    for (const auto &[line, cells] : cases) {
        EXPECT_EQ(cellsOf(line), cells) << line.toStdString();
    }
}

TEST(EditableMarkdownTableTest, RejectsWhatIsNotAStrictTable)
{
    const QStringList accepted = {"| A |\n| :---: |", "| A | B |\n| :--- | ---: |", "| A |\n| :----: |", kSizing + u'\n' + kTable};
    for (const QString &text : accepted) {
        EXPECT_TRUE(EditableMarkdownTable::parse(text)) << text.toStdString();
    }
    // A separator cell needs at least three dashes, with colons at its ends only, and each row
    // needs as many cells as the header. The sizing comment must start at the first character of
    // its line and hold both lists; the widths 20 and 1300 lie outside the 56 to 1200 that
    // resize() keeps to.
    const QStringList rejected = {
        "| A | B |\n| - | - |",
        "| A | B |\n| :-: | --- |",
        "| A | B |\n| -- | --- |",
        "| A | B |\n| -:- | --- |",
        "| A | B |\n| --- | --- |\n| 1 | 2 | 3 |",
        "| A | B |\n| --- | --- |\n| 1 |",
        "| A |",
        "<!--quillary-table:{\"widths\":[null,240]}-->\n" + kTable,
        "<!--quillary-table:{\"widths\":[20],\"heights\":[]}-->\n" + kTable,
        "<!--quillary-table:{\"widths\":[1300],\"heights\":[]}-->\n" + kTable,
        "<!--quillary-table:{\"widths\":[" + QStringList(201, "null").join(',') + "],\"heights\":[]}-->\n" + kTable,
        "<!--quillary-table:not json-->\n" + kTable,
        " <!--quillary-table:{\"widths\":[],\"heights\":[]}-->\n" + kTable,
    };
    for (const QString &text : rejected) {
        // The text is cut to 80 characters because the case with 201 widths would flood the
        // message.
        EXPECT_FALSE(EditableMarkdownTable::parse(text)) << text.left(80).toStdString();
    }
}

TEST(EditableMarkdownTableTest, SizingCommentIsReadAndKept)
{
    auto table = EditableMarkdownTable::parse(kSizing + u'\n' + kTable);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->sizing.widths, (std::vector<std::optional<double>>{std::nullopt, 240.0}));
    EXPECT_EQ(table->sizing.heights, (std::vector<std::optional<double>>{48.0}));
    EXPECT_EQ(table->markdown(), kSizing + u'\n' + kTable);
}

TEST(EditableMarkdownTableTest, ReadsAndWritesCells)
{
    auto table = EditableMarkdownTable::parse(kTable);
    ASSERT_TRUE(table);
    // Row 0 is the header and row 1 the first row of data; the separator is not counted. Row 1 is
    // therefore lines[2] in the writes below.
    EXPECT_EQ(table->cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(table->cell(0, 1), QStringLiteral("B"));
    EXPECT_EQ(table->cell(1, 5), std::nullopt);
    EXPECT_EQ(table->cell(2, 0), std::nullopt);

    // A bare pipe gets a backslash and an escaped one is left alone. After two backslashes the
    // pipe is still bare, so it gets a third. Line breaks of each kind become one <br>, with \r\n
    // counted once.
    const std::vector<std::pair<QString, QString>> writes = {
        {"x|y", "| x\\|y | 2 |"},
        {"x\\|y", "| x\\|y | 2 |"},
        {"x\\\\|y", "| x\\\\\\|y | 2 |"},
        {"a\nb", "| a<br>b | 2 |"},
        {"a\r\nb\rc", "| a<br>b<br>c | 2 |"},
    };
    for (const auto &[text, line] : writes) {
        // Each write starts from a fresh copy, so no case sees the text of the one before.
        auto copy = *table;
        ASSERT_TRUE(copy.setCell(1, 0, text));
        EXPECT_EQ(copy.lines[2], line) << text.toStdString();
    }
    EXPECT_FALSE(table->setCell(3, 0, "x"));
}

TEST(EditableMarkdownTableTest, InsertsAndRemovesRowsAndColumns)
{
    auto table = EditableMarkdownTable::parse(u"|a|b|\n|---|---|\n|1|2|");
    ASSERT_TRUE(table);
    // An index past the end appends the column. The separator gets its dashes too, and rows
    // written without spaces come out with them.
    table->insertColumn(99);
    EXPECT_EQ(table->markdown(), QStringLiteral("| a | b |  |\n| --- | --- | --- |\n| 1 | 2 |  |"));
    EXPECT_EQ(table->columnCount, 3);
    ASSERT_TRUE(table->removeRowOrColumn(false, 0));
    EXPECT_EQ(table->lines[0], QStringLiteral("| b |  |"));

    auto rows = EditableMarkdownTable::parse(u"| A |\n| --- |\n| 1 |\n| 2 |");
    ASSERT_TRUE(rows->removeRowOrColumn(true, 0));
    // Removing the header moves the next row up into its place, and the separator stays the second
    // line.
    EXPECT_EQ(rows->markdown(), QStringLiteral("| 1 |\n| --- |\n| 2 |"));

    auto single = EditableMarkdownTable::parse(u"| A |\n| --- |");
    // The last column and the last row cannot go, as no table would be left.
    EXPECT_FALSE(single->removeRowOrColumn(false, 0));
    EXPECT_FALSE(single->removeRowOrColumn(true, 0));
}

TEST(EditableMarkdownTableTest, ResizesWithinLimits)
{
    auto table = EditableMarkdownTable::parse(u"| A | B | C |\n| --- | --- | --- |\n| 1 | 2 | 3 |");
    ASSERT_TRUE(table);
    // Sizes are stored as whole numbers: 240.4 becomes 240, and 240.5 below becomes 241.
    ASSERT_TRUE(table->resize(false, 1, 240.4));
    EXPECT_TRUE(table->markdown().startsWith(
        QStringLiteral("<!--quillary-table:{\"widths\":[null,240,null],\"heights\":[]}-->\n")));
    // Sizes out of range are pulled to the nearest limit rather than refused: a row is at least 32
    // high, a column between 56 and 1200 wide.
    const std::vector<std::tuple<bool, int, double, double>> cases = {
        {true, 0, 10, 32}, {false, 0, 10, 56}, {false, 0, 5000, 1200}, {true, 1, 240.5, 241}};
    for (const auto &[isRow, index, size, stored] : cases) {
        auto copy = *table;
        ASSERT_TRUE(copy.resize(isRow, index, size));
        EXPECT_EQ((isRow ? copy.sizing.heights : copy.sizing.widths)[size_t(index)], stored);
    }
    // Infinity is refused, not cut to a limit, and so is NaN, which has no nearest limit. Row 2 is
    // refused because the table has just rows 0 and 1.
    EXPECT_FALSE(table->resize(true, 0, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(table->resize(true, 0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(table->resize(true, 2, 40));
}
