#include "AppPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace quillary {

namespace {
Q_LOGGING_CATEGORY(lcAppPlugins, "quillary.plugins", QtWarningMsg)
}

QObject *loadAppPlugin(const QString &fileName, const QString &installedRelativeDir, const QString &buildDir)
{
    QStringList dirs;
    if (QCoreApplication::instance()) {
        dirs.append(QDir(QCoreApplication::applicationDirPath()).filePath(installedRelativeDir));
    }
    dirs.append(buildDir);
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).filePath(fileName);
        if (!QFile::exists(path)) {
            continue;
        }
        QPluginLoader loader(path);
        if (QObject *root = loader.instance()) {
            return root;
        }
        qCWarning(lcAppPlugins) << fileName << "did not load:" << loader.errorString();
    }
    return nullptr;
}

} // namespace quillary
