/*
 * Records one voice draft to a fixed file and tracks whether it is being recorded, paused or
 * finished. start() queues the permission check, beginRecording() creates the backend, and a
 * repeating tick feeds the waveform and elapsed time until stop() releases the backend. A marker
 * file beside the draft says that it was already saved, so such a draft is not offered again even
 * if deleting it failed. On disk the draft is therefore removed before its marker.
 */
#include "VoiceRecorder.h"

#include "multimedia/MultimediaBackend.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "recording/LiveRecordingStudio.h"
#include "recording/RecordingAudioSink.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include <cmath>

namespace quillary {

namespace {
constexpr qint64 kVoiceMeterIntervalMs = 50;
}

VoiceRecorder::VoiceRecorder(VoiceRecorderOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : &Clock::shared())
{
    // A folder that cannot be made is noticed only when a recording cannot begin in it.
    const QString folder = AppPaths::appSupportDir() + QLatin1Char('/') + QLatin1String(kDraftFolder);
    QDir().mkpath(folder);
    m_fileURL = m_options.fileURL.value_or(folder + QLatin1Char('/') + QLatin1String(kDraftFile));
    // A marked draft was saved earlier, so both files go. If the draft cannot be removed the
    // marker stays, and draftPresent() still answers false.
    if (markedSaved() && remove(m_fileURL))
        remove(savedMarkerPath());
    m_hasRecording = draftPresent();
    if (m_hasRecording) {
        // A draft left by an ended process gets its length in its header before it is offered.
        if (!m_options.duration)
            finalizeRecording(m_fileURL);
        const auto duration = m_options.duration ? m_options.duration(m_fileURL) : recordingDuration(m_fileURL);
        m_elapsed = duration.value_or(0);
    }
}

VoiceRecorder::~VoiceRecorder()
{
    // The backend is ended without any signal, and the file stays on disk as a draft for the next
    // start.
    if (m_timer)
        m_clock->cancel(m_timer);
    if (m_recorder)
        m_recorder->stop();
}

QString VoiceRecorder::elapsedLabel(double seconds)
{
    // Fractions are cut off and anything not above zero counts as 0: 65.9 gives "1:05". Minutes
    // are not split into hours, so 3600 gives "60:00".
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

double VoiceRecorder::meterLevel(float power)
{
    if (!std::isfinite(power) || power <= -45.0f)
        return 0;
    // Maps -45 to -10 linearly onto 0 to 1: -27.5 gives 0.5, and louder values are capped at 1.
    return std::min(1.0, (double(power) + 45.0) / 35.0);
}

QString VoiceRecorder::savedMarkerPath() const
{
    return QFileInfo(m_fileURL).dir().filePath(QLatin1String(kSavedMarker));
}

bool VoiceRecorder::markedSaved() const
{
    return QFile::exists(savedMarkerPath());
}

bool VoiceRecorder::draftPresent() const
{
    return QFile::exists(m_fileURL) && !markedSaved();
}

bool VoiceRecorder::remove(const QString &file)
{
    if (m_options.removeFile)
        return m_options.removeFile(file);
    QFile::remove(file);
    // Success means that the file is absent afterwards, so removing one that never existed also
    // counts.
    return !QFile::exists(file);
}

bool VoiceRecorder::markSaved()
{
    return markSavedBeside(m_fileURL);
}

bool VoiceRecorder::markSavedBeside(const QString &file)
{
    // The marker is empty, as only its existence is tested. The function is static, so a save can
    // still write it when the recorder is already gone.
    QSaveFile marker(QFileInfo(file).dir().filePath(QLatin1String(kSavedMarker)));
    return marker.open(QIODevice::WriteOnly) && marker.commit();
}

void VoiceRecorder::start()
{
    if (m_hasRecording || m_recording || m_paused)
        return;
    // The answer comes later, as a permission prompt's would.
    QPointer<VoiceRecorder> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        const bool granted = self->m_options.authorizeMicrophone ? self->m_options.authorizeMicrophone()
                                                                 : defaultAudioInput() != nullptr;
        if (granted)
            self->beginRecording();
        else
            Q_EMIT self->startFailed(LiveRecordingStudio::kNoMicrophone);
    }, Qt::QueuedConnection);
}

void VoiceRecorder::beginRecording()
{
    // Checked again because this runs from the event loop: two quick presses can both pass the
    // check in start(), and the second must not replace the running backend.
    if (m_hasRecording || m_recording || m_paused)
        return;
    if (QFile::exists(m_fileURL) && !markedSaved()) {
        // An existing draft is never recorded over.
        m_hasRecording = true;
        Q_EMIT changed();
        return;
    }
    // A saved draft left behind goes first; its mark goes only with it, so a new recording is
    // never taken for the saved one.
    if (QFile::exists(m_fileURL) && !remove(m_fileURL))
        return;
    if (markedSaved() && !remove(savedMarkerPath()))
        return;
    VoiceRecordingBackendFactory factory = m_options.backend ? m_options.backend : CaptureVoiceRecordingBackend::factory();
    std::unique_ptr<VoiceRecordingBackend> recorder = factory(m_fileURL);
    // No state has changed yet, so after a failure the recorder can simply be started again.
    if (!recorder || !recorder->record()) {
        Q_EMIT startFailed(kMicrophoneFailed);
        return;
    }
    m_recorder = std::move(recorder);
    m_recording = true;
    // Set from the beginning, not only on stop(), so this flag alone does not mean that the
    // recording is finished.
    m_hasRecording = true;
    m_elapsed = 0;
    Q_EMIT changed();
    scheduleTick();
}

void VoiceRecorder::scheduleTick()
{
    QPointer<VoiceRecorder> self(this);
    m_timer = m_clock->schedule(kVoiceMeterIntervalMs, [self] {
        if (!self)
            return;
        // The timer has fired, so its id is dropped before tick(); otherwise stop() or the
        // destructor could cancel a spent id.
        self->m_timer = 0;
        self->tick();
    });
}

void VoiceRecorder::tick()
{
    if (!m_recorder)
        return;
    const float power = m_recorder->averagePower();
    m_waveform.push(float(meterLevel(power)), double(m_clock->monotonicMs()) / 1000.0);
    m_elapsed = m_recorder->currentTime();
    Q_EMIT waveformChanged();
    Q_EMIT changed();
    // Stopped on its own: shown as paused, so the user can resume or finish.
    if (m_recording && !m_recorder->isRecording())
        pause();
    // Ticks go on while paused, which is why resume() starts no timer; the chain ends once stop()
    // has released the backend.
    scheduleTick();
}

void VoiceRecorder::pause()
{
    if (!m_recording)
        return;
    if (m_recorder) {
        m_elapsed = m_recorder->currentTime();
        m_recorder->pause();
    }
    m_recording = false;
    m_paused = true;
    Q_EMIT changed();
}

void VoiceRecorder::resume()
{
    // Resuming needs the backend that made the recording. After stop() there is none, so a
    // finished draft cannot be continued.
    if (!m_paused || !m_recorder)
        return;
    // If the backend refuses, the state stays paused and the user can try again or finish.
    if (!m_recorder->record())
        return;
    m_paused = false;
    m_recording = true;
    Q_EMIT changed();
}

void VoiceRecorder::stop()
{
    // Without a backend this does nothing and emits nothing, so callers may stop in any state, and
    // a repeated stop is harmless.
    if (!m_recorder)
        return;
    // Read once the capture has ended: buffers still being taken count, as the draft holds them.
    m_recorder->stop();
    m_elapsed = m_recorder->currentTime();
    m_recorder.reset();
    if (m_timer)
        m_clock->cancel(m_timer);
    m_timer = 0;
    m_recording = false;
    m_paused = false;
    m_hasRecording = true;
    Q_EMIT changed();
}

void VoiceRecorder::discard()
{
    // The capture must end first, so that the file is no longer being written when it is removed.
    stop();
    if (remove(m_fileURL) && markedSaved())
        remove(savedMarkerPath());
    // The disk decides, not the attempt: an unmarked draft that could not be deleted is still
    // offered and keeps its length, while a marked one counts as gone.
    m_hasRecording = draftPresent();
    if (!m_hasRecording)
        m_elapsed = 0;
    clearWaveform();
    Q_EMIT changed();
}

void VoiceRecorder::clearWaveform()
{
    m_waveform = RecordingWaveformModel();
    Q_EMIT waveformChanged();
}

} // namespace quillary
