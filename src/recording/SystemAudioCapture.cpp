// The microphone: the system's default input device through the multimedia plugin, on a thread of its own.
#include "LiveRecordingStudio.h"

#include "api/APIError.h"

#include "multimedia/MultimediaBackend.h"

#include <QIODevice>
#include <QThread>

#include <vector>

namespace quillary {

namespace {

// Lives on the capture thread: reads the source's device and hands whole buffers to the tap.
class SourceReader : public QObject {
public:
    SourceReader(std::shared_ptr<AudioInputDevice> device, AudioFormat format)
        : m_device(std::move(device))
        , m_format(format)
    {
    }

    bool begin(qsizetype bufferFrames, AudioCapture::Tap tap)
    {
        m_tap = std::move(tap);
        m_bufferFrames = bufferFrames;
        m_source = m_device->createStream(m_format);
        // Room for two buffers, set before the stream starts: 480 stereo float frames take 3840
        // bytes, so 7680 are asked for.
        m_source->setBufferSize(static_cast<qsizetype>(m_format.bytesForFrames(static_cast<qint32>(bufferFrames))) * 2);
        m_io = m_source->start();
        if (!m_io) {
            return false;
        }
        connect(m_io, &QIODevice::readyRead, this, &SourceReader::read);
        return true;
    }

    void end()
    {
        if (m_source) {
            m_source->stop();
            m_source.reset();
            m_io = nullptr;
        }
        m_tap = nullptr;
    }

private:
    void read()
    {
        const int channels = m_format.channelCount();
        m_pending.append(m_io->readAll());
        const qsizetype bufferBytes = m_bufferFrames * channels * static_cast<qsizetype>(sizeof(float));
        qsizetype at = 0;
        // Arrivals need not match the buffer size, so the rest waits in m_pending. With 3840-byte
        // buffers, 10000 pending bytes give two buffers and leave 2320.
        while (m_pending.size() - at >= bufferBytes) {
            AudioBufferView view;
            // The view points into m_pending, whose front is removed after the loop, so the tap
            // must copy whatever it keeps.
            view.samples = reinterpret_cast<const float *>(m_pending.constData() + at);
            view.frames = m_bufferFrames;
            view.format = CaptureFormat{m_format.sampleRate(), channels};
            if (m_tap) {
                m_tap(view);
            }
            at += bufferBytes;
        }
        m_pending.remove(0, at);
    }

    std::shared_ptr<AudioInputDevice> m_device;
    AudioFormat m_format;
    std::unique_ptr<AudioInputStream> m_source;
    QIODevice *m_io = nullptr;
    AudioCapture::Tap m_tap;
    qsizetype m_bufferFrames = 0;
    QByteArray m_pending;
};

// Owner's side of the capture: a thread exists only between start() and stop(), and once it runs
// the reader is reached through calls queued to it. A null m_thread means stopped.
class SystemAudioCapture : public AudioCapture {
public:
    explicit SystemAudioCapture(std::shared_ptr<AudioInputDevice> device)
        : m_device(std::move(device))
    {
        m_format = m_device->preferredFormat();
        // read() views the raw bytes as floats, so the sample format is forced; the channel count
        // is held to one or two, so 6 becomes 2 and 0 becomes 1.
        m_format.setSampleFormat(AudioFormat::Float);
        m_format.setChannelCount(std::clamp(m_format.channelCount(), 1, 2));
        if (m_format.sampleRate() <= 0) {
            m_format.setSampleRate(48000);
        }
    }
    ~SystemAudioCapture() override { stop(); }

    CaptureFormat format() const override { return CaptureFormat{m_format.sampleRate(), m_format.channelCount()}; }

    void start(qsizetype bufferFrames, Tap tap) override
    {
        stop();
        m_thread = std::make_unique<QThread>();
        m_reader = new SourceReader(m_device, m_format);
        m_reader->moveToThread(m_thread.get());
        // The reader has no parent and is deleted as its thread finishes, so stop() only drops the
        // pointer.
        QObject::connect(m_thread.get(), &QThread::finished, m_reader, &QObject::deleteLater);
        m_thread->start();
        bool started = false;
        // The call blocks until begin() has returned, which is what lets the lambda capture these
        // locals by reference.
        QMetaObject::invokeMethod(
            m_reader, [&] { started = m_reader->begin(bufferFrames, std::move(tap)); }, Qt::BlockingQueuedConnection);
        if (!started) {
            stop();
            throw APIError::http(503, QStringLiteral("The microphone could not be started."));
        }
    }

    void stop() override
    {
        if (!m_thread) {
            return;
        }
        // The stream is shut on its own thread while the event loop still runs; after quit() a
        // blocking call could wait for ever. Calling stop() from the capture thread, and so from
        // the tap, would deadlock here.
        QMetaObject::invokeMethod(m_reader, [reader = m_reader] { reader->end(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        m_reader = nullptr;
    }

private:
    std::shared_ptr<AudioInputDevice> m_device;
    AudioFormat m_format;
    std::unique_ptr<QThread> m_thread;
    SourceReader *m_reader = nullptr;
};

// The predicate is taken by value so the coroutine owns its copy; a refusal travels in the task
// and is thrown to whoever awaits it.
QCoro::Task<void> authorizeInput(std::function<bool()> hasInput)
{
    // There is no permission to ask for here: a default input device is what "allowed" means.
    if (!hasInput()) {
        throw APIError::http(403, LiveRecordingStudio::kNoMicrophone);
    }
    co_return;
}

} // namespace

LiveRecordingStudio::MicrophoneAuthorizer LiveRecordingStudio::inputAuthorizer(std::function<bool()> hasInput)
{
    return [hasInput = std::move(hasInput)] { return authorizeInput(hasInput); };
}

LiveRecordingStudio::MicrophoneAuthorizer LiveRecordingStudio::defaultMicrophoneAuthorizer()
{
    return inputAuthorizer([] { return defaultAudioInput() != nullptr; });
}

AudioCaptureFactory LiveRecordingStudio::defaultAudioCapture()
{
    return []() -> std::unique_ptr<AudioCapture> {
        // The device is looked up anew for each capture, since it may have gone after the
        // authorizer's check; that ends in the same 403.
        std::shared_ptr<AudioInputDevice> device = defaultAudioInput();
        if (!device) {
            throw APIError::http(403, kNoMicrophone);
        }
        return std::make_unique<SystemAudioCapture>(std::move(device));
    };
}

} // namespace quillary
