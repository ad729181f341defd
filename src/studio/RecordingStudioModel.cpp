/*
 * Holds the state of the local recording mode and passes user actions on to the voice recorder.
 * Setters return early on an equal value and otherwise emit changed(), on which a view can read
 * localValues() again. Saving and loading the configuration are coroutines over a guarded pointer,
 * because the model may be destroyed while a request is under way. After each wait they check that
 * pointer before they touch the model.
 */
#include "RecordingStudioModel.h"

#include "api/APIClient.h"
#include "api/APIError.h"

#include <QFile>

namespace quillary {

QCoro::Task<std::optional<QString>> studioLocalSave(QPointer<RecordingStudioModel> model)
{
    // The busy flag also keeps a second save out while the first upload is waiting.
    if (!model || model->localPhase() != QStringLiteral("finished") || model->m_busy)
        co_return std::nullopt;
    model->setBusy(true);
    // All that the upload needs is copied before the wait, so a title edited meanwhile does not
    // change the request, and the file path is still at hand if the model is gone.
    APIClient *api = model->m_services.api;
    const QString file = model->m_recorder->fileURL();
    const std::optional<QString> title = model->m_title.isEmpty() ? std::nullopt : std::optional<QString>(model->m_title);
    const bool adapt = model->m_adapt;
    std::optional<QString> itemId;
    QString failure = RecordingStudioModel::kSaveFailed;
    try {
        QFile draft(file);
        // A missing client or an unreadable draft throws here, so it ends in the same failure path
        // as a refused upload.
        if (!api || !draft.open(QIODevice::ReadOnly))
            throw APIError::badURL();
        QByteArray data = draft.readAll();
        draft.close();
        itemId = co_await api->uploadVoiceNote(UploadBody(std::move(data)), title, adapt, std::nullopt);
        if (!itemId)
            throw APIError::badURL();
    } catch (const APIError &error) {
        // Only a refusal for exhausted minutes brings its own sentence; every other error keeps
        // the general message set above.
        if (error.kind() == APIError::Kind::minutesExhausted && error.minutesRefusal())
            failure = error.minutesRefusal()->message + RecordingStudioModel::kKeptSuffix;
    } catch (...) {
    }
    // The service has the recording now: the draft is never offered again, whether or not
    // the screen is still there to delete it.
    if (itemId)
        VoiceRecorder::markSavedBeside(file);
    if (!model)
        co_return itemId;
    if (itemId) {
        // The draft goes before busy is lifted, so Save is not offered again for a recording
        // already uploaded. The signal comes last, when the model has settled.
        model->m_recorder->discard();
        model->setBusy(false);
        Q_EMIT model->saved(*itemId);
    } else {
        // The message is set while still busy, so no change shows the screen usable again without
        // the reason for the failure.
        model->setMessage(failure);
        model->setBusy(false);
    }
    co_return itemId;
}

QCoro::Task<void> studioLoadConfiguration(QPointer<RecordingStudioModel> model)
{
    if (!model)
        co_return;
    APIClient *api = model->m_services.api;
    bool allowed = false;
    try {
        if (api) {
            const RecordingConfig config = co_await api->fetchRecordingConfig();
            allowed = config.liveEnabled;
        }
    } catch (...) {
        allowed = false;
    }
    // An unchanged answer emits nothing; as the flag starts false, a failed request normally ends
    // here.
    if (!model || allowed == model->m_liveEnabled)
        co_return;
    model->m_liveEnabled = allowed;
    Q_EMIT model->changed();
}

// The recorder is built from m_services, not from the parameter, which has been moved from by
// then; this relies on m_services being declared first.
RecordingStudioModel::RecordingStudioModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_recorder(new VoiceRecorder(m_services.recorder, this))
{
    // Every change of the recorder, its waveform included, ends in one changed().
    connect(m_recorder, &VoiceRecorder::changed, this, &RecordingStudioModel::changed);
    // A press of Record that records nothing says why, as the live mode does.
    connect(m_recorder, &VoiceRecorder::startFailed, this, &RecordingStudioModel::setMessage);
}

std::optional<TranscriptionMinutes> RecordingStudioModel::minutes() const
{
    return m_services.minutes ? m_services.minutes() : std::nullopt;
}

QString RecordingStudioModel::localPhase() const
{
    // The order matters: the recorder also reports hasRecording() while it records or is paused,
    // so "finished" can be told only after the other two are ruled out.
    if (m_recorder->recording())
        return QStringLiteral("recording");
    if (m_recorder->paused())
        return QStringLiteral("paused");
    if (m_recorder->hasRecording())
        return QStringLiteral("finished");
    return QStringLiteral("ready");
}

RecordingPresentationValues RecordingStudioModel::localValues() const
{
    RecordingPresentationValues values;
    values.phase = localPhase();
    values.live = false;
    values.liveEnabled = m_liveEnabled;
    values.busy = m_busy;
    values.waveform = m_recorder->waveform();
    values.timeLabel = m_recorder->elapsedLabel();
    values.title = m_title;
    values.adapt = m_adapt;
    values.message = m_message;
    values.minutes = minutes();
    return values;
}

void RecordingStudioModel::setLive(bool live)
{
    if (live == m_live)
        return;
    // The flag is set before either signal, and liveChanged comes first, so the view has swapped
    // its content by the time changed() asks it to refresh.
    m_live = live;
    Q_EMIT liveChanged(live);
    Q_EMIT changed();
}

void RecordingStudioModel::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void RecordingStudioModel::setAdapt(bool adapt)
{
    if (adapt == m_adapt)
        return;
    m_adapt = adapt;
    Q_EMIT changed();
}

void RecordingStudioModel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void RecordingStudioModel::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT changed();
}

void RecordingStudioModel::toggle()
{
    if (m_recorder->recording())
        m_recorder->pause();
    else if (m_recorder->paused())
        m_recorder->resume();
    else {
        // The old message is cleared first; start() reports a failure later, from the event loop,
        // so this cannot wipe the new one.
        setMessage(QString());
        m_recorder->start();
    }
}

void RecordingStudioModel::finish()
{
    m_recorder->stop();
}

void RecordingStudioModel::confirmDiscard(RecordingDiscardPrompt prompt)
{
    m_recorder->discard();
    setMessage(QString());
    // Only starting over clears the title; a discard through Back leaves it in the model.
    if (prompt == RecordingDiscardPrompt::startOver)
        setTitle(QString());
}

QCoro::Task<void> RecordingStudioModel::loadConfiguration()
{
    return studioLoadConfiguration(QPointer<RecordingStudioModel>(this));
}

QCoro::Task<std::optional<QString>> RecordingStudioModel::save()
{
    return studioLocalSave(QPointer<RecordingStudioModel>(this));
}

} // namespace quillary
