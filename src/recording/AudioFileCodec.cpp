#include "AudioFileCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace quillary {

namespace {

Q_LOGGING_CATEGORY(lcAudioCodec, "quillary.recording.codec", QtWarningMsg)

constexpr auto PluginFileName = "quillary-audiocodec.so";

// The installed plugin beside the program, then the one of the build tree it was built in.
QStringList pluginCandidates()
{
    QStringList dirs;
    if (QCoreApplication::instance()) {
        dirs.append(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR)));
    }
    dirs.append(QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR));
    return dirs;
}

AudioFileCodec *loadCodec()
{
    for (const QString &dir : pluginCandidates()) {
        const QString path = QDir(dir).filePath(QLatin1String(PluginFileName));
        if (!QFile::exists(path)) {
            continue;
        }
        QPluginLoader loader(path);
        QObject *root = loader.instance();
        if (auto *codec = qobject_cast<AudioFileCodec *>(root)) {
            // Made on whichever thread asked first, which may end long before the process.
            if (QCoreApplication::instance()) {
                root->moveToThread(QCoreApplication::instance()->thread());
            }
            return codec;
        }
        qCWarning(lcAudioCodec) << "the audio-codec plugin did not load:" << loader.errorString();
    }
    return nullptr;
}

} // namespace

AudioFileCodec *AudioFileCodec::shared()
{
    static AudioFileCodec *const codec = loadCodec();
    return codec;
}

} // namespace quillary
