#pragma once

#include "dictation/DictationAudioInput.h"
#include "dictation/SpeechRecogniser.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillary {

class Clock;
struct DictationRequestSlot;

// Speech to text for the chat composer, on this computer, in English. The microphone keeps
// running for the whole session while recognition tasks come and go: a new task after each
// final result, one retry after an error. `transcript` is always the whole text of the session.
// Lives on the main thread; the capture thread only hands buffers to the current task.
class DictationEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(bool denied READ denied NOTIFY deniedChanged)
public:
    // Why the last start could not begin; the composer names it.
    enum class DeniedReason { none, noMicrophone, noSpeechComponent, noSpeechModel, microphoneFailed };

    struct Parts {
        std::shared_ptr<SpeechRecogniser> recogniser;
        std::shared_ptr<DictationAudioInput> input;
        Clock *clock = nullptr; // the shared clock when null
    };

    // PocketSphinx (from the speech plugin) on the default input device.
    explicit DictationEngine(QObject *parent = nullptr);
    explicit DictationEngine(Parts parts, QObject *parent = nullptr);
    ~DictationEngine() override;

    [[nodiscard]] bool listening() const { return m_listening; }
    [[nodiscard]] QString transcript() const { return m_transcript; }
    [[nodiscard]] bool denied() const { return m_denied; }
    [[nodiscard]] DeniedReason deniedReason() const { return m_deniedReason; }
    // The composer's line for a refused start.
    [[nodiscard]] static QString deniedText(DeniedReason reason);

    // Begins a session from an empty transcript; nothing while listening.
    void start();
    // Ends the session at the user's request, keeping the words still being recognised.
    void stop();

Q_SIGNALS:
    void listeningChanged(bool listening);
    void transcriptChanged(const QString &transcript);
    void deniedChanged(bool denied);

private:
    void authorizeAndBegin(quint64 session);
    void begin();
    void startRecognition();
    void replaceTask();
    void handleRecognition(const std::shared_ptr<RecognitionTask> &forRequest, std::optional<RecognitionResult> result,
                           std::optional<QString> error);
    void applyResult(const RecognitionResult &result);
    void commitSegment();
    void publishTranscript();
    void stopAudio();
    void retryAfterError();
    void setListening(bool listening);
    void setDenied(DeniedReason reason);
    void setRequest(std::shared_ptr<RecognitionTask> request);

    std::shared_ptr<SpeechRecogniser> m_recogniser;
    std::shared_ptr<DictationAudioInput> m_input;
    Clock *m_clock;

    bool m_listening = false;
    QString m_transcript;
    bool m_denied = false;
    DeniedReason m_deniedReason = DeniedReason::none;

    // The request of the running task; the capture thread reads its copy in the slot.
    std::shared_ptr<DictationRequestSlot> m_slot;
    std::shared_ptr<RecognitionTask> m_request;
    std::shared_ptr<RecognitionTask> m_task;
    bool m_audioRunning = false;

    QStringList m_committed;
    QString m_current;
    std::optional<double> m_currentStart;
    bool m_userStopped = true;
    int m_restartFailures = 0;
    quint64 m_session = 0;
    int m_retryTimer = 0;
};

} // namespace quillary
