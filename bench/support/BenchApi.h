#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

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

} // namespace quillary::bench
