#pragma once

#include "api/LibraryItem.h"

#include <QString>

class QWidget;

namespace quillary {

// What the item page and the note canvas need of the shared media players, which live in a
// higher layer (src/media) and install themselves at start-up. Null until installed (tests of
// lower areas then show no player).
class MediaPlayerPort {
public:
    virtual ~MediaPlayerPort() = default;

    // The item's inline media view: the shared player at 16:9 for a video file, its audio bar
    // for other media, the embedded video player for a video-service link; null when the item
    // has no media. The view loads the item when shown; a load that finds no media emits the
    // view's "loadFailed()" signal so the page can show its own text.
    virtual QWidget *makeInlinePlayer(const LibraryItem &item, QWidget *parent) = 0;
    // The page's measure of its media header: true while the inline player is on screen.
    virtual void setInlineVisible(const QString &itemId, bool visible) = 0;
    // The item page goes away: each player lets that item go unless it is playing.
    virtual void releaseIfIdle(const QString &itemId) = 0;

    static MediaPlayerPort *installed() { return slot(); }
    static void install(MediaPlayerPort *port) { slot() = port; }

private:
    static MediaPlayerPort *&slot()
    {
        static MediaPlayerPort *port = nullptr;
        return port;
    }
};

} // namespace quillary
