/*
 * Captures sound on a separate thread and cuts it into equal buffers for the tap. start() creates
 * the thread and has Capture open the source there; readyRead then drives drain(), which calls the
 * tap on that thread. stop() tears this down in reverse and waits for it.
 */
#include "DictationAudioInput.h"

#include "multimedia/MultimediaBackend.h"

#include <QIODevice>
#include <QThread>

namespace quillary {

namespace {
constexpr int kDictationFramesPerBuffer = 1024;
}

// Lives on the capture thread: the source, its device and the buffer being filled.
struct SystemDictationInput::Capture : QObject {
    DictationAudioInput::Tap tap;
    std::unique_ptr<AudioInputStream> source;
    QIODevice *device = nullptr;
    QByteArray pending;
    AudioFormat format;

    bool begin(const AudioInputDevice &input)
    {
        format = input.preferredFormat();
        if (!format.isValid())
            return false;
        source = input.createStream(format);
        device = source->start();
        if (!device) {
            source.reset();
            return false;
        }
        QObject::connect(device, &QIODevice::readyRead, this, [this] { drain(); });
        return true;
    }

    void drain()
    {
        if (!device)
            return;
        pending += device->readAll();
        const qsizetype chunk = qsizetype(format.bytesPerFrame()) * kDictationFramesPerBuffer;
        // With 4 bytes per frame a chunk is 4096 bytes: 10000 pending bytes give two buffers and
        // leave 1808 for the next read. A chunk of zero would loop forever without the first test.
        while (chunk > 0 && pending.size() >= chunk) {
            tap(DictationAudio{pending.left(chunk), format});
            pending.remove(0, chunk);
        }
    }

    void end()
    {
        if (source) {
            source->stop();
        }
        source.reset();
        device = nullptr;
        pending.clear();
    }
};

SystemDictationInput::SystemDictationInput() = default;

SystemDictationInput::~SystemDictationInput()
{
    stop();
}

bool SystemDictationInput::isAuthorised() const
{
    return defaultAudioInput() != nullptr;
}

bool SystemDictationInput::start(Tap tap)
{
    // Ends a capture still running, so start() may be called again.
    stop();
    // The device is looked up here, on the caller's thread, the one the media devices live on.
    const std::shared_ptr<AudioInputDevice> input = defaultAudioInput();
    if (!input)
        return false;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("quillary-dictation-capture"));
    m_capture = new Capture;
    m_capture->tap = std::move(tap);
    m_capture->moveToThread(m_thread.get());
    m_thread->start();
    bool started = false;
    // Must block, since the lambda writes to locals of this call by reference.
    QMetaObject::invokeMethod(m_capture, [this, &started, &input] { started = m_capture->begin(*input); },
                              Qt::BlockingQueuedConnection);
    if (!started)
        stop();
    return started;
}

void SystemDictationInput::stop()
{
    if (!m_thread)
        return;
    // Capture is ended and deleted on its own thread while the event loop still runs, so this
    // comes before quit(). Calling stop() from the tap would deadlock, as the capture thread would
    // wait for itself.
    QMetaObject::invokeMethod(m_capture, [capture = m_capture] {
        capture->end();
        delete capture;
    }, Qt::BlockingQueuedConnection);
    m_capture = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

} // namespace quillary
