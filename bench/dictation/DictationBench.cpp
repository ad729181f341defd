// Dictation's real-time factor: the seconds of work per second of speech, for Debian's spoken
// samples fed in 1024-frame buffers through the recogniser as the engine feeds it (converter,
// decoder thread, partial results after every buffer), beside a bare PocketSphinx decode of the
// same samples in one call on this thread (the anchor). Lower is better; under 1 keeps up.
#include "dictation/PocketSphinxRecogniser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <pocketsphinx.h>

#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

const char *const kDictationSamples[] = {
    "/usr/share/pocketsphinx/test/data/goforward.raw",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
};

QByteArray benchSamples(int index)
{
    QFile file(QString::fromLatin1(kDictationSamples[index]));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    if (file.fileName().endsWith(QStringLiteral(".wav")))
        data.remove(0, 44);
    return data;
}

void BM_Dictation_Recogniser(benchmark::State &state)
{
    const QByteArray samples = benchSamples(int(state.range(0)));
    if (samples.isEmpty() || !PocketSphinxRecogniser::Model::english().present()) {
        state.SkipWithError("pocketsphinx-testdata or pocketsphinx-en-us is missing");
        return;
    }
    AudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(AudioFormat::Int16);
    PocketSphinxRecogniser recogniser;
    const double seconds = double(samples.size()) / 2.0 / 16000.0;
    // The model loads on the first task; that is not part of the figure.
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        auto task = recogniser.startTask([&](std::optional<RecognitionResult> result, std::optional<QString> error) {
            if (error || (result && result->isFinal)) {
                std::lock_guard guard(lock);
                finished = true;
                done.notify_all();
            }
        });
        task->append(DictationAudio{QByteArray(3200, '\0'), format});
        task->endAudio();
        std::unique_lock wait(lock);
        done.wait_for(wait, std::chrono::seconds(30), [&] { return finished; });
    }
    double worst = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        QElapsedTimer timer;
        timer.start();
        auto task = recogniser.startTask([&](std::optional<RecognitionResult> result, std::optional<QString> error) {
            if (error || (result && result->isFinal)) {
                std::lock_guard guard(lock);
                finished = true;
                done.notify_all();
            }
        });
        for (qsizetype at = 0; at < samples.size(); at += 2048)
            task->append(DictationAudio{samples.mid(at, 2048), format});
        task->endAudio();
        std::unique_lock wait(lock);
        done.wait_for(wait, std::chrono::seconds(60), [&] { return finished; });
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        worst = std::max(worst, elapsed / seconds);
        state.SetIterationTime(elapsed);
    }
    state.counters["audio_s"] = seconds;
    state.counters["rtf_worst"] = worst;
}

void BM_Anchor_BarePocketSphinxDecode(benchmark::State &state)
{
    const QByteArray samples = benchSamples(int(state.range(0)));
    const PocketSphinxRecogniser::Model model = PocketSphinxRecogniser::Model::english();
    if (samples.isEmpty() || !model.present()) {
        state.SkipWithError("pocketsphinx-testdata or pocketsphinx-en-us is missing");
        return;
    }
    const QByteArray hmm = model.acoustic.toLocal8Bit();
    const QByteArray lm = model.language.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t *decoder = ps_init(config);
    const double seconds = double(samples.size()) / 2.0 / 16000.0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ps_start_utt(decoder);
        ps_process_raw(decoder, reinterpret_cast<const int16 *>(samples.constData()), size_t(samples.size() / 2), FALSE,
                       TRUE);
        ps_end_utt(decoder);
        benchmark::DoNotOptimize(ps_get_hyp(decoder, nullptr));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["audio_s"] = seconds;
    ps_free(decoder);
    cmd_ln_free_r(config);
}

} // namespace

// Real-time factor = the reported time per iteration divided by audio_s.
BENCHMARK(BM_Dictation_Recogniser)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_Anchor_BarePocketSphinxDecode)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
