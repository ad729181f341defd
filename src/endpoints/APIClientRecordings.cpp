/*
 * Carries a live recording through its life on the service: read the configuration, open a
 * session, then discard it or save it. A save announces the audio, uploads it to storage if
 * needed, notes the stored path beside the recording and finally asks the service to make an item
 * of it. The order matters, since the final request names the path given by the announcement. A
 * caller that already holds that path can pass it back and skip the upload. Answers are checked
 * while they are decoded, before callers see them.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LiveRecordingFolder.h"
#include "StoragePut.h"
#include "api/APIError.h"
#include "platform/AppPaths.h"
#include "platform/JsonReader.h"
#include "store/FileError.h"

#include <QFile>
#include <QFileInfo>

namespace quillary {

namespace {

// In milliseconds, while the save timeout below is in seconds: 60 seconds against 150.
constexpr qint64 kAudioPutTimeoutMs = 60'000;
constexpr double kSaveTimeoutSeconds = 150.0;

// Used both in the announcement and in the PUT, so the type announced and the type uploaded stay
// the same.
const QString kAudioMime = QStringLiteral("audio/mp4");

QJsonObject sessionBody(const QString &sessionId)
{
    // The live recording requests spell this key in camel case.
    return QJsonObject{{QStringLiteral("sessionId"), sessionId}};
}

RecordingConfig decodeConfig(const QByteArray &body)
{
    const JsonReader reader(parseJsonObject(body));
    return RecordingConfig{reader.requireString(QStringLiteral("ownerId")), reader.requireBool(QStringLiteral("liveEnabled"))};
}

// The studio names a folder after the session id and connects to the relay: an id that is not
// one plain path component, or a relay reached in clear text on another machine, is refused
// before the studio can use either.
RecordingAdmission decodeAdmission(const QByteArray &body)
{
    // All four fields are required. The relay URL is checked before the session id, so an answer
    // with both wrong reports badURL. An id like "a/b" would name a nested folder and gives the
    // 502.
    const JsonReader reader(parseJsonObject(body));
    RecordingAdmission admission{reader.requireString(QStringLiteral("sessionId")), reader.requireString(QStringLiteral("captureDeadline")),
                                 reader.requireString(QStringLiteral("relayUrl")), reader.requireString(QStringLiteral("ticket"))};
    if (!endpoints::serviceTransferURL(admission.relayUrl, "wss", "ws")) {
        throw APIError::badURL();
    }
    if (!AppPaths::isSinglePathComponent(admission.sessionId)) {
        throw APIError::http(502, QStringLiteral("The service sent an unusable recording session."));
    }
    return admission;
}

// Only the path is required. A missing signed URL is no error yet, because none is needed when the
// audio is already uploaded; audioTarget raises it when an upload has to take place.
LiveUploadSign decodeLiveUpload(const QByteArray &body)
{
    const JsonReader reader(parseJsonObject(body));
    return LiveUploadSign{reader.requireString(QStringLiteral("path")), reader.optString(QStringLiteral("signedUrl")),
                          reader.optBool(QStringLiteral("uploaded"))};
}

QString decodeSaved(const QByteArray &body)
{
    return JsonReader(parseJsonObject(body)).requireString(QStringLiteral("itemId"));
}

APIRequest liveUploadRequest(const QString &sessionId, qint64 size, const CancelToken &cancel)
{
    QJsonObject body = sessionBody(sessionId);
    body.insert(QStringLiteral("size"), size);
    body.insert(QStringLiteral("mime"), kAudioMime);
    return endpoints::jsonRequest("POST", QStringLiteral("/api/recordings/live/upload"), body, cancel);
}

APIRequest liveSaveRequest(const QString &sessionId, const QString &path, const QString &title, bool adapt, const CancelToken &cancel)
{
    QJsonObject body = sessionBody(sessionId);
    body.insert(QStringLiteral("path"), path);
    body.insert(QStringLiteral("title"), title);
    // The key is sent only to switch adapting off. When it is on, the body says nothing and the
    // service applies its own default.
    if (!adapt) {
        body.insert(QStringLiteral("adapt"), false);
    }
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/recordings/live/save"), body, cancel);
    request.timeout = kSaveTimeoutSeconds;
    return request;
}

// Runs before the first request of a save, so a URL that is not a local file fails without the
// service hearing of it.
QString recordingPath(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile()) {
        throw APIError::badURL();
    }
    return fileURL.toLocalFile();
}

// A size that cannot be told is announced as 0.
qint64 recordingSize(const QString &path)
{
    // A missing file does not stop the announcement. It surfaces later in recordingBody as
    // UploadFileError, unless the service reports the audio as uploaded and the file is never
    // opened.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

QUrl audioTarget(const LiveUploadSign &sign)
{
    const auto url = sign.signedUrl ? endpoints::serviceTransferURL(*sign.signedUrl, "https", "http") : std::nullopt;
    if (!url) {
        throw APIError::badURL();
    }
    return *url;
}

// The opened file moves into the body, which owns it from then on, so it stays open as long as the
// upload holds the body.
endpoints::StoragePutBody recordingBody(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        throw UploadFileError();
    }
    endpoints::StoragePutBody body;
    body.device = std::move(file);
    return body;
}

// Any status from 200 to 299 passes. Everything else, a 304 or a 403 alike, becomes the same 502.
void checkAudioStatus(int status)
{
    if (status < 200 || status > 299) {
        // Whatever storage said, the user learns that the audio is still here.
        throw APIError::http(502, QStringLiteral("Audio upload failed. Your recording is kept on this device."));
    }
}

// The path is written to the folder that holds the recording: for /r/s1/audio that is /r/s1. A
// failed write throws, so the save request is not sent even though the audio may already be in
// storage.
void recordUploadPath(const QString &recording, const QString &path)
{
    if (!LiveRecordingFolder::writeUploadPath(QFileInfo(recording).absolutePath(), path)) {
        throw FileError(FileError::Code::fileWriteUnknown);
    }
}

// Steps 2 to 6 of a save: announce the audio, PUT it unless the service has it, and record the
// stored path next to the recording. Returns the path.
QCoro::Task<QString> storeAudio(APIClient *client, QString sessionId, QString recording, CancelToken cancel)
{
    APIRequest announce = liveUploadRequest(sessionId, recordingSize(recording), cancel);
    QCoro::Task<QByteArray> announcing = client->sendRequest(std::move(announce));
    const QByteArray answer = co_await std::move(announcing);
    const LiveUploadSign sign = decodeLiveUpload(answer);
    // The flag is optional, and a missing one compares unequal to true. Silence from the service
    // therefore means that the audio is uploaded.
    if (sign.uploaded != true) {
        const QUrl url = audioTarget(sign);
        endpoints::StoragePutBody body = recordingBody(recording);
        QCoro::Task<int> put = endpoints::putToStorage(client->networkAccessManager(), &client->clock(), url, kAudioMime.toUtf8(),
                                                       std::move(body), kAudioPutTimeoutMs, cancel);
        const int status = co_await std::move(put);
        checkAudioStatus(status);
    }
    // Comes after the status check, so a path is recorded only once storage has accepted the audio
    // or the service has said it is there.
    recordUploadPath(recording, sign.path);
    QString path = sign.path;
    co_return path;
}

} // namespace

QCoro::Task<RecordingConfig> APIClient::fetchRecordingConfig(CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", QStringLiteral("/api/recordings/config"), cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    const QByteArray body = co_await std::move(sending);
    co_return decodeConfig(body);
}

// Returns only an admission that has passed the checks in decodeAdmission. If they throw, the
// service has already answered the start request, and no discard is sent from here.
QCoro::Task<RecordingAdmission> APIClient::startLiveRecording(QString sessionId, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/recordings/live/start"), sessionBody(sessionId), cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    const QByteArray body = co_await std::move(sending);
    co_return decodeAdmission(body);
}

QCoro::Task<void> APIClient::discardLiveRecording(QString sessionId, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/recordings/live/discard"), sessionBody(sessionId), cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    co_await std::move(sending);
}

// With uploadedPath set, fileURL is not looked at and neither the announcement nor the PUT is
// repeated; only the last request goes out. This lets a save that failed after the upload be tried
// again cheaply.
QCoro::Task<LiveRecordingSave> APIClient::saveLiveRecording(QString sessionId, QUrl fileURL, QString title,
                                                            std::optional<QString> uploadedPath, bool adapt, CancelToken cancel)
{
    QString path;
    if (uploadedPath) {
        path = *uploadedPath;
    } else {
        const QString recording = recordingPath(fileURL);
        QCoro::Task<QString> storing = storeAudio(this, sessionId, recording, cancel);
        path = co_await std::move(storing);
    }
    APIRequest save = liveSaveRequest(sessionId, path, title, adapt, cancel);
    QCoro::Task<QByteArray> saving = sendRequest(std::move(save));
    const QByteArray body = co_await std::move(saving);
    // The path is returned with the item id, so the caller learns it whether it was passed in or
    // came from the upload.
    LiveRecordingSave saved{decodeSaved(body), path};
    co_return saved;
}

} // namespace quillary
