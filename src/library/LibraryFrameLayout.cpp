#include "library/LibraryFrameLayout.h"

#include <algorithm>

namespace quillary {

bool libraryListShown(bool listCollapsed, bool itemChatOpen, double availableWidth, double listWidth)
{
    return !listCollapsed && !(itemChatOpen && availableWidth < listWidth + kLibraryDetailWithChatWidth);
}

double libraryDraggedListWidth(double dragBaseWidth, double translation)
{
    return std::min(std::max(dragBaseWidth + translation, kLibraryListMinWidth), kLibraryListMaxWidth);
}

QRectF libraryCardBounds(const QRectF &paneBounds, bool itemChatOpen)
{
    if (!itemChatOpen) {
        return paneBounds;
    }
    QRectF bounds = paneBounds;
    bounds.setWidth(std::max(0.0, paneBounds.width() - kLibraryItemChatWidth));
    return bounds;
}

bool libraryShowsVideoMini(const LibraryPlaybackState &player, const std::optional<QString> &selectedId)
{
    return player.hasPlayer && player.mediaKind == QStringLiteral("video")
        && (selectedId != player.itemId || (!player.inlineVisible && !player.miniDismissed));
}

bool libraryShowsAudioDock(const LibraryPlaybackState &player, const std::optional<QString> &selectedId)
{
    return player.hasPlayer && player.mediaKind != QStringLiteral("video")
        && (selectedId != player.itemId || (!player.inlineVisible && !player.miniDismissed));
}

bool libraryShowsEmbeddedVideoMini(const LibraryEmbeddedVideoState &video, const std::optional<QString> &selectedId)
{
    return video.activeVideoId && video.hasStarted && !video.miniDismissed
        && (selectedId != video.activeItemId || !video.inlineVisible);
}

LibraryDetailKind libraryDetailKind(bool hasSelection, bool trashScope, bool selectionTrashed)
{
    if (!hasSelection) {
        return LibraryDetailKind::empty;
    }
    return trashScope || selectionTrashed ? LibraryDetailKind::trashedItem : LibraryDetailKind::item;
}

LibraryEmptyDetailText libraryEmptyDetailText(bool trashScope)
{
    if (trashScope) {
        return {QStringLiteral("Trash"), QStringLiteral("Deleted items live here for 30 days.")};
    }
    return {QStringLiteral("Select an item"), QStringLiteral("Or start a note with the + button.")};
}

} // namespace quillary
