#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "devservice/DevService.h"
#include "devservice/HttpExchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <vector>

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

// The development service on a thread of its own, as a remote service would be. baseUrl is
// empty when the service did not start; subclasses may watch the thread's event loop.
class ServiceThread : public QThread {
public:
    std::promise<QUrl> baseUrl;
    dev::DevServiceOptions options;

protected:
    virtual void loopStarting() {}
    virtual void loopEnded() {}

    void run() override
    {
        dev::DevService service(options);
        if (!service.start(0)) {
            baseUrl.set_value(QUrl());
            return;
        }
        baseUrl.set_value(service.baseUrl());
        loopStarting();
        exec();
        loopEnded();
    }
};

// Routes method and path to an event stream that stays open and starts the service: open is
// the exchange to write frames on once a client has asked. False, with the benchmark skipped,
// when the service did not start.
inline bool startWithOpenStream(benchmark::State &state, dev::DevService &service, const char *method, const QString &path,
                                std::shared_ptr<dev::HttpExchange> &open)
{
    service.addExchangeRoute(method, path, dev::DevService::Access::Public,
                             [&open](dev::DevCall &, const std::shared_ptr<dev::HttpExchange> &exchange) {
                                 exchange->beginStream(200, {{"Content-Type", "text/event-stream"}});
                                 open = exchange;
                             });
    if (!service.start()) {
        state.SkipWithError("the development service did not start");
        return false;
    }
    return true;
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each iteration writes frame(i) on the open stream and runs the event loop until done (a count
// the effect of a frame raises) has grown by one; the time between is the iteration's.
inline void measureFrameToEffect(benchmark::State &state, dev::HttpExchange &open, const int &done,
                                 const std::function<QByteArray(int)> &frame)
{
    std::vector<double> latencies;
    int sent = 0;
    for (auto _ : state) {
        const int target = done + 1;
        QElapsedTimer timer;
        timer.start();
        open.write(frame(sent++));
        while (done < target) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = median(latencies);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}

} // namespace quillary::bench
