#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QNetworkAccessManager>

#include <memory>

namespace quillary::test {

// One client process: its own network manager and a jar over a file that outlives it, so a
// second one over the same file is the app started again.
struct ClientProcess {
    ClientProcess(const QString &jarPath, BundleInfo &bundle, NotificationBus &bus)
        : jar(new CookieJar(jarPath))
    {
        manager.setCookieJar(jar);
        client = std::make_unique<APIClient>(&manager, jar, &bus, &bundle, &Clock::shared());
    }

    QNetworkAccessManager manager;
    CookieJar *jar;
    std::unique_ptr<APIClient> client;
};

} // namespace quillary::test
