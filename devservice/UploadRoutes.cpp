/*
 * Takes a file into the library in three requests. The first signs a storage path for a declared
 * type and size, the second puts the bytes there under the signed token, and the third turns the
 * stored object into an item. The upload state shared by the handlers links these steps: signing
 * records what was promised, storing checks the bytes against it, and finalizing needs an object
 * at that path for the same account. Media and document uploads share one finalizing handler and
 * differ in a flag.
 */
#include "EndpointRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"
#include "platform/Clock.h"

#include <QUuid>

namespace quillary::dev {

namespace {

// The service's class of a file, from its MIME type.
QString kindOf(const QString &mime)
{
    // The slash is part of the comparison, so the whole top-level type has to match, in lower
    // case. "audio/mpeg" gives "audio", while "application/pdf" falls through to "document".
    for (const char *kind : {"audio", "video", "image"}) {
        if (mime.startsWith(QLatin1String(kind) + QLatin1Char('/'))) {
            return QLatin1String(kind);
        }
    }
    return QStringLiteral("document");
}

// The file name as one harmless path component of the storage path.
QString storageName(const QString &filename)
{
    QString name;
    for (const QChar c : filename) {
        name.append(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_'));
    }
    // Runs after the replacement, when slashes are already underscores. "../my file.pdf" becomes
    // ".._my_file.pdf" and then "_my_file.pdf". A name made of dots alone ends up empty and
    // becomes "file". The cut to 120 characters comes last and can take the extension off a long
    // name.
    while (name.startsWith(QLatin1Char('.'))) {
        name.remove(0, 1);
    }
    return name.isEmpty() ? QStringLiteral("file") : name.left(120);
}

// POST /api/uploads/signed-url {mime, size, filename}
HttpResponse signUpload(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("A JSON object is expected."));
    }
    const QString mime = body->value(QStringLiteral("mime")).toString();
    const QString filename = body->value(QStringLiteral("filename")).toString();
    const QJsonValue size = body->value(QStringLiteral("size"));
    // toInteger() gives 0 for a number that is not whole, so 12.5 fails the last comparison. A
    // size sent as the string "1024" fails isDouble(). Zero passes, so an empty file can be
    // uploaded.
    if (mime.isEmpty() || filename.isEmpty() || !size.isDouble() || size.toDouble() < 0 || size.toDouble() != double(size.toInteger())) {
        return badRequest(QStringLiteral("mime, filename and a whole size are required."));
    }
    // The new id keeps two uploads of the same file name apart. The client has to send this exact
    // path back when it finalizes.
    const QString path = call.account->id + QStringLiteral("/uploads/") + newId() + QLatin1Char('-') + storageName(filename);
    const QString token = call.state.endpoints.uploads.sign(call.account->id, path, mime, size.toInteger());
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("path"), path},
                                               {QStringLiteral("signed_url"), signedUploadUrl(call.service.baseUrl(), token).toString()},
                                               {QStringLiteral("mime"), mime},
                                               {QStringLiteral("kind"), kindOf(mime)}});
}

// PUT /storage/uploads/{token}: the bytes, with exactly the type and length that were signed.
HttpResponse storeUpload(DevCall &call)
{
    DevUploadState &uploads = call.state.endpoints.uploads;
    const auto found = uploads.signatures.find(call.request.param(QStringLiteral("token")));
    if (found == uploads.signatures.end()) {
        return HttpResponse::error(403, QStringLiteral("invalid_signature"), QStringLiteral("No such signed location."));
    }
    // This request has no session, so the account, the path and the expected type all come from
    // the signature and not from the caller.
    const DevUploadSignature &signature = found->second;
    const QString contentType = QString::fromUtf8(call.request.header("Content-Type").value_or(QByteArray()));
    // An exact text comparison: if "text/plain" was signed, "text/plain; charset=utf-8" is
    // refused. A request without the header compares as an empty type, which signing never
    // accepts.
    if (contentType != signature.mime) {
        return HttpResponse::error(403, QStringLiteral("signature_mismatch"), QStringLiteral("Content-Type differs from the signed type."));
    }
    // Compares the bytes that arrived, not the header that the message names.
    if (call.request.body.size() != signature.size) {
        return HttpResponse::error(403, QStringLiteral("signature_mismatch"), QStringLiteral("Content-Length differs from the signed size."));
    }
    // Written after both checks, so a refused request leaves nothing behind to finalize. Another
    // accepted PUT with the same token replaces the object.
    uploads.objects[signature.path] = DevStoredObject{signature.accountId, signature.mime, call.request.body};
    return HttpResponse{200, {}, {}};
}

// POST /api/uploads/finalize and /api/uploads/finalize-document: files a stored upload as an
// item. A repeated user_item_id gets the item it already made.
HttpResponse finalizeUpload(DevCall &call, bool media)
{
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("path")).isString() || !body->value(QStringLiteral("filename")).isString()) {
        return badRequest(QStringLiteral("path and filename are required."));
    }
    // The client's chosen id is what makes a retry harmless. This lookup comes before the storage
    // check, so a repeat is answered without looking at the path again. Without an id there is
    // nothing to recognize, and a repeated request makes a second item.
    const QString requestedId = body->value(QStringLiteral("user_item_id")).toString();
    if (!requestedId.isEmpty()) {
        if (const DevItem *existing = call.state.findItem(call.account->id, requestedId)) {
            return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_item_id"), existing->userItemId}});
        }
    }
    const QString path = body->value(QStringLiteral("path")).toString();
    // The lookup takes the account as well as the path, since the path comes from the request
    // body. The object is needed here just as proof that the upload took place: its bytes and type
    // are not read.
    const DevStoredObject *object = call.state.endpoints.uploads.storedObject(call.account->id, path);
    if (!object) {
        return HttpResponse::error(409, QStringLiteral("upload_incomplete"), QStringLiteral("Nothing was stored at this path."));
    }
    const bool recorded = body->value(QStringLiteral("recorded")).toBool();
    const QString kind = body->value(QStringLiteral("kind")).toString();
    DevItem item;
    item.accountId = call.account->id;
    item.userItemId = requestedId.isEmpty() ? newId() : requestedId;
    item.contentId = newId();
    item.createdAt = call.service.clock().now().toUTC();
    const QString title = body->value(QStringLiteral("title")).toString();
    // An upload is named after its file; a recording the user left untitled keeps no title (the
    // file name the app gives it says nothing), so the library calls it "Untitled" until its
    // summary names it.
    item.title = !title.isEmpty() ? title : recorded ? QString() : body->value(QStringLiteral("filename")).toString();
    item.url = call.service.baseUrl().toString() + QStringLiteral("/storage/objects/") + path;
    item.platform = QStringLiteral("manual");
    item.autoTransform = body->value(QStringLiteral("auto_transform")).toBool();
    item.ingestSource = recorded ? QStringLiteral("voice_recording") : QStringLiteral("file_upload");
    if (media) {
        // A missing or unknown kind counts as audio. The client can pass on the "kind" that
        // signing returned.
        item.mediaKind = kind == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("audio");
        item.transcriptionStatus = QStringLiteral("pending");
        // Has to come before the item is added below, because the library receives a copy and
        // later changes to this local item would not reach it. Other media stays "pending" here,
        // and documents skip this block even when "recorded" is set.
        if (recorded) {
            finishRecordingWork(call, item, {});
        }
    }
    call.state.items.push_back(item);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("user_item_id"), item.userItemId}});
}

} // namespace

void registerUploadRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("POST", QStringLiteral("/api/uploads/signed-url"), Access::Session, signUpload);
    // The two finalize routes differ in the media flag alone: true gives the item a media kind and
    // a transcription status, false leaves both untouched.
    service.addRoute("POST", QStringLiteral("/api/uploads/finalize"), Access::Session, [](DevCall &call) { return finalizeUpload(call, true); });
    service.addRoute("POST", QStringLiteral("/api/uploads/finalize-document"), Access::Session,
                     [](DevCall &call) { return finalizeUpload(call, false); });
    // Signed URLs carry their own permission; storage knows no sessions.
    service.addRoute("PUT", QStringLiteral("/storage/uploads/{token}"), Access::Public, storeUpload);
}

} // namespace quillary::dev
