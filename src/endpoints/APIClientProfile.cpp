#include "api/APIClient.h"

#include "EndpointRequests.h"

namespace quillary {

namespace {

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

APIRequest saveMemoryRequest(const std::optional<QString> &id, const QString &content, const CancelToken &cancel)
{
    const QJsonObject body{{QStringLiteral("content"), content}};
    if (id) {
        return endpoints::jsonRequest("PATCH", memoryPath(*id), body, cancel);
    }
    return endpoints::jsonRequest("POST", QStringLiteral("/api/profile/memories"), body, cancel);
}

} // namespace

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

QCoro::Task<void> APIClient::updateProfile(QString name, QString occupation, QString note, CancelToken cancel)
{
    APIRequest request = updateProfileRequest(name, occupation, note, cancel);
    co_await sendRequest(std::move(request));
}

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
