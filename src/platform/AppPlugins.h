#pragma once

#include <QString>
#include <QStringList>

class QObject;

namespace quillary {

// Loads one of the app's own plugins (the web engine, the speech recogniser, the audio codec),
// which keep their heavy libraries out of the program until first used. An installed program
// loads them only from its own installation (installedRelativeDir, relative to the program's
// folder); only a program that runs inside the build tree it was built in loads them from that
// tree's buildDir. Returns the plugin's root object, or null after a warning that names the
// plugin and why it did not load.
QObject *loadAppPlugin(const QString &fileName, const QString &installedRelativeDir, const QString &buildDir);

// The folders loadAppPlugin tries, for a program in programDir. The build tree is the folder
// two levels above buildDir (its "lib/quillary"); a program anywhere else is an installed one.
QStringList appPluginFolders(const QString &programDir, const QString &installedRelativeDir, const QString &buildDir);

} // namespace quillary
