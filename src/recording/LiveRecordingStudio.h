#pragma once

#include "AudioCapture.h"
#include "LiveTurn.h"
#include "RecordingAudioSink.h"
#include "RecordingWaveformModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class RelaySocket;

// Asks for the microphone; throws when it cannot be used. The default throws an http 403
// with LiveRecordingStudio::kNoMicrophone when the system has no default input device: on
// Linux there is no access to grant, only a device that is there or not.
using LiveRecordingMicrophoneAuthorizer = std::function<QCoro::Task<void>()>;

struct LiveRecordingStudioOptions {
    // When given, sessions live directly in this folder instead of
    // "LiveRecordings/<owner id>" in the application's data folder.
    QString draftRoot;
    // Defaults as above.
    LiveRecordingMicrophoneAuthorizer authorizeMicrophone;
    // The capture of each recording; the default is the system's default input device.
    AudioCaptureFactory capture;
    // Time for the recording clock, the deadline, the handshake watchdog and the relay
    // wait; the shared clock when null.
    Clock *clock = nullptr;
    // How the relay's certificate is trusted; RelaySocket::developmentTrust() when none.
    std::optional<QSslConfiguration> relayTrust;
    // Deletes a session folder with everything in it; false when it could not. The
    // default deletes from disk; tests pass one that refuses.
    std::function<bool(const QString &folder)> removeFolder;
    // The sink's bounds; tests that feed audio faster than real time widen its backlog.
    RecordingSinkLimits sinkLimits;
};

// The model of one live recording: it records from the microphone into a local AAC file (the
// master copy) while streaming the audio to the service's transcription relay, which sends back
// the live transcript in speaker turns. A finished recording waits in its own folder,
// "<directory>/<session id>/", until it is saved to the library or discarded; a folder is
// deleted only once the service confirmed either, so a crash or a failure never loses audio.
//
// Lives on the main thread. Every operation checks the phase and its flags first and returns
// quietly when it does not fit. The capture thread and the sink's queue never touch these
// fields: the sink reports through a callback that only posts work to this thread.
class LiveRecordingStudio : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    // The phases, compared by value.
    static inline const QString kReady = QStringLiteral("ready");
    static inline const QString kRecording = QStringLiteral("recording");
    static inline const QString kPaused = QStringLiteral("paused");
    static inline const QString kFinishing = QStringLiteral("finishing");
    static inline const QString kFinished = QStringLiteral("finished");

    using MicrophoneAuthorizer = LiveRecordingMicrophoneAuthorizer;
    using Options = LiveRecordingStudioOptions;

    // The system's default input device: authorised when one exists, captured through the multimedia plugin.
    static MicrophoneAuthorizer defaultMicrophoneAuthorizer();
    // Authorised when hasInput() says an input device exists.
    static MicrophoneAuthorizer inputAuthorizer(std::function<bool()> hasInput);
    static AudioCaptureFactory defaultAudioCapture();

    explicit LiveRecordingStudio(APIClient *api, Options options = {}, QObject *parent = nullptr);
    ~LiveRecordingStudio() override;

    // --- Published fields ---
    [[nodiscard]] QString phase() const { return m_phase; }
    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString &title);
    // The one status or error line; empty for none.
    [[nodiscard]] QString message() const { return m_message; }
    // The recording time in seconds.
    [[nodiscard]] double elapsed() const { return m_elapsed; }
    [[nodiscard]] const RecordingWaveformModel &waveform() const { return m_waveform; }
    // The live transcript as the relay last sent it.
    [[nodiscard]] const QList<LiveTurn> &turns() const { return m_turns; }
    // The service allows live recording for this account.
    [[nodiscard]] bool enabled() const { return m_enabled; }
    // start(), save() or discard() is talking to the service.
    [[nodiscard]] bool busy() const { return m_busy; }

    // --- Read for tests and the screens; never written from outside ---
    [[nodiscard]] std::optional<QString> sessionId() const { return m_id; }
    // The folder of this account's sessions, once prepare() set it.
    [[nodiscard]] std::optional<QString> directory() const { return m_directory; }
    [[nodiscard]] std::optional<QDateTime> deadline() const { return m_deadline; }
    [[nodiscard]] double accumulated() const { return m_accumulated; }
    [[nodiscard]] bool capturedAudio() const { return m_capturedAudio; }
    [[nodiscard]] bool isFinishing() const { return m_finishing; }
    [[nodiscard]] bool relayFinished() const { return m_relayFinished; }
    [[nodiscard]] bool hasRelayConnection() const;

    // --- Operations ---
    // Loads the recording configuration, deletes sessions the service confirmed as saved or
    // discarded, and restores at most one leftover recording as "finished".
    QCoro::Task<void> prepare();
    // "ready" to "recording": microphone, admission, relay handshake, then capture.
    QCoro::Task<void> start();
    void pause();
    void resume();
    // Ends the capture: engine, file and relay in order; then "finished" (or "ready" without a
    // session). A call while another runs returns at once.
    QCoro::Task<void> finishCapture();
    // Uploads the finished recording and makes a library item; its id, or none on failure.
    QCoro::Task<std::optional<QString>> save(bool adapt);
    // Finishes any capture, has the service discard the session and deletes its folder.
    QCoro::Task<void> discard();
    // Writes the title beside the audio.
    void saveTitle();

    // The texts this model shows.
    static inline const QString kNoMicrophone = QStringLiteral("Recording needs a microphone: no audio input device was found.");
    static inline const QString kAccessFailed = QStringLiteral("Could not load recording access. Try again.");
    static inline const QString kLeftoverRestored = QStringLiteral("An unsaved recording is kept on this device.");
    static inline const QString kLiveTextStopped = QStringLiteral("Live text stopped. Your audio continues recording on this device.");
    static inline const QString kSaveFailed = QStringLiteral("Could not save yet. Your recording is kept on this device.");
    static inline const QString kKeptSuffix = QStringLiteral(" Your recording is kept on this device.");
    static inline const QString kDiscardUnconfirmed = QStringLiteral("Could not confirm discard. Your recording is still kept here.");

    // The marker files of a session folder.
    static inline const QString kRecordingFile = QStringLiteral("recording.m4a");
    static inline const QString kTitleFile = QStringLiteral("title");
    static inline const QString kPendingDiscardFile = QStringLiteral("pending-discard");
    // Written once the service returned an item for the session: the folder is gone from the
    // user's point of view, and only its deletion is left to do.
    static inline const QString kSavedFile = QStringLiteral("saved");

    // An owner id is used as a folder name only when it is 1 to 128 of [A-Za-z0-9_-].
    [[nodiscard]] static bool isUsableOwnerId(const QString &ownerId);

Q_SIGNALS:
    void phaseChanged();
    void titleChanged();
    void messageChanged();
    void elapsedChanged();
    void waveformChanged();
    void turnsChanged();
    void enabledChanged();
    void busyChanged();

private:

    void setPhase(const QString &phase);
    void setMessage(const QString &message);
    void setElapsed(double elapsed);
    void setBusy(bool busy);
    void setTurns(QList<LiveTurn> turns);
    void resetWaveform();
    [[nodiscard]] double runningSeconds() const;
    [[nodiscard]] QString sessionFolder() const;
    [[nodiscard]] Clock &clock() const;

    QCoro::Task<void> startSession();
    QCoro::Task<void> failStart(std::exception_ptr error);
    QCoro::Task<void> handshake(std::shared_ptr<RelaySocket> socket, QByteArray authenticate);
    void beginCapture(const QString &audioFile);
    void cancelWatchdog();
    QCoro::Task<void> abandonSession();
    QCoro::Task<void> receiveLoop(std::shared_ptr<RelaySocket> socket, quint64 connection);
    void relayFailed();
    void sendControl(const QString &name);
    static QCoro::Task<void> sendControlOn(std::shared_ptr<RelaySocket> socket, QByteArray text);
    static QCoro::Task<void> discardInBackground(QPointer<LiveRecordingStudio> self, APIClient *api, QString sessionId,
                                                 QString folder);
    void scheduleTick();
    QCoro::Task<void> tick();
    static void handleSinkUpdate(QPointer<LiveRecordingStudio> self, std::optional<QString> message, float level);
    QCoro::Task<void> applySinkReport(QString message);
    void closeSocket(int code);
    QCoro::Task<void> restoreLeftover(QString folder, QString sessionId);

    APIClient *m_api;
    Options m_options;

    QString m_phase = kReady;
    QString m_title;
    QString m_message;
    double m_elapsed = 0;
    RecordingWaveformModel m_waveform;
    QList<LiveTurn> m_turns;
    bool m_enabled = false;
    bool m_busy = false;

    std::unique_ptr<AudioCapture> m_engine;
    std::shared_ptr<RelaySocket> m_socket;
    std::shared_ptr<RecordingAudioSink> m_sink;
    int m_timer = 0;
    int m_watchdog = 0;
    std::optional<QString> m_id;
    std::optional<QString> m_directory;
    std::optional<QDateTime> m_deadline;
    std::optional<qint64> m_began;
    double m_accumulated = 0;
    // The file the running capture writes to.
    QString m_audioFile;
    // The receive loop belongs to one connection; a newer connection ends an older loop.
    quint64 m_connection = 0;
    bool m_finishing = false;
    bool m_relayFinished = false;
    bool m_capturedAudio = false;
    // Guards the sink's reports and queued ticks against a studio that is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillary
