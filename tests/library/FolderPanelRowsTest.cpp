/*
 * Checks how a flat list of folders becomes the indented rows of a panel. Each row is written as a
 * short string, so one list states order, depth and expansion together. The cases cover collapsed
 * folders and broken parent links, where the walk must still come to an end. A second test
 * compares the whole folder carried by each row.
 */
#include "library/FolderPanelRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillary::test {
namespace {

// Without a parent argument the folder is top level; the name is made from the id.
Folder folderRow(const QString &id, std::optional<QString> parent = std::nullopt, qint64 count = 0)
{
    return Folder{id, QStringLiteral("Folder ") + id, std::move(parent), count};
}

// "id@depth" for a shown row, with "+" expanded, "-" collapsed, nothing for a leaf.
QStringList describeRows(const QList<FolderPanelRow> &rows)
{
    QStringList out;
    for (const FolderPanelRow &row : rows) {
        QString text = row.folder.id + QLatin1Char('@') + QString::number(row.depth);
        // The outer test asks whether there is a state at all, the inner one which: a leaf has
        // none, so d at depth 3 reads d@3.
        if (row.expanded) {
            text += *row.expanded ? QLatin1Char('+') : QLatin1Char('-');
        }
        out.append(text);
    }
    return out;
}

TEST(FolderPanelRows, VisibleRowsFollowDepthCollapseAndSurviveBrokenParentLinks)
{
    // a
    //   b
    //     c
    //       d
    //   e
    // f
    const QList<Folder> tree{folderRow("a"),      folderRow("f"),      folderRow("b", "a"),
                             folderRow("e", "a"), folderRow("c", "b"), folderRow("d", "c")};
    struct Case {
        const char *name;
        QList<Folder> folders;
        // May name leaves, hidden folders or ids that are not listed; none of these adds a row or
        // a mark.
        QSet<QString> collapsed;
        QStringList expected;
    };
    // Rows are reached from the top level downwards, so a folder under a missing parent or in a
    // closed ring never appears. With a, b under a, and a again under b, the second a is shown at
    // depth 2 but not entered, which ends the loop.
    const std::vector<Case> cases{
        {"nothing collapsed: pre-order, siblings in service order", tree, {},
         {"a@0+", "b@1+", "c@2+", "d@3", "e@1", "f@0"}},
        {"a collapsed hides every level below it", tree, {"a"}, {"a@0-", "f@0"}},
        {"b collapsed hides c and d, not its sibling e", tree, {"b"}, {"a@0+", "b@1-", "e@1", "f@0"}},
        {"a hidden collapse under a collapsed folder is remembered, not shown", tree, {"a", "c"}, {"a@0-", "f@0"}},
        {"the remembered collapse applies once its ancestor opens", tree, {"c"},
         {"a@0+", "b@1+", "c@2-", "e@1", "f@0"}},
        {"a collapsed leaf changes nothing", tree, {"d", "f"}, {"a@0+", "b@1+", "c@2+", "d@3", "e@1", "f@0"}},
        {"an empty parent id counts as top level", {folderRow("a", QString()), folderRow("b", "a")}, {},
         {"a@0+", "b@1"}},
        {"a folder whose parent is not listed is not shown", {folderRow("a"), folderRow("x", "missing")}, {},
         {"a@0"}},
        {"two folders naming each other as parent are unreachable",
         {folderRow("a"), folderRow("b", "c"), folderRow("c", "b")}, {}, {"a@0"}},
        {"a folder that is its own parent is unreachable", {folderRow("a"), folderRow("s", "s")}, {}, {"a@0"}},
        {"a repeated id that closes a loop is listed once more and not walked again",
         {folderRow("a"), folderRow("b", "a"), folderRow("a", "b")}, {}, {"a@0+", "b@1+", "a@2+"}},
        {"collapsing a looped folder hides the loop", {folderRow("a"), folderRow("b", "a"), folderRow("a", "b")},
         {"a"}, {"a@0-"}},
        {"no folders", {}, {"a"}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describeRows(folderPanelVisibleRows(c.folders, c.collapsed)), c.expected) << c.name;
    }
}

TEST(FolderPanelRows, RowsCarryTheFolderAsListedWithItsCount)
{
    const QList<Folder> folders{folderRow("a", std::nullopt, 0), folderRow("b", "a", 12)};
    const QList<FolderPanelRow> rows = folderPanelVisibleRows(folders, {});
    ASSERT_EQ(rows.size(), 2);
    // Whole folders are compared, so id, name, parent and count must all arrive unchanged.
    EXPECT_EQ(rows[0].folder, folders[0]) << "a count of 0 is kept, not dropped";
    EXPECT_EQ(rows[1].folder, folders[1]);
}

} // namespace
} // namespace quillary::test
