/*
 * Runs a live recording from admission to library item. Start creates the session under the
 * account and session id and hands out a relay ticket, upload fixes the audio's path and signs it,
 * and save turns the stored audio into an item; discard closes a session that has not been saved.
 * The session's state string and its item id decide which of these calls still work. Saving passes
 * the item through finishRecordingWork, which writes the transcript, the source entry and, if
 * wanted, a summary document.
 */
#include "EndpointRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include <map>

namespace quillary::dev {

namespace {

// 14400 seconds, counted from each start call, so a repeated start moves the capture_deadline sent
// to the client.
constexpr qint64 CaptureWindowSeconds = 4 * 3600;

// The account id is part of the key, so two accounts using the same session id do not meet.
QString sessionKey(const DevCall &call, const QString &sessionId)
{
    return call.account->id + QLatin1Char(' ') + sessionId;
}

// The camel-case "sessionId" of the body; empty when missing.
QString sessionIdOf(const std::optional<QJsonObject> &body)
{
    return body ? body->value(QStringLiteral("sessionId")).toString() : QString();
}

// Looks up without creating, so an unknown id, or one that belongs to another account, gives null.
DevLiveSession *findSession(DevCall &call, const QString &sessionId)
{
    auto &sessions = call.state.endpoints.uploads.liveSessions;
    const auto found = sessions.find(sessionKey(call, sessionId));
    return found == sessions.end() ? nullptr : &found->second;
}

HttpResponse noSession()
{
    return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such recording session."));
}

HttpResponse closedSession()
{
    return HttpResponse::error(409, QStringLiteral("session_closed"), QStringLiteral("The recording session is over."));
}

HttpResponse recordingConfig(DevCall &call)
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("owner_id"), call.account->id}, {QStringLiteral("live_enabled"), true}});
}

// The admission names the development relay and a one-use ticket for it.
HttpResponse startLive(DevCall &call)
{
    const QString sessionId = sessionIdOf(call.jsonBody());
    if (sessionId.isEmpty()) {
        return badRequest(QStringLiteral("sessionId is required."));
    }
    // Creates the entry when there is none; the empty account id right after tells a new session
    // from a known one.
    DevLiveSession &session = call.state.endpoints.uploads.liveSessions[sessionKey(call, sessionId)];
    if (session.accountId.isEmpty()) {
        session.accountId = call.account->id;
    } else if (session.state != QLatin1String("admitted")) {
        // A session still admitted may start again and is given another ticket; a saved or
        // discarded one may not.
        return closedSession();
    }
    DevLiveRelay &relay = call.service.liveRelay();
    const QString ticket = relay.issueTicket(call.account->id, sessionId);
    const QDateTime deadline = call.service.clock().now().toUTC().addSecs(CaptureWindowSeconds);
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("session_id"), sessionId},
                                               {QStringLiteral("capture_deadline"), deadline.toString(Qt::ISODateWithMs)},
                                               {QStringLiteral("relay_url"), relay.urlFor(sessionId).toString(QUrl::FullyEncoded)},
                                               {QStringLiteral("ticket"), ticket}});
}

HttpResponse discardLive(DevCall &call)
{
    DevLiveSession *session = findSession(call, sessionIdOf(call.jsonBody()));
    if (!session) {
        return noSession();
    }
    // A saved session already has its item, so it cannot be discarded; discarding twice succeeds
    // both times.
    if (session->state == QLatin1String("saved")) {
        return closedSession();
    }
    session->state = QStringLiteral("discarded");
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// Signs the session's audio location once; after the audio arrived, says so instead.
HttpResponse uploadLive(DevCall &call)
{
    const auto body = call.jsonBody();
    const QString sessionId = sessionIdOf(body);
    // Without a body the id is empty, and startLive makes no session for an empty id, so the
    // lookup fails first and body has a value below.
    DevLiveSession *session = findSession(call, sessionId);
    if (!session) {
        return noSession();
    }
    if (session->state == QLatin1String("discarded")) {
        return closedSession();
    }
    const QJsonValue size = body->value(QStringLiteral("size"));
    const QString mime = body->value(QStringLiteral("mime")).toString();
    if (!size.isDouble() || size.toDouble() < 0 || mime.isEmpty()) {
        return badRequest(QStringLiteral("size and mime are required."));
    }
    DevUploadState &uploads = call.state.endpoints.uploads;
    // Chosen once and kept in the session, so a retried upload is signed for the same path instead
    // of leaving a second object.
    if (!session->audioPath) {
        session->audioPath = call.account->id + QStringLiteral("/live/") + newId() + QStringLiteral(".m4a");
    }
    if (uploads.storedObject(call.account->id, *session->audioPath)) {
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("path"), *session->audioPath}, {QStringLiteral("uploaded"), true}});
    }
    const QString token = uploads.sign(call.account->id, *session->audioPath, mime, size.toInteger());
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("path"), *session->audioPath},
                                               {QStringLiteral("signed_url"), signedUploadUrl(call.service.baseUrl(), token).toString()}});
}

// Turns the stored audio into an item; a repeated save gets the same item.
HttpResponse saveLive(DevCall &call)
{
    const auto body = call.jsonBody();
    DevLiveSession *session = findSession(call, sessionIdOf(body));
    if (!session) {
        return noSession();
    }
    // Tested before the state and the path, so a client that lost the first answer can repeat the
    // save and no second item is made.
    if (session->itemId) {
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("item_id"), *session->itemId}});
    }
    if (session->state == QLatin1String("discarded")) {
        return closedSession();
    }
    const QString path = body->value(QStringLiteral("path")).toString();
    // Nothing has changed yet at this point, so the session stays open and the save can be
    // repeated once the audio is there.
    if (!call.state.endpoints.uploads.storedObject(call.account->id, path)) {
        return HttpResponse::error(409, QStringLiteral("audio_missing"), QStringLiteral("No audio is stored at this path."));
    }
    DevItem item;
    item.accountId = call.account->id;
    item.userItemId = newId();
    item.contentId = newId();
    item.createdAt = call.service.clock().now().toUTC();
    const QString title = body->value(QStringLiteral("title")).toString();
    // Untitled stays untitled, as for a voice note.
    item.title = title;
    item.url = call.service.baseUrl().toString() + QStringLiteral("/storage/objects/") + path;
    item.platform = QStringLiteral("manual");
    // A body without adapt counts as true, so a summary is made unless the client declines.
    item.autoTransform = body->value(QStringLiteral("adapt")).toBool(true);
    item.ingestSource = QStringLiteral("voice_recording");
    item.mediaKind = QStringLiteral("audio");
    // The live transcript becomes the item's transcript.
    finishRecordingWork(call, item, call.service.liveRelay().transcriptBlocks(call.account->id, sessionIdOf(body)));
    // The list takes a copy, so finishRecordingWork has to fill the item before this line.
    call.state.items.push_back(item);
    call.state.markChanged();
    session->state = QStringLiteral("saved");
    session->itemId = item.userItemId;
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("item_id"), item.userItemId}});
}

// POST /__dev/relay-fault {"kind", "after_frames"}: what the relay does wrong from its next
// connection on; "none" ends it.
HttpResponse setRelayFault(DevCall &call)
{
    // The names are repeated by hand in the error text below, so a new kind needs an entry in
    // both.
    static const std::map<QString, DevRelayFault::Kind> kinds = {
        {QStringLiteral("none"), DevRelayFault::Kind::none},
        {QStringLiteral("no_ready"), DevRelayFault::Kind::noReady},
        {QStringLiteral("wrong_ready"), DevRelayFault::Kind::wrongReady},
        {QStringLiteral("error"), DevRelayFault::Kind::error},
        {QStringLiteral("oversized"), DevRelayFault::Kind::oversized},
        {QStringLiteral("drop"), DevRelayFault::Kind::drop},
        {QStringLiteral("slow_reader"), DevRelayFault::Kind::slowReader},
        {QStringLiteral("no_finished"), DevRelayFault::Kind::noFinished},
    };
    const auto body = call.jsonBody();
    const auto kind = kinds.find(body ? body->value(QStringLiteral("kind")).toString() : QString());
    // A missing body ends here too, as an empty kind is not in the map; body can therefore be read
    // below.
    if (kind == kinds.end()) {
        return badRequest(QStringLiteral("kind must be one of none, no_ready, wrong_ready, error, oversized, drop, slow_reader, no_finished."));
    }
    call.service.liveRelay().setFault({kind->second, body->value(QStringLiteral("after_frames")).toInt(0)});
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

} // namespace

// The item must already carry its account id, item id, title and autoTransform, as they key the
// source and shape the summary. It is changed in place and not added to the library here; saveLive
// does that afterwards. An empty liveTranscript selects the fixed text.
void finishRecordingWork(DevCall &call, DevItem &item, const QJsonArray &liveTranscript)
{
    QJsonArray blocks = liveTranscript;
    if (blocks.isEmpty()) {
        // No live text: the transcription the service would make, a fixed two-speaker one.
        blocks = QJsonArray{
            QJsonObject{{QStringLiteral("speaker"), QStringLiteral("Speaker 1")}, {QStringLiteral("start"), 0.0},
                        {QStringLiteral("text"), QStringLiteral("Thanks for making time for this.")}},
            QJsonObject{{QStringLiteral("speaker"), QStringLiteral("Speaker 2")}, {QStringLiteral("start"), 4.5},
                        {QStringLiteral("text"), QStringLiteral("Let us begin with the main point.")}},
        };
    }
    QStringList lines;
    for (const QJsonValue &block : blocks) {
        lines.append(block[QStringLiteral("speaker")].toString() + QStringLiteral(": ") + block[QStringLiteral("text")].toString());
    }
    const QString transcript = lines.join(QLatin1Char('\n'));
    item.transcriptionStatus = QStringLiteral("done");
    item.transcriptionError.reset();
    item.sourceSnippet = transcript.left(280);
    // Creates the source on first use. The key of account id, space and item id is the form
    // deleteAccount matches by its prefix when it clears an account.
    DevSource &source = call.state.endpoints.streams.sources[item.accountId + QLatin1Char(' ') + item.userItemId];
    source.transcript = transcript;
    source.transcriptBlocks = blocks;
    // Counted up on each run, so a replaced transcript has a different revision from the earlier
    // one.
    ++source.revision;
    if (item.autoTransform.value_or(false)) {
        DevDocument summary;
        summary.id = newId();
        summary.accountId = item.accountId;
        summary.itemId = item.userItemId;
        summary.kind = QStringLiteral("summary");
        summary.title = QStringLiteral("Summary");
        // Both texts go in through one two-argument arg call, so a %2 inside a title is left as it
        // is and not replaced by the transcript.
        summary.markdown = QStringLiteral("## Summary\n\n%1 in a few words: %2")
                               .arg(item.title.isEmpty() ? QStringLiteral("This recording") : item.title, transcript.left(120));
        summary.createdAt = summary.editedAt = call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
        // The same text is kept on the item, where the usage meter counts it as one AI
        // transformation.
        item.defaultOutputMd = summary.markdown;
        call.state.endpoints.documents.push_back(summary);
    }
    call.state.markChanged();
}

void registerRecordingRoutes(DevService &service)
{
    // The route is open to callers without a session, so it is added only when the service's
    // options turn development controls on.
    if (service.options().devControls) {
        service.addRoute("POST", QStringLiteral("/__dev/relay-fault"), DevService::Access::Public, setRelayFault);
    }
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/api/recordings/config"), Access::Session, recordingConfig);
    service.addRoute("POST", QStringLiteral("/api/recordings/live/start"), Access::Session, startLive);
    service.addRoute("POST", QStringLiteral("/api/recordings/live/discard"), Access::Session, discardLive);
    service.addRoute("POST", QStringLiteral("/api/recordings/live/upload"), Access::Session, uploadLive);
    service.addRoute("POST", QStringLiteral("/api/recordings/live/save"), Access::Session, saveLive);
}

} // namespace quillary::dev
