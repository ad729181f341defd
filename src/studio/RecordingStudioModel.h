#pragma once

#include "studio/RecordingScreenRules.h"
#include "studio/VoiceRecorder.h"

#include "api/TranscriptionMinutes.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillary {

class APIClient;

// The state of the recording screen as the home page opens it: the local recorder and the
// local mode's title, status line and busy flag, whether the live mode is shown and allowed,
// and the Adapt choice both modes share. The screen's widgets show it; tasks write only here.
// Main thread only.
class RecordingStudioModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        APIClient *api = nullptr;
        // The account's transcription minutes now; none without a meter.
        std::function<std::optional<TranscriptionMinutes>()> minutes;
        VoiceRecorderOptions recorder;
    };

    explicit RecordingStudioModel(Services services, QObject *parent = nullptr);

    [[nodiscard]] VoiceRecorder &recorder() { return *m_recorder; }
    [[nodiscard]] const VoiceRecorder &recorder() const { return *m_recorder; }
    [[nodiscard]] APIClient *api() const { return m_services.api; }
    [[nodiscard]] bool live() const { return m_live; }
    [[nodiscard]] bool liveEnabled() const { return m_liveEnabled; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool adapt() const { return m_adapt; }
    [[nodiscard]] std::optional<TranscriptionMinutes> minutes() const;

    // The local recorder's state as one of the screen's phases.
    [[nodiscard]] QString localPhase() const;
    // What the local mode shows.
    [[nodiscard]] RecordingPresentationValues localValues() const;

    void setLive(bool live);
    void setTitle(const QString &title);
    void setAdapt(bool adapt);
    // The record button and the Play, Pause and Resume pills.
    void toggle();
    void finish();
    // A confirmed discard: the draft goes; "Start over" also clears the title.
    void confirmDiscard(RecordingDiscardPrompt prompt);

    // Asks once whether live recording is allowed; any failure leaves it off.
    QCoro::Task<void> loadConfiguration();
    // Uploads the finished draft as a voice note; the new item's id, or none.
    QCoro::Task<std::optional<QString>> save();

    static inline const QString kSaveFailed = QStringLiteral("Could not save yet. Your recording is kept on this device.");
    static inline const QString kKeptSuffix = QStringLiteral(" Your recording is kept on this device.");

Q_SIGNALS:
    void changed();
    void liveChanged(bool live);
    void saved(const QString &itemId);

private:
    friend QCoro::Task<std::optional<QString>> studioLocalSave(QPointer<RecordingStudioModel> model);
    friend QCoro::Task<void> studioLoadConfiguration(QPointer<RecordingStudioModel> model);
    void setBusy(bool busy);
    void setMessage(const QString &message);

    Services m_services;
    VoiceRecorder *m_recorder;
    bool m_live = false;
    bool m_liveEnabled = false;
    QString m_title;
    QString m_message;
    bool m_busy = false;
    bool m_adapt = true;
};

} // namespace quillary
