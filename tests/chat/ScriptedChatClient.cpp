/*
 * Plays scripted answers to a chat client's callers, so tests can drive slow, failing and
 * overtaken calls without a server. The overrides note their arguments, then hand the matching
 * queue and a fallback to answer(), which takes the front entry, sleeps on the shared clock and
 * returns the value or throws; eventStream() does the same with a list of steps. Nothing finishes
 * until the test moves that clock with advance() or drain(). Scripts must be queued before the
 * call that is to use them, since an empty queue yields the fallback.
 */
#include "ScriptedChatClient.h"

#include "api/APIClient.h"

namespace quillary::test {

// The API client gets the addresses of the members beside it, so it is declared last: built after
// them and destroyed before them.
ScriptedInfrastructure::ScriptedInfrastructure(Clock &clock)
    : bundle(QVariantMap{{BundleInfo::kBaseURL, QStringLiteral("http://localhost:8080")}})
    , jar(testHome() + QStringLiteral("/scripted-cookies"))
    , apiClient(std::make_unique<APIClient>(&manager, &jar, &bus, &bundle, &clock))
{
}

// The infrastructure is the first base because ChatClient's constructor already needs *apiClient.
// The clock is kept by reference and must outlive this object.
ScriptedChatClient::ScriptedChatClient(Clock &clock)
    : ScriptedInfrastructure(clock)
    , ChatClient(*apiClient)
    , clock(clock)
{
}

ScriptedChatClient::~ScriptedChatClient() = default;

// The entry is taken when the call starts, not when it ends, so scripts match calls in call order.
// With delays of 50 and 10, the second of two calls made together finishes first, which is how a
// test lets one answer overtake another.
template <typename T>
QCoro::Task<T> ScriptedChatClient::answer(std::deque<Scripted<T>> &queue, T fallback, CancelToken cancel)
{
    Scripted<T> next = queue.empty() ? Scripted<T>{10, std::move(fallback), nullptr} : std::move(queue.front());
    if (!queue.empty()) {
        queue.pop_front();
    }
    // A sleep cut short by cancellation reports false and becomes an exception. The script entry
    // is used up all the same.
    const bool elapsed = co_await clock.sleep(next.delayMs, cancel);
    if (!elapsed) {
        throw CancelledError();
    }
    // The error goes first because fails() leaves the value empty; an entry without an error must
    // hold a value to be dereferenced below.
    if (next.error) {
        std::rethrow_exception(next.error);
    }
    co_return std::move(*next.value);
}

QCoro::Task<void> ScriptedChatClient::eventStream(QString path, QJsonObject body, EventHandler onEvent, CancelToken cancel)
{
    calls << QStringLiteral("stream ") + path;
    streamBodies << body;
    // The script is moved into the coroutine, so a handler that starts another stream doesn't
    // disturb this one. Without a script the stream is a single done event after 10 ms.
    std::vector<StreamStep> steps = streams.empty() ? std::vector<StreamStep>{{10, ChatEvent::done(), nullptr}} : std::move(streams.front());
    if (!streams.empty()) {
        streams.pop_front();
    }
    // Delays add up: steps of 10 and 20 ms are due at 10 and 30 ms.
    for (const StreamStep &step : steps) {
        const bool elapsed = co_await clock.sleep(step.delayMs, cancel);
        if (!elapsed) {
            throw CancelledError();
        }
        if (step.error) {
            std::rethrow_exception(step.error);
        }
        if (step.event) {
            onEvent(*step.event);
            // Steps after a done event are not played. A script without one still ends normally
            // after its last step.
            if (step.event->kind == ChatEvent::Kind::done) {
                co_return;
            }
        }
    }
}

QCoro::Task<QList<Conversation>> ScriptedChatClient::listConversations(QueryItems query, CancelToken cancel)
{
    QStringList parts;
    for (const auto &[name, value] : query) {
        parts << name + QLatin1Char('=') + value;
    }
    // Recorded unencoded and in the given order, as in "list a=1&b=2"; an empty query leaves "list
    // " with its trailing space.
    calls << QStringLiteral("list ") + parts.join(QLatin1Char('&'));
    return answer(lists, QList<Conversation>(), std::move(cancel));
}

QCoro::Task<void> ScriptedChatClient::deleteConversation(QString conversationId, CancelToken cancel)
{
    calls << QStringLiteral("delete ") + conversationId;
    // The bool only fills the queue's value type and is ignored, so a scripted false still
    // succeeds; only an error makes the call fail.
    co_await answer(deletes, true, std::move(cancel));
}

QCoro::Task<QList<StoredChatMessage>> ScriptedChatClient::conversationMessages(QString conversationId, CancelToken cancel)
{
    calls << QStringLiteral("messages ") + conversationId;
    return answer(messages, QList<StoredChatMessage>(), std::move(cancel));
}

QCoro::Task<QList<StoredChatMessage>> ScriptedChatClient::itemChatHistory(QString itemId, CancelToken cancel)
{
    // Kept apart from calls, so checks on that list don't see history requests.
    historyCalls << itemId;
    return answer(history, QList<StoredChatMessage>(), std::move(cancel));
}

QCoro::Task<ResearchStart> ScriptedChatClient::startResearch(QString question, std::optional<QString> conversationId,
                                                             std::optional<QString> folderId, CancelToken cancel)
{
    calls << QStringLiteral("research %1 %2 %3").arg(question, conversationId.value_or(QStringLiteral("-")), folderId.value_or(QStringLiteral("-")));
    return answer(researchStarts, ResearchStart{}, std::move(cancel));
}

QCoro::Task<ResearchRun> ScriptedChatClient::researchRun(QString runId, CancelToken cancel)
{
    calls << QStringLiteral("run ") + runId;
    // Unscripted, a run stays "running" however often it is asked for; a test must script the
    // status that ends it.
    ResearchRun running;
    running.id = runId;
    running.status = QStringLiteral("running");
    return answer(runs, running, std::move(cancel));
}

QCoro::Task<QString> ScriptedChatClient::saveResearch(QString runId, std::optional<QString> folderId, std::optional<QString> newFolderName,
                                                      CancelToken cancel)
{
    calls << QStringLiteral("save-research %1 %2 %3").arg(runId, folderId.value_or(QStringLiteral("-")), newFolderName.value_or(QStringLiteral("-")));
    return answer(researchSaves, QStringLiteral("saved-item"), std::move(cancel));
}

QCoro::Task<ChatAttachment> ScriptedChatClient::uploadAttachment(QByteArray data, QString name, QString mime, CancelToken cancel)
{
    calls << QStringLiteral("upload %1 %2 %3").arg(name, mime).arg(data.size());
    return answer(uploads, attachment(QStringLiteral("att-") + name, name), std::move(cancel));
}

QCoro::Task<ChatAttachment> ScriptedChatClient::saveAttachment(QString attachmentId, std::optional<QString> folderId, CancelToken cancel)
{
    calls << QStringLiteral("save-attachment %1 %2").arg(attachmentId, folderId.value_or(QStringLiteral("-")));
    ChatAttachment saved = attachment(attachmentId);
    saved.savedItemId = QStringLiteral("item-of-") + attachmentId;
    return answer(attachmentSaves, saved, std::move(cancel));
}

QCoro::Task<QList<ChatAttachment>> ScriptedChatClient::fetchAttachments(QStringList ids, CancelToken cancel)
{
    calls << QStringLiteral("attachments ") + ids.join(QLatin1Char(','));
    return answer(attachmentLists, QList<ChatAttachment>(), std::move(cancel));
}

QCoro::Task<ChatWebPreference> ScriptedChatClient::fetchChatPreferences(CancelToken cancel)
{
    calls << QStringLiteral("preferences");
    return answer(preferences, ChatWebPreference{false, true}, std::move(cancel));
}

QCoro::Task<SavedSources> ScriptedChatClient::saveSources(QList<ChatWebSource> sources, std::optional<QString> folderId,
                                                          std::optional<QString> newFolderName, CancelToken cancel)
{
    calls << QStringLiteral("save-sources %1 %2 %3").arg(sources.size()).arg(folderId.value_or(QStringLiteral("-")), newFolderName.value_or(QStringLiteral("-")));
    return answer(sourceSaves, SavedSources{}, std::move(cancel));
}

QCoro::Task<QString> ScriptedChatClient::createNote(std::optional<QString> folderId, std::optional<QString> clientId)
{
    noteCalls << QStringLiteral("create %1 %2").arg(folderId.value_or(QStringLiteral("-")), clientId.value_or(QStringLiteral("-")));
    // Each unscripted creation returns this same id, so a test with several notes must script
    // them.
    return answer(noteCreates, QStringLiteral("note-1"), {});
}

QCoro::Task<void> ScriptedChatClient::saveNote(QString noteId, QString markdown, QDateTime)
{
    noteCalls << QStringLiteral("save %1 %2").arg(noteId, markdown);
    co_await answer(noteSaves, true, {});
}

QCoro::Task<void> ScriptedChatClient::renameConversation(QString conversationId, QString title)
{
    calls << QStringLiteral("rename %1 %2").arg(conversationId, title);
    co_await answer(renames, true, {});
}

void advance(ManualClock &clock, qint64 ms)
{
    // Step by step, so work started by one answer gets its own later deadline.
    for (qint64 done = 0; done < ms; ++done) {
        // With delays of 10 ms, a call started by an answer at 10 is due at 20, so advance(clock,
        // 20) completes both.
        clock.advance(1);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void drain(ManualClock &clock)
{
    // At most 100 rounds of 1000 ms, so work that keeps rescheduling itself can't hang the test.
    for (int round = 0; round < 100 && clock.pendingCount() > 0; ++round) {
        clock.advance(1000);
        QCoreApplication::processEvents();
    }
}

ChatAttachment attachment(const QString &id, const QString &name)
{
    ChatAttachment record;
    record.id = id;
    record.name = name;
    record.kind = QStringLiteral("document");
    return record;
}

Conversation conversation(const QString &id, std::optional<QString> title)
{
    return Conversation{id, std::move(title), QStringLiteral("2026-01-01T12:00:00Z"), std::nullopt};
}

StoredChatMessage storedMessage(const QString &role, const QString &content)
{
    StoredChatMessage message;
    // Messages made here share one id, so tests must tell them apart by role or content.
    message.id = QStringLiteral("m");
    message.role = role;
    message.content = content;
    return message;
}

} // namespace quillary::test
