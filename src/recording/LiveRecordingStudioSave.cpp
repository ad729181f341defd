// Ending a live recording for good: save to the library, or discard.
#include "LiveRecordingStudio.h"

#include "RelaySocket.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "endpoints/LiveRecordingFolder.h"
#include "platform/PrivateFile.h"

#include <QFile>
#include <QUrl>

namespace quillary {

namespace {

QString saveFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::minutesExhausted && e.minutesRefusal()) {
            return e.minutesRefusal()->message + LiveRecordingStudio::kKeptSuffix;
        }
    } catch (...) {
    }
    return LiveRecordingStudio::kSaveFailed;
}

bool writeMarker(const QString &folder, const QString &name)
{
    return PrivateFile::writeAtomically(folder + QLatin1Char('/') + name, QByteArray()).ok;
}

} // namespace

QCoro::Task<std::optional<QString>> LiveRecordingStudio::save(bool adapt)
{
    if (!m_id || !m_directory || m_phase != kFinished || m_busy) {
        co_return std::nullopt;
    }
    QPointer<LiveRecordingStudio> self(this);
    setBusy(true);
    saveTitle();
    const QString sessionId = *m_id;
    const QString folder = sessionFolder();
    const std::optional<QString> uploaded = LiveRecordingFolder::readUploadPath(folder);
    const auto removeFolder = m_options.removeFolder;
    std::optional<QString> itemId;
    std::exception_ptr failure;
    try {
        QCoro::Task<LiveRecordingSave> saving = m_api->saveLiveRecording(
            sessionId, QUrl::fromLocalFile(folder + QLatin1Char('/') + kRecordingFile), m_title, uploaded, adapt);
        const LiveRecordingSave saved = co_await std::move(saving);
        itemId = saved.itemId;
    } catch (...) {
        failure = std::current_exception();
    }
    if (itemId) {
        // The library has the recording now. The marker makes the next prepare() finish the
        // deletion should it fail here, instead of offering the recording a second time.
        writeMarker(folder, kSavedFile);
        removeFolder(folder);
    }
    if (!self) {
        co_return itemId;
    }
    if (!itemId) {
        setMessage(saveFailureText(failure));
        setBusy(false);
        co_return std::nullopt;
    }
    if (m_id == sessionId) {
        m_id.reset();
    }
    setPhase(kReady);
    closeSocket(QWebSocketProtocol::CloseCodeNormal);
    setBusy(false);
    co_return itemId;
}

QCoro::Task<void> LiveRecordingStudio::discard()
{
    if (!m_id || !m_directory || m_busy) {
        co_return;
    }
    QPointer<LiveRecordingStudio> self(this);
    setBusy(true);
    QCoro::Task<void> finishing = finishCapture();
    co_await std::move(finishing);
    if (!self) {
        co_return;
    }
    if (!m_id) {
        setBusy(false);
        co_return;
    }
    const QString sessionId = *m_id;
    const QString folder = sessionFolder();
    const auto removeFolder = m_options.removeFolder;
    // Marked first: once the service confirms, a folder that could not be deleted now is
    // deleted by the next prepare() instead of coming back as an unsaved recording.
    writeMarker(folder, kPendingDiscardFile);
    bool confirmed = false;
    try {
        QCoro::Task<void> discarding = m_api->discardLiveRecording(sessionId);
        co_await std::move(discarding);
        confirmed = true;
    } catch (...) {
    }
    if (confirmed) {
        removeFolder(folder);
    } else {
        // Not discarded: the recording stays an unsaved one, offered again later.
        QFile::remove(folder + QLatin1Char('/') + kPendingDiscardFile);
    }
    if (!self) {
        co_return;
    }
    if (!confirmed) {
        setMessage(kDiscardUnconfirmed);
        setBusy(false);
        co_return;
    }
    m_id.reset();
    m_capturedAudio = false;
    setPhase(kReady);
    setTurns({});
    setElapsed(0);
    m_accumulated = 0;
    resetWaveform();
    setMessage(QString());
    setTitle(QString());
    m_deadline.reset();
    closeSocket(QWebSocketProtocol::CloseCodeNormal);
    setBusy(false);
}

} // namespace quillary
