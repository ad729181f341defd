#include "PocketSphinxRecogniser.h"

#include "SpeechAudioConverter.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <pocketsphinx.h>

#include <atomic>
#include <mutex>

namespace quillary {

namespace {

constexpr auto kSphinxModelRoot = "/usr/share/pocketsphinx/model/en-us";
// A partial result at most every quarter second of sound: asking the decoder for its best
// text walks back over the whole utterance, which after every small buffer cost more than the
// decoding itself.
constexpr qsizetype kSphinxPartialEverySamples = 4000;
// The most HMMs kept active per frame (PocketSphinx's own advice for keeping up in real time).
constexpr auto kSphinxMaxActiveModels = "3000";

// Words the decoder adds for silence, breath and noise; they carry no text.
bool sphinxFillerWord(const char *word)
{
    return !word || word[0] == '<' || word[0] == '[' || word[0] == '\0';
}

} // namespace

class PocketSphinxTask;

// The decoder and its thread, owned by the recogniser. Tasks reach it weakly: audio for a
// task whose recogniser is gone is dropped, and events still queued for the decoder go with it.
struct PocketSphinxRecogniser::Core : QObject {
    explicit Core(Model model) : model(std::move(model))
    {
        thread.setObjectName(QStringLiteral("quillary-dictation-decoder"));
        moveToThread(&thread);
        thread.start();
    }
    ~Core() override
    {
        // Never runs on the decoder's own thread: only the recogniser and, for a moment, the
        // thread appending audio hold it.
        thread.quit();
        thread.wait();
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }

    bool ensureDecoder()
    {
        if (decoder)
            return true;
        if (loadFailed || !model.present())
            return false;
        const QByteArray hmm = model.acoustic.toLocal8Bit();
        const QByteArray lm = model.language.toLocal8Bit();
        const QByteArray dict = model.dictionary.toLocal8Bit();
        // Decoding as the audio comes normalises each frame with a running estimate, which early
        // in an utterance lets far more paths stay alive than a decode of the whole recording
        // would: bounding the active models per frame keeps the live decode as cheap as that
        // one, with the same words on Debian's samples.
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                             dict.constData(), "-logfn", "/dev/null", "-maxhmmpf", kSphinxMaxActiveModels, nullptr);
        decoder = config ? ps_init(config) : nullptr;
        loadFailed = !decoder;
        frameRate = config ? cmd_ln_int32_r(config, "-frate") : 100;
        return decoder != nullptr;
    }

    std::optional<double> firstWordTime() const
    {
        for (ps_seg_t *seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
            if (sphinxFillerWord(ps_seg_word(seg)))
                continue;
            int start = 0;
            int end = 0;
            ps_seg_frames(seg, &start, &end);
            ps_seg_free(seg);
            return double(start) / double(frameRate > 0 ? frameRate : 100);
        }
        return std::nullopt;
    }

    QString hypothesis() const
    {
        const char *hyp = ps_get_hyp(decoder, nullptr);
        return hyp ? QString::fromUtf8(hyp).simplified() : QString();
    }

    void feed(const std::shared_ptr<PocketSphinxTask> &task, const DictationAudio &audio);
    void endAudio(const std::shared_ptr<PocketSphinxTask> &task);
    void drop(const PocketSphinxTask *task);
    void closeUtterance()
    {
        if (inUtterance)
            ps_end_utt(decoder);
        inUtterance = false;
    }

    Model model;
    QThread thread;
    // Everything below belongs to the decoder thread.
    cmd_ln_t *config = nullptr;
    ps_decoder_t *decoder = nullptr;
    bool loadFailed = false;
    int frameRate = 100;
    const PocketSphinxTask *current = nullptr;
    bool inUtterance = false;
    bool heardSpeech = false;
    QString lastText;
    qsizetype samplesSincePartial = 0;
    SpeechAudioConverter converter;
};

class PocketSphinxTask : public RecognitionTask, public std::enable_shared_from_this<PocketSphinxTask> {
public:
    PocketSphinxTask(std::weak_ptr<PocketSphinxRecogniser::Core> core, SpeechRecogniser::Handler handler)
        : m_core(std::move(core))
        , m_handler(std::move(handler))
    {
    }

    void append(const DictationAudio &audio) override
    {
        if (m_closed.load())
            return;
        const auto core = m_core.lock();
        if (!core)
            return;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(core.get(), [self, audio, raw = core.get()] { raw->feed(self, audio); },
                                  Qt::QueuedConnection);
    }

    void endAudio() override
    {
        const auto core = m_core.lock();
        if (!core)
            return;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(core.get(), [self, raw = core.get()] { raw->endAudio(self); }, Qt::QueuedConnection);
    }

    void cancel() override
    {
        if (m_closed.exchange(true))
            return;
        {
            std::lock_guard lock(m_handlerLock);
            m_handler = nullptr;
        }
        const auto core = m_core.lock();
        if (!core)
            return;
        const PocketSphinxTask *self = this;
        QMetaObject::invokeMethod(core.get(), [self, raw = core.get()] { raw->drop(self); }, Qt::QueuedConnection);
    }

    // On the decoder thread. A final result or an error closes the task.
    void report(std::optional<RecognitionResult> result, std::optional<QString> error)
    {
        const bool closing = error.has_value() || (result && result->isFinal);
        std::lock_guard lock(m_handlerLock);
        if (!m_handler)
            return;
        m_handler(std::move(result), std::move(error));
        if (closing) {
            m_closed = true;
            m_handler = nullptr;
        }
    }

    [[nodiscard]] bool closed() const { return m_closed.load(); }

private:
    std::weak_ptr<PocketSphinxRecogniser::Core> m_core;
    std::mutex m_handlerLock;
    SpeechRecogniser::Handler m_handler;
    std::atomic<bool> m_closed{false};
};

void PocketSphinxRecogniser::Core::feed(const std::shared_ptr<PocketSphinxTask> &task, const DictationAudio &audio)
{
    if (task->closed())
        return;
    if (current != task.get()) {
        closeUtterance();
        current = task.get();
        heardSpeech = false;
        lastText.clear();
        samplesSincePartial = 0;
        converter.reset();
        if (!ensureDecoder()) {
            current = nullptr;
            task->report(std::nullopt, QStringLiteral("The English speech model could not be loaded."));
            return;
        }
        if (ps_start_utt(decoder) < 0) {
            current = nullptr;
            task->report(std::nullopt, QStringLiteral("Speech recognition could not start."));
            return;
        }
        inUtterance = true;
    }
    if (!inUtterance)
        return;
    const QList<qint16> samples = converter.convert(audio);
    if (samples.isEmpty())
        return;
    if (ps_process_raw(decoder, samples.constData(), size_t(samples.size()), FALSE, FALSE) < 0) {
        closeUtterance();
        current = nullptr;
        task->report(std::nullopt, QStringLiteral("Speech recognition failed."));
        return;
    }
    const bool speaking = ps_get_in_speech(decoder) != 0;
    heardSpeech = heardSpeech || speaking;
    samplesSincePartial += samples.size();
    if (samplesSincePartial >= kSphinxPartialEverySamples) {
        samplesSincePartial = 0;
        const QString text = hypothesis();
        if (!text.isEmpty() && text != lastText) {
            lastText = text;
            task->report(RecognitionResult{text, false, firstWordTime()}, std::nullopt);
        }
    }
    if (heardSpeech && !speaking) {
        // The speaker paused: the utterance is over. One that held only noise starts again
        // quietly on the same task.
        ps_end_utt(decoder);
        inUtterance = false;
        const QString finalText = hypothesis();
        const std::optional<double> first = firstWordTime();
        if (finalText.isEmpty()) {
            heardSpeech = false;
            lastText.clear();
            inUtterance = ps_start_utt(decoder) >= 0;
            return;
        }
        current = nullptr;
        task->report(RecognitionResult{finalText, true, first}, std::nullopt);
    }
}

void PocketSphinxRecogniser::Core::endAudio(const std::shared_ptr<PocketSphinxTask> &task)
{
    if (task->closed() || current != task.get() || !inUtterance)
        return;
    ps_end_utt(decoder);
    inUtterance = false;
    current = nullptr;
    task->report(RecognitionResult{hypothesis(), true, firstWordTime()}, std::nullopt);
}

void PocketSphinxRecogniser::Core::drop(const PocketSphinxTask *task)
{
    if (current != task)
        return;
    closeUtterance();
    current = nullptr;
}

PocketSphinxRecogniser::Model PocketSphinxRecogniser::Model::english()
{
    const QDir root(QString::fromLatin1(kSphinxModelRoot));
    return Model{root.filePath(QStringLiteral("en-us")), root.filePath(QStringLiteral("en-us.lm.bin")),
                 root.filePath(QStringLiteral("cmudict-en-us.dict"))};
}

bool PocketSphinxRecogniser::Model::present() const
{
    return QFileInfo(acoustic).isDir() && QFileInfo(QDir(acoustic).filePath(QStringLiteral("mdef"))).isFile() &&
           QFileInfo(language).isFile() && QFileInfo(dictionary).isFile();
}

PocketSphinxRecogniser::PocketSphinxRecogniser(Model model)
    : m_model(std::move(model))
    , m_core(std::make_shared<Core>(m_model))
{
}

PocketSphinxRecogniser::~PocketSphinxRecogniser() = default;

bool PocketSphinxRecogniser::isAvailable() const
{
    return m_model.present();
}

std::shared_ptr<RecognitionTask> PocketSphinxRecogniser::startTask(Handler handler)
{
    return std::make_shared<PocketSphinxTask>(m_core, std::move(handler));
}

} // namespace quillary
