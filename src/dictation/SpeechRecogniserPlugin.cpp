#include "SpeechRecogniserPlugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace quillary {

namespace {

Q_LOGGING_CATEGORY(lcSpeechPlugin, "quillary.dictation.plugin", QtWarningMsg)

constexpr auto PluginFileName = "quillary-speech.so";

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

SpeechRecogniserFactory *loadFactory()
{
    for (const QString &dir : pluginCandidates()) {
        const QString path = QDir(dir).filePath(QLatin1String(PluginFileName));
        if (!QFile::exists(path)) {
            continue;
        }
        QPluginLoader loader(path);
        if (auto *factory = qobject_cast<SpeechRecogniserFactory *>(loader.instance())) {
            return factory;
        }
        qCWarning(lcSpeechPlugin) << "the speech plugin did not load:" << loader.errorString();
    }
    return nullptr;
}

class LazySpeechRecogniser : public SpeechRecogniser {
public:
    [[nodiscard]] bool isAvailable() const override
    {
        const SpeechRecogniser *inner = recogniser();
        return inner && inner->isAvailable();
    }

    [[nodiscard]] std::shared_ptr<RecognitionTask> startTask(Handler handler) override
    {
        SpeechRecogniser *inner = recogniser();
        return inner ? inner->startTask(std::move(handler)) : nullptr;
    }

private:
    SpeechRecogniser *recogniser() const
    {
        if (!m_asked) {
            m_asked = true;
            if (SpeechRecogniserFactory *factory = SpeechRecogniserFactory::shared()) {
                m_inner = factory->createRecogniser();
            }
        }
        return m_inner.get();
    }

    mutable bool m_asked = false;
    mutable std::shared_ptr<SpeechRecogniser> m_inner;
};

} // namespace

SpeechRecogniserFactory *SpeechRecogniserFactory::shared()
{
    static SpeechRecogniserFactory *const factory = loadFactory();
    return factory;
}

std::shared_ptr<SpeechRecogniser> pluginSpeechRecogniser()
{
    return std::make_shared<LazySpeechRecogniser>();
}

} // namespace quillary
