#pragma once

#include "editor/EditorDocumentStore.h"

#include <memory>

namespace quillary {

// The editor's document store over the process's library store; null when that could not be
// opened.
[[nodiscard]] std::shared_ptr<EditorDocumentStore> libraryEditorDocumentStore();

} // namespace quillary
