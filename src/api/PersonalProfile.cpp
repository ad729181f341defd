/*
 * Decodes the user's profile and the list of remembered texts from the service's JSON. The profile
 * is read in three layers, the outer object and its "declared" and "inferred" parts, each through
 * its own JsonReader, so that a key is looked up only at its own level. Lists go through shared
 * helpers that refuse the whole list for one bad element.
 */
#include "PersonalProfile.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

// Keeps an absent list apart from an empty one: no array gives none, while [] gives a list with no
// entries.
std::optional<QStringList> optStrings(const JsonReader &reader, const QString &field)
{
    const auto array = reader.optArray(field);
    if (!array) {
        return std::nullopt;
    }
    QStringList strings;
    for (const QJsonValue &value : *array) {
        // The check is needed because QJsonValue::toString turns a non-string such as 5 into an
        // empty string, which would slip into the list unnoticed.
        if (!value.isString()) {
            JsonReader::fail(field, "holds a value that is not a string");
        }
        strings.append(value.toString());
    }
    return strings;
}

PersonalProfile::Inferred::Expertise expertiseFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    // Filled by position: both members are QString, so swapping them would still compile.
    return {reader.requireString(QStringLiteral("domain")), reader.requireString(QStringLiteral("level"))};
}

} // namespace

PersonalProfile PersonalProfile::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    PersonalProfile profile;
    profile.name = reader.optString(QStringLiteral("name"));
    // Both sub-objects must be present, though their own fields are optional: {"declared": {},
    // "inferred": {}} decodes to a profile with every field none.
    const JsonReader declared(reader.requireObject(QStringLiteral("declared")));
    profile.declared.occupation = declared.optString(QStringLiteral("occupation"));
    profile.declared.note = declared.optString(QStringLiteral("note"));
    const JsonReader inferred(reader.requireObject(QStringLiteral("inferred")));
    profile.inferred.summary = inferred.optString(QStringLiteral("summary"));
    profile.inferred.recurringThemes = optStrings(inferred, QStringLiteral("recurringThemes"));
    if (const auto expertise = inferred.optArray(QStringLiteral("expertise"))) {
        profile.inferred.expertise = records::decodeList<Inferred::Expertise>(*expertise, QStringLiteral("expertise"), expertiseFromJson);
    }
    profile.inferred.outputPreferences = optStrings(inferred, QStringLiteral("outputPreferences"));
    profile.inferredAt = reader.optString(QStringLiteral("inferredAt"));
    return profile;
}

ProfileMemory ProfileMemory::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    // The order must follow the member order of ProfileMemory, as four strings in the wrong places
    // would compile.
    return {reader.requireString(QStringLiteral("id")), reader.requireString(QStringLiteral("content")),
            reader.requireString(QStringLiteral("kind")), reader.requireString(QStringLiteral("source"))};
}

QList<ProfileMemory> ProfileMemory::listFromAnswer(const QJsonObject &object)
{
    const JsonReader reader(object);
    return records::decodeList<ProfileMemory>(reader.requireArray(QStringLiteral("memories")), QStringLiteral("memories"), ProfileMemory::fromJson);
}

} // namespace quillary
