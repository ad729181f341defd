#pragma once

#include <QRectF>
#include <QString>

#include <optional>

// Where the floating players go and when they show: the rules the library page places them by
// and the media surfaces follow.
namespace quillary {

// The item chat's column over the detail pane.
inline constexpr double kLibraryItemChatWidth = 381;

// Where floating cards may go: the detail pane, less the item chat's column while it is open.
[[nodiscard]] QRectF libraryCardBounds(const QRectF &paneBounds, bool itemChatOpen);

// What the rules read of the shared audio and video player.
struct LibraryPlaybackState {
    bool hasPlayer = false;
    std::optional<QString> mediaKind;
    std::optional<QString> itemId;
    bool inlineVisible = false;
    bool miniDismissed = false;
};
// What the rules read of the embedded video player.
struct LibraryEmbeddedVideoState {
    std::optional<QString> activeVideoId;
    std::optional<QString> activeItemId;
    bool hasStarted = false;
    bool inlineVisible = false;
    bool miniDismissed = false;
};

// One rule for both players' floating surfaces: a loaded player shows its surface while another
// item is selected, or on its own item's page while the inline player is off screen and the
// surface was not dismissed. How far a dismissal reaches is the one difference: the shared
// player's only on its own page, the embedded player's everywhere.
enum class FloatingDismissal { onItsPage, everywhere };
struct FloatingPlayerState {
    bool loaded = false;
    std::optional<QString> itemId;
    bool inlineVisible = false;
    bool miniDismissed = false;
};
[[nodiscard]] bool showsFloatingPlayer(const FloatingPlayerState &player, const std::optional<QString> &selectedId,
                                       FloatingDismissal dismissal);

// The video card of the shared player, for a video.
[[nodiscard]] bool libraryShowsVideoMini(const LibraryPlaybackState &player, const std::optional<QString> &selectedId);
// The dock of the shared player, for any kind but video.
[[nodiscard]] bool libraryShowsAudioDock(const LibraryPlaybackState &player, const std::optional<QString> &selectedId);
// The embedded video's card: once started, and never while dismissed.
[[nodiscard]] bool libraryShowsEmbeddedVideoMini(const LibraryEmbeddedVideoState &video,
                                                 const std::optional<QString> &selectedId);

} // namespace quillary
