/*
 * Answers the signed-in account's requests about itself: its profile, its memory bank, its usage
 * meters, support messages, tour progress and its deletion. The handlers work on the shared state
 * behind the call and filter or key it by the account's id, since the lists there hold entries of
 * several accounts. Handlers that take a body check it before they change anything, and those that
 * write call markChanged before they answer. Usage is not stored but computed from the items on
 * each read.
 */
#include "EndpointRoutes.h"

#include "DevService.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QUuid>

#include <cmath>

namespace quillary::dev {

namespace {

// The learned half is deterministic: it is made from the declared half.
QJsonObject inferredOf(const DevProfile &profile)
{
    // Stays empty once resetInferred has cleared the flag, whatever the declared half holds.
    QJsonObject inferred;
    if (!profile.inferred) {
        return inferred;
    }
    // A stored summary or theme list wins; the fixed text only fills a gap, so the answer has both
    // members while the flag is set.
    inferred.insert(QStringLiteral("summary"), profile.summary.isEmpty() ? QStringLiteral("Reads widely and keeps notes.") : profile.summary);
    inferred.insert(QStringLiteral("recurring_themes"), QJsonArray::fromStringList(
        profile.recurringThemes.isEmpty() ? QStringList{QStringLiteral("learning")} : profile.recurringThemes));
    // An occupation of nurse becomes one expertise entry with the domain nurse and the level
    // practitioner; without an occupation the member is left out.
    if (!profile.occupation.isEmpty()) {
        inferred.insert(QStringLiteral("expertise"), QJsonArray{QJsonObject{{QStringLiteral("domain"), profile.occupation},
                                                                            {QStringLiteral("level"), QStringLiteral("practitioner")}}});
    }
    inferred.insert(QStringLiteral("output_preferences"), QJsonArray{QStringLiteral("concise")});
    return inferred;
}

HttpResponse profile(DevCall &call)
{
    const DevProfile &profile = call.state.endpoints.profileOf(call.account->id);
    QJsonObject declared;
    if (!profile.occupation.isEmpty()) {
        declared.insert(QStringLiteral("occupation"), profile.occupation);
    }
    if (!profile.note.isEmpty()) {
        declared.insert(QStringLiteral("note"), profile.note);
    }
    QJsonObject answer{{QStringLiteral("declared"), declared}, {QStringLiteral("inferred"), inferredOf(profile)}};
    // The name saved through updateProfile comes before the account's display name; with both
    // empty the member is missing.
    const QString name = profile.name.isEmpty() ? call.account->displayName : profile.name;
    if (!name.isEmpty()) {
        answer.insert(QStringLiteral("name"), name);
    }
    // Follows the account's creation time, so it stays the same from read to read and disappears
    // after a reset.
    if (profile.inferred) {
        answer.insert(QStringLiteral("inferred_at"), call.account->createdAt.toString(Qt::ISODateWithMs));
    }
    return HttpResponse::json(200, answer);
}

HttpResponse updateProfile(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body) {
        return HttpResponse::error(400, QStringLiteral("bad_request"));
    }
    // All three members are required on each update, because the write below replaces all three;
    // an omitted one would otherwise be stored as an empty string. Checking them before the first
    // assignment also keeps a refused body from leaving a half-written profile.
    for (const char *key : {"name", "occupation", "note"}) {
        if (!body->value(QLatin1String(key)).isString()) {
            return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("%1 must be a string.").arg(QLatin1String(key)));
        }
    }
    DevProfile &profile = call.state.endpoints.profileOf(call.account->id);
    profile.name = body->value(QStringLiteral("name")).toString();
    profile.occupation = body->value(QStringLiteral("occupation")).toString();
    profile.note = body->value(QStringLiteral("note")).toString();
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpResponse resetInferred(DevCall &call)
{
    DevProfile &profile = call.state.endpoints.profileOf(call.account->id);
    // The declared half is kept; only the flag and the texts behind the inferred half are cleared.
    // Running it twice gives the same result.
    profile.inferred = false;
    profile.summary.clear();
    profile.recurringThemes.clear();
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

QJsonObject memoryToWire(const DevMemory &memory)
{
    return QJsonObject{{QStringLiteral("id"), memory.id}, {QStringLiteral("content"), memory.content},
                       {QStringLiteral("kind"), memory.kind}, {QStringLiteral("source"), memory.source}};
}

HttpResponse memories(DevCall &call)
{
    QJsonArray list;
    for (const DevMemory &memory : call.state.endpoints.memories) {
        if (memory.accountId == call.account->id) {
            list.append(memoryToWire(memory));
        }
    }
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("memories"), list}});
}

// Shared by adding and editing, so both store the same trimmed form: "  likes tea " becomes "likes
// tea". A body that is missing, has no text or holds only blanks gives nothing, which the callers
// answer with 400.
std::optional<QString> contentOf(DevCall &call)
{
    const auto body = call.jsonBody();
    if (!body || !body->value(QStringLiteral("content")).isString() || body->value(QStringLiteral("content")).toString().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return body->value(QStringLiteral("content")).toString().trimmed();
}

HttpResponse addMemory(DevCall &call)
{
    const auto content = contentOf(call);
    if (!content) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("content must be a text."));
    }
    // Counts this account's entries only, as the list also holds other accounts' memories.
    const auto held = std::count_if(call.state.endpoints.memories.begin(), call.state.endpoints.memories.end(),
                                    [&](const DevMemory &m) { return m.accountId == call.account->id; });
    // The check runs before the insertion, so an account at MemoryBankSize is refused and one just
    // below it may still add the last entry.
    if (held >= DevEndpointState::MemoryBankSize) {
        return HttpResponse::error(409, QStringLiteral("bank_full"));
    }
    // Entries made here are marked as a fact given by the user; editMemory changes the content
    // alone and leaves both marks.
    DevMemory memory{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), call.account->id, *content,
                     QStringLiteral("fact"), QStringLiteral("user")};
    call.state.endpoints.memories.push_back(memory);
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("memory"), memoryToWire(memory)}});
}

// Matches the owner as well as the id, so another account's memory looks the same as a missing
// one. The pointer leads into the shared list and must not be used after entries are added or
// removed.
DevMemory *findMemory(DevCall &call)
{
    const QString id = call.request.param(QStringLiteral("memoryId"));
    for (DevMemory &memory : call.state.endpoints.memories) {
        if (memory.accountId == call.account->id && memory.id == id) {
            return &memory;
        }
    }
    return nullptr;
}

HttpResponse editMemory(DevCall &call)
{
    DevMemory *memory = findMemory(call);
    // The missing memory is reported before the body is looked at, so a bad body for an unknown id
    // gives 404, not 400.
    if (!memory) {
        return HttpResponse::error(404, QStringLiteral("not_found"));
    }
    const auto content = contentOf(call);
    if (!content) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("content must be a text."));
    }
    memory->content = *content;
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("memory"), memoryToWire(*memory)}});
}

HttpResponse deleteMemory(DevCall &call)
{
    const DevMemory *memory = findMemory(call);
    if (!memory) {
        return HttpResponse::error(404, QStringLiteral("not_found"));
    }
    // Copied because the erasure below shifts or destroys the entry that memory points to, while
    // the predicate still compares ids.
    const QString id = memory->id;
    std::erase_if(call.state.endpoints.memories, [&](const DevMemory &m) { return m.accountId == call.account->id && m.id == id; });
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

// Deterministic meters from the library: transcription minutes from the items' durations,
// AI transformations from the items that have a generated document.
HttpResponse usage(DevCall &call)
{
    // Fixed caps of 600 minutes and 100 documents. They are only reported here; nothing in this
    // handler refuses work.
    constexpr double TranscriptionCapMinutes = 600;
    constexpr double TransformCap = 100;
    double seconds = 0;
    double transforms = 0;
    for (const DevItem &item : call.state.items) {
        // Items in the trash do not count, so moving one there lowers both meters.
        if (item.accountId == call.account->id && !item.isInTrash()) {
            seconds += item.durationSeconds.value_or(0);
            transforms += item.defaultOutputMd ? 1 : 0;
        }
    }
    // Only full minutes count: 150 seconds show as 2 minutes, while the block below still reports
    // 150 seconds.
    const double usedMinutes = std::floor(seconds / 60);
    // Counted from the moment of the call, so the date moves along with the service's clock
    // instead of marking a fixed period.
    const QString resetAt = call.service.clock().now().addDays(30).toString(Qt::ISODate);
    // The percentage may pass 100 while the remaining minutes stop at 0: 90 used minutes give 100
    // * 90 / 600 = 15 percent and 510 left, 720 give 120 percent and 0 left.
    const QJsonArray meters{
        QJsonObject{{QStringLiteral("key"), QStringLiteral("transcription")}, {QStringLiteral("label"), QStringLiteral("Transcription")},
                    {QStringLiteral("display"), QStringLiteral("minutes")}, {QStringLiteral("used"), usedMinutes},
                    {QStringLiteral("cap"), TranscriptionCapMinutes}, {QStringLiteral("unit"), QStringLiteral("min")},
                    {QStringLiteral("percent"), std::round(100 * usedMinutes / TranscriptionCapMinutes)},
                    {QStringLiteral("remaining_minutes"), std::max(0.0, TranscriptionCapMinutes - usedMinutes)},
                    {QStringLiteral("limit_minutes"), TranscriptionCapMinutes}, {QStringLiteral("reset_at"), resetAt},
                    {QStringLiteral("window"), QStringLiteral("month")}},
        QJsonObject{{QStringLiteral("key"), QStringLiteral("ai_transforms")}, {QStringLiteral("label"), QStringLiteral("AI transformations")},
                    {QStringLiteral("used"), transforms}, {QStringLiteral("cap"), TransformCap}, {QStringLiteral("reset_at"), resetAt}},
    };
    const QJsonObject block{
        {QStringLiteral("limits"), QJsonObject{{QStringLiteral("transcribed_seconds"), TranscriptionCapMinutes * 60},
                                               {QStringLiteral("transforms"), TransformCap}, {QStringLiteral("storage_bytes"), 1e10}}},
        {QStringLiteral("used"), QJsonObject{{QStringLiteral("transcribed_seconds"), seconds}, {QStringLiteral("transforms"), transforms},
                                             {QStringLiteral("storage_bytes"), 0}}},
        {QStringLiteral("reset_date_iso"), resetAt},
        {QStringLiteral("meters"), meters},
    };
    // The name the person gave (the profile's) before the one the account was made with.
    const auto &profiles = call.state.endpoints.profiles;
    // Uses find, which adds no profile for an account that has none; the display name then stands
    // in.
    const auto found = profiles.find(call.account->id);
    const QString name = found == profiles.end() || found->second.name.isEmpty() ? call.account->displayName : found->second.name;
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("user_id"), call.account->id}, {QStringLiteral("email"), call.account->email},
                                               {QStringLiteral("name"), name}, {QStringLiteral("usage"), block},
                                               {QStringLiteral("bot"), call.state.agents.isOn(*call.account)}});
}

HttpResponse supportMessage(DevCall &call)
{
    const auto body = call.jsonBody();
    // The text is trimmed only to tell whether it is blank; it is stored as sent.
    if (!body || !body->value(QStringLiteral("message")).isString() || body->value(QStringLiteral("message")).toString().trimmed().isEmpty()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("message must be a text."));
    }
    // A missing pageUrl is an undefined JSON value, which QJsonObject does not keep, so page_url
    // is then absent from the stored message.
    call.state.endpoints.supportMessages.push_back(QJsonObject{{QStringLiteral("account_id"), call.account->id},
                                                               {QStringLiteral("message"), body->value(QStringLiteral("message"))},
                                                               {QStringLiteral("page_url"), body->value(QStringLiteral("pageUrl"))}});
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpResponse tourState(DevCall &call)
{
    const QString surface = call.request.query(QStringLiteral("surface")).value_or(QString());
    if (surface.isEmpty()) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("surface is required."));
    }
    // Any recorded status counts, so a skipped tour reads as done just like a completed one.
    const bool finished = call.state.endpoints.tourStates.count(call.account->id + QLatin1Char(' ') + surface) > 0;
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("state"), finished ? QStringLiteral("done") : QStringLiteral("pending")}});
}

HttpResponse completeTour(DevCall &call)
{
    const auto body = call.jsonBody();
    const QString surface = body ? body->value(QStringLiteral("surface")).toString() : QString();
    const QString status = body ? body->value(QStringLiteral("status")).toString() : QString();
    if (surface.isEmpty() || (status != QStringLiteral("completed") && status != QStringLiteral("skipped"))) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("surface and a status of completed or skipped are required."));
    }
    // Same key as in tourState: the account id, a space and the surface. Finishing again
    // overwrites the status.
    call.state.endpoints.tourStates[call.account->id + QLatin1Char(' ') + surface] = status;
    call.state.markChanged();
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("persisted"), true}});
}

// Removes the account with everything it owns; its sessions end with it.
HttpResponse deleteAccount(DevCall &call)
{
    const auto body = call.jsonBody();
    // The word must match exactly, capitals included, or nothing is removed.
    if (!body || body->value(QStringLiteral("confirm")).toString() != QStringLiteral("DELETE")) {
        return HttpResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("Type DELETE to confirm."));
    }
    // A copy of its own, because the predicates below keep reading the id while the account's
    // entry is being erased.
    const QString accountId = call.account->id;
    DevState &state = call.state;
    state.items.removeIf([&](const DevItem &i) { return i.accountId == accountId; });
    std::erase_if(state.folders, [&](const DevFolder &f) { return f.accountId == accountId; });
    std::erase_if(state.endpoints.documents, [&](const DevDocument &d) { return d.accountId == accountId; });
    std::erase_if(state.endpoints.memories, [&](const DevMemory &m) { return m.accountId == accountId; });
    state.endpoints.profiles.erase(accountId);
    // Its note images, sources and uploads go with it: their addresses must not outlive it.
    std::erase_if(state.endpoints.streams.noteImages, [&](const auto &entry) { return entry.second.accountId == accountId; });
    // The space ends the id, so the prefix for account a1 does not also match keys of account a12.
    const QString keyPrefix = accountId + QLatin1Char(' ');
    std::erase_if(state.endpoints.streams.sources, [&](const auto &entry) { return entry.first.startsWith(keyPrefix); });
    state.endpoints.uploads.removeAccount(accountId);
    std::erase_if(state.chat.conversations, [&](const DevConversation &c) { return c.accountId == accountId; });
    std::erase_if(state.chat.botRuns, [&](const DevBotRun &r) { return r.accountId == accountId; });
    std::erase_if(state.chat.researchRuns, [&](const DevResearchRun &r) { return r.accountId == accountId; });
    std::erase_if(state.chat.attachments, [&](const DevChatAttachment &a) { return a.accountId == accountId; });
    std::erase_if(state.chat.itemThreads, [&](const auto &entry) { return entry.first.startsWith(keyPrefix); });
    std::erase_if(state.sessions, [&](const DevSession &s) { return s.accountId == accountId; });
    std::erase_if(state.accounts, [&](const DevAccount &a) { return a.id == accountId; });
    state.markChanged();
    // Expires the cookie along with the sessions erased above, so the client stops sending one
    // that no longer matches.
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}).addHeader("Set-Cookie", DevService::expiredSessionCookie());
}

} // namespace

void registerProfileRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/api/me/usage"), Access::Session, usage);
    service.addRoute("POST", QStringLiteral("/api/support"), Access::Session, supportMessage);
    service.addRoute("GET", QStringLiteral("/api/me/tour"), Access::Session, tourState);
    service.addRoute("POST", QStringLiteral("/api/me/tour/complete"), Access::Session, completeTour);
    service.addRoute("POST", QStringLiteral("/api/account/delete"), Access::Session, deleteAccount);
    service.addRoute("GET", QStringLiteral("/api/profile"), Access::Session, profile);
    service.addRoute("PUT", QStringLiteral("/api/profile"), Access::Session, updateProfile);
    service.addRoute("POST", QStringLiteral("/api/profile/reset-inferred"), Access::Session, resetInferred);
    service.addRoute("GET", QStringLiteral("/api/profile/memories"), Access::Session, memories);
    service.addRoute("POST", QStringLiteral("/api/profile/memories"), Access::Session, addMemory);
    // findMemory reads the part in braces through request.param, so the name memoryId must stay
    // the same in both places.
    service.addRoute("PATCH", QStringLiteral("/api/profile/memories/{memoryId}"), Access::Session, editMemory);
    service.addRoute("DELETE", QStringLiteral("/api/profile/memories/{memoryId}"), Access::Session, deleteMemory);
}

} // namespace quillary::dev
