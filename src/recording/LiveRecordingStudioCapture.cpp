// The capture of a live recording: start, relay handshake, receive loop, clock, sink reports
// and finish.
#include "LiveRecordingStudio.h"

#include "RecordingAudioSink.h"
#include "RelaySocket.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/Iso8601.h"
#include "platform/PrivateFile.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace quillary {

namespace {

// Covers opening the relay connection and the handshake together; startSession() cancels it as
// soon as the handshake returns or throws.
constexpr qint64 kWatchdogMs = 15'000;
// The longest finishCapture() waits for the relay's last words, looking every kRelayCheckMs, so
// about 200 looks at most.
constexpr qint64 kRelayWaitMs = 20'000;
constexpr qint64 kRelayCheckMs = 100;
constexpr qint64 kTickMs = 250;
// The length of audio asked for per capture callback: at 48,000 Hz it makes 3,840 frames.
constexpr double kTapSeconds = 0.08;
// A sink message that begins with this text ends the capture in handleSinkUpdate(); any other
// message is only shown. Rewording a stop message therefore changes behaviour, not just text.
const QString kStopPrefix = QStringLiteral("Recording stopped");

// The session folder could not be made.
class SessionFolderError : public QuillaryError {
public:
    QString userText() const override { return QStringLiteral("The recording folder could not be created."); }
    int diagnosticCode() const override { return 512; }
};

// Rethrows the stored exception so the catch clauses can sort it by type, from the specific to the
// general. The service's own wording is used only when a minutesExhausted error really carries a
// refusal; otherwise the error's general description is shown.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::minutesExhausted && e.minutesRefusal()) {
            return e.minutesRefusal()->message;
        }
        return e.errorDescription();
    } catch (const QuillaryError &e) {
        return e.userText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Recording could not start.");
    }
}

// Deleter for the shared socket. The sink's state shares ownership, so the last reference may be
// dropped away from the socket's thread; deleteLater() leaves the deletion to that thread's event
// loop.
void deleteOnItsThread(RelaySocket *socket)
{
    socket->deleteLater();
}

} // namespace

// --- start ---

QCoro::Task<void> LiveRecordingStudio::start()
{
    if (!m_enabled || m_phase != kReady || m_busy || !m_directory) {
        co_return;
    }
    // The studio can be destroyed while a coroutine is suspended. This pointer then becomes null,
    // so it is checked after each co_await before any member is touched.
    QPointer<LiveRecordingStudio> self(this);
    setBusy(true);
    setMessage(QString());
    // Whether this session ever captured audio; an earlier, saved one says nothing about it.
    m_capturedAudio = false;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and failStart() has to be awaited.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> starting = startSession();
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // busy stays true through the clean-up; failStart() clears it itself.
    if (failure) {
        QCoro::Task<void> failing = failStart(failure);
        co_await std::move(failing);
        co_return;
    }
    setBusy(false);
}

// Does the steps that can fail, in order, and throws at the first failure without undoing
// anything: start() hands the exception to failStart(), which cleans up whatever was set so far.
QCoro::Task<void> LiveRecordingStudio::startSession()
{
    QPointer<LiveRecordingStudio> self(this);
    QCoro::Task<void> authorizing = m_options.authorizeMicrophone();
    co_await std::move(authorizing);
    if (!self) {
        co_return;
    }
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QCoro::Task<RecordingAdmission> admitting = m_api->startLiveRecording(sessionId);
    const RecordingAdmission admission = co_await std::move(admitting);
    if (!self) {
        co_return;
    }
    // Set only after the service admitted the session. When the microphone or the admission is
    // refused, no new id is left behind for finishCapture() to present as a finished recording.
    m_id = sessionId;
    const QString folder = sessionFolder();
    if (folder.isEmpty() || !PrivateFile::makePrivateDir(folder)) {
        throw SessionFolderError();
    }
    const QUrl relay(admission.relayUrl, QUrl::StrictMode);
    // Only an encrypted address without a query is accepted. The ticket travels in the first
    // message instead of in the address.
    if (!relay.isValid() || relay.scheme() != QLatin1String("wss") || relay.hasQuery()) {
        throw APIError::badURL();
    }
    // The deadline may come with or without fractional seconds, so both forms are tried. A session
    // without a readable deadline is refused, since tick() could not end it in time.
    std::optional<QDateTime> deadline = Iso8601::parseWithFraction(admission.captureDeadline);
    if (!deadline) {
        deadline = Iso8601::parseWithoutFraction(admission.captureDeadline);
    }
    if (!deadline) {
        throw APIError::badURL();
    }
    // A second early, so the capture ends before the service stops taking it.
    m_deadline = deadline->addMSecs(-1000);

    std::shared_ptr<RelaySocket> socket(new RelaySocket(relay, m_options.relayTrust), deleteOnItsThread);
    m_socket = socket;
    // Must be reset for each connection: a true left from an earlier recording would make
    // finishCapture() skip its wait for the relay.
    m_relayFinished = false;
    // A receive loop still suspended on an older connection sees the changed number when it wakes
    // and ends without touching the new session.
    ++m_connection;
    socket->open();
    // Held weakly so that the pending timer does not keep the socket alive.
    std::weak_ptr<RelaySocket> watched = socket;
    m_watchdog = clock().schedule(kWatchdogMs, [watched] {
        if (const auto relaySocket = watched.lock()) {
            relaySocket->cancel(QWebSocketProtocol::CloseCodeGoingAway);
        }
    });
    const QByteArray authenticate =
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("authenticate")}, {QStringLiteral("ticket"), admission.ticket}})
            .toJson(QJsonDocument::Compact);
    // Kept until the watchdog is cancelled, so that success and failure both pass through
    // cancelWatchdog() before the error goes on.
    std::exception_ptr failed;
    try {
        QCoro::Task<void> shaking = handshake(socket, authenticate);
        co_await std::move(shaking);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    cancelWatchdog();
    if (failed) {
        std::rethrow_exception(failed);
    }
    beginCapture(folder + QLatin1Char('/') + kRecordingFile);
}

void LiveRecordingStudio::cancelWatchdog()
{
    // Zero means no watchdog is scheduled, which makes a repeated call harmless.
    if (m_watchdog) {
        clock().cancel(m_watchdog);
        m_watchdog = 0;
    }
}

// Sends the ticket and reads exactly one message as the answer. Returning means the relay is
// ready; every other outcome throws. The parameters are taken by value because the coroutine's
// frame must own them while it is suspended.
QCoro::Task<void> LiveRecordingStudio::handshake(std::shared_ptr<RelaySocket> socket, QByteArray authenticate)
{
    QCoro::Task<void> sending = socket->sendText(std::move(authenticate));
    co_await std::move(sending);
    QCoro::Task<RelayMessage> receiving = socket->receive();
    const RelayMessage first = co_await std::move(receiving);
    const RelayEvent event = RelayEvent::read(first);
    if (event.kind == RelayEvent::Kind::ready) {
        co_return;
    }
    if (event.kind == RelayEvent::Kind::unreadable) {
        throw RelayError(QStringLiteral("The relay's answer could not be read."));
    }
    // Any readable answer other than ready counts as a refusal, even a transcript or an ignored
    // kind.
    throw APIError::http(503, QStringLiteral("Dictation could not start."));
}

// Runs without suspending, once the relay is ready. The engine is created first because the sink
// needs its format and clock, and started last because its callback needs the sink. If anything
// throws before m_capturedAudio is set, failStart() abandons the session.
void LiveRecordingStudio::beginCapture(const QString &audioFile)
{
    m_engine = m_options.capture();
    m_audioFile = audioFile;
    const CaptureFormat format = m_engine->format();
    QPointer<LiveRecordingStudio> self(this);
    m_sink = RecordingAudioSink::create(audioFile, format, m_socket, [self](std::optional<QString> message, float level) {
        handleSinkUpdate(self, std::move(message), level);
    }, m_options.sinkLimits, m_engine->clock());
    // The callback owns its own reference, so the capture thread never reads m_sink, which belongs
    // to the main thread.
    std::shared_ptr<RecordingAudioSink> sink = m_sink;
    m_engine->start(static_cast<qsizetype>(format.sampleRate * kTapSeconds), [sink](const AudioBufferView &buffer) { sink->append(buffer); });
    m_capturedAudio = true;
    setPhase(kRecording);
    // Elapsed time is measured on the monotonic clock, so a change of the system time does not
    // distort it; only the deadline uses wall time.
    m_began = clock().monotonicMs();
    m_accumulated = 0;
    // Deliberately not awaited: the loop runs beside the capture until its connection ends or is
    // replaced.
    receiveLoop(m_socket, m_connection);
    scheduleTick();
}

QCoro::Task<void> LiveRecordingStudio::failStart(std::exception_ptr error)
{
    QPointer<LiveRecordingStudio> self(this);
    // Taken from the error now but shown last, so it replaces any message set while the capture
    // was finishing.
    const QString text = failureText(error);
    QCoro::Task<void> finishing = finishCapture();
    co_await std::move(finishing);
    if (!self) {
        co_return;
    }
    // With audio captured, the session is kept as a finished recording; without any there is
    // nothing worth keeping.
    if (!m_capturedAudio) {
        QCoro::Task<void> abandoning = abandonSession();
        co_await std::move(abandoning);
    }
    setMessage(text);
    setBusy(false);
}

// --- receive loop ---

QCoro::Task<void> LiveRecordingStudio::receiveLoop(std::shared_ptr<RelaySocket> socket, quint64 connection)
{
    QPointer<LiveRecordingStudio> self(this);
    while (true) {
        // Without a socket, or with a newer connection, this loop has nothing left to read for.
        if (!self || !m_socket || m_connection != connection) {
            co_return;
        }
        std::optional<RelayMessage> message;
        try {
            QCoro::Task<RelayMessage> receiving = socket->receive();
            // A failed receive leaves message empty, which is handled as a relay failure below.
            message = co_await std::move(receiving);
        } catch (...) {
        }
        // Checked again because the connection may have been replaced during the wait; an old
        // socket's failure must not be reported against the new session.
        if (!self || m_connection != connection) {
            co_return;
        }
        if (!message) {
            relayFailed();
            co_return;
        }
        RelayEvent event = RelayEvent::read(*message);
        switch (event.kind) {
        case RelayEvent::Kind::ignored:
        case RelayEvent::Kind::ready:
            continue;
        case RelayEvent::Kind::transcript:
            // Each transcript message replaces the whole list; nothing is merged with earlier
            // turns.
            setTurns(std::move(event.turns));
            continue;
        case RelayEvent::Kind::finished:
            // Releases the waiting loop in finishCapture().
            m_relayFinished = true;
            co_return;
        case RelayEvent::Kind::unreadable:
        case RelayEvent::Kind::undecodable:
        case RelayEvent::Kind::error:
            relayFailed();
            co_return;
        }
    }
}

void LiveRecordingStudio::relayFailed()
{
    // No finished event will come any more, so finishCapture() must not wait for one. Stopping the
    // stream leaves the local file growing; outside recording and paused the failure stays silent.
    m_relayFinished = true;
    if (m_phase == kRecording || m_phase == kPaused) {
        setMessage(kLiveTextStopped);
        if (m_sink) {
            m_sink->stopStreaming();
        }
    }
}

// --- clock and sink reports ---

void LiveRecordingStudio::scheduleTick()
{
    QPointer<LiveRecordingStudio> self(this);
    m_timer = clock().schedule(kTickMs, [self] {
        // finishCapture() sets m_timer to zero, so a callback that still arrives afterwards
        // neither ticks nor schedules another.
        if (!self || !self->m_timer) {
            return;
        }
        // The next tick is scheduled before this one runs. tick() may enter finishCapture(), which
        // cancels m_timer; scheduling afterwards would start the clock again on a finished
        // recording.
        self->scheduleTick();
        self->tick();
    });
}

QCoro::Task<void> LiveRecordingStudio::tick()
{
    setElapsed(runningSeconds());
    // For a service deadline of 12:00:00, m_deadline is 11:59:59, and the first tick at or after
    // it, normally within 250 ms, begins finishing.
    if (m_deadline && clock().now() >= *m_deadline) {
        QCoro::Task<void> finishing = finishCapture();
        co_await std::move(finishing);
    }
}

void LiveRecordingStudio::handleSinkUpdate(QPointer<LiveRecordingStudio> self, std::optional<QString> message, float level)
{
    // Any thread: only hand the report to the studio's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, message = std::move(message), level] {
            // The pointer is tested here, on the main thread, and not by the caller, because the
            // studio may go away while the report is queued.
            if (!self) {
                return;
            }
            // A report without a message carries only a level for the waveform.
            if (!message) {
                self->m_waveform.push(level, static_cast<double>(self->clock().monotonicMs()) / 1000.0);
                Q_EMIT self->waveformChanged();
                return;
            }
            self->setMessage(*message);
            if (message->startsWith(kStopPrefix)) {
                self->applySinkReport(*message);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> LiveRecordingStudio::applySinkReport(QString)
{
    QCoro::Task<void> finishing = finishCapture();
    co_await std::move(finishing);
}

// --- finish ---

QCoro::Task<void> LiveRecordingStudio::finishCapture()
{
    // Set and tested on one thread before the first suspension, so a deadline, a stop report and
    // discard() cannot finish twice at once. The later caller returns immediately, without waiting
    // for the first to end.
    if (m_finishing) {
        co_return;
    }
    m_finishing = true;
    QPointer<LiveRecordingStudio> self(this);
    // Adds the stretch still running: 12 s accumulated and a start 3,500 ms ago give 15.5 s.
    if (m_phase == kRecording && m_began) {
        m_accumulated += static_cast<double>(clock().monotonicMs() - *m_began) / 1000.0;
    }
    const bool captured = m_capturedAudio;
    setPhase(kFinishing);
    m_began.reset();
    if (m_timer) {
        clock().cancel(m_timer);
        m_timer = 0;
    }
    if (m_engine) {
        m_engine->stop();
        m_engine.reset();
    }
    if (m_sink) {
        // This local reference keeps the sink alive while it drains, even if the studio is
        // destroyed meanwhile.
        std::shared_ptr<RecordingAudioSink> sink = m_sink;
        QCoro::Task<void> draining = sink->finish();
        co_await std::move(draining);
        if (!self) {
            co_return;
        }
        m_sink.reset();
        // From here the screen shows the audio's own length, as the item's player will: the
        // running clock also counted the moments before the first sound was taken.
        QFuture<std::optional<double>> measuring = QtConcurrent::run(
            [](const QString &file) { return recordingDuration(file); }, m_audioFile);
        // Measured on a pool thread to keep file reading off the main thread. If no length can be
        // read, the clock's value stands.
        const std::optional<double> recorded = co_await measuring;
        if (!self) {
            co_return;
        }
        if (recorded) {
            m_accumulated = *recorded;
        }
    }
    if (m_socket) {
        // After the sink's last frame: finish() returned once every frame was handed over.
        sendControl(QStringLiteral("finish"));
    }
    // With no audio captured there is no closing transcript to wait for. On timeout the finish
    // simply goes on with the turns received so far.
    if (captured && m_socket) {
        const QDateTime began = clock().now();
        while (!m_relayFinished && began.msecsTo(clock().now()) < kRelayWaitMs) {
            QCoro::Task<bool> sleeping = clock().sleep(kRelayCheckMs);
            co_await std::move(sleeping);
            if (!self) {
                co_return;
            }
        }
    }
    setElapsed(m_accumulated);
    setPhase(m_id ? kFinished : kReady);
    saveTitle();
    // Cleared last, so no second finish can begin before the phase and title are settled.
    m_finishing = false;
}

} // namespace quillary
