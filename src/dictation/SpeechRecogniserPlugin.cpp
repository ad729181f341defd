/*
 * Supplies a recogniser that lives in a separately loaded plugin, putting off the load until
 * someone first asks about it or starts a task. The wrapper asks a factory once, keeps what it
 * created and forwards calls to it.
 */
#include "SpeechRecogniserPlugin.h"

#include "platform/AppPlugins.h"

#include <QCoreApplication>

namespace quillary {

namespace {

constexpr auto PluginFileName = "quillary-speech.so";

SpeechRecogniserFactory *loadFactory()
{
    // The cast gives null when the loaded object does not implement the factory interface, which
    // then counts as having no component.
    return qobject_cast<SpeechRecogniserFactory *>(loadAppPlugin(QLatin1String(PluginFileName),
                                                                 QStringLiteral(QUILLARY_PLUGIN_RELATIVE_DIR),
                                                                 QStringLiteral(QUILLARY_PLUGIN_BUILD_DIR)));
}

class LazySpeechRecogniser : public SpeechRecogniser {
public:
    explicit LazySpeechRecogniser(std::function<SpeechRecogniserFactory *()> factory)
        : m_factory(std::move(factory))
    {
    }

    [[nodiscard]] bool isAvailable() const override
    {
        const SpeechRecogniser *inner = recogniser();
        return inner && inner->isAvailable();
    }

    [[nodiscard]] bool hasComponent() const override { return recogniser() != nullptr; }

    [[nodiscard]] std::shared_ptr<RecognitionTask> startTask(Handler handler) override
    {
        SpeechRecogniser *inner = recogniser();
        // Without a component the task is null, so callers check hasComponent() first, as
        // DictationEngine::begin does.
        return inner ? inner->startTask(std::move(handler)) : nullptr;
    }

private:
    SpeechRecogniser *recogniser() const
    {
        if (!m_asked) {
            // Set before the factory is asked and never cleared, so a failed attempt is remembered
            // too and hasComponent() stays false for this object. The fields are mutable because
            // the const queries trigger the load.
            m_asked = true;
            SpeechRecogniserFactory *factory = m_factory ? m_factory() : SpeechRecogniserFactory::shared();
            if (factory) {
                m_inner = factory->createRecogniser();
            }
        }
        return m_inner.get();
    }

    std::function<SpeechRecogniserFactory *()> m_factory;
    mutable bool m_asked = false;
    mutable std::shared_ptr<SpeechRecogniser> m_inner;
};

} // namespace

SpeechRecogniserFactory *SpeechRecogniserFactory::shared()
{
    // Initialised on the first call and kept for the life of the process, a null result included.
    static SpeechRecogniserFactory *const factory = loadFactory();
    return factory;
}

std::shared_ptr<SpeechRecogniser> pluginSpeechRecogniser(std::function<SpeechRecogniserFactory *()> factory)
{
    return std::make_shared<LazySpeechRecogniser>(std::move(factory));
}

} // namespace quillary
