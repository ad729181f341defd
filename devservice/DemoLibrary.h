#pragma once

#include "DevState.h"

namespace quillary::dev::DemoLibrary {

// Gives the account a small, realistic library: a few nested folders and items of every kind
// the client tells apart (video, podcast, article, web page, note, recording, upload, a failed
// transcription, one item in the Trash), one of them pinned. Times are set relative to now.
void seed(DevState &state, const QString &accountId, const QDateTime &now);

} // namespace quillary::dev::DemoLibrary
