/*
 * Decides from plain state alone where floating cards may go and which player surface shows. The
 * three library functions reduce their player's state to a FloatingPlayerState and pass it through
 * showsFloatingPlayer, differing in the media kind they accept and in how far a dismissal reaches.
 */
#include "app/ui/FloatingPlayerRules.h"

#include <algorithm>

namespace quillary {

QRectF libraryCardBounds(const QRectF &paneBounds, bool itemChatOpen)
{
    if (!itemChatOpen) {
        return paneBounds;
    }
    QRectF bounds = paneBounds;
    // A pane narrower than the chat column gives a width of zero, not a negative one.
    bounds.setWidth(std::max(0.0, paneBounds.width() - kLibraryItemChatWidth));
    return bounds;
}

bool showsFloatingPlayer(const FloatingPlayerState &player, const std::optional<QString> &selectedId, FloatingDismissal dismissal)
{
    // With item "a" dismissed and "b" selected, onItsPage goes on and shows the surface again,
    // while everywhere stops here.
    if (!player.loaded || (dismissal == FloatingDismissal::everywhere && player.miniDismissed)) {
        return false;
    }
    // Two absent ids are the same item.
    return selectedId != player.itemId || (!player.inlineVisible && !player.miniDismissed);
}

namespace {

FloatingPlayerState sharedPlayerState(const LibraryPlaybackState &player)
{
    return {.loaded = player.hasPlayer, .itemId = player.itemId, .inlineVisible = player.inlineVisible, .miniDismissed = player.miniDismissed};
}

} // namespace

bool libraryShowsVideoMini(const LibraryPlaybackState &player, const std::optional<QString> &selectedId)
{
    return player.mediaKind == QStringLiteral("video")
        && showsFloatingPlayer(sharedPlayerState(player), selectedId, FloatingDismissal::onItsPage);
}

bool libraryShowsAudioDock(const LibraryPlaybackState &player, const std::optional<QString> &selectedId)
{
    // An absent kind also counts as not video, so a loaded player without one gets the dock; card
    // and dock never show together for the same state.
    return player.mediaKind != QStringLiteral("video")
        && showsFloatingPlayer(sharedPlayerState(player), selectedId, FloatingDismissal::onItsPage);
}

bool libraryShowsEmbeddedVideoMini(const LibraryEmbeddedVideoState &video, const std::optional<QString> &selectedId)
{
    // An active video that has not started shows no card, even with another item selected.
    return video.hasStarted
        && showsFloatingPlayer({.loaded = video.activeVideoId.has_value(),
                                .itemId = video.activeItemId,
                                .inlineVisible = video.inlineVisible,
                                .miniDismissed = video.miniDismissed},
                               selectedId, FloatingDismissal::everywhere);
}

} // namespace quillary
