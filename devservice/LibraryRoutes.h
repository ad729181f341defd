#pragma once

namespace quillary::dev {

class DevService;

// GET /api/library/items (library and Trash pages) and GET /api/folders.
void registerLibraryRoutes(DevService &service);

} // namespace quillary::dev
