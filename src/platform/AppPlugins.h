#pragma once

#include <QString>

class QObject;

namespace quillary {

// Loads one of the app's own plugins (the web engine, the speech recogniser, the audio codec),
// which keep their heavy libraries out of the program until first used: the installed copy under
// the program's folder first, then the one of the build tree it was built in. Returns the plugin's
// root object, or null after a warning that names the plugin and why it did not load.
QObject *loadAppPlugin(const QString &fileName, const QString &installedRelativeDir, const QString &buildDir);

} // namespace quillary
