/*
 * Turns the service's JSON for a research run into a ResearchRun and hashes its steps. fromJson
 * reads the top-level fields itself and hands the nested lists and objects to the file-local
 * helpers, which share no state. Optional parts stay unset unless they are present, so a list that
 * was not sent differs from one that was sent empty. No failure in a helper is caught here, so the
 * caller gets a complete run or none.
 */
#include "ResearchRun.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

ResearchRun::Step stepFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return {r.requireString(QStringLiteral("at")), r.requireString(QStringLiteral("label"))};
}

ResearchRun::Sources sourcesFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ResearchRun::Sources sources;
    if (const auto kb = r.optArray(QStringLiteral("kb"))) {
        sources.kb = ChatSource::listFromJson(*kb, QStringLiteral("sources.kb"));
    }
    if (const auto web = r.optArray(QStringLiteral("web"))) {
        sources.web = ChatWebSource::listFromJson(*web, QStringLiteral("sources.web"));
    }
    return sources;
}

ResearchRun::Citations::Kb citationFromJson(const QJsonObject &object)
{
    return {JsonReader(object).requireInt(QStringLiteral("documentIndex"))};
}

ResearchRun::Citations citationsFromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ResearchRun::Citations citations;
    if (const auto kb = r.optArray(QStringLiteral("kb"))) {
        citations.kb = records::decodeList<ResearchRun::Citations::Kb>(*kb, QStringLiteral("citations.kb"),
                                                                      &citationFromJson);
    }
    if (const auto web = r.optArray(QStringLiteral("web"))) {
        // Filled apart from the result so that an empty array still sets citations.web, to an
        // empty list. Order and duplicates are kept: [3, 7, 3] gives three numbers.
        QList<qint64> numbers;
        for (const QJsonValue &value : *web) {
            const auto number = integralNumber(value);
            if (!number) {
                // One element that is not an integer fails the whole run. fail must not return,
                // because number is dereferenced right after.
                JsonReader::fail(QStringLiteral("citations.web"), "not a list of integers");
            }
            numbers.append(*number);
        }
        citations.web = numbers;
    }
    return citations;
}

} // namespace

ResearchRun ResearchRun::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ResearchRun run;
    run.id = r.requireString(QStringLiteral("id"));
    run.status = r.requireString(QStringLiteral("status"));
    run.steps = records::decodeList<Step>(r.requireArray(QStringLiteral("steps")), QStringLiteral("steps"),
                                          &stepFromJson);
    if (const auto sources = r.optObject(QStringLiteral("sources"))) {
        run.sources = sourcesFromJson(*sources);
    }
    run.reportMd = r.optString(QStringLiteral("reportMd"));
    if (const auto citations = r.optObject(QStringLiteral("citations"))) {
        run.citations = citationsFromJson(*citations);
    }
    run.error = r.optString(QStringLiteral("error"));
    run.savedItemId = r.optString(QStringLiteral("savedItemId"));
    run.conversationId = r.optString(QStringLiteral("conversationId"));
    return run;
}

// Both fields go into the hash, the first result seeding the second, because operator== compares
// both. A field added to Step has to be added here as well, or steps that differ only in it will
// collide.
size_t qHash(const ResearchRun::Step &step, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, step.at);
    return hashField(seed, step.label);
}

} // namespace quillary
