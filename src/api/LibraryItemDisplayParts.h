#pragma once

#include <QLatin1String>

// What the display helpers' files share; not for other callers.
namespace quillary {

// The address of a note written in the app.
inline constexpr QLatin1String kManualNoteUrl("urn:manual:note");

} // namespace quillary
