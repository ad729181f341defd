#pragma once

#include <QByteArray>

namespace quillary::dev {

class DevService;

// Media of the demo library and the map stand-in: GET /storage/media/{itemId} (where the media
// file redirect points; a short WAV tone for audio items, a short AVI with picture and tone for
// video items), GET /storage/generated/{bytes} (that many bytes streamed as the client reads,
// for download measurements) and GET /kb/embed (a page that lists the account's items as
// links and asks to open them through the "quillaryOpenItem" message), and a stand-in of the
// video service's embed page and iframe API under /storage/video-player/.
void registerMediaRoutes(DevService &service);

// The generated media, for tests that play them from disk.
QByteArray demoAudioFile();
QByteArray demoVideoFile();

} // namespace quillary::dev
