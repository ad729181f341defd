/*
 * Looks up chat records by their owner and turns the whole chat state into one JSON object and
 * back. The four lookups share one search that matches account and id together. toJson and
 * fromJson mirror each other: each list goes through writeAll or readAll with a small function for
 * one record, and the item threads are handled apart because they are keyed rather than listed. A
 * key or field changed on one side must be changed on the other, or its value is lost on reload.
 */
#include "DevChatState.h"

namespace quillary::dev {

namespace {

// Both account and id must match, so a record of another account gives null just as an unknown id
// does. The pointer leads into the vector itself: edits through it change the stored record, and
// adding to or erasing from that vector can leave it dangling.
template <typename T>
T *findOwned(std::vector<T> &records, const QString &accountId, const QString &id)
{
    for (T &record : records) {
        if (record.accountId == accountId && record.id == id) {
            return &record;
        }
    }
    return nullptr;
}

QJsonValue optionalText(const std::optional<QString> &text)
{
    // An absent text is written as JSON null, so the key stays in the object and differs from a
    // text that is present but empty.
    return text ? QJsonValue(*text) : QJsonValue();
}

std::optional<QString> textOrNone(const QJsonValue &value)
{
    // Null, a missing key and a value of another type all become none. An untitled conversation
    // thus goes from none to null and back to none, while an empty title stays a present, empty
    // text.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

template <typename T, typename Write>
QJsonArray writeAll(const std::vector<T> &records, Write write)
{
    QJsonArray list;
    for (const T &record : records) {
        list.append(write(record));
    }
    return list;
}

template <typename T, typename Read>
std::vector<T> readAll(const QJsonValue &value, Read read)
{
    std::vector<T> records;
    // A missing key or a value that is no array counts as an empty array, so a state saved without
    // this list still loads. An element that is no object is not skipped: it becomes a record with
    // empty fields.
    for (const QJsonValue &element : value.toArray()) {
        records.push_back(read(element.toObject()));
    }
    return records;
}

} // namespace

DevConversation *DevChatState::findConversation(const QString &accountId, const QString &id)
{
    return findOwned(conversations, accountId, id);
}

DevResearchRun *DevChatState::findResearchRun(const QString &accountId, const QString &id)
{
    return findOwned(researchRuns, accountId, id);
}

DevChatAttachment *DevChatState::findAttachment(const QString &accountId, const QString &id)
{
    return findOwned(attachments, accountId, id);
}

DevBotRun *DevChatState::findBotRun(const QString &accountId, const QString &id)
{
    return findOwned(botRuns, accountId, id);
}

QJsonObject DevChatState::toJson() const
{
    // Threads become one object with the map's key as the property name, and each message array is
    // stored unchanged.
    QJsonObject threads;
    for (const auto &[key, messages] : itemThreads) {
        threads.insert(key, messages);
    }
    return QJsonObject{
        {QStringLiteral("conversations"), writeAll(conversations, [](const DevConversation &c) {
             return QJsonObject{{QStringLiteral("id"), c.id}, {QStringLiteral("account_id"), c.accountId},
                                {QStringLiteral("title"), optionalText(c.title)}, {QStringLiteral("updated_at"), c.updatedAt},
                                {QStringLiteral("messages"), c.messages}};
         })},
        {QStringLiteral("research_runs"), writeAll(researchRuns, [](const DevResearchRun &r) {
             return QJsonObject{{QStringLiteral("id"), r.id}, {QStringLiteral("account_id"), r.accountId},
                                {QStringLiteral("conversation_id"), r.conversationId}, {QStringLiteral("question"), r.question},
                                {QStringLiteral("folder_id"), optionalText(r.folderId)}, {QStringLiteral("polls"), r.polls},
                                {QStringLiteral("saved_item_id"), optionalText(r.savedItemId)}};
         })},
        {QStringLiteral("attachments"), writeAll(attachments, [](const DevChatAttachment &a) {
             return QJsonObject{{QStringLiteral("id"), a.id}, {QStringLiteral("account_id"), a.accountId},
                                {QStringLiteral("name"), a.name}, {QStringLiteral("kind"), a.kind},
                                {QStringLiteral("mime"), a.mime}, {QStringLiteral("path"), a.path},
                                {QStringLiteral("status"), a.status}, {QStringLiteral("saved_item_id"), optionalText(a.savedItemId)}};
         })},
        {QStringLiteral("item_threads"), threads},
        {QStringLiteral("bot_runs"), writeAll(botRuns, [](const DevBotRun &b) {
             return QJsonObject{{QStringLiteral("id"), b.id}, {QStringLiteral("account_id"), b.accountId},
                                {QStringLiteral("conversation_id"), b.conversationId}, {QStringLiteral("message"), b.message},
                                {QStringLiteral("status"), b.status},
                                {QStringLiteral("events"), b.events}, {QStringLiteral("item_id"), b.itemId},
                                {QStringLiteral("started_at"), b.startedAt}};
         })},
    };
}

DevChatState DevChatState::fromJson(const QJsonObject &object)
{
    DevChatState state;
    state.conversations = readAll<DevConversation>(object.value(QStringLiteral("conversations")), [](const QJsonObject &o) {
        // The values fill the struct by position, here and in the records below, so their order
        // must follow the order of its fields. Most are texts, and two swapped ones would still
        // compile and load into the wrong fields.
        return DevConversation{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("account_id")).toString(),
                               textOrNone(o.value(QStringLiteral("title"))), o.value(QStringLiteral("updated_at")).toString(),
                               o.value(QStringLiteral("messages")).toArray()};
    });
    // A missing or non-numeric poll count reads as 0, so such a run loads as if it had not been
    // polled yet.
    state.researchRuns = readAll<DevResearchRun>(object.value(QStringLiteral("research_runs")), [](const QJsonObject &o) {
        return DevResearchRun{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("account_id")).toString(),
                              o.value(QStringLiteral("conversation_id")).toString(), o.value(QStringLiteral("question")).toString(),
                              textOrNone(o.value(QStringLiteral("folder_id"))), o.value(QStringLiteral("polls")).toInteger(),
                              textOrNone(o.value(QStringLiteral("saved_item_id")))};
    });
    state.attachments = readAll<DevChatAttachment>(object.value(QStringLiteral("attachments")), [](const QJsonObject &o) {
        return DevChatAttachment{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("account_id")).toString(),
                                 o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("kind")).toString(),
                                 o.value(QStringLiteral("mime")).toString(), o.value(QStringLiteral("path")).toString(),
                                 o.value(QStringLiteral("status")).toString(), textOrNone(o.value(QStringLiteral("saved_item_id")))};
    });
    const QJsonObject threads = object.value(QStringLiteral("item_threads")).toObject();
    // A thread whose value is no array still gets its entry, with no messages in it.
    for (auto it = threads.begin(); it != threads.end(); ++it) {
        state.itemThreads[it.key()] = it.value().toArray();
    }
    // The events come back as the raw array that was saved, in the same order, so a run can still
    // be replayed after a reload.
    state.botRuns = readAll<DevBotRun>(object.value(QStringLiteral("bot_runs")), [](const QJsonObject &o) {
        return DevBotRun{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("account_id")).toString(),
                         o.value(QStringLiteral("conversation_id")).toString(), o.value(QStringLiteral("message")).toString(),
                         o.value(QStringLiteral("status")).toString(), o.value(QStringLiteral("events")).toArray(),
                         o.value(QStringLiteral("item_id")).toString(), o.value(QStringLiteral("started_at")).toString()};
    });
    return state;
}

} // namespace quillary::dev
