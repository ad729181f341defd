/*
 * Flattens the folder tree depth first, then drops the rows beneath collapsed folders in one pass.
 */
#include "library/FolderPanelRows.h"

#include "api/LibraryItemDisplay.h"

namespace quillary {

QList<FolderPanelRow> folderPanelVisibleRows(const QList<Folder> &folders, const QSet<QString> &collapsed)
{
    const QHash<QString, QList<Folder>> groups = foldersByParent(folders);
    QList<FolderTreeRow> tree;
    flattenFolderTree(QString(), 0, groups, tree);

    QList<FolderPanelRow> rows;
    rows.reserve(tree.size());
    bool hiding = false;
    int collapsedDepth = 0;
    for (const FolderTreeRow &entry : tree) {
        // With a folder collapsed at depth 1, following rows of depth 2 or more are skipped; the
        // next at depth 1 or 0 shows.
        if (hiding && entry.depth > collapsedDepth) {
            continue;
        }
        const bool isCollapsed = collapsed.contains(entry.folder.id);
        std::optional<bool> expanded;
        // The grouping keys a missing parent under "", so only a real id can have children.
        if (!entry.folder.id.isEmpty() && groups.contains(entry.folder.id)) {
            expanded = !isCollapsed;
        }
        rows.append({entry.folder, entry.depth, expanded});
        // Skipped rows don't get here, so a collapsed folder inside a hidden subtree can't replace
        // the outer depth.
        hiding = isCollapsed;
        collapsedDepth = entry.depth;
    }
    return rows;
}

} // namespace quillary
