// The live recording's sink: the AAC file, the level and the relay stream of each captured
// buffer (80 ms at 48 kHz stereo, a tone with noise).
//  - BM_SinkBufferWork: the work of the sink's queue for one buffer, measured between the
//    frames it hands to the relay while it works through a held-back batch (so each interval
//    is one buffer's write, level, conversion and hand-over). Reports p50, p95 and max in ms.
//  - BM_SinkHour: an hour of audio fed as fast as the sink takes it (its backlog kept under
//    its limit). Reports the speed against real time, the file size and the resident size at
//    the start, at its highest and at the end (sampled every five minutes of audio).
// The anchor, BM_Anchor_JsonParse1MB, runs in the same program.
#include "support/BenchSupport.h"

#include "platform/ProcessMemory.h"
#include "recording/RecordingAudioSink.h"
#include "recording/RelaySocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace quillary;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr qsizetype kFrames = 3840;

// Takes every frame at once and notes when it came.
class TimingSender : public FrameSender {
public:
    void postBinary(QByteArray, std::function<void(bool ok)> done) override
    {
        {
            std::lock_guard guard(m_lock);
            m_times.push_back(std::chrono::steady_clock::now());
        }
        m_count.fetch_add(1);
        done(true);
    }
    qint64 count() const { return m_count.load(); }
    std::vector<std::chrono::steady_clock::time_point> take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_times, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    std::atomic<qint64> m_count{0};
};

std::vector<float> speechLikeBuffer(int index)
{
    std::vector<float> samples(static_cast<size_t>(kFrames * kChannels));
    auto *random = QRandomGenerator::global();
    for (qsizetype i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(index * kFrames + i) / kRate;
        const float value = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.02 * (random->generateDouble() - 0.5));
        samples[static_cast<size_t>(i * 2)] = value;
        samples[static_cast<size_t>(i * 2 + 1)] = value;
    }
    return samples;
}

void waitFor(const std::function<bool()> &done)
{
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_SinkBufferWork(benchmark::State &state)
{
    QTemporaryDir dir;
    auto sender = std::make_shared<TimingSender>();
    const int batch = 20;
    const int batches = static_cast<int>(bench::size(100, 2));
    std::vector<std::vector<float>> buffers;
    for (int i = 0; i < batch; ++i) {
        buffers.push_back(speechLikeBuffer(i));
    }
    std::vector<double> work;
    for (auto _ : state) {
        auto sink = RecordingAudioSink::create(dir.path() + QStringLiteral("/recording.m4a"), {kRate, kChannels}, sender,
                                               [](std::optional<QString>, float) {});
        for (int b = 0; b < batches; ++b) {
            sink->holdQueue();
            for (const auto &buffer : buffers) {
                sink->append(AudioBufferView{buffer.data(), kFrames, {kRate, kChannels}});
            }
            const qint64 before = sender->count();
            sender->take();
            const auto released = std::chrono::steady_clock::now();
            sink->releaseQueue();
            waitFor([&] { return sender->count() >= before + batch; });
            auto previous = released;
            for (const auto &time : sender->take()) {
                work.push_back(std::chrono::duration<double, std::milli>(time - previous).count());
                previous = time;
            }
        }
        bench::await(sink->finish());
    }
    std::sort(work.begin(), work.end());
    const auto at = [&](double q) { return work[static_cast<size_t>(q * static_cast<double>(work.size() - 1))]; };
    state.counters["buffers"] = static_cast<double>(work.size());
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = work.back();
}
BENCHMARK(BM_SinkBufferWork)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SinkHour(benchmark::State &state)
{
    QTemporaryDir dir;
    auto sender = std::make_shared<TimingSender>();
    const qint64 buffers = bench::size(45'000, 200); // an hour of 80 ms buffers
    const qint64 sampleEvery = 3'750;                // five minutes
    std::vector<std::vector<float>> source;
    for (int i = 0; i < 50; ++i) {
        source.push_back(speechLikeBuffer(i));
    }
    long startKb = 0;
    long peakKb = 0;
    long endKb = 0;
    double seconds = 0;
    qint64 fileBytes = 0;
    for (auto _ : state) {
        const QString file = dir.path() + QStringLiteral("/recording.m4a");
        auto sink = RecordingAudioSink::create(file, {kRate, kChannels}, sender, [](std::optional<QString>, float) {});
        const qint64 before = sender->count();
        startKb = residentKilobytes();
        peakKb = startKb;
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < buffers; ++i) {
            // Keeps the backlog well under the sink's limit of 24 buffers.
            waitFor([&] { return i - (sender->count() - before) < 12; });
            const auto &buffer = source[static_cast<size_t>(i % static_cast<qint64>(source.size()))];
            sink->append(AudioBufferView{buffer.data(), kFrames, {kRate, kChannels}});
            sender->take();
            if (i % sampleEvery == 0) {
                peakKb = std::max(peakKb, residentKilobytes());
            }
        }
        bench::await(sink->finish());
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        endKb = residentKilobytes();
        peakKb = std::max(peakKb, endKb);
        fileBytes = QFileInfo(file).size();
    }
    state.counters["audio_s"] = static_cast<double>(buffers) * 0.08;
    state.counters["x_realtime"] = static_cast<double>(buffers) * 0.08 / seconds;
    state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
    state.counters["rss_start_MB"] = static_cast<double>(startKb) / 1024;
    state.counters["rss_peak_MB"] = static_cast<double>(peakKb) / 1024;
    state.counters["rss_end_MB"] = static_cast<double>(endKb) / 1024;
}
BENCHMARK(BM_SinkHour)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::registerAnchor();
    return bench::runBenchmarks(argc, argv);
}
