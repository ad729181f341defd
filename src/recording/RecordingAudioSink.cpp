/*
 * Takes captured audio buffers, writes them to the local file and streams a converted copy to the
 * relay. append() does only a short check and a copy on the caller's thread; one worker thread
 * then handles the buffers in order, file first, then level, then streaming. Losing the stream
 * does not stop the file, whereas a failed write ends the streaming too. finish() closes the
 * intake and waits for the worker to close the file, so it has to run before destruction if queued
 * audio is to be kept.
 */
#include "RecordingAudioSink.h"

#include "AacFileWriter.h"
#include "AudioFileCodec.h"
#include "CaptureTimeBound.h"
#include "RelayResampler.h"
#include "RelaySocket.h"
#include "api/APIError.h"

#include <QFile>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillary {

namespace {
// 80 ms at 24 kHz, 16-bit.
constexpr qsizetype kFrameBytes = 3840;
} // namespace

// Shared by the capturing thread, the worker and the socket's callbacks. Two mutexes split it:
// lock guards the audio bookkeeping and queueLock the task queue, so queueing a task never waits
// for a buffer's bookkeeping.
struct RecordingAudioSink::State {
    // Guards pending, sends, paused, streaming, closed and bound.
    std::mutex lock;
    // When each buffer accepted and not yet processed was accepted, and each message handed to
    // the relay and not yet written was handed over, oldest first: both are done in order.
    std::deque<qint64> pending;
    std::deque<qint64> sends;
    bool paused = false;
    bool streaming = true;
    bool closed = false;
    std::optional<CaptureTimeBound> bound;

    QString filePath;
    CaptureFormat format;
    Limits limits;
    // The capture's clock, for the backlogs' ages.
    CaptureClock now;
    Update update;
    std::shared_ptr<FrameSender> socket;
    // Only the queue touches these after construction.
    std::unique_ptr<AacFileWriter> file;
    std::unique_ptr<RelayResampler> converter;

    // The serial queue: one thread working through tasks in order.
    std::mutex queueLock;
    std::condition_variable queueWake;
    std::deque<std::function<void()>> tasks;
    // While held, tasks collect but none starts; stopping still gets through.
    bool held = false;
    bool stopping = false;
    std::thread worker;

    void run()
    {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock guard(queueLock);
                // Stopping is tested before the tasks, so whatever is still queued at that moment
                // is not run.
                queueWake.wait(guard, [this] { return stopping || (!held && !tasks.empty()); });
                if (stopping) {
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    void submit(std::function<void()> task)
    {
        {
            std::lock_guard guard(queueLock);
            tasks.push_back(std::move(task));
        }
        queueWake.notify_one();
    }

    void donePending()
    {
        std::lock_guard guard(lock);
        dropOldest(pending);
    }

    static void dropOldest(std::deque<qint64> &times)
    {
        if (!times.empty()) {
            times.pop_front();
        }
    }

    // At least `count` waiting, the oldest for at least waitMs.
    static bool behind(const std::deque<qint64> &times, int count, qint64 waitMs, qint64 at)
    {
        return !times.empty() && qsizetype(times.size()) >= count && at - times.front() >= waitMs;
    }

    void process(const std::vector<float> &samples, qsizetype frames, const std::weak_ptr<State> &self);
};

// Runs on the worker, once per accepted buffer. Each way out removes one entry from pending; a
// missed one would make the backlog look older than it is.
void RecordingAudioSink::State::process(const std::vector<float> &samples, qsizetype frames, const std::weak_ptr<State> &self)
{
    // 1. The file first.
    if (file && !file->write(samples.data(), frames)) {
        update(kBacklogStop, 0);
        {
            std::lock_guard guard(lock);
            streaming = false;
        }
        donePending();
        return;
    }
    // 2. The size limit.
    if (file && file->bytesWritten() >= limits.maxFileBytes) {
        // Does not return: this buffer is still measured and streamed, and the report repeats with
        // each later buffer until the capture ends.
        update(kSizeLimitStop, 0);
    }
    // 3. The level of the first channel: -45 dB and below is 0, -10 dB and above is 1.
    if (frames > 0) {
        double sum = 0;
        for (qsizetype i = 0; i < frames; ++i) {
            // Samples are interleaved, so stepping by the channel count reads the first channel
            // only.
            const double x = samples[static_cast<size_t>(i * format.channels)];
            sum += x * x;
        }
        const double rms = std::sqrt(sum / static_cast<double>(frames));
        // The floor keeps silence away from the logarithm of zero; it corresponds to -100 dB.
        const double dB = 20 * std::log10(std::max(rms, 0.00001));
        // For example, -27.5 dB gives 17.5 / 35 = 0.5.
        const float level = std::isfinite(dB) && dB > -45 ? static_cast<float>(std::min((dB + 45) / 35, 1.0)) : 0.0f;
        update(std::nullopt, level);
    }
    // 4. Streaming gate.
    const qint64 at = now();
    {
        std::lock_guard guard(lock);
        if (!streaming || !socket) {
            dropOldest(pending);
            return;
        }
        // Too many messages unwritten for too long means the connection cannot keep up; live text
        // is given up for good, while later buffers still reach the file.
        if (behind(sends, limits.inFlight, limits.inFlightWaitMs, at)) {
            streaming = false;
            // Called with lock held, so the callback must not call back into the sink on this
            // thread.
            update(kLiveTextLost, 0);
            dropOldest(pending);
            return;
        }
    }
    // 5-7. Convert to 16-bit 24 kHz mono.
    QByteArray converted;
    converter->convert(samples.data(), frames, converted);
    // 8. Stream in messages of at most 80 ms, in order.
    for (qsizetype from = 0; from < converted.size(); from += kFrameBytes) {
        {
            std::lock_guard guard(lock);
            // Recorded before the message is handed over, and the lock released again, because the
            // callback takes the same lock and removes the oldest entry.
            sends.push_back(at);
        }
        // Held weakly, so a write that completes after the sink is gone finds nothing to update.
        socket->postBinary(converted.mid(from, kFrameBytes), [self](bool ok) {
            const auto state = self.lock();
            if (!state) {
                return;
            }
            std::lock_guard guard(state->lock);
            dropOldest(state->sends);
            if (!ok) {
                state->streaming = false;
            }
        });
    }
    donePending();
}

RecordingAudioSink::RecordingAudioSink(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::shared_ptr<RecordingAudioSink> RecordingAudioSink::create(QString filePath, CaptureFormat format, std::shared_ptr<FrameSender> socket,
                                                              Update update, Limits limits, CaptureClock clock)
{
    auto state = std::make_shared<State>();
    state->filePath = std::move(filePath);
    state->format = format;
    state->limits = limits;
    state->update = std::move(update);
    state->socket = std::move(socket);
    // Copied here before the next line moves the clock away.
    state->now = clock ? clock : steadyCaptureClock();
    state->bound.emplace(format.sampleRate, std::move(clock));
    state->bound->run();
    state->converter = std::make_unique<RelayResampler>(format.sampleRate, format.channels);
    // Thrown before the worker starts, so a failure leaves no running thread behind.
    if (!state->converter->isValid()) {
        throw APIError::badURL();
    }
    state->file = std::make_unique<AacFileWriter>(state->filePath, format.sampleRate, format.channels, limits.failWritesAfterBytes);
    // A plain pointer is enough: the destructor joins the worker while the state still exists. A
    // shared one would keep the state alive from its own thread.
    State *raw = state.get();
    state->worker = std::thread([raw] { raw->run(); });
    return std::shared_ptr<RecordingAudioSink>(new RecordingAudioSink(std::move(state)));
}

// Lets the task in progress end, drops the ones not started, and joins before the state is
// released.
RecordingAudioSink::~RecordingAudioSink()
{
    {
        std::lock_guard guard(m_state->queueLock);
        m_state->stopping = true;
    }
    m_state->queueWake.notify_one();
    if (m_state->worker.joinable()) {
        m_state->worker.join();
    }
    // Releasing the writer completes the file.
    m_state->file.reset();
}

void RecordingAudioSink::append(const AudioBufferView &buffer)
{
    State &s = *m_state;
    bool overflow = false;
    qsizetype frames = 0;
    const qint64 at = s.now();
    {
        std::lock_guard guard(s.lock);
        if (s.paused || s.closed) {
            return;
        }
        // The bound decides how many of the frames may be taken; zero drops the buffer, fewer
        // shortens it.
        frames = s.bound->admit(buffer.frames);
        if (frames == 0) {
            return;
        }
        if (State::behind(s.pending, s.limits.backlog, s.limits.backlogWaitMs, at)) {
            // Storage cannot keep up: what was accepted is still written, nothing more is taken.
            s.closed = true;
            overflow = true;
        } else {
            s.pending.push_back(at);
        }
    }
    // Reported outside the lock and only once, since closed turns later buffers away at the top.
    if (overflow) {
        s.update(kBacklogStop, 0);
        return;
    }
    // The samples are copied because the worker reads them after this call has returned.
    std::vector<float> copy(buffer.samples, buffer.samples + frames * buffer.format.channels);
    std::weak_ptr<State> weak = m_state;
    s.submit([state = m_state.get(), copy = std::move(copy), frames, weak] { state->process(copy, frames, weak); });
}

QCoro::Task<void> RecordingAudioSink::finish()
{
    {
        std::lock_guard guard(m_state->lock);
        // Refuses new buffers first; the closing task then waits its turn behind those already
        // queued.
        m_state->closed = true;
    }
    QPromise<void> promise;
    QFuture<void> done = promise.future();
    promise.start();
    State *state = m_state.get();
    // std::function needs a copyable callable and QPromise can only be moved, hence the shared
    // pointer.
    m_state->submit([state, promise = std::make_shared<QPromise<void>>(std::move(promise))] {
        // A second finish() finds no file and just completes.
        if (state->file) {
            state->file->close();
            state->file.reset();
        }
        promise->finish();
    });
    co_await done;
}

void RecordingAudioSink::setPaused(bool paused)
{
    std::lock_guard guard(m_state->lock);
    // The time bound is paused along with the intake, under the same lock, so append() sees both
    // change together.
    m_state->paused = paused;
    if (paused) {
        m_state->bound->pause();
    } else {
        m_state->bound->run();
    }
}

void RecordingAudioSink::stopStreaming()
{
    std::lock_guard guard(m_state->lock);
    // Buffers already converted may still go out; the next one stops at the streaming gate.
    m_state->streaming = false;
}

bool RecordingAudioSink::isStreaming() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->streaming;
}

void RecordingAudioSink::holdQueue()
{
    std::lock_guard guard(m_state->queueLock);
    m_state->held = true;
}

void RecordingAudioSink::releaseQueue()
{
    {
        std::lock_guard guard(m_state->queueLock);
        m_state->held = false;
    }
    m_state->queueWake.notify_one();
}

std::optional<double> recordingDuration(const QString &filePath)
{
    AudioFileCodec *codec = AudioFileCodec::shared();
    // None when there is no codec, which leaves the caller with its own clock's time.
    return codec ? codec->duration(filePath) : std::nullopt;
}

bool finalizeRecording(const QString &filePath)
{
    AudioFileCodec *codec = AudioFileCodec::shared();
    return codec && codec->finalize(filePath);
}

} // namespace quillary
