/*
 * Finds profiles and documents by account and turns the endpoint state into one JSON object and
 * back. toJson and fromJson mirror each other, so a member added to one must be added to the other
 * or it is lost on reload. Maps become JSON objects whose member names are the map keys unchanged,
 * including the keys that join an account id and a second id. Uploads and the writers of document
 * revisions take no part in either direction.
 */
#include "DevEndpointState.h"

#include "platform/JsonReader.h"

#include <QJsonArray>

namespace quillary::dev {

// Looking up an unknown account creates its profile with default values, so even a plain read adds
// an entry that toJson then writes. The reference stays valid when other accounts are added,
// because std::map does not move its nodes.
DevProfile &DevEndpointState::profileOf(const QString &accountId)
{
    return profiles[accountId];
}

// Both ids must match, so a document id that belongs to another account gives null, just like an
// unknown one. The pointer leads into the documents vector: adding a document may move the
// storage, so do not hold it across that.
DevDocument *DevEndpointState::findDocument(const QString &accountId, const QString &documentId)
{
    for (DevDocument &document : documents) {
        if (document.accountId == accountId && document.id == documentId) {
            return &document;
        }
    }
    return nullptr;
}

// The owning account and item are left out here; toJson adds them for storage.
QJsonObject DevDocument::toWire() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("content_md"), markdown},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("edited_at"), editedAt},
                       {QStringLiteral("revision"), revision}};
    // An unset title is omitted, while one that is set but empty is sent as "". fromJson relies on
    // this difference to restore the same optional.
    if (title) {
        object.insert(QStringLiteral("title"), *title);
    }
    return object;
}

QJsonObject DevEndpointState::toJson() const
{
    QJsonObject profileMap;
    for (const auto &[accountId, profile] : profiles) {
        profileMap.insert(accountId, QJsonObject{
            {QStringLiteral("name"), profile.name},
            {QStringLiteral("occupation"), profile.occupation},
            {QStringLiteral("note"), profile.note},
            {QStringLiteral("summary"), profile.summary},
            {QStringLiteral("recurring_themes"), QJsonArray::fromStringList(profile.recurringThemes)},
            {QStringLiteral("inferred"), profile.inferred},
        });
    }
    QJsonArray memoryList;
    for (const DevMemory &memory : memories) {
        memoryList.append(QJsonObject{
            {QStringLiteral("id"), memory.id},
            {QStringLiteral("account_id"), memory.accountId},
            {QStringLiteral("content"), memory.content},
            {QStringLiteral("kind"), memory.kind},
            {QStringLiteral("source"), memory.source},
        });
    }
    QJsonArray documentList;
    for (const DevDocument &document : documents) {
        // The stored form is the wire form plus the two owner ids. A field added to toWire is
        // therefore saved too, but comes back only if fromJson reads it.
        QJsonObject stored = document.toWire();
        stored.insert(QStringLiteral("account_id"), document.accountId);
        stored.insert(QStringLiteral("item_id"), document.itemId);
        documentList.append(stored);
    }
    QJsonObject answers;
    for (const auto &[key, answer] : idempotentAnswers) {
        answers.insert(key, answer);
    }
    QJsonObject tours;
    for (const auto &[key, status] : tourStates) {
        tours.insert(key, status);
    }
    // An array keeps the order of arrival, which the JSON objects used for the maps could not.
    QJsonArray support;
    for (const QJsonObject &message : supportMessages) {
        support.append(message);
    }
    QJsonArray shareList;
    for (const DevShare &share : shares) {
        // outputId is written even when empty, as for an item's own link, because fromJson
        // requires it.
        shareList.append(QJsonObject{{QStringLiteral("id"), share.id}, {QStringLiteral("slug"), share.slug},
                                     {QStringLiteral("account_id"), share.accountId}, {QStringLiteral("item_id"), share.itemId},
                                     {QStringLiteral("output_id"), share.outputId}});
    }
    QJsonObject titles;
    for (const auto &[key, title] : conversationTitles) {
        titles.insert(key, title);
    }
    QJsonObject noteDates;
    for (const auto &[key, date] : importedNoteDates) {
        noteDates.insert(key, date);
    }
    return QJsonObject{
        {QStringLiteral("imported_note_dates"), noteDates},
        {QStringLiteral("profiles"), profileMap},
        {QStringLiteral("memories"), memoryList},
        {QStringLiteral("idempotent_answers"), answers},
        {QStringLiteral("documents"), documentList},
        {QStringLiteral("tour_states"), tours},
        {QStringLiteral("support_messages"), support},
        {QStringLiteral("shares"), shareList},
        {QStringLiteral("conversation_titles"), titles},
        {QStringLiteral("streams"), streams.toJson()},
    };
}

// A missing collection is read as empty, but the entries inside one are held to their required
// members. The result is built in a local, so a throw part way leaves the caller without a
// half-read state.
DevEndpointState DevEndpointState::fromJson(const QJsonObject &object)
{
    DevEndpointState state;
    const JsonReader reader(object);
    const QJsonObject profileMap = reader.optObject(QStringLiteral("profiles")).value_or(QJsonObject());
    for (auto it = profileMap.begin(); it != profileMap.end(); ++it) {
        // toObject turns a value of another type into an empty object, which then lacks the
        // required name, so a broken profile is not taken for a blank one.
        const JsonReader p(it.value().toObject());
        DevProfile profile;
        profile.name = p.requireString(QStringLiteral("name"));
        profile.occupation = p.requireString(QStringLiteral("occupation"));
        profile.note = p.requireString(QStringLiteral("note"));
        profile.summary = p.requireString(QStringLiteral("summary"));
        // The array is required, its elements are not checked: one that is no string is added as
        // an empty theme.
        for (const QJsonValue &theme : p.requireArray(QStringLiteral("recurringThemes"))) {
            profile.recurringThemes.append(theme.toString());
        }
        profile.inferred = p.requireBool(QStringLiteral("inferred"));
        state.profiles[it.key()] = profile;
    }
    for (const QJsonValue &value : reader.optArray(QStringLiteral("memories")).value_or(QJsonArray())) {
        const JsonReader m(value.toObject());
        // The values follow the member order of DevMemory. All five are strings, so a swapped pair
        // or a member inserted in the struct would still compile and fill the wrong fields.
        state.memories.push_back(DevMemory{m.requireString(QStringLiteral("id")), m.requireString(QStringLiteral("accountId")),
                                           m.requireString(QStringLiteral("content")), m.requireString(QStringLiteral("kind")),
                                           m.requireString(QStringLiteral("source"))});
    }
    for (const QJsonValue &value : reader.optArray(QStringLiteral("documents")).value_or(QJsonArray())) {
        const JsonReader d(value.toObject());
        DevDocument document;
        document.id = d.requireString(QStringLiteral("id"));
        document.accountId = d.requireString(QStringLiteral("accountId"));
        document.itemId = d.requireString(QStringLiteral("itemId"));
        document.kind = d.requireString(QStringLiteral("kind"));
        // The one optional member: when absent it stays unset, and toWire omits it again.
        document.title = d.optString(QStringLiteral("title"));
        document.markdown = d.requireString(QStringLiteral("contentMd"));
        // Required instead of falling back to the struct's 1: a document saved at revision 7 has
        // to return as 7, or later saves would be compared with the wrong number.
        document.revision = d.requireInt(QStringLiteral("revision"));
        document.createdAt = d.requireString(QStringLiteral("createdAt"));
        document.editedAt = d.requireString(QStringLiteral("editedAt"));
        state.documents.push_back(document);
    }
    const QJsonObject answers = reader.optObject(QStringLiteral("idempotentAnswers")).value_or(QJsonObject());
    // Keys are taken whole, without splitting account id and idempotency key, so a lookup with the
    // same joined text finds the first answer after a reload.
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        state.idempotentAnswers[it.key()] = it.value().toObject();
    }
    const QJsonObject tours = reader.optObject(QStringLiteral("tourStates")).value_or(QJsonObject());
    for (auto it = tours.begin(); it != tours.end(); ++it) {
        // No strict reading here: a status that is not a string becomes an empty one.
        state.tourStates[it.key()] = it.value().toString();
    }
    for (const QJsonValue &message : reader.optArray(QStringLiteral("supportMessages")).value_or(QJsonArray())) {
        state.supportMessages.push_back(message.toObject());
    }
    for (const QJsonValue &value : reader.optArray(QStringLiteral("shares")).value_or(QJsonArray())) {
        const JsonReader share(value.toObject());
        // As with memories, position decides which field a value lands in, so keep this in step
        // with DevShare.
        state.shares.push_back(DevShare{share.requireString(QStringLiteral("id")), share.requireString(QStringLiteral("slug")),
                                        share.requireString(QStringLiteral("accountId")), share.requireString(QStringLiteral("itemId")),
                                        share.requireString(QStringLiteral("outputId"))});
    }
    const QJsonObject titles = reader.optObject(QStringLiteral("conversationTitles")).value_or(QJsonObject());
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        state.conversationTitles[it.key()] = it.value().toString();
    }
    const QJsonObject noteDates = reader.optObject(QStringLiteral("importedNoteDates")).value_or(QJsonObject());
    for (auto it = noteDates.begin(); it != noteDates.end(); ++it) {
        state.importedNoteDates[it.key()] = it.value().toString();
    }
    // When the member is absent, the stream state gets an empty object and settles its own
    // defaults.
    state.streams = DevStreamState::fromJson(reader.optObject(QStringLiteral("streams")).value_or(QJsonObject()));
    return state;
}

} // namespace quillary::dev
