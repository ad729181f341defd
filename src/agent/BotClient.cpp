/*
 * Talks to the agent endpoints under api/bot: turn and respond stream frames to a handler, while
 * the other calls fetch one whole body and read it into plain structs. The calls build a path and
 * go through openStream or request, which share one wait limit and one failure path: an answer
 * that serviceAnsweredOK rejects is thrown as the error answerError picks. Replies that carry data
 * pass through botReply and BotFields, mostly into the static fromJson functions. The client holds
 * nothing but a reference to its APIClient, which must outlive it and every running task.
 */
#include "BotClient.h"

#include "BotFields.h"

#include "api/APIError.h"
#include "chat/ChatClient.h"
#include "chat/ChatStreamError.h"
#include "endpoints/LineStream.h"
#include "endpoints/ServiceStreamRequest.h"
#include "platform/JsonReader.h"

#include <QJsonDocument>
#include <QNetworkRequest>

namespace quillary {

namespace {

// One minute. request sets it as the idle timeout, and openStream hands the same value to the
// event stream request.
constexpr qint64 kBotRequestWaitMs = 60'000;

QJsonObject botReply(const QByteArray &body)
{
    return parseJsonObject(body);
}

// Shared by history runs and replays. An entry that can't be read stays in the list as an empty
// optional, so one unreadable event doesn't cost the others their place.
QList<std::optional<BotEvent>> storedEvents(const BotFields &f)
{
    return lenientBotEvents(f.array("events"));
}

} // namespace

// With an item id "a1" this gives {"kind":"item","id":"a1"}; without one it gives
// {"kind":"library"} and no id key. An id that is set but empty still counts as an item.
QJsonObject BotClient::Scope::json() const
{
    if (itemId) {
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("item")}, {QStringLiteral("id"), *itemId}};
    }
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("library")}};
}

// Sends exactly one key, chosen by kind, and ignores the field that kind doesn't use. Declining a
// plan is therefore an explicit {"approve":false}, not a missing key.
QJsonObject BotClient::Answer::json() const
{
    switch (kind) {
    case Kind::choice:
        return QJsonObject{{QStringLiteral("choice"), value}};
    case Kind::approve:
        return QJsonObject{{QStringLiteral("approve"), approved}};
    case Kind::text:
        break;
    }
    return QJsonObject{{QStringLiteral("text"), value}};
}

// Shows the status alone; the service's own code and message stay available through their
// accessors.
QString BotClient::Refusal::userText() const
{
    return QStringLiteral("The agent couldn't do that (%1). Try again.").arg(m_status);
}

// Built on the first call and bound to the shared APIClient; later calls return the same object.
BotClient &BotClient::shared()
{
    static BotClient client(APIClient::shared());
    return client;
}

BotClient::BotClient(APIClient &api)
    : m_api(api)
{
}

// The chat engine's mapping goes first, and only its plain http kind falls through to a Refusal.
// The error is returned rather than thrown, so the caller decides when to raise it.
std::exception_ptr BotClient::answerError(int status, const QByteArray &body, NotificationBus &bus)
{
    const ChatStreamError mapped = chatStreamError(status, body, bus);
    if (mapped.kind() != ChatStreamError::Kind::http) {
        return std::make_exception_ptr(mapped);
    }
    std::optional<QString> code;
    std::optional<QString> message;
    // A body that isn't a JSON object, or a field that isn't a string, leaves that part unset and
    // the status still makes a Refusal. For example {"error":"busy","message":5} gives the code
    // "busy" and no message.
    if (const std::optional<QJsonObject> object = jsonObjectIfAny(body)) {
        const QJsonValue error = object->value(QStringLiteral("error"));
        const QJsonValue text = object->value(QStringLiteral("message"));
        if (error.isString()) {
            code = error.toString();
        }
        if (text.isString()) {
            message = text.toString();
        }
    }
    return std::make_exception_ptr(Refusal(status, code, message));
}

// The parameters are taken by value because the coroutine frame must own them across the
// suspension; references could dangle once the caller's temporaries are gone.
QCoro::Task<void> BotClient::openStream(QString path, QJsonObject body, FrameHandler onFrame, CancelToken cancel)
{
    LineStreamRequest request = serviceEventStreamRequest(m_api, path, body, kBotRequestWaitMs, cancel,
                                                          [onFrame](QByteArrayView payload) {
                                                              // A line that doesn't decode to a frame is skipped
                                                              // and the stream goes on.
                                                              if (const std::optional<BotFrame> frame = BotFrame::decodeLine(payload)) {
                                                                  onFrame(*frame);
                                                              }
                                                              return true; // the body's end ends the stream; an error frame does not
                                                          });
    QCoro::Task<LineStreamResult> running = runLineStream(m_api, std::move(request));
    const LineStreamResult result = co_await std::move(running);
    // Looked at once the run has ended, when result.body can serve to build the error. Status 0
    // stands for an end without an HTTP head.
    if (!serviceAnsweredOK(result.head)) {
        std::rethrow_exception(answerError(result.head.isHTTP ? result.head.status : 0, result.body, m_api.bus()));
    }
}

// The one-shot counterpart of openStream: it waits for the complete body and returns it unparsed.
// No request body is set here, so the POST calls carry their arguments in the path.
QCoro::Task<QByteArray> BotClient::request(QByteArray method, QString path, QueryItems query, CancelToken cancel)
{
    LineStreamRequest request;
    request.request = serviceRequest(m_api, serviceURL(m_api, path, query), false, false);
    request.method = method;
    request.idleTimeoutMs = kBotRequestWaitMs;
    request.cancel = cancel;
    // Body mode is chosen whatever the head says, so the text of a refused answer is collected as
    // well and reaches answerError.
    request.onHead = [](const LineStreamHead &) { return LineStreamMode::body; };
    request.onLine = [](QByteArrayView) { return true; };
    QCoro::Task<LineStreamResult> running = runLineStream(m_api, std::move(request));
    LineStreamResult result = co_await std::move(running);
    if (!serviceAnsweredOK(result.head)) {
        std::rethrow_exception(answerError(result.head.isHTTP ? result.head.status : 0, result.body, m_api.bus()));
    }
    // The explicit move is needed because a member of a local isn't moved implicitly on return.
    co_return std::move(result.body);
}

QCoro::Task<void> BotClient::turn(QString message, Scope scope, std::optional<QString> conversationId, FrameHandler onFrame,
                                  CancelToken cancel)
{
    QJsonObject body{{QStringLiteral("message"), message}, {QStringLiteral("scope"), scope.json()}};
    // Without a conversation id the key is left out altogether rather than sent as null.
    if (conversationId) {
        body.insert(QStringLiteral("conversation_id"), *conversationId);
    }
    QCoro::Task<void> stream = openStream(APIClient::path({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("turn")}),
                                          std::move(body), std::move(onFrame), std::move(cancel));
    co_await std::move(stream);
}

// The run is named in the path and the question being answered in the body. Frames that follow the
// answer arrive through onFrame just as in turn.
QCoro::Task<void> BotClient::respond(QString runId, QString interruptId, Answer answer, FrameHandler onFrame, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("runs"), runId, QStringLiteral("respond")});
    QJsonObject body{{QStringLiteral("interrupt_id"), interruptId}, {QStringLiteral("answer"), answer.json()}};
    QCoro::Task<void> stream = openStream(path, std::move(body), std::move(onFrame), std::move(cancel));
    co_await std::move(stream);
}

QCoro::Task<void> BotClient::stop(QString runId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("runs"), runId, QStringLiteral("stop")});
    // The reply's body is dropped unparsed, so success depends on the status alone; a refusal
    // still throws from request.
    co_await request(QByteArrayLiteral("POST"), path, {}, std::move(cancel));
}

QCoro::Task<BotUndoOutcome> BotClient::undoAction(QString actionId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("actions"), actionId, QStringLiteral("undo")});
    const QByteArray body = co_await request(QByteArrayLiteral("POST"), path, {}, std::move(cancel));
    co_return undoOutcomeFromJson(BotFields(botReply(body)).object("outcome"));
}

QCoro::Task<BotUndoRunResult> BotClient::undoRun(QString runId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("runs"), runId, QStringLiteral("undo")});
    const QByteArray body = co_await request(QByteArrayLiteral("POST"), path, {}, std::move(cancel));
    const QJsonObject object = botReply(body);
    const BotFields f(object);
    BotUndoRunResult result;
    for (const QJsonValue &value : f.array("outcomes")) {
        // toObject would turn a non-object into an empty object, so the check comes first and the
        // failure names the list itself.
        if (!value.isObject()) {
            JsonReader::fail(QStringLiteral("outcomes"), "is not a list of objects");
        }
        result.outcomes.append(undoOutcomeFromJson(value.toObject()));
    }
    const QJsonValue background = object.value(QStringLiteral("background"));
    // Missing and null both count as false. Any other type, such as 1 or "yes", is reported, since
    // toBool would quietly read it as false.
    if (!background.isUndefined() && !background.isNull() && !background.isBool()) {
        JsonReader::fail(QStringLiteral("background"), "is not a Boolean");
    }
    result.background = background.toBool(false);
    co_return result;
}

// Returns the service's status word as it came, without interpreting it.
QCoro::Task<QString> BotClient::continueRun(QString runId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("runs"), runId, QStringLiteral("continue")});
    const QByteArray body = co_await request(QByteArrayLiteral("POST"), path, {}, std::move(cancel));
    co_return BotFields(botReply(body)).text("status");
}

QCoro::Task<BotHistory> BotClient::historyForConversation(QString conversationId, CancelToken cancel)
{
    // Refused before anything is sent. Being thrown inside a coroutine, the error reaches the
    // caller when the task is awaited.
    if (conversationId.isEmpty()) {
        throw APIError::badURL();
    }
    const QString path = APIClient::path({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("history")});
    QueryItems query{{QStringLiteral("conversation_id"), conversationId}};
    const QByteArray body = co_await request(QByteArrayLiteral("GET"), path, std::move(query), std::move(cancel));
    co_return historyFromJson(botReply(body));
}

// Same path and parser as historyForConversation; only the query key differs.
QCoro::Task<BotHistory> BotClient::historyForItem(QString itemId, CancelToken cancel)
{
    if (itemId.isEmpty()) {
        throw APIError::badURL();
    }
    const QString path = APIClient::path({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("history")});
    QueryItems query{{QStringLiteral("item_id"), itemId}};
    const QByteArray body = co_await request(QByteArrayLiteral("GET"), path, std::move(query), std::move(cancel));
    co_return historyFromJson(botReply(body));
}

QCoro::Task<BotDraftView> BotClient::draft(QString draftId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("drafts"), draftId});
    const QByteArray body = co_await request(QByteArrayLiteral("GET"), path, {}, std::move(cancel));
    co_return draftFromJson(BotFields(botReply(body)).object("draft"));
}

QCoro::Task<QString> BotClient::saveDraft(QString draftId, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("drafts"), draftId, QStringLiteral("save")});
    const QByteArray body = co_await request(QByteArrayLiteral("POST"), path, {}, std::move(cancel));
    // The id is read from the top level of the reply, unlike draft, which unwraps an inner object.
    co_return BotFields(botReply(body)).text("itemId");
}

QCoro::Task<BotReplay> BotClient::eventsAfter(QString runId, qint64 after, CancelToken cancel)
{
    const QString path = ChatClient::idPath({QStringLiteral("api"), QStringLiteral("bot"), QStringLiteral("runs"), runId, QStringLiteral("events")});
    // Sent as decimal text without a range check: 41 becomes after=41.
    QueryItems query{{QStringLiteral("after"), QString::number(after)}};
    const QByteArray body = co_await request(QByteArrayLiteral("GET"), path, std::move(query), std::move(cancel));
    co_return replayFromJson(botReply(body));
}

// Messages, runs and actions keep the order of the reply. The conversation id may be absent.
BotHistory BotClient::historyFromJson(const QJsonObject &object)
{
    const BotFields f(object);
    BotHistory history;
    history.conversationId = f.optionalText("conversationId");
    for (const QJsonValue &value : f.array("messages")) {
        const BotFields m(value.toObject());
        history.messages.append({m.text("id"), m.text("role"), m.text("content")});
    }
    for (const QJsonValue &value : f.array("runs")) {
        const BotFields r(value.toObject());
        // The values follow the declaration order of BotHistoryRun. Its first three fields are all
        // strings, so swapping them would still compile. The actions start empty and are filled
        // below.
        BotHistoryRun run{r.text("id"), r.text("status"), r.text("lastEventAt"), storedEvents(r), {}};
        for (const QJsonValue &action : r.array("actions")) {
            const BotFields a(action.toObject());
            run.actions.append({a.text("id"), a.flag("undone"), a.flag("undoable")});
        }
        history.runs.append(std::move(run));
    }
    return history;
}

BotReplay BotClient::replayFromJson(const QJsonObject &object)
{
    const BotFields f(object);
    return {f.text("status"), storedEvents(f)};
}

BotDraftView BotClient::draftFromJson(const QJsonObject &object)
{
    const BotFields f(object);
    // Positional as well: the first five values are strings and must match the order in
    // BotDraftView.
    return {f.text("id"), f.text("kind"), f.text("title"), f.text("body"), f.text("updatedAt"), f.optionalText("savedItemId"), f.flag("saved")};
}

// Reads one outcome for both undoAction and undoRun, so the two accept the same keys.
BotUndoOutcome BotClient::undoOutcomeFromJson(const QJsonObject &object)
{
    const BotFields f(object);
    return {f.text("actionId"), f.text("status"), f.text("message")};
}

} // namespace quillary
