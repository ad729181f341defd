#pragma once

#include "store/Migrator.h"

#include <vector>

namespace quillary {

// The migrations of the library database, in registration order ("v1" to
// "v12-transcript-blocks"; "v7-media-optouts" comes after "v10-edit-bases").
const std::vector<Migration> &libraryMigrations();

} // namespace quillary
