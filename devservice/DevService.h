#pragma once

#include "DevLiveRelay.h"
#include "DevState.h"
#include "DevStateStore.h"
#include "FaultInjector.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "Router.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <set>

namespace quillary {
class Clock;
}

namespace quillary::dev {

class DevService;

struct DevServiceOptions {
    // A folder for the state (state.sqlite); empty keeps everything in memory.
    QString dataDir;
    QString demoEmail = QStringLiteral("demo@quillary.test");
    // A development-only default; never logged.
    QString demoPassword = QStringLiteral("quillary-demo");
    // Serves the fault and request-log controls under "/__dev/".
    bool devControls = false;
};

// What a route handler gets for one request.
struct DevCall {
    const HttpRequest &request;
    DevService &service;
    DevState &state;
    // The signed-in account on session routes; null on public ones.
    DevAccount *account = nullptr;

    // The body as a JSON object; none when it is empty, not JSON or not an object.
    std::optional<QJsonObject> jsonBody() const;
};

// The local development service: a real HTTP server on 127.0.0.1 that speaks the service API,
// keeps its data in a DevState (in memory, or in a data folder), and lets tests inject faults
// and read every request it received. Routes of each area are registered in registerRoutes().
// Lives on the thread that created it; tests run it in-process on port 0.
class DevService : public QObject {
    Q_OBJECT
public:
    enum class Access { Public, Session };
    using RouteHandler = std::function<HttpResponse(DevCall &call)>;
    // For answers that come later or in pieces (streams, delays) or that take the socket over.
    using ExchangeRouteHandler = std::function<void(DevCall &call, const std::shared_ptr<HttpExchange> &exchange)>;

    static constexpr const char *SessionCookieName = "quillary_session";

    explicit DevService(DevServiceOptions options = {}, QObject *parent = nullptr);
    ~DevService() override;

    // Loads or seeds the state and starts listening on 127.0.0.1 (port 0 picks a free one).
    bool start(quint16 port = 0);
    void stop();
    QString errorString() const { return m_error; }

    quint16 port() const { return m_server.port(); }
    // "http://127.0.0.1:<port>", the value for QUILLARY_BASE_URL.
    QUrl baseUrl() const;

    // Connections are refused until resumeListening(), which listens on the same port again.
    // Open connections are closed, as when the service goes away.
    void stopListening() { m_server.stopListening(); }
    bool resumeListening() { return m_server.resumeListening(); }
    bool isListening() const { return m_server.isListening(); }
    // Refuses connections for ms milliseconds of the service's clock. exceptConnection names an
    // open connection to leave alone (the one that asked for it, so its answer gets out).
    void refuseConnectionsFor(qint64 ms, quint64 exceptConnection = 0);

    FaultInjector &faults() { return m_faults; }
    RequestLog &requestLog() { return m_log; }
    DevState &state() { return m_state; }
    Router &router() { return m_router; }
    // The live transcription relay (wss on loopback), started with the service.
    DevLiveRelay &liveRelay() { return m_relay; }
    HttpServer &httpServer() { return m_server; }
    const DevServiceOptions &options() const { return m_options; }

    // The time source for sessions, rate limits, delays and refusals; the shared clock unless
    // set. Set it before start().
    void setClock(Clock *clock) { m_clock = clock; }
    Clock &clock() const { return *m_clock; }

    void setDemoCredentials(const QString &email, const QString &password);

    // Route registration for every area. Session routes answer 401 {"error":"unauthorized"}
    // without a live session cookie. The state is saved after a handler that marked it changed.
    void addRoute(const QByteArray &method, const QString &pattern, Access access, RouteHandler handler);
    void addExchangeRoute(const QByteArray &method, const QString &pattern, Access access, ExchangeRouteHandler handler);

    // Writes what changed of the state now (a no-op without a data folder).
    bool saveState();
    // The state's database in the data folder; empty without one.
    QString stateFilePath() const;

    // Set-Cookie values for a new session and for ending one.
    static QByteArray sessionCookie(const QByteArray &token);
    static QByteArray expiredSessionCookie();

private:
    void registerRoutes();
    void handle(const std::shared_ptr<HttpExchange> &exchange);
    void carryOut(const std::shared_ptr<HttpExchange> &exchange, const FaultInjector::Plan &plan);
    DevAccount *sessionAccount(const HttpRequest &request);
    void saveIfChanged();

    DevServiceOptions m_options;
    Clock *m_clock;
    HttpServer m_server;
    Router m_router;
    FaultInjector m_faults;
    RequestLog m_log;
    DevState m_state;
    DevStateStore m_store;
    DevLiveRelay m_relay;
    std::set<int> m_scheduled;
    int m_resumeTimer = 0;
    QString m_error;
    bool m_routesRegistered = false;
};

} // namespace quillary::dev
