#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "devservice/DevService.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace quillary::bench {

// An API client on its own network manager and cookie jar against baseUrl, for benchmarks that
// talk to an in-process development service.
struct BenchApi {
    explicit BenchApi(const QUrl &baseUrl, Clock &clock = Clock::shared())
        : bundle(QVariantMap{{BundleInfo::kBaseURL, baseUrl.toString()}})
        , jar(dir.filePath(QStringLiteral("cookies")))
        , api(&manager, &jar, &bus, &bundle, &clock)
    {
        manager.setCookieJar(&jar);
        // The manager would otherwise own the jar, which is a member here.
        jar.setParent(nullptr);
    }
    ~BenchApi() { manager.setCookieJar(nullptr); }

    QTemporaryDir dir;
    QNetworkAccessManager manager;
    NotificationBus bus;
    BundleInfo bundle;
    CookieJar jar;
    APIClient api;
};

// Routes method and path to an event stream that stays open: open is the exchange to write
// frames on once a client has asked.
inline void addOpenStreamRoute(dev::DevService &service, const char *method, const QString &path,
                               std::shared_ptr<dev::HttpExchange> &open)
{
    service.addExchangeRoute(method, path, dev::DevService::Access::Public,
                             [&open](dev::DevCall &, const std::shared_ptr<dev::HttpExchange> &exchange) {
                                 exchange->beginStream(200, {{"Content-Type", "text/event-stream"}});
                                 open = exchange;
                             });
}

} // namespace quillary::bench
