#include "SpeechRecogniserPlugin.h"

#include "platform/AppPlugins.h"

#include <QCoreApplication>

namespace quillary {

namespace {

constexpr auto PluginFileName = "quillary-speech.so";

SpeechRecogniserFactory *loadFactory()
{
    return qobject_cast<SpeechRecogniserFactory *>(loadAppPlugin(QLatin1String(PluginFileName),
                                                                 QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                                                 QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR)));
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
