/*
 * Turns a picture from the editor into an address at the service, or into no value when a step
 * fails. The uploader object only picks the client and hands its values on; uploadNoteImage runs
 * the steps in order and catches what they throw. putNoteImage reports trouble by throwing, so a
 * slot whose PUT failed is not finalized.
 */
#include "item/ServiceNoteImageUploader.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "endpoints/NoteImageSign.h"
#include "endpoints/StoragePut.h"
#include "platform/Diagnostics.h"
#include "platform/QuillaryError.h"

#include <QFile>
#include <QFileInfo>

namespace quillary {

namespace {

constexpr auto kNoteImageUploadFailed = "editor.image_upload_failed";
constexpr qint64 kNoteImagePutTimeoutMs = 60'000;

// Bytes in memory go through the client's own upload call; a picture with a path is opened here
// and handed to putToStorage as a device.
QCoro::Task<void> putNoteImage(APIClient *client, NoteImageSign slot, NoteImageUpload picture, CancelToken cancel)
{
    if (picture.path.isEmpty()) {
        QCoro::Task<void> putting = client->putUploadBytes(slot.signedUrl, picture.bytes, picture.mime, cancel);
        co_await std::move(putting);
        co_return;
    }
    const std::optional<QUrl> target = endpoints::serviceTransferURL(slot.signedUrl, "https", "http");
    if (!target) {
        throw APIError::badURL();
    }
    endpoints::StoragePutBody body;
    auto file = std::make_unique<QFile>(picture.path);
    // Status 0 stands for a request that was not sent. As an APIError it ends quietly in
    // uploadNoteImage, without a diagnostic.
    if (!file->open(QIODevice::ReadOnly)) {
        throw APIError::http(0, QStringLiteral("storage_put_failed"));
    }
    body.device = std::move(file);
    QCoro::Task<int> putting = endpoints::putToStorage(client->networkAccessManager(), &client->clock(), *target,
                                                       picture.mime.toUtf8(), std::move(body), kNoteImagePutTimeoutMs,
                                                       cancel);
    const int status = co_await std::move(putting);
    // The status comes back as a plain value, so a refusal has to be made an exception here: 204
    // passes, 302 and 403 throw.
    if (status < 200 || status > 299) {
        throw APIError::http(status, QStringLiteral("storage_put_failed"));
    }
}

// Sign, PUT, finalize; as a free coroutine so that it holds its values itself.
QCoro::Task<std::optional<QString>> uploadNoteImage(APIClient *client, NoteImageUpload picture, CancelToken cancel)
{
    // The size is part of the signing request, so it is needed before the file is opened.
    // QFileInfo gives 0 for a missing file; opening it then fails in putNoteImage.
    const qint64 size = picture.path.isEmpty() ? picture.bytes.size() : QFileInfo(picture.path).size();
    try {
        QCoro::Task<NoteImageSign> signing = client->signNoteImage(picture.mime, size, cancel);
        const NoteImageSign slot = co_await std::move(signing);
        QCoro::Task<void> putting = putNoteImage(client, slot, picture, cancel);
        co_await std::move(putting);
        QCoro::Task<QString> finalizing = client->finalizeNoteImage(slot.name, cancel);
        QString url = co_await std::move(finalizing);
        co_return url;
    } catch (const CancelledError &) {
        // The editor went away or the client shut down: nothing to insert.
    } catch (const APIError &) {
        // A refusal or an unreachable service: the user hears the beep.
    } catch (const TransportError &) {
        // The network failed: the user hears the beep.
    } catch (...) {
        captureDiagnostic(QLatin1String(kNoteImageUploadFailed), {}, std::current_exception());
    }
    // Each caught failure ends here.
    co_return std::nullopt;
}

} // namespace

ServiceNoteImageUploader::ServiceNoteImageUploader(APIClient *client)
    : m_client(client)
{
}

QCoro::Task<std::optional<QString>> ServiceNoteImageUploader::upload(NoteImageUpload picture, CancelToken cancel)
{
    // The coroutine gets the client pointer and the moved values, not this object, so the uploader
    // may go while an upload runs; the client must outlive it.
    return uploadNoteImage(m_client ? m_client : &APIClient::shared(), std::move(picture), std::move(cancel));
}

std::shared_ptr<NoteImageUploader> ServiceNoteImageUploader::processWide()
{
    static const auto uploader = std::make_shared<ServiceNoteImageUploader>();
    return uploader;
}

} // namespace quillary
