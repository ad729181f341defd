#pragma once

#include "api/Folder.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The folders panel's tree as data: which folders show, how deep, and how their disclosure
// control looks, so the tree's rules are checked without widgets.
namespace quillary {

struct FolderPanelRow {
    Folder folder;
    int depth = 0;
    // Absent: the folder has no subfolders; true: expanded; false: collapsed.
    std::optional<bool> expanded;

    bool operator==(const FolderPanelRow &) const = default;
};

// The rows the panel shows: the folders reachable from the top level, depth first in the
// service's order, without the descendants of the folders in `collapsed`. A collapsed folder
// that is itself hidden keeps its state for when it shows again. Parent links that form a
// cycle, and repeated ids, end the walk instead of looping.
[[nodiscard]] QList<FolderPanelRow> folderPanelVisibleRows(const QList<Folder> &folders, const QSet<QString> &collapsed);

} // namespace quillary
