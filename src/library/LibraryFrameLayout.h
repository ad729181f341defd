#pragma once

#include <QRectF>
#include <QString>

#include <optional>

// The library page's layout rules as plain functions of its state: when the list pane shows,
// how far the list may be dragged, which floating players show, and what the detail pane holds.
namespace quillary {

inline constexpr double kLibraryListDefaultWidth = 360;
inline constexpr double kLibraryListMinWidth = 280;
inline constexpr double kLibraryListMaxWidth = 520;
// The room the detail pane needs beside the list while the item chat is open.
inline constexpr double kLibraryDetailWithChatWidth = 880;
// The item chat's column over the detail pane.
inline constexpr double kLibraryItemChatWidth = 381;

// The list pane shows unless the user collapsed it, or the item chat is open and the page is
// too narrow for list, page and chat; the strip shows instead.
[[nodiscard]] bool libraryListShown(bool listCollapsed, bool itemChatOpen, double availableWidth, double listWidth);
// The list width during a drag: the width when it began plus the drag, kept within its bounds.
// A stored width outside the bounds is used unchanged until the next drag.
[[nodiscard]] double libraryDraggedListWidth(double dragBaseWidth, double translation);
// Where floating cards may go: the detail pane, less the item chat's column while it is open.
[[nodiscard]] QRectF libraryCardBounds(const QRectF &paneBounds, bool itemChatOpen);

// What the frame reads of the shared audio and video player.
struct LibraryPlaybackState {
    bool hasPlayer = false;
    std::optional<QString> mediaKind;
    std::optional<QString> itemId;
    bool inlineVisible = false;
    bool miniDismissed = false;
};
// What the frame reads of the embedded video player.
struct LibraryEmbeddedVideoState {
    std::optional<QString> activeVideoId;
    std::optional<QString> activeItemId;
    bool hasStarted = false;
    bool inlineVisible = false;
    bool miniDismissed = false;
};

// A playing video shows its floating card when another item is selected (even after the
// card was dismissed), or while its own page shows neither the inline player nor a dismissal.
[[nodiscard]] bool libraryShowsVideoMini(const LibraryPlaybackState &player, const std::optional<QString> &selectedId);
// The same rule for audio (any kind but video) with the dock.
[[nodiscard]] bool libraryShowsAudioDock(const LibraryPlaybackState &player, const std::optional<QString> &selectedId);
// The embedded video's card: once started and never while dismissed.
[[nodiscard]] bool libraryShowsEmbeddedVideoMini(const LibraryEmbeddedVideoState &video,
                                                 const std::optional<QString> &selectedId);

enum class LibraryDetailKind { empty, trashedItem, item };
// The trashed item page for a selection in the Trash scope or known to be in Trash.
[[nodiscard]] LibraryDetailKind libraryDetailKind(bool hasSelection, bool trashScope, bool selectionTrashed);

struct LibraryEmptyDetailText {
    QString title;
    QString subtitle;
};
[[nodiscard]] LibraryEmptyDetailText libraryEmptyDetailText(bool trashScope);

} // namespace quillary
