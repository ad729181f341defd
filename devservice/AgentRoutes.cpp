/*
 * Answers the agent's routes from runs kept in call.state.chat.botRuns. A turn writes all of its
 * events into a run at once, stores the run, and only then streams them; the other routes look
 * that run up again by id and account. The functions in agentscript are asked first for a turn, an
 * answer or an undo, and the plain script here serves as the fallback when they decline. A run's
 * event list is the shared record: sequence numbers, replay and the list of undoable actions are
 * all worked out from it, so events are only ever appended here.
 */
#include "ChatRoutes.h"

#include "DevAgentScript.h"

#include "DevService.h"
#include "HttpExchange.h"
#include "RouteSupport.h"
#include "platform/Clock.h"

#include <QJsonDocument>
#include <QPointer>

#include <memory>

// The agent's runs are scripted: a keyword of the request picks a fixed plan of events
// ("plan" proposes a plan, "ask" asks a question, "draft" writes a draft, anything else
// searches the library and answers). Each run is kept for history, replay and undo.
namespace quillary::dev::agentroutes {

using Access = DevService::Access;

// Takes the time from the service's clock and not from the system, in UTC with milliseconds, so
// that the times in runs and answers follow that one clock.
QString agentNow(DevCall &call)
{
    return call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
}

HttpResponse agentNotFound(const QString &message)
{
    return HttpResponse::error(404, QStringLiteral("not_found"), message);
}

// Builds an event without adding it. The sequence number is the present count plus one, so the
// first event gets 1 and the fifth gets 5; it holds only if the event is appended before the next
// one is built, which addEvent does. The four common fields are inserted last and replace any of
// the same name in the given fields.
QJsonObject agentEvent(const DevBotRun &run, const QString &kind, QJsonObject fields)
{
    fields.insert(QStringLiteral("v"), 1);
    fields.insert(QStringLiteral("runId"), run.id);
    fields.insert(QStringLiteral("seq"), run.events.size() + 1);
    fields.insert(QStringLiteral("kind"), kind);
    return fields;
}

void addEvent(DevBotRun &run, const QString &kind, QJsonObject fields = {})
{
    run.events.append(agentEvent(run, kind, std::move(fields)));
}

// One hour after the service's present time: a question put at 12:00 carries 13:00 as its expiry.
QString expiry(DevCall &call)
{
    return call.service.clock().now().toUTC().addSecs(3600).toString(Qt::ISODateWithMs);
}

// The events of a new run for this message.
void scriptRun(DevCall &call, DevBotRun &run)
{
    // Keywords are matched in lower case and anywhere in the text, also inside longer words:
    // "task" counts as "ask". The order of the tests decides when several occur, so "Draft a plan"
    // proposes a plan and writes no draft.
    const QString message = run.message.toLower();
    addEvent(run, QStringLiteral("run"), {{QStringLiteral("conversationId"), run.conversationId}, {QStringLiteral("messageId"), newId()}});
    if (message.contains(QLatin1String("plan"))) {
        addEvent(run, QStringLiteral("status"), {{QStringLiteral("phrase"), QStringLiteral("Planning the changes")}});
        addEvent(run, QStringLiteral("plan"), {{QStringLiteral("interruptId"), newId()},
                                               {QStringLiteral("steps"), QJsonArray{QStringLiteral("Find the notes"), QStringLiteral("File them into a folder")}},
                                               {QStringLiteral("allows"), QJsonArray{QStringLiteral("move")}},
                                               {QStringLiteral("items"), QJsonArray{}},
                                               {QStringLiteral("moreItems"), 0},
                                               {QStringLiteral("expiresAt"), expiry(call)}});
        // The stream ends here although the run does not: the outcome and the status both say that
        // it waits for input, and botRespond appends the rest later. The return keeps the closing
        // text and the "completed" event at the end of this function out of a waiting run.
        addEvent(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("awaiting_input")}});
        run.status = QStringLiteral("awaiting_input");
        return;
    }
    if (message.contains(QLatin1String("ask"))) {
        addEvent(run, QStringLiteral("ask"), {{QStringLiteral("interruptId"), newId()},
                                              {QStringLiteral("question"), QStringLiteral("Which folder should I look in?")},
                                              {QStringLiteral("options"), QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("all")},
                                                                                                 {QStringLiteral("label"), QStringLiteral("The whole library")}}}},
                                              {QStringLiteral("fallback"), QStringLiteral("all")},
                                              {QStringLiteral("expiresAt"), expiry(call)}});
        addEvent(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("awaiting_input")}});
        run.status = QStringLiteral("awaiting_input");
        return;
    }
    if (message.contains(QLatin1String("draft"))) {
        // One call id is shared by the started and the finished event, so that a reader of the
        // stream can pair them.
        const QString callId = newId();
        addEvent(run, QStringLiteral("action_started"), {{QStringLiteral("callId"), callId}, {QStringLiteral("action"), QStringLiteral("draft_write")},
                                                         {QStringLiteral("phrase"), QStringLiteral("Writing a draft")}});
        // The draft's id is the run's id behind a fixed prefix. draftRun relies on this form to
        // get from a draft back to its run, so the two must change together.
        addEvent(run, QStringLiteral("draft"), {{QStringLiteral("draftId"), QStringLiteral("draft-") + run.id}, {QStringLiteral("title"), QStringLiteral("Draft")},
                                                {QStringLiteral("chars"), 42}, {QStringLiteral("created"), true}, {QStringLiteral("notes"), false}});
        // The action id is what makes this action undoable later: botUndoAction searches for it
        // and runActions lists it. The library search below carries none, so it never appears
        // among a run's actions.
        addEvent(run, QStringLiteral("action_finished"), {{QStringLiteral("callId"), callId}, {QStringLiteral("action"), QStringLiteral("draft_write")},
                                                          {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("summary"), QStringLiteral("Wrote a draft")},
                                                          {QStringLiteral("actionId"), newId()}, {QStringLiteral("undoable"), true}});
    } else {
        const QString callId = newId();
        addEvent(run, QStringLiteral("status"), {{QStringLiteral("phrase"), QStringLiteral("Searching your library")}});
        addEvent(run, QStringLiteral("action_started"), {{QStringLiteral("callId"), callId}, {QStringLiteral("action"), QStringLiteral("library_search")},
                                                         {QStringLiteral("phrase"), QStringLiteral("Searching your library")}});
        addEvent(run, QStringLiteral("action_finished"), {{QStringLiteral("callId"), callId}, {QStringLiteral("action"), QStringLiteral("library_search")},
                                                          {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("summary"), QStringLiteral("Searched the library")}});
    }
    // Reached by the draft and the search alike. It quotes run.message as the user typed it, not
    // the lower-cased copy used for matching.
    addEvent(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Done. I looked through your library for \"%1\".").arg(run.message)}});
    addEvent(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("completed")}});
    run.status = QStringLiteral("done");
}

void streamEvents(DevCall &call, const std::shared_ptr<HttpExchange> &exchange, const QJsonArray &events)
{
    // Each event becomes one server-sent event: "data: ", the JSON, and a blank line that ends it.
    // The compact form matters, since indented JSON would spread over several lines and only the
    // first would carry the "data: " prefix.
    std::vector<QByteArray> lines;
    for (const QJsonValue &event : events) {
        lines.push_back("data: " + QJsonDocument(event.toObject()).toJson(QJsonDocument::Compact) + "\n\n");
    }
    streamDataLines(call, exchange, std::move(lines));
}

// POST /api/bot/turn {message, scope, conversation_id?}
void botTurn(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    const auto body = call.jsonBody();
    // A missing or unreadable body gives an empty message here. The test below checks the message
    // first, so its second half, which reads through body, runs only when there is a body.
    const QString message = body ? body->value(QStringLiteral("message")).toString() : QString();
    if (message.trimmed().isEmpty() || !body->value(QStringLiteral("scope")).isObject()) {
        exchange->respond(quillary::dev::badRequest(QStringLiteral("message and scope are required.")));
        return;
    }
    const QJsonValue conversation = body->value(QStringLiteral("conversation_id"));
    // An id that another account's conversation has names that one: it is not made twice.
    if (conversation.isString() && call.state.conversationIdUsedByAnother(call.account->id, conversation.toString())) {
        exchange->respond(HttpResponse::error(409, QStringLiteral("id_in_use"), QStringLiteral("That id belongs to another conversation.")));
        return;
    }
    const QJsonObject scope = body->value(QStringLiteral("scope")).toObject();
    // Only a scope of kind "item" ties the run to an item; with any other kind the item id stays
    // empty.
    const QString itemId = scope.value(QStringLiteral("kind")) == QLatin1String("item") ? scope.value(QStringLiteral("id")).toString() : QString();
    // The status and the events start empty and are filled by the script below. A turn without a
    // conversation id opens a new conversation under a fresh id, which the first scripted event
    // here reports to the client.
    DevBotRun run{newId(), call.account->id, conversation.isString() ? conversation.toString() : newId(), message, QString(), {},
                  itemId, agentNow(call)};
    // The keyword script runs only when agentscript declines the message by returning false;
    // running both would put two sets of events into one run.
    if (!agentscript::scriptRun(call, run)) {
        scriptRun(call, run);
    }
    // This stores a copy, so it has to come after the scripting: events added to the local run
    // later would be streamed but missing from history, replay and undo.
    call.state.chat.botRuns.push_back(run);
    call.state.markChanged();
    streamEvents(call, exchange, agentscript::streamedEvents(run));
}

// POST /api/bot/runs/{runId}/respond {interrupt_id, answer}
void botRespond(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)
{
    DevBotRun *run = call.state.chat.findBotRun(call.account->id, call.request.param(QStringLiteral("runId")));
    if (!run) {
        exchange->respond(agentNotFound(QStringLiteral("No such run.")));
        return;
    }
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("interrupt_id")).isString() || !body->value(QStringLiteral("answer")).isObject()) {
        exchange->respond(quillary::dev::badRequest(QStringLiteral("interrupt_id and answer are required.")));
        return;
    }
    // A true result means that the answer has been dealt with, exchange included, so nothing more
    // may be sent on it.
    if (agentscript::respond(call, *run, body->value(QStringLiteral("interrupt_id")).toString(), body->value(QStringLiteral("answer")).toObject(), exchange)) {
        return;
    }
    // Remembers where the new events begin, so that only these are streamed and not the ones the
    // client already has. A plan run holds 4 events (run, status, plan, done): first is 4, the
    // three added below get the numbers 5 to 7, and mid(4) sends just those.
    const qsizetype first = run->events.size();
    const QString answer = QString::fromUtf8(QJsonDocument(body->value(QStringLiteral("answer")).toObject()).toJson(QJsonDocument::Compact));
    addEvent(*run, QStringLiteral("answered"), {{QStringLiteral("interruptId"), body->value(QStringLiteral("interrupt_id")).toString()},
                                                {QStringLiteral("answer"), answer}});
    addEvent(*run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Thanks, carrying on.")}});
    addEvent(*run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("completed")}});
    run->status = QStringLiteral("done");
    call.state.markChanged();
    streamEvents(call, exchange, QJsonArray::fromVariantList(run->events.toVariantList().mid(first)));
}

// Looks the run up under the signed-in account, so another account's run id gives null and the
// callers answer 404, just as for an id that does not exist. The pointer leads into the stored
// state: changes made through it are kept.
DevBotRun *runOf(DevCall &call)
{
    return call.state.chat.findBotRun(call.account->id, call.request.param(QStringLiteral("runId")));
}

// Changes only the status and adds no event, so a client learns of the stop from the status that
// the history and events routes return.
HttpResponse botStop(DevCall &call)
{
    DevBotRun *run = runOf(call);
    if (!run) {
        return agentNotFound(QStringLiteral("No such run."));
    }
    run->status = QStringLiteral("cancelled");
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// Builds the answer's entry for one action and changes no state itself. Undoing a single action
// and undoing a whole run share it, so both report in the same shape.
QJsonObject undoOutcome(const QString &actionId)
{
    return QJsonObject{{QStringLiteral("actionId"), actionId}, {QStringLiteral("status"), QStringLiteral("undone")},
                       {QStringLiteral("message"), QStringLiteral("Undone.")}};
}

HttpResponse botUndoAction(DevCall &call)
{
    // agentscript gets the first say; an empty result means that it does not handle this action,
    // and the stored runs are searched instead.
    if (std::optional<HttpResponse> scripted = agentscript::undoAction(call, call.request.param(QStringLiteral("actionId")))) {
        return *scripted;
    }
    // Only an action this account's agent took can be undone.
    const QString actionId = call.request.param(QStringLiteral("actionId"));
    for (const DevBotRun &run : call.state.chat.botRuns) {
        if (run.accountId != call.account->id) {
            continue;
        }
        for (const QJsonValue &value : run.events) {
            const QJsonObject event = value.toObject();
            // Both conditions are needed, because only a finished action counts as taken. The
            // search covers all of the account's runs, as the route names an action and no run.
            if (event.value(QStringLiteral("kind")) == QLatin1String("action_finished")
                && event.value(QStringLiteral("actionId")).toString() == actionId) {
                return HttpResponse::json(200, QJsonObject{{QStringLiteral("outcome"), undoOutcome(actionId)}});
            }
        }
    }
    return agentNotFound(QStringLiteral("No such action."));
}

// The stored actions of a run: every finished action that names an action id.
QJsonArray runActions(const DevBotRun &run)
{
    QJsonArray actions;
    for (const QJsonValue &value : run.events) {
        const QJsonObject event = value.toObject();
        // The isString test leaves out actions without an id. A plain search run therefore gives
        // an empty list, and a plain draft run gives one entry.
        if (event.value(QStringLiteral("kind")) == QLatin1String("action_finished") && event.value(QStringLiteral("actionId")).isString()) {
            actions.append(QJsonObject{{QStringLiteral("id"), event.value(QStringLiteral("actionId"))},
                                       {QStringLiteral("undone"), agentscript::actionUndone(event)},
                                       {QStringLiteral("undoable"), event.value(QStringLiteral("undoable")).toBool()}});
        }
    }
    return actions;
}

HttpResponse botUndoRun(DevCall &call)
{
    DevBotRun *run = runOf(call);
    if (!run) {
        return agentNotFound(QStringLiteral("No such run."));
    }
    if (std::optional<HttpResponse> scripted = agentscript::undoRun(call, *run)) {
        return *scripted;
    }
    // One outcome for each listed action, in the order they were taken. A run with no such action
    // still answers 200, with an empty list.
    QJsonArray outcomes;
    for (const QJsonValue &action : runActions(*run)) {
        outcomes.append(undoOutcome(action.toObject().value(QStringLiteral("id")).toString()));
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("outcomes"), outcomes}, {QStringLiteral("background"), false}});
}

HttpResponse botContinue(DevCall &call)
{
    DevBotRun *run = runOf(call);
    if (!run) {
        return agentNotFound(QStringLiteral("No such run."));
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("running")}});
}

// GET /api/bot/history?conversation_id= or ?item_id=
HttpResponse botHistory(DevCall &call)
{
    const std::optional<QString> conversationId = call.request.query(QStringLiteral("conversation_id"));
    QJsonArray messages;
    QJsonArray runs;
    for (DevBotRun &run : call.state.chat.botRuns) {
        // Without a conversation id no run matches, and the answer is two empty lists with no
        // "conversationId" field. Otherwise the runs keep the order in which they were stored.
        if (run.accountId != call.account->id || !conversationId || run.conversationId != *conversationId) {
            continue;
        }
        // A run stands for one user message, so the message's id is derived from the run's id and
        // stays the same from one request to the next.
        messages.append(QJsonObject{{QStringLiteral("id"), run.id + QStringLiteral("-m")}, {QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"), run.message}});
        // History and replay both take their events from visibleEvents and not straight from
        // run.events, so the same rule decides in both what a client gets to see.
        const QJsonArray visible = agentscript::visibleEvents(call, run);
        runs.append(QJsonObject{{QStringLiteral("id"), run.id}, {QStringLiteral("status"), run.status},
                                {QStringLiteral("lastEventAt"), agentNow(call)}, {QStringLiteral("events"), visible},
                                {QStringLiteral("actions"), runActions(run)}});
    }
    QJsonObject history{{QStringLiteral("messages"), messages}, {QStringLiteral("runs"), runs}};
    if (conversationId) {
        history.insert(QStringLiteral("conversationId"), *conversationId);
    }
    return HttpResponse::json(200, history);
}

// GET /api/bot/runs/{runId}/events?after=
HttpResponse botEventsAfter(DevCall &call)
{
    DevBotRun *run = runOf(call);
    if (!run) {
        return agentNotFound(QStringLiteral("No such run."));
    }
    // A missing or non-numeric value counts as 0, which returns every visible event because
    // numbering starts at 1. The comparison is strict: a client that passes the last number it has
    // seen, say 2 of 4, gets 3 and 4 and no repeat.
    const qint64 after = call.request.query(QStringLiteral("after")).value_or(QStringLiteral("0")).toLongLong();
    QJsonArray events;
    for (const QJsonValue &value : agentscript::visibleEvents(call, *run)) {
        if (value.toObject().value(QStringLiteral("seq")).toInteger() > after) {
            events.append(value);
        }
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("status"), run->status}, {QStringLiteral("events"), events}});
}

// The run whose draft this is ("draft-<run id>").
DevBotRun *draftRun(DevCall &call)
{
    const QString draftId = call.request.param(QStringLiteral("draftId"));
    if (!draftId.startsWith(QLatin1String("draft-"))) {
        return nullptr;
    }
    // Cuts off the 6 characters of "draft-" and looks up the rest as a run id of this account, so
    // a draft of another account is not found.
    return call.state.chat.findBotRun(call.account->id, draftId.mid(6));
}

HttpResponse botDraft(DevCall &call)
{
    const DevBotRun *run = draftRun(call);
    if (!run) {
        return agentNotFound(QStringLiteral("No such draft."));
    }
    // The draft is not stored as such: its body is put together on each request from a heading and
    // the run's message.
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("draft"), QJsonObject{
        {QStringLiteral("id"), call.request.param(QStringLiteral("draftId"))}, {QStringLiteral("kind"), QStringLiteral("document")},
        {QStringLiteral("title"), QStringLiteral("Draft")}, {QStringLiteral("body"), QStringLiteral("# Draft\n\n") + run->message},
        {QStringLiteral("updatedAt"), agentNow(call)}, {QStringLiteral("saved"), false}}}});
}

HttpResponse botSaveDraft(DevCall &call)
{
    if (!draftRun(call)) {
        return agentNotFound(QStringLiteral("No such draft."));
    }
    // Saving adds a note to the library and answers with the id that addManualNote returns, which
    // the client can use to open it.
    const QString itemId = agentscript::addManualNote(call, QStringLiteral("Draft"));
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("itemId"), itemId}});
}

} // namespace quillary::dev::agentroutes

namespace quillary::dev {

void registerAgentRoutes(DevService &service)
{
    using namespace agentroutes;
    // The handlers read call.account without testing it, so each route here has to ask for
    // Access::Session. The turn and the answer to a question are exchange routes because they
    // stream their events; the others return one finished response.
    service.addExchangeRoute("POST", QStringLiteral("/api/bot/turn"), Access::Session, botTurn);
    service.addExchangeRoute("POST", QStringLiteral("/api/bot/runs/{runId}/respond"), Access::Session, botRespond);
    service.addRoute("POST", QStringLiteral("/api/bot/runs/{runId}/stop"), Access::Session, botStop);
    service.addRoute("POST", QStringLiteral("/api/bot/actions/{actionId}/undo"), Access::Session, botUndoAction);
    service.addRoute("POST", QStringLiteral("/api/bot/runs/{runId}/undo"), Access::Session, botUndoRun);
    service.addRoute("POST", QStringLiteral("/api/bot/runs/{runId}/continue"), Access::Session, botContinue);
    service.addRoute("GET", QStringLiteral("/api/bot/history"), Access::Session, botHistory);
    service.addRoute("GET", QStringLiteral("/api/bot/runs/{runId}/events"), Access::Session, botEventsAfter);
    service.addRoute("GET", QStringLiteral("/api/bot/drafts/{draftId}"), Access::Session, botDraft);
    service.addRoute("POST", QStringLiteral("/api/bot/drafts/{draftId}/save"), Access::Session, botSaveDraft);
}

} // namespace quillary::dev
