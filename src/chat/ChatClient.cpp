/*
 * Turns chat operations into HTTP exchanges run by runLineStream and decodes the answers. Most
 * operations fill a Call and pass it to send, which returns the body of a successful answer or
 * throws the kind of refusal the Call asks for; event streams and signed uploads build their own
 * requests. Notes and renames go straight to the API client. State that outlives a call sits
 * elsewhere: idempotency keys in RecoveryRequestIDs and item histories in ResponseCache.
 */
#include "ChatClient.h"

#include "api/APIError.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "endpoints/LineStream.h"
#include "endpoints/ServiceStreamRequest.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"
#include "store/RecoveryRequestIDs.h"

#include <QJsonDocument>
#include <QNetworkRequest>

namespace quillary {

namespace {

constexpr qint64 kChatRequestWaitMs = 60'000;
// A signed upload gets twice the idle time of the other requests, 120 s against 60 s.
constexpr qint64 kChatUploadWaitMs = 120'000;

// Goes out as a header with the calls that save something to the library: a research report, an
// attachment or web sources.
QByteArray surfaceHeader()
{
    return QByteArrayLiteral("native_mac");
}

QJsonObject replyObject(const QByteArray &body)
{
    return parseJsonObject(body);
}

ChatWebPreference preferenceFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return {r.requireBool(QStringLiteral("enabled")), r.requireBool(QStringLiteral("available"))};
}

SavedSourceResult savedSourceFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return {r.requireString(QStringLiteral("url")), r.requireString(QStringLiteral("status")),
            r.optString(QStringLiteral("userItemId")), r.optString(QStringLiteral("reason"))};
}

// Everything but the conversation's title is required, so an incomplete answer fails to decode
// instead of giving a start with default values.
ResearchStart researchStartFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ResearchStart start;
    const JsonReader run(r.requireObject(QStringLiteral("run")));
    start.run = {run.requireString(QStringLiteral("id")), run.requireString(QStringLiteral("status"))};
    const JsonReader convo(r.requireObject(QStringLiteral("conversation")));
    start.conversation = {convo.requireString(QStringLiteral("id")), convo.optString(QStringLiteral("title")),
                          convo.requireBool(QStringLiteral("created"))};
    start.remaining = r.requireInt(QStringLiteral("remaining"));
    start.cap = r.requireInt(QStringLiteral("cap"));
    return start;
}

// Unset optional fields are left out of the object altogether, not sent as null.
QJsonObject sourceBody(const ChatWebSource &source)
{
    QJsonObject object{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), source.title}};
    if (source.image) {
        object.insert(QStringLiteral("thumbnail_url"), *source.image);
    }
    if (source.publishedAt) {
        object.insert(QStringLiteral("published_at"), *source.publishedAt);
    }
    return object;
}

// Only an unset value is skipped; a set but empty string is still inserted.
void insertIfGiven(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

} // namespace

ChatClient &ChatClient::shared()
{
    // Built on first use and without a RecoveryRequestIDs of its own, so requestIds() looks one up
    // whenever a deletion needs it.
    static ChatClient client(APIClient::shared());
    return client;
}

ChatClient::ChatClient(APIClient &api, RecoveryRequestIDs *requestIds)
    : m_api(api)
    , m_requestIds(requestIds)
{
}

ChatClient::~ChatClient() = default;

bool ChatClient::isOffline() const
{
    return m_api.isOffline();
}

QCoro::Task<QString> ChatClient::createNote(std::optional<QString> folderId, std::optional<QString> clientId)
{
    QCoro::Task<QString> creating = m_api.createNote(std::move(folderId), std::move(clientId));
    QString id = co_await std::move(creating);
    co_return id;
}

QCoro::Task<void> ChatClient::saveNote(QString noteId, QString markdown, QDateTime editedAt)
{
    QCoro::Task<void> saving = m_api.saveNote(std::move(noteId), std::move(markdown), true, false, std::move(editedAt));
    co_await std::move(saving);
}

QCoro::Task<void> ChatClient::renameConversation(QString conversationId, QString title)
{
    if (conversationId.isEmpty()) {
        throw APIError::badURL();
    }
    QCoro::Task<void> renaming = m_api.renameConversation(std::move(conversationId), std::move(title));
    co_await std::move(renaming);
}

QList<StoredChatMessage> ChatClient::decodeMessages(const QByteArray &body)
{
    return StoredChatMessage::listFromBody(body);
}

QString ChatClient::historyCacheKey(const QString &itemId)
{
    return QStringLiteral("chat-history:") + itemId;
}

QString ChatClient::idPath(std::initializer_list<QString> segments)
{
    // All segments are checked, the fixed ones too. An empty item id would otherwise turn
    // api/items/ID/chat into api/items//chat, which is a different path.
    for (const QString &segment : segments) {
        if (segment.isEmpty()) {
            throw APIError::badURL();
        }
    }
    return APIClient::path(segments);
}

// The store given to the constructor wins, then the one in the API client's endpoint services,
// then the shared one. The lookup is repeated on each call, so nothing is remembered from an
// earlier one.
RecoveryRequestIDs &ChatClient::requestIds() const
{
    if (m_requestIds) {
        return *m_requestIds;
    }
    RecoveryRequestIDs *fromServices = m_api.endpointServices().requestIds;
    return fromServices ? *fromServices : RecoveryRequestIDs::shared();
}

// Builds the error and leaves the throwing to the caller. A mapped refusal hands status, body and
// bus to chatStreamError; a plain one keeps only the status, and so has to announce an expired
// session on 401 itself. Status 0 stands for an answer that was not HTTP.
ChatStreamError ChatClient::refusal(const Call &call, const LineStreamResult &result) const
{
    const int status = result.head.isHTTP ? result.head.status : 0;
    if (call.refusal == Refusal::mapped) {
        return chatStreamError(status, result.body, m_api.bus());
    }
    if (status == 401) {
        m_api.bus().post(QString::fromLatin1(Notifications::kSessionExpired));
    }
    return ChatStreamError::http(status);
}

QCoro::Task<void> ChatClient::eventStream(QString path, QJsonObject body, EventHandler onEvent, CancelToken cancel)
{
    LineStreamRequest request = serviceEventStreamRequest(m_api, path, body, kChatRequestWaitMs, cancel,
                                                          [onEvent](QByteArrayView payload) {
                                                              // A line that gives no event is skipped and reading
                                                              // goes on. The done event is still handed to onEvent
                                                              // before the false return ends the stream.
                                                              const std::optional<ChatEvent> event = ChatEvent::decodeLine(payload);
                                                              if (!event) {
                                                                  return true;
                                                              }
                                                              onEvent(*event);
                                                              return event->kind != ChatEvent::Kind::done;
                                                          });
    QCoro::Task<LineStreamResult> running = runLineStream(m_api, std::move(request));
    const LineStreamResult result = co_await std::move(running);
    // A refused answer surfaces only here, once the exchange is over, because its body is needed
    // for the mapping.
    if (!serviceAnsweredOK(result.head)) {
        throw chatStreamError(result.head.isHTTP ? result.head.status : 0, result.body, m_api.bus());
    }
}

QCoro::Task<void> ChatClient::streamLibraryChat(QJsonObject body, EventHandler onEvent, CancelToken cancel)
{
    QCoro::Task<void> stream = eventStream(APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat")}),
                                           std::move(body), std::move(onEvent), std::move(cancel));
    co_await std::move(stream);
}

QCoro::Task<void> ChatClient::streamItemChat(QString itemId, QJsonArray messages, EventHandler onEvent, CancelToken cancel)
{
    // An empty id throws inside the coroutine, so the caller meets the error when awaiting the
    // task, and no request has been made by then.
    const QString path = idPath({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("chat")});
    QCoro::Task<void> stream = eventStream(path, QJsonObject{{QStringLiteral("messages"), messages}}, std::move(onEvent),
                                           std::move(cancel));
    co_await std::move(stream);
}

QCoro::Task<QByteArray> ChatClient::send(Call call)
{
    QCoro::Task<QByteArray> sending = sendCall(std::move(call));
    QByteArray body = co_await std::move(sending);
    co_return body;
}

// Runs one Call from start to end. The Call is taken by value and so lives in the coroutine's
// frame, which keeps its path, headers and refusal kind valid across the await; the refusal built
// at the end still reads it.
QCoro::Task<QByteArray> ChatClient::sendCall(Call call)
{
    LineStreamRequest request;
    request.request = serviceRequest(m_api, serviceURL(m_api, call.path, call.query), call.body.has_value(), false);
    // Set after serviceRequest has filled the request, so a header of the Call replaces one of the
    // same name.
    for (const auto &[name, value] : call.headers) {
        request.request.setRawHeader(name, value);
    }
    request.method = call.method;
    // No body and an empty body differ: nullopt leaves the payload unset, while an empty object is
    // sent as {}, as when a report is saved with no folder given.
    if (call.body) {
        request.payload = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
    }
    request.idleTimeoutMs = kChatRequestWaitMs;
    request.cancel = call.cancel;
    // A plain refusal never reads the body.
    const bool readRefusedBody = call.refusal == Refusal::mapped;
    // The condition groups as (OK or mapped) ? body : stop. A plain 404 therefore ends at its
    // head, while a mapped 404 has its body read for the error.
    request.onHead = [readRefusedBody](const LineStreamHead &head) {
        return serviceAnsweredOK(head) || readRefusedBody ? LineStreamMode::body : LineStreamMode::stop;
    };
    // The answer is taken whole from result.body afterwards, so the line callback only has to let
    // reading go on.
    request.onLine = [](QByteArrayView) { return true; };
    QCoro::Task<LineStreamResult> running = runLineStream(m_api, std::move(request));
    LineStreamResult result = co_await std::move(running);
    if (!serviceAnsweredOK(result.head)) {
        throw refusal(call, result);
    }
    co_return std::move(result.body);
}

QCoro::Task<QList<Conversation>> ChatClient::listConversations(QueryItems query, CancelToken cancel)
{
    Call call{"GET", APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("conversations")}),
              std::move(query), std::nullopt, {}, Refusal::plain, std::move(cancel)};
    const QByteArray body = co_await send(std::move(call));
    co_return Conversation::listFromJson(JsonReader(replyObject(body)).requireArray(QStringLiteral("conversations")));
}

QCoro::Task<void> ChatClient::deleteConversation(QString conversationId, CancelToken cancel)
{
    // Built before a key is requested, so an empty id leaves no entry behind in the key store.
    const QString path = idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("conversations"), conversationId});
    const QString key = QStringLiteral("conversation:") + conversationId;
    // The key belongs to the conversation, not to the attempt: until it is released, a repeated
    // deletion of the same conversation carries the same value, and the service can recognise the
    // repeat.
    const QString requestId = requestIds().requestID(key);
    Call call{"DELETE", path, {}, std::nullopt, {{"Idempotency-Key", requestId.toUtf8()}}, Refusal::plain, std::move(cancel)};
    // Holds a final refusal until the key is released. Throwing it straight from the catch block
    // would skip the release.
    std::optional<ChatStreamError> final;
    try {
        QCoro::Task<QByteArray> deleting = send(std::move(call));
        co_await std::move(deleting);
    } catch (const ChatStreamError &error) {
        if (error.status() != 404 && error.status() != 402) {
            throw; // not final: the same key goes with the next attempt
        }
        final = error;
    }
    // Reached after a success or a final refusal. An error of another type passes the catch block
    // by and leaves before this line, so its key stays for the next attempt, just as after a 500.
    requestIds().release(key, requestId);
    if (final) {
        throw *final;
    }
}

QCoro::Task<QList<StoredChatMessage>> ChatClient::conversationMessages(QString conversationId, CancelToken cancel)
{
    Call call{"GET",
              idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("conversations"), conversationId,
                      QStringLiteral("messages")}),
              {}, std::nullopt, {}, Refusal::plain, std::move(cancel)};
    const QByteArray body = co_await send(std::move(call));
    co_return decodeMessages(body);
}

QCoro::Task<QList<StoredChatMessage>> ChatClient::itemChatHistory(QString itemId, CancelToken cancel)
{
    const QString path = idPath({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("chat")});
    const QString key = historyCacheKey(itemId);
    Call call{"GET", path, {}, std::nullopt, {}, Refusal::plain, std::move(cancel)};
    std::optional<QByteArray> body;
    // Only the load runs inside the try. Decoding and caching come after it, so a fresh answer
    // that does not decode is thrown to the caller and is not mistaken for a failed load that the
    // cache could cover.
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> loading = send(std::move(call));
        body = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (body) {
        // Decoded before it is kept: an answer that does not decode must not replace the last
        // good copy the offline fallback reads.
        QList<StoredChatMessage> messages = decodeMessages(*body);
        ResponseCache::write(key, *body);
        co_return messages;
    }
    // Only a failure to reach the service may fall back to the cache. A refusal such as 403 is the
    // service's own answer and is passed on, since an old history would hide it.
    if (!failedWith<TransportError>(failure)) {
        std::rethrow_exception(failure);
    }
    const std::optional<QByteArray> cached = ResponseCache::read(key);
    // With no stored copy the transport error is replaced by a ChatStreamError of status 0, the
    // same value used for an answer without an HTTP status.
    if (!cached) {
        throw ChatStreamError::http(0);
    }
    co_return decodeMessages(*cached);
}

QCoro::Task<ResearchStart> ChatClient::startResearch(QString question, std::optional<QString> conversationId,
                                                     std::optional<QString> folderId, CancelToken cancel)
{
    QJsonObject body{{QStringLiteral("question"), question}};
    insertIfGiven(body, "conversation_id", conversationId);
    insertIfGiven(body, "folder_id", folderId);
    // Mapped, so the body of a refusal is read and can shape the error the caller sees.
    Call call{"POST", APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("research")}),
              {}, std::move(body), {}, Refusal::mapped, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    co_return researchStartFromJson(replyObject(answer));
}

// Fetches the run's state once. Nothing here repeats the request, so following a run to its end is
// up to the caller.
QCoro::Task<ResearchRun> ChatClient::researchRun(QString runId, CancelToken cancel)
{
    Call call{"GET", idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("research"), runId}),
              {}, std::nullopt, {}, Refusal::plain, std::move(cancel)};
    const QByteArray body = co_await send(std::move(call));
    co_return ResearchRun::fromJson(JsonReader(replyObject(body)).requireObject(QStringLiteral("run")));
}

QCoro::Task<QString> ChatClient::saveResearch(QString runId, std::optional<QString> folderId, std::optional<QString> newFolderName,
                                              CancelToken cancel)
{
    QJsonObject body;
    // Both fields are passed on as given; no choice between an existing and a new folder is made
    // here.
    insertIfGiven(body, "folder_id", folderId);
    insertIfGiven(body, "new_folder_name", newFolderName);
    Call call{"POST",
              idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("research"), runId,
                      QStringLiteral("save")}),
              {}, std::move(body), {{"x-quillary-surface", surfaceHeader()}}, Refusal::plain, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    co_return JsonReader(replyObject(answer)).requireString(QStringLiteral("userItemId"));
}

// Sends the bytes of an attachment to the URL that the signing answer named. It bypasses Call and
// send because the target is a full URL, not a service path with a query.
QCoro::Task<void> ChatClient::putSigned(QUrl url, QByteArray data, QString mime, CancelToken cancel)
{
    LineStreamRequest request;
    request.request = QNetworkRequest(url);
    request.request.setRawHeader("Content-Type", mime.toUtf8());
    request.method = "PUT";
    request.payload = std::move(data);
    request.idleTimeoutMs = kChatUploadWaitMs;
    request.cancel = cancel;
    // The status alone decides the outcome, so the exchange stops at the head and no answer body
    // is read.
    request.onHead = [](const LineStreamHead &) { return LineStreamMode::stop; };
    request.onLine = [](QByteArrayView) { return true; };
    QCoro::Task<LineStreamResult> running = runLineStream(m_api, std::move(request));
    const LineStreamResult result = co_await std::move(running);
    const int status = result.head.isHTTP ? result.head.status : 0;
    // Any 2xx counts here, unlike the service calls, which accept only 200: a 201 passes, while 0
    // for a non-HTTP answer fails.
    if (status < 200 || status > 299) {
        if (status == 401) {
            m_api.bus().post(QString::fromLatin1(Notifications::kSessionExpired));
        }
        throw ChatStreamError::http(status);
    }
}

// Uploads in three dependent steps: the service registers the attachment and signs a URL, the
// bytes go to that URL, and a finalize call completes it. A throw in one step ends the sequence,
// so an attachment whose bytes were refused is never finalized.
QCoro::Task<ChatAttachment> ChatClient::uploadAttachment(QByteArray data, QString name, QString mime, CancelToken cancel)
{
    // The size is read from data here, which has to happen before the bytes are moved into the
    // upload.
    Call sign{"POST", APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("attachments")}),
              {},
              QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("mime"), mime}, {QStringLiteral("size"), data.size()}},
              {}, Refusal::mapped, cancel};
    const QJsonObject signAnswer = replyObject(co_await send(std::move(sign)));
    const JsonReader signReader(signAnswer);
    const ChatAttachment created = ChatAttachment::fromJson(signReader.requireObject(QStringLiteral("attachment")));
    const QUrl signedUrl(signReader.requireString(QStringLiteral("signedUrl")), QUrl::StrictMode);
    // The upload declares the type the service answered with, which may differ from the mime the
    // caller passed.
    const QString uploadMime = signReader.requireString(QStringLiteral("mime"));
    // Strict parsing rejects malformed text, but a relative reference such as files/a is still a
    // valid QUrl; the scheme check catches that one.
    if (!signedUrl.isValid() || signedUrl.scheme().isEmpty()) {
        throw ChatStreamError::http(0);
    }
    co_await putSigned(signedUrl, std::move(data), uploadMime, cancel);
    Call finalize{"POST",
                  idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("attachments"), created.id,
                          QStringLiteral("finalize")}),
                  {}, std::nullopt, {}, Refusal::plain, cancel};
    const QByteArray answer = co_await send(std::move(finalize));
    // The returned attachment comes from the finalize answer; the one from signing served only for
    // its id.
    co_return ChatAttachment::fromJson(JsonReader(replyObject(answer)).requireObject(QStringLiteral("attachment")));
}

// Asks for a mapped refusal, unlike saveResearch and saveSources, so a failure here can carry more
// than its status.
QCoro::Task<ChatAttachment> ChatClient::saveAttachment(QString attachmentId, std::optional<QString> folderId, CancelToken cancel)
{
    QJsonObject body;
    insertIfGiven(body, "folder_id", folderId);
    Call call{"POST",
              idPath({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("attachments"), attachmentId,
                      QStringLiteral("save")}),
              {}, std::move(body), {{"x-quillary-surface", surfaceHeader()}}, Refusal::mapped, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    co_return ChatAttachment::fromJson(JsonReader(replyObject(answer)).requireObject(QStringLiteral("attachment")));
}

QCoro::Task<QList<ChatAttachment>> ChatClient::fetchAttachments(QStringList ids, CancelToken cancel)
{
    // No ids means nothing to ask for, so the empty list is returned without a request. Otherwise
    // the ids share one query item: a and b are sent as a,b.
    if (ids.isEmpty()) {
        co_return QList<ChatAttachment>();
    }
    Call call{"GET", APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("attachments")}),
              {{QStringLiteral("ids"), ids.join(QLatin1Char(','))}}, std::nullopt, {}, Refusal::plain, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    co_return ChatAttachment::listFromJson(JsonReader(replyObject(answer)).requireArray(QStringLiteral("attachments")));
}

QCoro::Task<ChatWebPreference> ChatClient::fetchChatPreferences(CancelToken cancel)
{
    Call call{"GET", APIClient::path({QStringLiteral("api"), QStringLiteral("me"), QStringLiteral("chat-preferences")}), {},
              std::nullopt, {}, Refusal::plain, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    // The setting sits in a nested web object, and both of its flags must be there.
    co_return preferenceFromJson(JsonReader(replyObject(answer)).requireObject(QStringLiteral("web")));
}

// Sends all sources in one request and returns an outcome for each entry of the answer. A source
// that could not be saved shows in its entry's status and reason and does not throw.
QCoro::Task<SavedSources> ChatClient::saveSources(QList<ChatWebSource> sources, std::optional<QString> folderId,
                                                  std::optional<QString> newFolderName, CancelToken cancel)
{
    QJsonArray list;
    for (const ChatWebSource &source : sources) {
        list.append(sourceBody(source));
    }
    QJsonObject body{{QStringLiteral("sources"), list}};
    insertIfGiven(body, "folder_id", folderId);
    insertIfGiven(body, "new_folder_name", newFolderName);
    Call call{"POST",
              APIClient::path({QStringLiteral("api"), QStringLiteral("kb"), QStringLiteral("chat"), QStringLiteral("save-sources")}),
              {}, std::move(body), {{"x-quillary-surface", surfaceHeader()}}, Refusal::plain, std::move(cancel)};
    const QByteArray answer = co_await send(std::move(call));
    const JsonReader r(replyObject(answer));
    SavedSources saved;
    saved.folderId = r.optString(QStringLiteral("folderId"));
    for (const QJsonValue &value : r.requireArray(QStringLiteral("results"))) {
        // One entry that is not an object fails the whole answer, so the caller never gets a
        // shortened list of results.
        if (!value.isObject()) {
            JsonReader::fail(QStringLiteral("results"), "not a list of objects");
        }
        saved.results.append(savedSourceFromJson(value.toObject()));
    }
    co_return saved;
}

} // namespace quillary
