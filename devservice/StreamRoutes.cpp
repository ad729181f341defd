/*
 * Serves the transcripts and sources of items, streams written documents and summaries, and takes
 * note images by signed upload. An adaptation marks its item in runningTransforms; followTransform
 * writes the summary of a marked item and clears the mark when the summary is stored. Streamed
 * answers share one path: a handler fills a StreamJob, startStream sends the head, and sendNext
 * writes one chunk per tick of the service's clock. A script in the stream state can replace the
 * written answer. An image has to pass through sign, PUT and finalize in that order.
 */
#include "EndpointRoutes.h"
#include "RouteSupport.h"

#include "DevService.h"
#include "HttpExchange.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <memory>

namespace quillary::dev {

namespace {

using Access = DevService::Access;

constexpr qint64 kLineDelayMs = 5;
// 20,971,520 bytes; a size of exactly this much is still accepted. The error text in signNoteImage
// names the limit too.
constexpr qint64 kMaxNoteImageBytes = 20 * 1024 * 1024;

QString nowText(DevService &service)
{
    return service.clock().now().toUTC().toString(Qt::ISODateWithMs);
}

// The account is part of the key, so item i7 of accounts a1 and a2 has two sources and two running
// marks, under "a1 i7" and "a2 i7".
QString itemKey(const QString &accountId, const QString &itemId)
{
    return accountId + QLatin1Char(' ') + itemId;
}

HttpResponse noItem()
{
    return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such item."));
}

HttpResponse ok()
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// Reads call.account, so it is for routes with session access. The search takes the account's id
// along with the item's, and callers turn null into the 404 of noItem.
DevItem *itemOf(DevCall &call)
{
    return call.state.findItem(call.account->id, call.request.param(QStringLiteral("itemId")));
}

// An item without a media kind has nothing to transcribe. For media, a missing status differs from
// "done" and so counts as waiting, as "failed" does.
bool awaitsTranscript(const DevItem &item)
{
    return item.mediaKind.has_value() && item.transcriptionStatus != QStringLiteral("done");
}

// A text as a JSON string, written straight from its UTF-8: through a QJsonObject a transcript
// of megabytes would be copied into the object and then escaped out of it again.
QByteArray jsonStringLiteral(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Room for the two quotes and some escapes: 3200 bytes of text reserve 3302. A text with more
    // escapes just makes the buffer grow.
    out.reserve(utf8.size() + utf8.size() / 32 + 2);
    out.append('"');
    // Start of the bytes not yet copied. Stretches without escapes are appended in one piece: for
    // a"b the loop copies a and writes the escaped quote, and the append after the loop copies b.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    for (const char *p = run; p < end; ++p) {
        // Unsigned, because the bytes of multi-byte UTF-8 characters start at 0x80; as negative
        // chars they would fall below 0x20 and be escaped one by one.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            out.append("\\u00");
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
    out.append(run, end - run);
    out.append('"');
    return out;
}

DevStreamState &streams(DevCall &call)
{
    return call.state.endpoints.streams;
}

// The item's source, made on first use from what the library knows of it.
DevSource &sourceOf(DevCall &call, const DevItem &item)
{
    auto &sources = streams(call).sources;
    const QString key = itemKey(item.accountId, item.userItemId);
    auto found = sources.find(key);
    if (found == sources.end()) {
        // A new source starts at revision 1 with the item's snippet as its text, or with an empty
        // text if there is none. Just reading a source is enough to create it.
        found = sources.emplace(key, DevSource{item.sourceSnippet.value_or(QString()), 1, {}}).first;
    }
    return found->second;
}

// The document's id is built from the item's: i7 gives i7:source. Null means that the item's text
// is held in its DevSource alone.
DevDocument *sourceDocument(DevCall &call, const DevItem &item)
{
    return call.state.endpoints.findDocument(item.accountId, item.userItemId + QStringLiteral(":source"));
}

// When both exist, the document's text wins over the stored transcript, which is why updateSource
// writes to both.
QString sourceText(DevCall &call, const DevItem &item)
{
    const DevDocument *document = sourceDocument(call, item);
    return document ? document->markdown : sourceOf(call, item).transcript;
}

// The list holds the documents of all accounts, so the account is compared as well as the item.
// The pointer leads into that list; use it before the list changes.
const DevDocument *summaryOf(const DevState &state, const DevItem &item)
{
    for (const DevDocument &document : state.endpoints.documents) {
        if (document.accountId == item.accountId && document.itemId == item.userItemId && document.kind == QStringLiteral("summary")) {
            return &document;
        }
    }
    return nullptr;
}

// A transcription that finishes at once: a fixed two-speaker transcript of the item.
void transcribeNow(DevCall &call, DevItem &item)
{
    item.transcriptionStatus = QStringLiteral("done");
    item.transcriptionError.reset();
    DevSource &source = sourceOf(call, item);
    const QString first = QStringLiteral("Welcome to %1.").arg(item.title);
    const QString second = QStringLiteral("Thanks. Let us begin with the main point.");
    // The plain text and the blocks below carry the same two lines, so a change to one has to be
    // made in the other.
    source.transcript = first + QLatin1Char('\n') + second;
    source.transcriptBlocks = QJsonArray{
        QJsonObject{{QStringLiteral("speaker"), QStringLiteral("A")}, {QStringLiteral("start"), 0.0}, {QStringLiteral("text"), first}},
        QJsonObject{{QStringLiteral("speaker"), QStringLiteral("B")}, {QStringLiteral("start"), 4.5}, {QStringLiteral("text"), second}},
    };
    // A source made by the call above starts at 1 and leaves here at 2, which lets a client see
    // that its text is no longer the current one.
    ++source.revision;
    call.state.markChanged();
}

// One server-sent event. Compact JSON holds no raw line breaks, so the frame fits on a single data
// line, and the blank line after it ends the event.
QByteArray dataLine(const QJsonObject &frame)
{
    return "data: " + QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n\n";
}

// Pieces of a text as a writer streams them: word by word, the blanks kept.
std::vector<QByteArray> deltaLines(const QString &text)
{
    std::vector<QByteArray> lines;
    // Each match takes a word and the blanks after it: "One two  three" gives "One ", "two  " and
    // "three", which join to the same text. Blanks ahead of the first word belong to no match.
    static const QRegularExpression word(QStringLiteral("\\S+\\s*"));
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        lines.push_back(dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("delta")},
                                             {QStringLiteral("text"), it.next().captured(0)}}));
    }
    return lines;
}

// One streamed answer on its way out, a chunk per delay of the service's clock.
struct StreamJob {
    // Becomes null when the service is destroyed, so a tick that comes later can tell and stop.
    QPointer<DevService> service;
    std::shared_ptr<HttpExchange> exchange;
    std::vector<QByteArray> chunks;
    // Index of the chunk to write on the next tick; once it equals the number of chunks, the tick
    // carries out the end below.
    std::size_t next = 0;
    qint64 delayMs = kLineDelayMs;
    DevStreamScript::End end = DevStreamScript::End::finish;
    // Gets the index of the chunk just written, before the next one is scheduled. Here only
    // playScript sets it.
    std::function<void(std::size_t)> onChunkWritten;
    // Runs right before the last chunk goes out (the written document is stored).
    std::function<void(DevService &)> onComplete;
};

// Writes one chunk and schedules itself again. The scheduled lambda holds the job, which keeps it
// alive between ticks. A job of two chunks takes three ticks: chunk 0, chunk 1, then the end.
void sendNext(const std::shared_ptr<StreamJob> &job)
{
    // A client that leaves before the last chunk stops the job without onComplete: a new document
    // is not stored, and a summary stays marked as running, so the next follower has it written
    // again.
    if (!job->service || !job->exchange->isConnected()) {
        return;
    }
    if (job->next < job->chunks.size()) {
        // The written document is stored before the line that announces it goes out.
        if (job->next + 1 == job->chunks.size() && job->end == DevStreamScript::End::finish && job->onComplete) {
            job->onComplete(*job->service);
        }
        job->exchange->write(job->chunks[job->next]);
        if (job->onChunkWritten) {
            job->onChunkWritten(job->next);
        }
        ++job->next;
        job->service->clock().schedule(job->delayMs, [job] { sendNext(job); });
        return;
    }
    switch (job->end) {
    case DevStreamScript::End::finish:
        job->exchange->end();
        return;
    case DevStreamScript::End::drop:
        job->exchange->dropConnection();
        return;
    // The answer is neither ended nor dropped, and no further tick is scheduled, so the client is
    // left waiting on an open stream.
    case DevStreamScript::End::hang:
        return;
    }
}

// Call this only after all checks have passed: status 200 goes out here, and a later error could
// no longer be sent with its own status. The first chunk follows one delay later.
void startStream(DevCall &call, const std::shared_ptr<HttpExchange> &exchange, std::shared_ptr<StreamJob> job,
                 const QByteArray &contentType)
{
    job->service = &call.service;
    job->exchange = exchange;
    exchange->beginStream(200, {{"Content-Type", contentType}, {"Cache-Control", "no-cache"}});
    call.service.clock().schedule(job->delayMs, [job] { sendNext(job); });
}

// A script set up for this item and route replaces the written answer, once.
bool playScript(DevCall &call, const std::shared_ptr<HttpExchange> &exchange, const QString &route)
{
    auto &scripts = streams(call).scripts;
    // The key is the item's id and the route, such as "i7 create-doc". Unlike itemKey it has no
    // account in it.
    const auto found = scripts.find(call.request.param(QStringLiteral("itemId")) + QLatin1Char(' ') + route);
    if (found == scripts.end()) {
        return false;
    }
    // A copy, because erasing the entry would leave a reference dangling. The erase is what makes
    // the script play once.
    const DevStreamScript script = found->second;
    scripts.erase(found);
    // onComplete stays unset, so a scripted answer stores no document and leaves a running mark as
    // it is.
    auto job = std::make_shared<StreamJob>();
    job->chunks = script.chunks;
    job->delayMs = script.chunkDelayMs;
    job->end = script.end;
    job->onChunkWritten = script.onChunkWritten;
    startStream(call, exchange, job, script.contentType);
    return true;
}

HttpResponse adapt(DevCall &call)
{
    DevItem *item = itemOf(call);
    if (!item) {
        return noItem();
    }
    // This mark is what takes followTransform from its 503 to writing the summary. It is set for
    // media items too, ahead of their transcript.
    streams(call).runningTransforms.insert(itemKey(item->accountId, item->userItemId));
    call.state.markChanged();
    if (awaitsTranscript(*item)) {
        transcribeNow(call, *item);
        // The transcript is already stored at this point. The client is told "transcribing" all
        // the same and sees the finished state when it next reads the source.
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("transcribing")}});
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

HttpResponse transcribe(DevCall &call)
{
    DevItem *item = itemOf(call);
    if (!item) {
        return noItem();
    }
    // Text items and finished transcripts end here unchanged, so a repeated request does not raise
    // the revision.
    if (!awaitsTranscript(*item)) {
        return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("done")}});
    }
    transcribeNow(call, *item);
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("transcribing")}});
}

HttpResponse retryTranscription(DevCall &call)
{
    DevItem *item = itemOf(call);
    if (!item) {
        return noItem();
    }
    // An item with no status at all also differs from "failed" and gets the 409.
    if (item->transcriptionStatus != QStringLiteral("failed")) {
        return HttpResponse::error(409, QStringLiteral("not_failed"), QStringLiteral("The transcription has not failed."));
    }
    transcribeNow(call, *item);
    return ok();
}

HttpResponse source(DevCall &call)
{
    DevItem *item = itemOf(call);
    if (!item) {
        return noItem();
    }
    // Fetched even when a document exists: text and revision then come from the document, but the
    // transcript blocks still come from here.
    const DevSource &src = sourceOf(call, *item);
    // Text items and notes keep their source as a document, which the document routes save.
    const DevDocument *document = sourceDocument(call, *item);
    QJsonObject answer{{QStringLiteral("transcription_status"), item->transcriptionStatus.value_or(QStringLiteral("done"))},
                       {QStringLiteral("auto_transform"), item->autoTransform.value_or(false)},
                       {QStringLiteral("revision"), document ? document->revision : src.revision}};
    // This and the next optional values are left out when unset, not sent as null.
    if (item->transcriptionError) {
        answer.insert(QStringLiteral("transcription_error"), *item->transcriptionError);
    }
    if (item->transformSkippedReason) {
        answer.insert(QStringLiteral("transform_skipped_reason"), *item->transformSkippedReason);
    }
    if (item->transformFailedAt) {
        answer.insert(QStringLiteral("transform_failed_at"), item->transformFailedAt->toUTC().toString(Qt::ISODateWithMs));
    }
    if (!src.transcriptBlocks.isEmpty()) {
        answer.insert(QStringLiteral("transcript_blocks"), src.transcriptBlocks);
    }
    // The text goes last, written as it is: the object above ends in its closing brace.
    HttpResponse response = HttpResponse::json(200, answer);
    // Cuts the closing brace so that one more member fits in: {"revision":1} becomes
    // {"revision":1,"transcript":"..."}. The comma is right because the object always has the
    // three members set at its start.
    response.body.chop(1);
    response.body += ",\"transcript\":" + jsonStringLiteral(document ? document->markdown : src.transcript) + '}';
    return response;
}

HttpResponse updateSource(DevCall &call)
{
    DevItem *item = itemOf(call);
    if (!item) {
        return noItem();
    }
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("transcript")).isString()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("transcript must be a text."));
    }
    DevSource &src = sourceOf(call, *item);
    src.transcript = body->value(QStringLiteral("transcript")).toString();
    // The blocks carry the old text with its speakers, so they are dropped along with it, and the
    // source answer then leaves transcript_blocks out.
    src.transcriptBlocks = QJsonArray();
    ++src.revision;
    qint64 revision = src.revision;
    // With a source document both copies get the text, but each keeps its own revision count. The
    // document's is the one answered, as in the source route.
    if (DevDocument *document = sourceDocument(call, *item)) {
        document->markdown = src.transcript;
        document->editedAt = nowText(call.service);
        revision = ++document->revision;
    }
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("revision"), revision}});
}

// Writes a short document from the prompt and the item's source, word by word, and stores it
// once the last word went out.
void createDoc(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    DevItem *item = itemOf(call);
    if (!item) {
        exchange->respond(noItem());
        return;
    }
    // Played before the body is read, so a scripted answer comes even for a request without a
    // prompt.
    if (playScript(call, exchange, QStringLiteral("create-doc"))) {
        return;
    }
    const auto body = call.jsonBody();
    // toString gives an empty text for a value that is not a string, so a missing body, a missing
    // or non-string prompt and a blank one all end in the same 400.
    const QString prompt = body ? body->value(QStringLiteral("prompt")).toString().trimmed() : QString();
    if (prompt.isEmpty()) {
        exchange->respond(HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("prompt must be a text.")));
        return;
    }
    if (awaitsTranscript(*item)) {
        exchange->respond(HttpResponse::error(409, QStringLiteral("transcription_required"),
                                              QStringLiteral("Item needs to be transcribed first.")));
        return;
    }
    auto job = std::make_shared<StreamJob>();
    const QString grounding = sourceText(call, *item);
    // A refusal is still a 200 stream: "refused", then "done" without an output_id. No onComplete
    // is set, so nothing is stored.
    if (grounding.trimmed().isEmpty()) {
        job->chunks = {dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("refused")},
                                            {QStringLiteral("message"), QStringLiteral("Not enough grounding for that.")}}),
                       dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("done")}})};
        startStream(call, exchange, job, "text/event-stream");
        return;
    }
    DevDocument document;
    document.id = newId();
    document.accountId = item->accountId;
    document.itemId = item->userItemId;
    document.kind = QStringLiteral("note");
    document.title = prompt;
    // The three texts are filled in by one arg call, so a "%2" inside the prompt stays as typed;
    // chained calls would replace it. At most the first 200 units of the source are quoted.
    document.markdown = QStringLiteral("# %1\n\nWritten from \"%2\": %3").arg(prompt, item->title, grounding.left(200));
    job->chunks = deltaLines(document.markdown);
    job->chunks.push_back(dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("done")}, {QStringLiteral("output_id"), document.id}}));
    // Runs from a later tick, when the handler has returned, so it owns a copy of the document and
    // takes the service as an argument instead of holding on to call or item. The done line above
    // can name the id because it was made before streaming began.
    job->onComplete = [document](DevService &service) mutable {
        document.createdAt = document.editedAt = nowText(service);
        service.state().endpoints.documents.push_back(document);
        service.state().markChanged();
        service.saveState();
    };
    startStream(call, exchange, job, "text/event-stream");
}

// 503 before a summary is under way, the summary as JSON once it exists, else its writing.
void followTransform(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    DevItem *item = itemOf(call);
    if (!item) {
        exchange->respond(noItem());
        return;
    }
    if (playScript(call, exchange, QStringLiteral("follow-transform"))) {
        return;
    }
    // Looked for before the running mark, so an item that has a summary gets its id even if adapt
    // has marked it again.
    if (const DevDocument *summary = summaryOf(call.state, *item)) {
        exchange->respond(HttpResponse::json(200, QJsonObject{{QStringLiteral("exists"), true}, {QStringLiteral("output_id"), summary->id}}));
        return;
    }
    const QString key = itemKey(item->accountId, item->userItemId);
    if (!streams(call).runningTransforms.count(key)) {
        exchange->respond(HttpResponse::error(503, QStringLiteral("not_started"), QStringLiteral("The summary has not started.")));
        return;
    }
    DevDocument summary;
    summary.id = newId();
    summary.accountId = item->accountId;
    summary.itemId = item->userItemId;
    summary.kind = QStringLiteral("summary");
    summary.title = QStringLiteral("Summary");
    summary.markdown = QStringLiteral("## Summary\n\n%1 in a few words: %2").arg(item->title, sourceText(call, *item).left(120));
    auto job = std::make_shared<StreamJob>();
    job->chunks.push_back(dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("start")}}));
    // The temporary list lives until the loop ends, so its lines can be moved out instead of
    // copied.
    for (QByteArray &line : deltaLines(summary.markdown)) {
        job->chunks.push_back(std::move(line));
    }
    // Carries no output_id, unlike the done line of createDoc; a later request gets the id from
    // the "exists" answer above.
    job->chunks.push_back(dataLine(QJsonObject{{QStringLiteral("kind"), QStringLiteral("done")}}));
    job->onComplete = [summary, key](DevService &service) mutable {
        summary.createdAt = summary.editedAt = nowText(service);
        service.state().endpoints.documents.push_back(summary);
        // Cleared in the same step that stores the summary, so a follower finds the mark or the
        // summary and does not fall back to the 503.
        service.state().endpoints.streams.runningTransforms.erase(key);
        service.state().markChanged();
        service.saveState();
    };
    startStream(call, exchange, job, "text/event-stream");
}

// Builds both the upload address and the final one. The path has to match the storage routes
// registered below.
QString imageURL(DevService &service, const QString &name)
{
    return service.baseUrl().toString() + QStringLiteral("/storage/note-images/") + name;
}

HttpResponse signNoteImage(DevCall &call)
{
    const auto body = call.jsonBody();
    // Without a usable body both values are null and fail the type checks below, so there is no
    // separate error for it.
    const QJsonValue mime = body ? body->value(QStringLiteral("mime")) : QJsonValue();
    const QJsonValue size = body ? body->value(QStringLiteral("size")) : QJsonValue();
    static const QRegularExpression imageType(QStringLiteral("^image/([a-z0-9.+-]+)$"));
    const auto match = imageType.match(mime.toString());
    if (!mime.isString() || !match.hasMatch()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("mime must be an image type."));
    }
    // toInteger gives 0 for a number that is not whole, so 1.5 is compared with 0 and refused. 0
    // equals itself but fails the lower bound of 1.
    if (!size.isDouble() || size.toDouble() != static_cast<double>(size.toInteger()) || size.toInteger() < 1
        || size.toInteger() > kMaxNoteImageBytes) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("size must be a whole number of bytes up to 20 MiB."));
    }
    QString extension = match.captured(1);
    // The type may hold dots, signs and dashes that the file name should not: "image/svg+xml" is
    // captured as "svg+xml" and becomes "svgxml".
    extension.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
    const QString name = newId() + QLatin1Char('.') + extension;
    // Left uninitialized because the next line fills all 16 bytes. Their hex form has 32
    // characters and needs no escaping in the URL.
    QByteArray token(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(token.begin(), token.end());
    DevNoteImage image;
    image.accountId = call.account->id;
    image.mime = mime.toString();
    image.size = size.toInteger();
    image.token = QString::fromLatin1(token.toHex());
    streams(call).noteImages[name] = image;
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("signed_url"), imageURL(call.service, name) + QStringLiteral("?token=") + image.token},
                                               {QStringLiteral("name"), name}});
}

// The signed upload: the URL's token stands in for the session.
HttpResponse putNoteImage(DevCall &call)
{
    auto &images = streams(call).noteImages;
    const auto found = images.find(call.request.param(QStringLiteral("name")));
    if (found == images.end()) {
        return HttpResponse::error(404, QStringLiteral("not_found"));
    }
    DevNoteImage &image = found->second;
    if (call.request.query(QStringLiteral("token")) != image.token) {
        return HttpResponse::error(403, QStringLiteral("forbidden"), QStringLiteral("The signature does not match."));
    }
    // The size has to match exactly: an image signed for 1000 bytes is refused with 999 as well as
    // with 1001.
    if (call.request.body.size() != image.size) {
        return HttpResponse::error(400, QStringLiteral("size_mismatch"), QStringLiteral("The body is not the signed size."));
    }
    image.bytes = call.request.body;
    // getNoteImage and finalizeNoteImage go by this flag, so it is set once the bytes are in
    // place.
    image.uploaded = true;
    call.state.markChanged();
    return HttpResponse{200, {}, {}};
}

HttpResponse getNoteImage(DevCall &call)
{
    const auto &images = streams(call).noteImages;
    const auto found = images.find(call.request.param(QStringLiteral("name")));
    // An image that is signed but not yet uploaded looks the same as an unknown one.
    if (found == images.end() || !found->second.uploaded) {
        return HttpResponse::error(404, QStringLiteral("not_found"));
    }
    // The content type is the one given at signing; the upload request's own header plays no part.
    return HttpResponse{200, {{"Content-Type", found->second.mime.toUtf8()}}, found->second.bytes};
}

HttpResponse finalizeNoteImage(DevCall &call)
{
    const auto body = call.jsonBody();
    // A missing body or name gives an empty text, which matches no image, as each name holds at
    // least a dot, and so ends in the 404 below.
    const QString name = body ? body->value(QStringLiteral("name")).toString() : QString();
    const auto &images = streams(call).noteImages;
    const auto found = images.find(name);
    // Another account's image gets the same answer as an unknown name. The handler changes no
    // state, so it can be called again.
    if (found == images.end() || found->second.accountId != call.account->id) {
        return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such image."));
    }
    if (!found->second.uploaded) {
        return HttpResponse::error(409, QStringLiteral("not_uploaded"), QStringLiteral("The image was not uploaded."));
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("url"), imageURL(call.service, name)}});
}

} // namespace

void registerStreamRoutes(DevService &service)
{
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/adapt"), Access::Session, adapt);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/transcribe"), Access::Session, transcribe);
    service.addRoute("POST", QStringLiteral("/api/items/{itemId}/retry-transcription"), Access::Session, retryTranscription);
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/source"), Access::Session, source);
    service.addRoute("PATCH", QStringLiteral("/api/items/{itemId}/source"), Access::Session, updateSource);
    // Exchange routes get the HttpExchange and answer through it, because their stream goes on
    // after the handler returns; the other handlers return a whole response.
    service.addExchangeRoute("POST", QStringLiteral("/api/items/{itemId}/create-doc"), Access::Session, createDoc);
    service.addExchangeRoute("GET", QStringLiteral("/api/items/{itemId}/follow-transform"), Access::Session, followTransform);
    service.addRoute("POST", QStringLiteral("/api/note-images/sign"), Access::Session, signNoteImage);
    service.addRoute("POST", QStringLiteral("/api/note-images/finalize"), Access::Session, finalizeNoteImage);
    // The two storage handlers do not read call.account, so they work without a session.
    service.addRoute("PUT", QStringLiteral("/storage/note-images/{name}"), Access::Public, putNoteImage);
    service.addRoute("GET", QStringLiteral("/storage/note-images/{name}"), Access::Public, getNoteImage);
}

} // namespace quillary::dev
