#pragma once

#include "dictation/DictationAudioInput.h"
#include "dictation/SpeechRecogniser.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace quillary::test {

// A recogniser whose tasks report only what the test tells them to.
class FakeRecogniser : public SpeechRecogniser {
public:
    struct Task : RecognitionTask {
        Handler handler;
        std::atomic<int> appended{0};
        bool ended = false;
        bool cancelled = false;
        void append(const DictationAudio &) override { ++appended; }
        void endAudio() override { ended = true; }
        void cancel() override { cancelled = true; }
        // Reports as a recogniser thread would; the engine hops to its own thread.
        void partial(const QString &text, std::optional<double> first = 0.0) { handler(RecognitionResult{text, false, first}, std::nullopt); }
        void final(const QString &text, std::optional<double> first = 0.0) { handler(RecognitionResult{text, true, first}, std::nullopt); }
        void fail() { handler(std::nullopt, QStringLiteral("recognition failed")); }
    };

    bool available = true;
    std::vector<std::shared_ptr<Task>> tasks;

    bool isAvailable() const override { return available; }
    std::shared_ptr<RecognitionTask> startTask(Handler handler) override
    {
        auto task = std::make_shared<Task>();
        task->handler = std::move(handler);
        tasks.push_back(task);
        return task;
    }
    Task &last() { return *tasks.back(); }
};

// An input device that is there or not, and whose buffers the test pushes.
class FakeDictationInput : public DictationAudioInput {
public:
    bool authorised = true;
    bool startSucceeds = true;
    // A buffer delivered while start() runs, as a device already capturing does.
    bool deliverOnStart = false;
    int starts = 0;
    int stops = 0;
    Tap tap;

    bool isAuthorised() const override { return authorised; }
    bool start(Tap t) override
    {
        ++starts;
        if (!startSucceeds)
            return false;
        tap = std::move(t);
        if (deliverOnStart)
            tap(DictationAudio{QByteArray(2048, '\0'), AudioFormat()});
        return true;
    }
    void stop() override
    {
        ++stops;
        tap = nullptr;
    }
};

// Sound from a file of 16-bit mono samples, delivered in 1024-frame buffers on a thread of
// its own as fast as it is taken, then a second of silence so the speech is heard to end.
class FileDictationInput : public DictationAudioInput {
public:
    FileDictationInput(QString path, int sampleRate) : m_path(std::move(path)), m_rate(sampleRate) {}
    ~FileDictationInput() override { stop(); }

    bool isAuthorised() const override { return QFile::exists(m_path); }
    bool start(Tap tap) override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray samples = file.readAll();
        samples.append(QByteArray(m_rate * 2, '\0'));
        AudioFormat format;
        format.setSampleRate(m_rate);
        format.setChannelCount(1);
        format.setSampleFormat(AudioFormat::Int16);
        m_stop = false;
        m_thread.reset(QThread::create([this, samples, format, tap] {
            const qsizetype chunk = 1024 * 2;
            for (qsizetype at = 0; at < samples.size() && !m_stop; at += chunk)
                tap(DictationAudio{samples.mid(at, chunk), format});
        }));
        m_thread->start();
        return true;
    }
    void stop() override
    {
        if (!m_thread)
            return;
        m_stop = true;
        m_thread->wait();
        m_thread.reset();
    }

private:
    QString m_path;
    int m_rate;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

} // namespace quillary::test
