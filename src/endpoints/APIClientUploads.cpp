/*
 * Uploads bytes in three steps: the service signs a storage URL for the stated mime, size and
 * filename, a PUT sends the body to that URL, and a finalize request reports the stored object and
 * may bring back an item id. uploadFile and uploadVoiceNote both prepare the body first and then
 * run the same coroutine; they differ only in the plan they give it. putUploadBytes is the PUT
 * alone, for a caller that already holds a URL. An exception in one step ends the whole upload, so
 * finalize goes out only after a 2xx answer to the PUT.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "StoragePut.h"
#include "api/APIError.h"
#include "api/CookieJar.h"
#include "platform/JsonReader.h"

#include <QJsonDocument>

namespace quillary {

namespace {

// In milliseconds: files get 120 s for the PUT, voice notes and putUploadBytes 60 s.
constexpr qint64 kFilePutTimeoutMs = 120'000;
constexpr qint64 kPutTimeoutMs = 60'000;

const QString kFinalizeMedia = QStringLiteral("/api/uploads/finalize");
const QString kFinalizeDocument = QStringLiteral("/api/uploads/finalize-document");

// The body of one upload ready to send: its size and what the PUT reads.
struct PreparedBody {
    // Measured once in prepareBody; the same number goes into the sign and the finalize request,
    // so the two agree.
    qint64 size = 0;
    endpoints::StoragePutBody put;
};

// Opens a device body before anything is sent, so a file that cannot be read costs no request.
PreparedBody prepareBody(UploadBody &body)
{
    PreparedBody prepared;
    // Bytes in memory win over an opener when both are set.
    if (body.bytes) {
        prepared.size = body.bytes->size();
        prepared.put.bytes = *body.bytes;
        return prepared;
    }
    std::unique_ptr<QIODevice> device = body.open ? body.open() : nullptr;
    // A sequential device is refused because its size() gives only the bytes available now, while
    // the sign request has to state the full length. A missing opener and a null device end in the
    // same error.
    if (!device || !device->isOpen() || !device->isReadable() || device->isSequential()) {
        throw UploadFileError();
    }
    prepared.size = device->size();
    prepared.put.device = std::move(device);
    return prepared;
}

APIRequest signRequest(const QString &mime, qint64 size, const QString &filename, const CancelToken &cancel)
{
    return endpoints::jsonRequest("POST", QStringLiteral("/api/uploads/signed-url"),
                                  QJsonObject{{QStringLiteral("mime"), mime},
                                              {QStringLiteral("size"), size},
                                              {QStringLiteral("filename"), filename}},
                                  cancel);
}

UploadSign decodeSign(const QByteArray &body)
{
    const JsonReader reader(parseJsonObject(body));
    return UploadSign{reader.requireString(QStringLiteral("path")), reader.requireString(QStringLiteral("signedUrl")),
                      reader.requireString(QStringLiteral("mime")), reader.requireString(QStringLiteral("kind"))};
}

// Throws badURL before the PUT, so an unusable URL in the answer costs the sign request but sends
// none of the body.
QUrl signedURL(const UploadSign &sign)
{
    const auto url = endpoints::serviceTransferURL(sign.signedUrl, "https", "http");
    if (!url) {
        throw APIError::badURL();
    }
    return *url;
}

QString finalizePath(const QString &kind)
{
    // Decided by the kind the service answered, not by the caller's mime: "video" goes to the
    // media path, and a kind not known here goes to the document path.
    return kind == QLatin1String("audio") || kind == QLatin1String("video") ? kFinalizeMedia : kFinalizeDocument;
}

// Path, mime and kind are taken from the sign answer, so finalize names the object as the service
// signed it; size and filename are the ones sent when signing.
QJsonObject finalizeBody(const UploadSign &sign, qint64 size, const QString &filename, bool autoTransform)
{
    return QJsonObject{{QStringLiteral("path"), sign.path},
                       {QStringLiteral("mime"), sign.mime},
                       {QStringLiteral("size"), size},
                       {QStringLiteral("kind"), sign.kind},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("in_kb"), true},
                       {QStringLiteral("auto_transform"), autoTransform}};
}

// Only the exact key counts; an unreadable answer is no error, just no id.
std::optional<QString> finalizedItemId(const QByteArray &body)
{
    const auto object = jsonObjectIfAny(body);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue id = object->value(QStringLiteral("user_item_id"));
    // A value of another type counts as no id: {"user_item_id": 42} gives none, {"user_item_id":
    // "42"} gives "42".
    return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
}

// putToStorage returns the HTTP status as a plain number, so a refusal has to be turned into an
// exception here: 204 passes, 403 throws.
void checkUploadStatus(int status)
{
    if (status < 200 || status > 299) {
        throw APIError::http(status, QStringLiteral("Upload failed."));
    }
}

QString voiceNoteFileName(const std::optional<QString> &title)
{
    // The title "Standup" becomes "Standup.m4a"; a missing or empty title falls back to the fixed
    // name, so the name is not a bare extension.
    return title && !title->isEmpty() ? *title + QStringLiteral(".m4a") : QStringLiteral("voice-note.m4a");
}

// One upload after its body was prepared: sign, PUT, finalize.
struct UploadPlan {
    QString filename;
    QString mime;
    // Selects the shorter PUT timeout, the media finalize path and the extra "recorded" and
    // "title" members.
    bool voiceNote = false;
    std::optional<QString> title;
    bool autoTransform = false;
    std::optional<QString> userItemId;
};

APIRequest finalizeRequest(const UploadPlan &plan, const UploadSign &sign, qint64 size, const CancelToken &cancel)
{
    QJsonObject body = finalizeBody(sign, size, plan.filename, plan.autoTransform);
    if (plan.voiceNote) {
        body.insert(QStringLiteral("recorded"), true);
        // An empty title is left out of the body, in line with voiceNoteFileName, which treats it
        // as missing too.
        if (plan.title && !plan.title->isEmpty()) {
            body.insert(QStringLiteral("title"), *plan.title);
        }
    }
    if (plan.userItemId) {
        body.insert(QStringLiteral("user_item_id"), *plan.userItemId);
    }
    // A voice note goes to the media path whatever kind the sign answer gave.
    return endpoints::jsonRequest("POST", plan.voiceNote ? kFinalizeMedia : finalizePath(sign.kind), body, cancel);
}

// Plan, body and token are taken by value so that they live in the coroutine frame across the
// awaits. The client is a raw pointer used again after the sign and PUT awaits, so it must outlive
// them.
QCoro::Task<std::optional<QString>> runUpload(APIClient *client, UploadPlan plan, PreparedBody body, CancelToken cancel)
{
    const qint64 size = body.size;
    APIRequest sign = signRequest(plan.mime, size, plan.filename, cancel);
    QCoro::Task<QByteArray> signing = client->sendRequest(std::move(sign));
    const QByteArray signBody = co_await std::move(signing);
    const UploadSign answer = decodeSign(signBody);
    const QUrl url = signedURL(answer);

    const qint64 timeoutMs = plan.voiceNote ? kPutTimeoutMs : kFilePutTimeoutMs;
    // The content type is the mime from the sign answer, which may differ from the one the caller
    // passed.
    QCoro::Task<int> put = endpoints::putToStorage(client->networkAccessManager(), &client->clock(), url, answer.mime.toUtf8(),
                                                   std::move(body.put), timeoutMs, cancel);
    const int status = co_await std::move(put);
    // Must come before finalize: otherwise a refused PUT would be reported to the service as a
    // stored object.
    checkUploadStatus(status);

    APIRequest finalize = finalizeRequest(plan, answer, size, cancel);
    QCoro::Task<QByteArray> finalizing = client->sendRequest(std::move(finalize));
    const QByteArray finalized = co_await std::move(finalizing);
    co_return finalizedItemId(finalized);
}

} // namespace

QCoro::Task<std::optional<QString>> APIClient::uploadFile(UploadBody data, QString filename, QString mime, bool autoTransform,
                                                          std::optional<QString> userItemId, CancelToken cancel)
{
    // Runs before the plan is built and before the first request; UploadFileError reaches the
    // caller through the returned task.
    PreparedBody body = prepareBody(data);
    UploadPlan plan{filename, mime, false, std::nullopt, autoTransform, userItemId};
    QCoro::Task<std::optional<QString>> upload = runUpload(this, std::move(plan), std::move(body), cancel);
    std::optional<QString> id = co_await std::move(upload);
    co_return id;
}

QCoro::Task<std::optional<QString>> APIClient::uploadVoiceNote(UploadBody data, std::optional<QString> title, bool autoTransform,
                                                               std::optional<QString> userItemId, CancelToken cancel)
{
    PreparedBody body = prepareBody(data);
    // The mime is fixed to audio/mp4, which fits the .m4a name. The title is passed twice: within
    // the filename, and on its own for the finalize body.
    UploadPlan plan{voiceNoteFileName(title), QStringLiteral("audio/mp4"), true, title, autoTransform, userItemId};
    QCoro::Task<std::optional<QString>> upload = runUpload(this, std::move(plan), std::move(body), cancel);
    std::optional<QString> id = co_await std::move(upload);
    co_return id;
}

QCoro::Task<void> APIClient::putUploadBytes(QString url, QByteArray data, QString contentType, CancelToken cancel)
{
    const auto target = endpoints::serviceTransferURL(url, "https", "http");
    if (!target) {
        throw APIError::badURL();
    }
    endpoints::StoragePutBody body;
    body.bytes = data;
    QCoro::Task<int> put = endpoints::putToStorage(&sharedNetworkAccessManager(), &clock(), *target, contentType.toUtf8(),
                                                   std::move(body), kPutTimeoutMs, cancel);
    const int status = co_await std::move(put);
    // Same range as checkUploadStatus, but with a message of its own, so this failure can be told
    // apart from one in the full upload.
    if (status < 200 || status > 299) {
        throw APIError::http(status, QStringLiteral("storage_put_failed"));
    }
}

} // namespace quillary
