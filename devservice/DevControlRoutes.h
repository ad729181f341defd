#pragma once

namespace quillary::dev {

class DevService;

// The fault and request-log controls under "/__dev/", for scripts. Registered only when the
// service runs with dev controls on.
void registerDevControlRoutes(DevService &service);
// The update feed with its version control and download page (UpdateFeedRoutes.cpp).
void registerUpdateFeedRoutes(DevService &service);

} // namespace quillary::dev
