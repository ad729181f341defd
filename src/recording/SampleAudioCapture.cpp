/*
 * Plays samples held in memory, read from a WAV file or generated as a tone, into a tap as if they
 * were being captured. start() launches a worker thread that cuts the interleaved samples into
 * buffer views and waits for each one's due time; stop() raises an atomic flag and joins the
 * thread. The worker reads the samples, format and pace without a lock, which holds because
 * nothing changes them after construction.
 */
#include "SampleAudioCapture.h"

#include <QFile>
#include <QtEndian>

#include <chrono>
#include <cmath>
#include <numbers>

namespace quillary {

SampleAudioCapture::SampleAudioCapture(std::vector<float> interleaved, CaptureFormat format, double pace)
    : m_samples(std::move(interleaved))
    , m_format(format)
    , m_pace(pace)
{
}

SampleAudioCapture::~SampleAudioCapture()
{
    stop();
}

CaptureClock SampleAudioCapture::clock() const
{
    if (m_pace <= 0) {
        return {};
    }
    return [steady = steadyCaptureClock(), pace = m_pace] { return qint64(double(steady()) * pace); };
}

void SampleAudioCapture::start(qsizetype bufferFrames, Tap tap)
{
    // An earlier run is joined before the flags are reset and the thread replaced; assigning over
    // a joinable std::thread terminates the program.
    stop();
    m_stop = false;
    m_done = false;
    const qsizetype frames = std::max<qsizetype>(bufferFrames, 1);
    m_thread = std::thread([this, frames, tap = std::move(tap)] {
        using Clock = std::chrono::steady_clock;
        const auto began = Clock::now();
        const qsizetype channels = m_format.channels;
        const qsizetype total = static_cast<qsizetype>(m_samples.size()) / channels;
        for (qsizetype at = 0; at < total && !m_stop; at += frames) {
            if (m_pace > 0) {
                // Due times count from the start, not from the last buffer, so a slow tap adds no
                // lasting drift. Frame 4800 at 48000 Hz and pace 2 is due after 0.05 s.
                const double due = static_cast<double>(at) / m_format.sampleRate / m_pace;
                std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
            }
            AudioBufferView view;
            view.samples = m_samples.data() + at * channels;
            // The last buffer may be short: 1000 frames in buffers of 480 arrive as 480, 480 and
            // 40.
            view.frames = std::min(frames, total - at);
            view.format = m_format;
            tap(view);
        }
        m_done = true;
    });
}

void SampleAudioCapture::stop()
{
    m_stop = true;
    // The worker looks at the flag between buffers, so the join can last through a sleep and one
    // more tap call. The tap must not call this, as a thread cannot join itself.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<float> SampleAudioCapture::tone(CaptureFormat format, double seconds, double frequency, double amplitude, double spanSeconds)
{
    const auto frames = static_cast<qsizetype>(seconds * format.sampleRate);
    std::vector<float> samples(static_cast<size_t>(frames * format.channels));
    for (qsizetype i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / format.sampleRate;
        // With spans of 0.5 s, a frame at 0.7 s falls in span 1, an odd one, and is silent.
        const bool quiet = spanSeconds > 0 && static_cast<qint64>(t / spanSeconds) % 2 == 1;
        const float value = quiet ? 0.0f : static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        for (int c = 0; c < format.channels; ++c) {
            samples[static_cast<size_t>(i * format.channels + c)] = value;
        }
    }
    return samples;
}

std::unique_ptr<SampleAudioCapture> SampleAudioCapture::fromWav(const QString &path, double pace)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") {
        return nullptr;
    }
    int formatTag = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const char *body = data.constData() + at + 8;
        if (at + 8 + size > data.size()) {
            return nullptr;
        }
        if (id == "fmt " && size >= 16) {
            formatTag = qFromLittleEndian<quint16>(body);
            channels = qFromLittleEndian<quint16>(body + 2);
            rate = static_cast<int>(qFromLittleEndian<quint32>(body + 4));
            // A data chunk met before a usable fmt chunk is skipped like an unknown one, since its
            // samples cannot be interpreted yet.
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data" && channels > 0 && rate > 0) {
            std::vector<float> samples;
            if (formatTag == 1 && bits == 16) {
                samples.resize(static_cast<size_t>(size / 2));
                for (size_t i = 0; i < samples.size(); ++i) {
                    samples[i] = static_cast<float>(qFromLittleEndian<qint16>(body + i * 2)) / 32768.0f;
                }
            } else if (formatTag == 3 && bits == 32) {
                samples.resize(static_cast<size_t>(size / 4));
                for (size_t i = 0; i < samples.size(); ++i) {
                    samples[i] = qFromLittleEndian<float>(body + i * 4);
                }
            } else {
                return nullptr;
            }
            return std::make_unique<SampleAudioCapture>(std::move(samples), CaptureFormat{rate, channels}, pace);
        }
        // Chunks are padded to an even length: one of 5 bytes moves the walk on by 14.
        at += 8 + size + (size % 2);
    }
    return nullptr;
}

} // namespace quillary
