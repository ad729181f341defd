#pragma once

namespace quillary::dev {

class DevService;

// The fault and request-log controls under "/__dev/", for scripts. Registered only when the
// service runs with dev controls on.
void registerDevControlRoutes(DevService &service);

} // namespace quillary::dev
