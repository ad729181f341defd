#pragma once

#include "studio/VoiceRecordingBackend.h"

#include "recording/RecordingWaveformModel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class Clock;

struct VoiceRecorderOptions {
    // The draft; "recording.m4a" in "QuillaryRecordingDraft" of the data folder when none.
    std::optional<QString> fileURL;
    // The recorder of each recording; the default input device when none.
    VoiceRecordingBackendFactory backend;
    // Whether the microphone may be used: a default input device exists, when none.
    std::function<bool()> authorizeMicrophone;
    // The meter timer; the shared clock when null.
    Clock *clock = nullptr;
    // The length of an existing draft in seconds; none when it cannot be read.
    std::function<std::optional<double>(const QString &file)> duration;
    // Deletes a file; false when it is still there. Tests pass one that refuses.
    std::function<bool(const QString &file)> removeFile;
};

// A voice note recorded on this computer into one draft file, without live text. There is one
// draft at a time; it outlives the recorder and the application, and a recorder made later
// reports it as a kept recording and will not record over it until it is saved or discarded.
// Once the draft became a library item it is marked saved beside the file, so a draft whose
// deletion failed is never offered again. Main thread only.
//
// States: Empty (nothing), Recording, Paused (open and paused), Kept (a closed draft).
class VoiceRecorder : public QObject {
    Q_OBJECT
public:
    explicit VoiceRecorder(VoiceRecorderOptions options = {}, QObject *parent = nullptr);
    ~VoiceRecorder() override;

    static constexpr auto kDraftFolder = "QuillaryRecordingDraft";
    static constexpr auto kDraftFile = "recording.m4a";
    // Beside the draft: the service made an item of it.
    static constexpr auto kSavedMarker = "saved";

    [[nodiscard]] bool recording() const { return m_recording; }
    [[nodiscard]] bool paused() const { return m_paused; }
    [[nodiscard]] bool hasRecording() const { return m_hasRecording; }
    [[nodiscard]] double elapsed() const { return m_elapsed; }
    [[nodiscard]] const RecordingWaveformModel &waveform() const { return m_waveform; }
    [[nodiscard]] QString fileURL() const { return m_fileURL; }
    // "m:ss" of elapsed, minutes growing past 59.
    [[nodiscard]] QString elapsedLabel() const { return elapsedLabel(m_elapsed); }
    [[nodiscard]] static QString elapsedLabel(double seconds);
    // The meter's level (0 to 1) of an average power in decibels.
    [[nodiscard]] static double meterLevel(float power);

    void start();
    void pause();
    void resume();
    void stop();
    void discard();
    // The draft is now a library item: never offer it again, even if deleting it fails.
    // False when the mark could not be written.
    bool markSaved();
    // The same for the draft at `file`, when its recorder may be gone.
    static bool markSavedBeside(const QString &file);

    // Why a start did not begin recording.
    static inline const QString kMicrophoneFailed = QStringLiteral("The microphone could not be started.");

Q_SIGNALS:
    // Any of the published fields changed.
    void changed();
    // A start found no microphone (LiveRecordingStudio::kNoMicrophone) or could not open it
    // (kMicrophoneFailed); the recorder stays as it was.
    void startFailed(const QString &reason);
    void waveformChanged();

private:
    void beginRecording();
    void scheduleTick();
    void tick();
    [[nodiscard]] bool draftPresent() const;
    [[nodiscard]] bool markedSaved() const;
    [[nodiscard]] QString savedMarkerPath() const;
    bool remove(const QString &file);
    void clearWaveform();

    VoiceRecorderOptions m_options;
    Clock *m_clock;
    QString m_fileURL;
    bool m_recording = false;
    bool m_paused = false;
    bool m_hasRecording = false;
    double m_elapsed = 0;
    RecordingWaveformModel m_waveform;
    std::unique_ptr<VoiceRecordingBackend> m_recorder;
    int m_timer = 0;
    bool m_accessPending = false;
};

} // namespace quillary
