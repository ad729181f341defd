#pragma once

#include <QString>

namespace quillary {

// Where this application keeps its files: the user's XDG data folder (~/.local/share/Quillary
// unless XDG_DATA_HOME says otherwise), with file and folder names kept as the rest of the code
// spells them.
namespace AppPaths {

// The application's data folder (created on first use).
QString appSupportDir();
// A folder inside appSupportDir(), created when missing; empty when it cannot be made.
QString appSupportSubdir(const QString &name);
// The INI file of the user defaults.
QString userDefaultsFile();
// Marks a cache-like folder so backup tools skip it (a CACHEDIR.TAG file); failures are ignored.
void markExcludedFromBackup(const QString &dir);

// True when name is exactly one plain path component: not empty, not "." or "..",
// and without "/", "\\" or NUL. Names from the service or from disk pass this before use.
bool isSinglePathComponent(const QString &name);
// dir + "/" + name when name is one plain component and the result stays inside dir; else empty.
QString childPath(const QString &dir, const QString &name);

} // namespace AppPaths
} // namespace quillary
