/*
 * Picks at most one folder to load plugins from and returns the root object of the named plugin
 * there. loadAppPlugin finds the running program's folder, and appPluginFolders compares it with
 * the build tree to choose the folder. A missing file is skipped silently; a failed load is
 * logged.
 */
#include "AppPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace quillary {

namespace {
Q_LOGGING_CATEGORY(lcAppPlugins, "quillary.plugins", QtWarningMsg)

QString programDir()
{
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    // Qt knows the program's folder only while an application object exists; without one, the link
    // to the running executable gives it.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps /a/build2 from counting as inside /a/build.
    return !folder.isEmpty() && !path.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}
} // namespace

QStringList appPluginFolders(const QString &programDir, const QString &installedRelativeDir, const QString &buildDir)
{
    // The build folder's path is baked in at compile time and may since hold anything (another
    // build, another user's files): it counts only for the programs of that very tree.
    const QString program = QFileInfo(programDir).canonicalFilePath();
    // A build tree that does not exist gives an empty path, which isInside rejects.
    const QString buildTree = QFileInfo(QDir(buildDir).filePath(QStringLiteral("../.."))).canonicalFilePath();
    if (isInside(program, buildTree)) {
        return {QDir::cleanPath(buildDir)};
    }
    if (programDir.isEmpty()) {
        return {};
    }
    return {QDir::cleanPath(QDir(programDir).filePath(installedRelativeDir))};
}

QObject *loadAppPlugin(const QString &fileName, const QString &installedRelativeDir, const QString &buildDir)
{
    const QStringList folders = appPluginFolders(programDir(), installedRelativeDir, buildDir);
    for (const QString &dir : folders) {
        const QString path = QDir(dir).filePath(fileName);
        if (!QFile::exists(path)) {
            continue;
        }
        QPluginLoader loader(path);
        // The plugin stays loaded when loader goes out of scope, so root remains valid.
        if (QObject *root = loader.instance()) {
            return root;
        }
        qCWarning(lcAppPlugins) << fileName << "did not load:" << loader.errorString();
    }
    return nullptr;
}

} // namespace quillary
