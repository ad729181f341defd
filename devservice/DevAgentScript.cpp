/*
 * Plays agent runs from a script instead of a model: words in the user's message choose a script,
 * which writes the run's opening events and usually stops at a question. The answer to that
 * question continues the run, makes real changes to the account's library and streams just the
 * newly added events. Each run's event list is the shared record: it holds the question being
 * waited for, the changes left to review and the data needed to undo an action. Background runs
 * store events with a due time, which readers see once the service's clock reaches it. Undoing
 * looks up the stored event, restores what it recorded and flags it.
 */
#include "DevAgentScript.h"

#include "ChatRoutes.h"
#include "DevService.h"
#include "HttpExchange.h"
#include "RouteSupport.h"
#include "platform/Clock.h"

#include <QJsonDocument>

namespace quillary::dev::agentscript {

// Keys of our own on stored events; the client ignores keys it does not know.
const QString kDueAt = QStringLiteral("devDueAt");          // not visible before this time
const QString kUnstreamed = QStringLiteral("devUnstreamed"); // left out of the run's own stream
const QString kUndo = QStringLiteral("devUndo");             // what undoing the action restores
// Set on the stored event by revert(), so that a second undo of the same action is recognised and
// leaves the library alone.
const QString kUndone = QStringLiteral("devUndone");
const QString kReview = QStringLiteral("devReview");         // the changes of a plan under review, this one first
constexpr qint64 kBackgroundDelayMs = 2000;

// Reads the clock that the service holds, as laterISO() and visibleEvents() do, so that the times
// all lie on one time line.
QString scriptNow(DevCall &call)
{
    return call.service.clock().now().toUTC().toString(Qt::ISODateWithMs);
}

// Takes the caller's fields by value and adds the common ones last, so these win over equal keys
// passed in. The sequence number comes from the list's length: the first event gets 1, and an
// event's index is its number minus one. This holds as long as events are replaced in place and
// not removed.
void append(DevBotRun &run, const QString &kind, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("v"), 1);
    fields.insert(QStringLiteral("runId"), run.id);
    fields.insert(QStringLiteral("seq"), run.events.size() + 1);
    fields.insert(QStringLiteral("kind"), kind);
    run.events.append(fields);
}

// Gives an absolute UTC time with milliseconds, in the format that visibleEvents() parses back.
// Changing the format here means changing it there.
QString laterISO(DevCall &call, qint64 ms)
{
    return call.service.clock().now().toUTC().addMSecs(ms).toString(Qt::ISODateWithMs);
}

enum class Script { none, organise, rename, question, dropStream, loseDone };

// Looks for words anywhere in the message, ignoring case, and the first test that matches wins:
// "Rename and organise" gives organise. Spelling counts, so "organize" alone matches nothing. The
// result isn't stored; later steps work it out again from run.message, which must therefore stay
// as it was when the run began.
Script scriptOf(const QString &message)
{
    const QString text = message.toLower();
    if (text.contains(QLatin1String("organise"))) {
        return Script::organise;
    }
    if (text.contains(QLatin1String("rename"))) {
        return Script::rename;
    }
    if (text.contains(QLatin1String("question"))) {
        return Script::question;
    }
    if (text.contains(QLatin1String("drop the stream"))) {
        return Script::dropStream;
    }
    if (text.contains(QLatin1String("lose the done"))) {
        return Script::loseDone;
    }
    return Script::none;
}

// The demo account's live items, oldest first.
std::vector<DevItem *> liveItems(DevCall &call)
{
    // The pointers lead into the state's own list, so writing through them changes the library.
    // Collect them again after adding or removing items. The order is that of the stored list;
    // there is no sort by date.
    std::vector<DevItem *> items;
    for (DevItem &item : call.state.items) {
        if (item.accountId == call.account->id && !item.isInTrash()) {
            items.push_back(&item);
        }
    }
    return items;
}

// Searches from the end, so that of several questions in a run the latest counts. An "answered"
// event carries the id as well, so a result doesn't prove that the question is still open;
// respond() checks the run's status for that.
QString interruptOf(const DevBotRun &run)
{
    for (qsizetype i = run.events.size() - 1; i >= 0; --i) {
        const QString id = run.events.at(i).toObject().value(QStringLiteral("interruptId")).toString();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return QString();
}

// The event that asked: the first to carry the interrupt's id.
QJsonObject interruptEvent(const DevBotRun &run, const QString &interruptId)
{
    // Goes forwards because the later "answered" event repeats the id, and just the asking event
    // holds the kind, the options and the review list.
    for (const QJsonValue &event : run.events) {
        if (event.toObject().value(QStringLiteral("interruptId")).toString() == interruptId) {
            return event.toObject();
        }
    }
    return QJsonObject();
}

// The answer as the run records it: what the user chose, in the words of the control they used.
QString answerText(const DevBotRun &run, const QString &interruptId, const QJsonObject &answer)
{
    const QJsonObject interrupt = interruptEvent(run, interruptId);
    const QString kind = interrupt.value(QStringLiteral("kind")).toString();
    // Tests for the key and not its value, since a refusal is also an answer. With approve set to
    // false, a plan gives "Cancel" and a single approval gives "Don't allow".
    if (answer.contains(QStringLiteral("approve"))) {
        const bool yes = answer.value(QStringLiteral("approve")).toBool();
        if (kind == QLatin1String("plan")) {
            return yes ? QStringLiteral("Do it all") : QStringLiteral("Cancel");
        }
        return yes ? QStringLiteral("Allow") : QStringLiteral("Don't allow");
    }
    const QString choice = answer.value(QStringLiteral("choice")).toString();
    if (choice.isEmpty()) {
        return answer.value(QStringLiteral("text")).toString();
    }
    for (const QJsonValue &option : interrupt.value(QStringLiteral("options")).toArray()) {
        if (option.toObject().value(QStringLiteral("key")).toString() == choice) {
            // The key "all" of the scripted question becomes "all. The whole library".
            return choice + QStringLiteral(". ") + option.toObject().value(QStringLiteral("label")).toString();
        }
    }
    // A plan event has no options, so the loop above finds nothing for it and the plan's own
    // choices get their wording here. An unknown key is returned unchanged.
    if (choice == QLatin1String("background")) {
        return QStringLiteral("Run in background");
    }
    if (choice == QLatin1String("review")) {
        return QStringLiteral("Review each");
    }
    return choice;
}

// Must be the first append of a run, so that the "run" event gets number 1. The run needs its id
// and conversation id by then, as both are copied into the event.
void startRun(DevCall &call, DevBotRun &run)
{
    append(run, QStringLiteral("run"), {{QStringLiteral("conversationId"), run.conversationId}, {QStringLiteral("messageId"), run.id + QStringLiteral("-m")}});
    Q_UNUSED(call);
}

// Returns false and leaves the run untouched when no script matches the message. Otherwise the
// events and the run's status are set on return, but nothing is sent from here.
bool scriptRun(DevCall &call, DevBotRun &run)
{
    const Script script = scriptOf(run.message);
    // 3600 * 1000 milliseconds, one hour from now.
    const QString expires = laterISO(call, 3600 * 1000);
    switch (script) {
    case Script::none:
        return false;
    case Script::organise:
        startRun(call, run);
        append(run, QStringLiteral("status"), {{QStringLiteral("phrase"), QStringLiteral("Planning the changes")}});
        // The interrupt id makes this event the one to be answered. The steps are fixed wording;
        // which changes are made is decided by plannedChanges() once the answer arrives, and may
        // be fewer.
        append(run, QStringLiteral("plan"), {{QStringLiteral("interruptId"), newId()},
                                             {QStringLiteral("steps"), QJsonArray{QStringLiteral("Write a reading list"), QStringLiteral("File an item"),
                                                                                  QStringLiteral("Give an item a clearer title")}},
                                             {QStringLiteral("allows"), QJsonArray{QStringLiteral("create"), QStringLiteral("move"), QStringLiteral("rename")}},
                                             {QStringLiteral("items"), QJsonArray{}},
                                             {QStringLiteral("moreItems"), 0},
                                             {QStringLiteral("expiresAt"), expires},
                                             {QStringLiteral("background"), true}});
        break;
    case Script::rename:
        startRun(call, run);
        append(run, QStringLiteral("approval_required"), {{QStringLiteral("interruptId"), newId()},
                                                          {QStringLiteral("action"), QStringLiteral("rename_item")},
                                                          {QStringLiteral("summary"), QStringLiteral("Rename one item")},
                                                          {QStringLiteral("detail"), QJsonArray{QStringLiteral("Adds \"(renamed)\" to its title")}},
                                                          {QStringLiteral("expiresAt"), expires}});
        break;
    case Script::question:
        startRun(call, run);
        append(run, QStringLiteral("ask"), {{QStringLiteral("interruptId"), newId()},
                                            {QStringLiteral("question"), QStringLiteral("Which folder should I look in?")},
                                            {QStringLiteral("options"), QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("all")},
                                                                                               {QStringLiteral("label"), QStringLiteral("The whole library")}}}},
                                            {QStringLiteral("fallback"), QStringLiteral("all")},
                                            {QStringLiteral("expiresAt"), expires}});
        break;
    case Script::dropStream:
    case Script::loseDone: {
        // Neither of these two scripts asks anything, so they return before the shared ending
        // below. The run that loses its "done" stores three events, and its end shows in the
        // status alone.
        startRun(call, run);
        append(run, QStringLiteral("status"), {{QStringLiteral("phrase"), QStringLiteral("Reading")}});
        append(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Here is what I found.")}});
        if (script == Script::dropStream) {
            append(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("completed")}});
            // The connection breaks after the status: the rest reaches the client by replay.
            for (qsizetype i = 2; i < run.events.size(); ++i) {
                // toObject() gives a copy, so the flagged event has to be written back. Index 2 is
                // number 3: "run" and "status" are streamed, while "text" and "done" are held
                // back.
                QJsonObject event = run.events.at(i).toObject();
                event.insert(kUnstreamed, true);
                run.events[i] = event;
            }
        }
        run.status = QStringLiteral("completed");
        return true;
    }
    }
    // Shared ending of the scripts that ask. The stream closes with "done" although the run isn't
    // over, and respond() accepts an answer just while the status is "awaiting_input".
    append(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("awaiting_input")}});
    run.status = QStringLiteral("awaiting_input");
    return true;
}

// Leaves out an event with a due time even after that time has passed; such events reach the
// client through visibleEvents(). Numbers aren't reassigned, so for the dropped stream the result
// ends at 2 while the run goes up to 4.
QJsonArray streamedEvents(const DevBotRun &run)
{
    QJsonArray events;
    for (const QJsonValue &event : run.events) {
        if (!event.toObject().value(kUnstreamed).toBool() && !event.toObject().contains(kDueAt)) {
            events.append(event);
        }
    }
    return events;
}

// Besides filtering, this settles a background run, so reading can change the state. No timer is
// involved: the run remains "running" until someone reads it after the last due time. Events held
// back from the stream are included, which is how a replay gets them.
QJsonArray visibleEvents(DevCall &call, DevBotRun &run)
{
    const QDateTime now = call.service.clock().now();
    QJsonArray events;
    bool pending = false;
    for (const QJsonValue &event : run.events) {
        const QString due = event.toObject().value(kDueAt).toString();
        // An event shows from the exact due time on. If the answer came at 12:00:00.000, its
        // events are hidden at 12:00:01.999 and visible at 12:00:02.000.
        if (!due.isEmpty() && QDateTime::fromString(due, Qt::ISODateWithMs) > now) {
            pending = true;
            continue;
        }
        events.append(event);
    }
    // The final status is taken from the closing event, once no event is pending. After that the
    // status is no longer "running", so further reads don't mark the state again.
    if (!pending && run.status == QLatin1String("running") && !events.isEmpty()) {
        const QJsonObject last = events.last().toObject();
        if (last.value(QStringLiteral("kind")) == QLatin1String("done")) {
            run.status = last.value(QStringLiteral("outcome")).toString();
            call.state.markChanged();
        }
    }
    return events;
}

// The changes of an organise plan, in its order, by their action names.
const QString kCreateNote = QStringLiteral("create_note");
const QString kMoveItem = QStringLiteral("move_item");
const QString kRenameItem = QStringLiteral("rename_item");

// The account's first folder; empty when it has none.
QString firstFolderId(DevCall &call)
{
    for (const DevFolder &folder : call.state.folders) {
        if (folder.accountId == call.account->id) {
            return folder.id;
        }
    }
    return QString();
}

// The changes the library allows now: a note always; filing and renaming need two items and a
// folder.
QJsonArray plannedChanges(DevCall &call)
{
    QJsonArray changes{kCreateNote};
    // Two items are needed because makeChange() files the first and renames the second. With one
    // item and a folder the plan is just the note, even though that note will bring the count to
    // two.
    if (liveItems(call).size() >= 2 && !firstFolderId(call).isEmpty()) {
        changes.append(kMoveItem);
        changes.append(kRenameItem);
    }
    return changes;
}

// Adds the note at the end of the list, so the items that the other changes pick by position stay
// the same. Marking the state as changed is left to the caller.
QString addManualNote(DevCall &call, const QString &title)
{
    DevItem note;
    note.accountId = call.account->id;
    note.userItemId = newId();
    note.contentId = QStringLiteral("note:") + note.userItemId;
    note.createdAt = call.service.clock().now().toUTC();
    note.title = title;
    note.url = QStringLiteral("urn:manual:note");
    note.platform = QStringLiteral("manual");
    call.state.items.push_back(note);
    return note.userItemId;
}

// Makes one change of the plan now, undoable, and records it.
void makeChange(DevCall &call, DevBotRun &run, const QString &change, const QJsonObject &extra)
{
    // Filing and renaming must call this before they touch the item, because the summary and the
    // undo data are read from its old values. The undo data has one of three shapes: "remove" with
    // a note's id, or "item" with either its old folders or its old title.
    const auto finished = [&](const QString &summary, const QJsonObject &undo) {
        QJsonObject fields{{QStringLiteral("callId"), newId()}, {QStringLiteral("action"), change}, {QStringLiteral("status"), QStringLiteral("ok")},
                           {QStringLiteral("summary"), summary}, {QStringLiteral("actionId"), newId()}, {QStringLiteral("undoable"), true},
                           {kUndo, undo}};
        // Added last, so an extra field would replace one of the same name. A background run
        // passes the due time this way, and other callers pass nothing.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            fields.insert(it.key(), it.value());
        }
        append(run, QStringLiteral("action_finished"), fields);
    };
    if (change == kCreateNote) {
        const QString noteId = addManualNote(call, QStringLiteral("Reading list"));
        finished(QStringLiteral("Wrote \"Reading list\""), {{QStringLiteral("remove"), noteId}});
    } else {
        // The oldest two items: the one filed, then the one renamed.
        const std::vector<DevItem *> items = liveItems(call);
        const QString folderId = firstFolderId(call);
        // Checked again here because under review the library may change between the plan and the
        // approval. In that case no event is recorded and nothing is marked.
        if (items.size() < 2 || folderId.isEmpty()) {
            return;
        }
        if (change == kMoveItem) {
            DevItem *moved = items.at(0);
            finished(QStringLiteral("Filed \"%1\"").arg(moved->title),
                     {{QStringLiteral("item"), moved->userItemId}, {QStringLiteral("folderIds"), QJsonArray::fromStringList(moved->folderIds)}});
            // Replaces the whole folder list. An item that was in Reading list ends up in the
            // account's first folder alone, and the undo data above still names Reading list.
            moved->folderIds = QStringList{folderId};
        } else if (change == kRenameItem) {
            DevItem *renamed = items.at(1);
            finished(QStringLiteral("Renamed \"%1\"").arg(renamed->title),
                     {{QStringLiteral("item"), renamed->userItemId}, {QStringLiteral("title"), renamed->title}});
            renamed->title += QStringLiteral(" (renamed)");
        }
    }
    call.state.markChanged();
}

// The changes of an approved plan: each really happens now and is undoable.
void organise(DevCall &call, DevBotRun &run, const QJsonObject &extra)
{
    // The list of changes is worked out once, before the first is made, so the new note can't add
    // steps to it. Even for a background run the library changes at once; the extra fields delay
    // just the events.
    for (const QJsonValue &change : plannedChanges(call)) {
        makeChange(call, run, change.toString(), extra);
    }
}

// A plan under review asks for each change on its own: the first of `changes` waits for its
// approval (the rest go with it), and once none is left the run ends.
void reviewNext(DevCall &call, DevBotRun &run, const QJsonArray &changes)
{
    if (changes.isEmpty()) {
        bool changed = false;
        // Looks through the entire run, so a single allowed change is enough for "Tidied", even if
        // the last one was refused.
        for (const QJsonValue &event : run.events) {
            changed = changed || event.toObject().value(QStringLiteral("kind")) == QLatin1String("action_finished");
        }
        append(run, QStringLiteral("text"),
               {{QStringLiteral("text"), changed ? QStringLiteral("Tidied your library.") : QStringLiteral("Left everything as it was.")}});
        // This path leaves the closing "done" to respond(), which adds it for a completed run. The
        // path below writes its own "done", and its waiting status keeps respond() from adding a
        // second.
        run.status = QStringLiteral("completed");
        return;
    }
    const QString change = changes.first().toString();
    const std::vector<DevItem *> items = liveItems(call);
    QString summary = QStringLiteral("Write \"Reading list\"");
    QString detail = QStringLiteral("Creates a new note in your library");
    if (change == kMoveItem && !items.empty()) {
        summary = QStringLiteral("File \"%1\"").arg(items.at(0)->title);
        detail = QStringLiteral("Moves it into a folder");
    } else if (change == kRenameItem && items.size() >= 2) {
        summary = QStringLiteral("Rename \"%1\"").arg(items.at(1)->title);
        detail = QStringLiteral("Adds \"(renamed)\" to its title");
    }
    // The remaining list travels inside the event. From create, move and rename, each answer takes
    // off the first: then move and rename, then rename, then an empty list, which ends the run.
    append(run, QStringLiteral("approval_required"), {{QStringLiteral("interruptId"), newId()},
                                                      {QStringLiteral("action"), change},
                                                      {QStringLiteral("summary"), summary},
                                                      {QStringLiteral("detail"), QJsonArray{detail}},
                                                      {QStringLiteral("expiresAt"), laterISO(call, 3600 * 1000)},
                                                      {kReview, changes}});
    append(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("awaiting_input")}});
    run.status = QStringLiteral("awaiting_input");
}

// Works on the first live item, where the organise plan renames the second. The event is written
// before the title changes, so that its undo data holds the old title.
void renameOne(DevCall &call, DevBotRun &run)
{
    const std::vector<DevItem *> items = liveItems(call);
    if (items.empty()) {
        return;
    }
    DevItem *item = items.front();
    append(run, QStringLiteral("action_finished"), {{QStringLiteral("callId"), newId()}, {QStringLiteral("action"), QStringLiteral("rename_item")},
                                                    {QStringLiteral("status"), QStringLiteral("ok")},
                                                    {QStringLiteral("summary"), QStringLiteral("Renamed \"%1\"").arg(item->title)},
                                                    {QStringLiteral("actionId"), newId()}, {QStringLiteral("undoable"), true},
                                                    {kUndo, QJsonObject{{QStringLiteral("item"), item->userItemId}, {QStringLiteral("title"), item->title}}}});
    item->title += QStringLiteral(" (renamed)");
    call.state.markChanged();
}

// Turns events into server-sent event messages, where the blank line ends each message. Events
// with a due time are skipped, so a background answer streams "answered" and "task" and then ends.
void streamFrom(DevCall &call, DevBotRun &run, qsizetype first, const std::shared_ptr<HttpExchange> &exchange)
{
    std::vector<QByteArray> lines;
    for (qsizetype i = first; i < run.events.size(); ++i) {
        const QJsonObject event = run.events.at(i).toObject();
        if (!event.contains(kDueAt)) {
            lines.push_back("data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n");
        }
    }
    streamDataLines(call, exchange, std::move(lines));
}

// Returns false, with the exchange still unanswered, when the run isn't scripted. In every other
// case it has answered through the exchange and returns true.
bool respond(DevCall &call, DevBotRun &run, const QString &interruptId, const QJsonObject &answer,
             const std::shared_ptr<HttpExchange> &exchange)
{
    const Script script = scriptOf(run.message);
    if (script == Script::none) {
        return false;
    }
    // Both tests are needed: the status turns away a second answer and one sent to a background
    // run, and the id turns away an answer to an earlier question of the same run.
    if (run.status != QLatin1String("awaiting_input") || interruptId != interruptOf(run)) {
        exchange->respond(HttpResponse::error(409, QStringLiteral("not_waiting"), QStringLiteral("Nothing is waiting for an answer.")));
        return true;
    }
    // Taken before anything is appended, so that the stream starts with the "answered" event. An
    // approved plan with all three changes has stored events 1 to 4 and streams 5 to 10.
    const qsizetype first = run.events.size();
    const QString choice = answer.value(QStringLiteral("choice")).toString();
    const QString label = !choice.isEmpty() ? choice : answer.value(QStringLiteral("text")).toString();
    append(run, QStringLiteral("answered"), {{QStringLiteral("interruptId"), interruptId}, {QStringLiteral("answer"), answerText(run, interruptId, answer)}});
    // A missing "approve" isn't a refusal, since answers by choice or text don't have that key.
    const bool declined = answer.contains(QStringLiteral("approve")) && !answer.value(QStringLiteral("approve")).toBool();
    const QJsonArray review = interruptEvent(run, interruptId).value(kReview).toArray();
    // Assumed first and overwritten by the branches that keep the run open: reviewNext() may set
    // "awaiting_input", and the background branch sets "running". The check after the branches
    // relies on this.
    run.status = QStringLiteral("completed");
    // Has to come before the other branches. Approving one change of a review carries no choice
    // and would otherwise fall through to the last branch, which makes the whole plan. A refusal
    // skips this one change, and the rest are still asked about.
    if (!review.isEmpty()) {
        // One change of a plan under review: made when allowed, then the next one asks.
        if (!declined) {
            makeChange(call, run, review.first().toString(), {});
        }
        QJsonArray rest = review;
        rest.removeFirst();
        reviewNext(call, run, rest);
    } else if (choice == QLatin1String("review")) {
        reviewNext(call, run, plannedChanges(call));
    } else if (declined || choice == QLatin1String("cancel")) {
        append(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Left everything as it was.")}});
    } else if (script == Script::question) {
        append(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("I looked in: %1.").arg(label)}});
    } else if (script == Script::rename) {
        renameOne(call, run);
        append(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Renamed it.")}});
    } else if (choice == QLatin1String("background")) {
        append(run, QStringLiteral("task"), {{QStringLiteral("status"), QStringLiteral("running")}});
        const QJsonObject later{{kDueAt, laterISO(call, kBackgroundDelayMs)}};
        organise(call, run, later);
        append(run, QStringLiteral("text"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tidied your library.")}, {kDueAt, later.value(kDueAt)}});
        // Has to be the last event appended, because visibleEvents() reads the run's final status
        // from the end of the list.
        append(run, QStringLiteral("done"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("completed")}, {kDueAt, later.value(kDueAt)}});
        run.status = QStringLiteral("running");
    } else {
        organise(call, run, {});
        append(run, QStringLiteral("text"), {{QStringLiteral("text"), QStringLiteral("Tidied your library.")}});
    }
    if (run.status == QLatin1String("completed")) {
        append(run, QStringLiteral("done"), {{QStringLiteral("outcome"), QStringLiteral("completed")}});
    }
    call.state.markChanged();
    // Comes last because the lines are built from the stored events, so anything appended after
    // this call would be missing from the stream.
    streamFrom(call, run, first, exchange);
    return true;
}

// An action that was not undone has no such key, which reads as false.
bool actionUndone(const QJsonObject &actionFinished)
{
    return actionFinished.value(kUndone).toBool();
}

// Reverts one stored action; the outcome as the service words it.
QJsonObject revert(DevCall &call, DevBotRun &run, qsizetype index)
{
    // Works on a copy, which is written back with its flag once the change has been reverted.
    QJsonObject event = run.events.at(index).toObject();
    const QString actionId = event.value(QStringLiteral("actionId")).toString();
    if (event.value(kUndone).toBool()) {
        return {{QStringLiteral("actionId"), actionId}, {QStringLiteral("status"), QStringLiteral("already_undone")}, {QStringLiteral("message"), QStringLiteral("Already undone.")}};
    }
    const QJsonObject undo = event.value(kUndo).toObject();
    if (undo.contains(QStringLiteral("remove"))) {
        const QString itemId = undo.value(QStringLiteral("remove")).toString();
        // If the note is already gone nothing matches, and the action still counts as undone. For
        // a filed or renamed item, by contrast, a missing item is reported as failed and the flag
        // stays unset.
        call.state.items.removeIf([&](const DevItem &item) { return item.accountId == call.account->id && item.userItemId == itemId; });
    } else if (DevItem *item = call.state.items.find(call.account->id, undo.value(QStringLiteral("item")).toString())) {
        if (undo.contains(QStringLiteral("title"))) {
            // Puts back the recorded title whatever the item is called now, so a later rename by
            // hand is overwritten too.
            item->title = undo.value(QStringLiteral("title")).toString();
        }
        if (undo.contains(QStringLiteral("folderIds"))) {
            item->folderIds.clear();
            for (const QJsonValue &folder : undo.value(QStringLiteral("folderIds")).toArray()) {
                item->folderIds.append(folder.toString());
            }
        }
    } else {
        return {{QStringLiteral("actionId"), actionId}, {QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("message"), QStringLiteral("That item is gone.")}};
    }
    event.insert(kUndone, true);
    run.events[index] = event;
    call.state.markChanged();
    return {{QStringLiteral("actionId"), actionId}, {QStringLiteral("status"), QStringLiteral("undone")}, {QStringLiteral("message"), QStringLiteral("Undone.")}};
}

// The kind alone isn't enough: revert() needs the undo data, so an action event without it is
// passed over.
bool isScriptedAction(const QJsonObject &event)
{
    return event.value(QStringLiteral("kind")) == QLatin1String("action_finished") && event.contains(kUndo);
}

std::optional<HttpResponse> undoAction(DevCall &call, const QString &actionId)
{
    // Taken by reference because revert() writes the flag into the stored run. Runs of other
    // accounts are skipped, and when no event matches the empty result tells the caller that the
    // action isn't one of these.
    for (DevBotRun &run : call.state.chat.botRuns) {
        if (run.accountId != call.account->id) {
            continue;
        }
        for (qsizetype i = 0; i < run.events.size(); ++i) {
            const QJsonObject event = run.events.at(i).toObject();
            if (isScriptedAction(event) && event.value(QStringLiteral("actionId")).toString() == actionId) {
                return HttpResponse::json(200, QJsonObject{{QStringLiteral("outcome"), revert(call, run, i)}});
            }
        }
    }
    return std::nullopt;
}

std::optional<HttpResponse> undoRun(DevCall &call, DevBotRun &run)
{
    if (scriptOf(run.message) == Script::none) {
        return std::nullopt;
    }
    QJsonArray outcomes;
    // Newest first, so each change is taken back over the ones made after it.
    for (qsizetype i = run.events.size() - 1; i >= 0; --i) {
        if (isScriptedAction(run.events.at(i).toObject())) {
            // Prepending while walking backwards puts the outcomes in the order of the original
            // actions. Create, move and rename are reverted as rename, move, create but reported
            // as create, move, rename. Actions undone earlier are listed too, as "already_undone".
            outcomes.prepend(revert(call, run, i));
        }
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("outcomes"), outcomes}, {QStringLiteral("background"), false}});
}

} // namespace quillary::dev::agentscript
