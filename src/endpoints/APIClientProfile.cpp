/*
 * Handles the account side of the service: support messages, the state of guided tours, usage, the
 * personal profile with its memories, and account deletion. Each method builds a request and
 * awaits sendRequest; the reading ones then decode the body, while most of the writing ones
 * discard it and report failure by exception alone. No state is kept here between calls, and
 * nothing is queued for later here when a write fails.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

namespace quillary {

namespace {

// Shared by the PATCH and the DELETE of a memory, so both address it the same way. The id is
// passed as a separate segment instead of being joined into the string by hand.
QString memoryPath(const QString &id)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("profile"), QStringLiteral("memories"), id});
}

APIRequest updateProfileRequest(const QString &name, const QString &occupation, const QString &note, const CancelToken &cancel)
{
    // Flat, all three always: empty fields clear what was declared.
    return endpoints::jsonRequest("PUT", QStringLiteral("/api/profile"),
                                  QJsonObject{{QStringLiteral("name"), name},
                                              {QStringLiteral("occupation"), occupation},
                                              {QStringLiteral("note"), note}},
                                  cancel);
}

// The presence of an id chooses between changing and creating: with an id the content is sent as a
// PATCH to that memory, without one as a POST to the collection. An id that is present but empty
// still takes the PATCH branch, so callers must pass nullopt for a new memory.
APIRequest saveMemoryRequest(const std::optional<QString> &id, const QString &content, const CancelToken &cancel)
{
    const QJsonObject body{{QStringLiteral("content"), content}};
    if (id) {
        return endpoints::jsonRequest("PATCH", memoryPath(*id), body, cancel);
    }
    return endpoints::jsonRequest("POST", QStringLiteral("/api/profile/memories"), body, cancel);
}

// Tour state is meant to come from the service itself: the request turns off both the offline
// fallback and the cache write, so an old answer is not taken for the current state.
APIRequest tourStateRequest(const QString &surface, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", QStringLiteral("/api/me/tour"), cancel);
    r.query.append({QStringLiteral("surface"), surface});
    r.offlineFallback = false;
    r.cacheWrite = false;
    return r;
}

APIRequest completeTourRequest(const QString &surface, const QString &status, const CancelToken &cancel)
{
    APIRequest r = endpoints::jsonRequest("POST", QStringLiteral("/api/me/tour/complete"),
                                          QJsonObject{{QStringLiteral("surface"), surface}, {QStringLiteral("status"), status}}, cancel);
    r.offlineFallback = false;
    return r;
}

// Strict on purpose compared with persistedFromAnswer: an answer without "state" fails under that
// field's name, instead of passing an absent value to the state parser.
SpotlightServerState tourStateFromAnswer(const QByteArray &body)
{
    const JsonReader reader(endpoints::answerObject(body));
    if (!reader.has(QStringLiteral("state"))) {
        JsonReader::fail(QStringLiteral("state"), "is missing");
    }
    return spotlightServerStateFromJson(reader.value(QStringLiteral("state")));
}

// Tolerant of the answer's form: a body that is no JSON object, or one without a usable
// "persisted", reads as false. An answer of {} therefore gives false and not an exception.
bool persistedFromAnswer(const QByteArray &body)
{
    const auto object = jsonObjectIfAny(body);
    return object && JsonReader(*object).lenientBool(QStringLiteral("persisted")).value_or(false);
}

} // namespace

QCoro::Task<void> APIClient::sendSupportMessage(QString message, CancelToken cancel)
{
    // The body keys go out as written; "pageUrl" names this app, not a page.
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/support"),
                                                QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("pageUrl"), QStringLiteral("quillary-macos")}},
                                                cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<SpotlightServerState> APIClient::fetchTourState(QString surface, CancelToken cancel)
{
    APIRequest request = tourStateRequest(surface, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    const SpotlightServerState state = tourStateFromAnswer(body);
    co_return state;
}

// False means that the service answered without confirming that the status was stored. A request
// that fails outright still throws from sendRequest, so callers have both outcomes to handle.
QCoro::Task<bool> APIClient::completeTour(QString surface, QString status, CancelToken cancel)
{
    APIRequest request = completeTourRequest(surface, status, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    const bool persisted = persistedFromAnswer(body);
    co_return persisted;
}

// Sends the fixed confirmation word in the body and waits for the answer. Nothing local is cleared
// here; that is left to the caller.
QCoro::Task<void> APIClient::deleteAccount(CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/account/delete"),
                                                QJsonObject{{QStringLiteral("confirm"), QStringLiteral("DELETE")}}, cancel);
    co_await sendRequest(std::move(request));
}

// The caller decides whether a stored answer will do when offline, since this method cannot tell
// the caller which kind of answer it got.
QCoro::Task<MeUsage> APIClient::fetchUsage(bool offlineFallback, CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", QStringLiteral("/api/me/usage"), cancel);
    request.offlineFallback = offlineFallback;
    const QByteArray body = co_await sendRequest(std::move(request));
    MeUsage usage = MeUsage::fromJson(endpoints::answerObject(body));
    co_return usage;
}

QCoro::Task<PersonalProfile> APIClient::fetchProfile(CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", QStringLiteral("/api/profile"), cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    PersonalProfile profile = PersonalProfile::fromJson(endpoints::answerObject(body));
    co_return profile;
}

// Replaces all three fields at once. A caller that changes one must pass the current values of the
// other two, or they are cleared.
QCoro::Task<void> APIClient::updateProfile(QString name, QString occupation, QString note, CancelToken cancel)
{
    APIRequest request = updateProfileRequest(name, occupation, note, cancel);
    co_await sendRequest(std::move(request));
}

// Sent without a JSON body; the path alone says what to reset.
QCoro::Task<void> APIClient::resetInferredProfile(CancelToken cancel)
{
    APIRequest request = endpoints::request("POST", QStringLiteral("/api/profile/reset-inferred"), cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<QList<ProfileMemory>> APIClient::fetchMemories(CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", QStringLiteral("/api/profile/memories"), cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    QList<ProfileMemory> memories = ProfileMemory::listFromAnswer(endpoints::answerObject(body));
    co_return memories;
}

// The answer is discarded, so the id of a newly created memory is not returned; fetchMemories
// reads the list again.
QCoro::Task<void> APIClient::saveMemory(std::optional<QString> id, QString content, CancelToken cancel)
{
    APIRequest request = saveMemoryRequest(id, content, cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<void> APIClient::deleteMemory(QString id, CancelToken cancel)
{
    APIRequest request = endpoints::request("DELETE", memoryPath(id), cancel);
    co_await sendRequest(std::move(request));
}

} // namespace quillary
