#include "DevEndpointState.h"

#include "platform/JsonReader.h"

#include <QJsonArray>

namespace quillary::dev {

DevProfile &DevEndpointState::profileOf(const QString &accountId)
{
    return profiles[accountId];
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
    QJsonObject answers;
    for (const auto &[key, answer] : idempotentAnswers) {
        answers.insert(key, answer);
    }
    return QJsonObject{
        {QStringLiteral("profiles"), profileMap},
        {QStringLiteral("memories"), memoryList},
        {QStringLiteral("idempotent_answers"), answers},
    };
}

DevEndpointState DevEndpointState::fromJson(const QJsonObject &object)
{
    DevEndpointState state;
    const JsonReader reader(object);
    const QJsonObject profileMap = reader.optObject(QStringLiteral("profiles")).value_or(QJsonObject());
    for (auto it = profileMap.begin(); it != profileMap.end(); ++it) {
        const JsonReader p(it.value().toObject());
        DevProfile profile;
        profile.name = p.requireString(QStringLiteral("name"));
        profile.occupation = p.requireString(QStringLiteral("occupation"));
        profile.note = p.requireString(QStringLiteral("note"));
        profile.summary = p.requireString(QStringLiteral("summary"));
        for (const QJsonValue &theme : p.requireArray(QStringLiteral("recurringThemes"))) {
            profile.recurringThemes.append(theme.toString());
        }
        profile.inferred = p.requireBool(QStringLiteral("inferred"));
        state.profiles[it.key()] = profile;
    }
    for (const QJsonValue &value : reader.optArray(QStringLiteral("memories")).value_or(QJsonArray())) {
        const JsonReader m(value.toObject());
        state.memories.push_back(DevMemory{m.requireString(QStringLiteral("id")), m.requireString(QStringLiteral("accountId")),
                                           m.requireString(QStringLiteral("content")), m.requireString(QStringLiteral("kind")),
                                           m.requireString(QStringLiteral("source"))});
    }
    const QJsonObject answers = reader.optObject(QStringLiteral("idempotentAnswers")).value_or(QJsonObject());
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        state.idempotentAnswers[it.key()] = it.value().toObject();
    }
    return state;
}

} // namespace quillary::dev
