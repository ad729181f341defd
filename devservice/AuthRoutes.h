#pragma once

namespace quillary::dev {

class DevService;

// POST /api/auth/signin, /api/auth/forgot-password and /api/auth/signout.
void registerAuthRoutes(DevService &service);

} // namespace quillary::dev
