#pragma once

#include "app/ui/FloatingPlayerRules.h"

#include <QRectF>
#include <QString>

#include <optional>

// The library page's layout rules as plain functions of its state: when the list pane shows,
// how far the list may be dragged and what the detail pane holds (the floating players' rules
// are shared with the media surfaces, in FloatingPlayerRules.h).
namespace quillary {

inline constexpr double kLibraryListDefaultWidth = 360;
inline constexpr double kLibraryListMinWidth = 280;
inline constexpr double kLibraryListMaxWidth = 520;
// The room the detail pane needs beside the list while the item chat is open.
inline constexpr double kLibraryDetailWithChatWidth = 880;
// The least room the detail pane keeps beside the list: the item page's header and a column of
// text that can be read. At the window's smallest width it still fits beside the folders panel
// and the list at its narrowest.
inline constexpr double kLibraryDetailMinWidth = 380;
// The list pane shows unless the user collapsed it, or the item chat is open and the page is
// too narrow for list, page and chat; the strip shows instead.
[[nodiscard]] bool libraryListShown(bool listCollapsed, bool itemChatOpen, double availableWidth, double listWidth);
// The list width during a drag: the width when it began plus the drag, kept within its bounds.
// A stored width outside the bounds is used unchanged until the next drag.
[[nodiscard]] double libraryDraggedListWidth(double dragBaseWidth, double translation);
// The width the list pane takes: its stored width, narrowed (down to its least width, never
// widened) while the detail pane would get less than its least room. `room` is what the list,
// its handle and the detail pane share. The stored width stays as the user left it.
[[nodiscard]] double libraryShownListWidth(double listWidth, double room, double handleWidth);

enum class LibraryDetailKind { empty, trashedItem, item };
// The trashed item page only for a selection that is in Trash (listed by the Trash or counted
// as trashed), whatever the list shows: a live item is never offered Restore or Delete forever.
[[nodiscard]] LibraryDetailKind libraryDetailKind(bool hasSelection, bool selectionInTrash);

struct LibraryEmptyDetailText {
    QString title;
    QString subtitle;
};
[[nodiscard]] LibraryEmptyDetailText libraryEmptyDetailText(bool trashScope);

} // namespace quillary
