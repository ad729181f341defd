#pragma once

#include <QByteArray>

namespace quillary::dev {

class DevService;
struct DevCall;
struct DevItem;

// How long a media location that an account's file route hands out can be read.
constexpr qint64 MediaLocationLifetimeSeconds = 3600;

// Media of the demo library and the map stand-in: GET /storage/media/{itemId} (where the media
// file redirect points; a short WAV tone for audio items, a short AVI with picture and tone for
// video items), GET /storage/generated/{bytes} (that many bytes streamed as the client reads,
// for download measurements) and GET /kb/embed (a page that lists the account's items as
// links and asks to open them through the "quillaryOpenItem" message), and a stand-in of the
// video service's embed page and iframe API under /storage/video-player/.
// The media are served only to their owner: to a session of the account that owns the item,
// or through a location its file route signed (the player and the download, which send no
// cookie, use that), and never while the item is in the Trash.
void registerMediaRoutes(DevService &service);

// The signed storage location of an item's media for its owner, valid for
// MediaLocationLifetimeSeconds of the service's clock.
QString signedMediaLocation(DevCall &call, const DevItem &item);

// The generated media, for tests that play them from disk.
QByteArray demoAudioFile();
QByteArray demoVideoFile();

} // namespace quillary::dev
