// Dictation's real-time factor: the seconds of work per second of speech, for Debian's spoken
// samples fed in 1024-frame buffers through the recogniser as the engine feeds it (converter,
// decoder thread, partial results after every buffer), beside a bare PocketSphinx decode of the
// same samples in one call on this thread (the anchor). Lower is better; under 1 keeps up.
// Each recogniser iteration is paired with a bare decode right after it (vs_bare), so a shared
// machine's load falls on both alike; cpu_s is the process's CPU time per decode (the
// decoder's thread included).
#include "dictation/PocketSphinxRecogniser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <pocketsphinx.h>

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

const char *const kDictationSamples[] = {
    "/usr/share/pocketsphinx/test/data/goforward.raw",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

// A bare PocketSphinx decoder with the model's defaults: the whole sample in one call.
struct BareDecoder {
    explicit BareDecoder(const PocketSphinxRecogniser::Model &model)
    {
        const QByteArray hmm = model.acoustic.toLocal8Bit();
        const QByteArray lm = model.language.toLocal8Bit();
        const QByteArray dict = model.dictionary.toLocal8Bit();
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(),
                             "-logfn", "/dev/null", nullptr);
        decoder = ps_init(config);
    }
    ~BareDecoder()
    {
        ps_free(decoder);
        cmd_ln_free_r(config);
    }
    // Seconds of wall time for one decode.
    double decode(const QByteArray &samples)
    {
        QElapsedTimer timer;
        timer.start();
        ps_start_utt(decoder);
        ps_process_raw(decoder, reinterpret_cast<const int16 *>(samples.constData()), size_t(samples.size() / 2), FALSE, TRUE);
        ps_end_utt(decoder);
        benchmark::DoNotOptimize(ps_get_hyp(decoder, nullptr));
        return double(timer.nsecsElapsed()) / 1e9;
    }
    cmd_ln_t *config = nullptr;
    ps_decoder_t *decoder = nullptr;
};

// Each iteration times the recogniser; right after it, untimed, the bare decode of the same
// sample runs as its paired anchor, so vs_bare (the recogniser's time over the bare decode's,
// summed over the iterations) compares the two under the same load.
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
    BareDecoder bare(PocketSphinxRecogniser::Model::english());
    bare.decode(samples);
    double worst = 0;
    double cpu = 0;
    double timed = 0;
    double paired = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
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
        cpu += processCpuSeconds() - cpuBefore;
        worst = std::max(worst, elapsed / seconds);
        state.SetIterationTime(elapsed);
        timed += elapsed;
        // Outside the reported (manual) time.
        paired += bare.decode(samples);
    }
    state.counters["vs_bare"] = paired > 0 ? timed / paired : 0;
    state.counters["audio_s"] = seconds;
    state.counters["rtf_worst"] = worst;
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

void BM_Anchor_BarePocketSphinxDecode(benchmark::State &state)
{
    const QByteArray samples = benchSamples(int(state.range(0)));
    const PocketSphinxRecogniser::Model model = PocketSphinxRecogniser::Model::english();
    if (samples.isEmpty() || !model.present()) {
        state.SkipWithError("pocketsphinx-testdata or pocketsphinx-en-us is missing");
        return;
    }
    BareDecoder bare(model);
    const double seconds = double(samples.size()) / 2.0 / 16000.0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        state.SetIterationTime(bare.decode(samples));
        cpu += processCpuSeconds() - cpuBefore;
    }
    state.counters["audio_s"] = seconds;
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

// Five repetitions for figures; the CI run (QUILLARY_BENCH_SHORT) decodes each sample once.
int benchRepetitions()
{
    return qEnvironmentVariableIsSet("QUILLARY_BENCH_SHORT") ? 1 : 5;
}

} // namespace

// Real-time factor = the reported time per iteration divided by audio_s.
BENCHMARK(BM_Dictation_Recogniser)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(benchRepetitions())->ReportAggregatesOnly(false);
BENCHMARK(BM_Anchor_BarePocketSphinxDecode)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(benchRepetitions());

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
