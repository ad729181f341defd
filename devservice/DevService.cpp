#include "DevService.h"

#include "AccountRoutes.h"
#include "SignupChallengeRoutes.h"
#include "AuthRoutes.h"
#include "ChatRoutes.h"
#include "DemoLibrary.h"
#include "DevControlRoutes.h"
#include "EndpointRoutes.h"
#include "LibraryRoutes.h"
#include "MediaRoutes.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace quillary::dev {

namespace {

const QString StateFileName = QStringLiteral("state.sqlite");
// The whole-state file of earlier versions, read once into the database.
const QString LegacyStateFileName = QStringLiteral("state.json");

// Decided on the decoded path the router dispatches on, so "/%5F%5Fdev/..." is a control path too.
bool isControlPath(const HttpRequest &request)
{
    return !request.pathSegments.isEmpty() && request.pathSegments.first() == QLatin1String("__dev");
}

// Every route answers only a Host that names this machine's loopback: a web page whose name was
// rebound to 127.0.0.1 sends its own name and is refused, so it can read neither the controls nor
// the demo library.
bool namesLoopback(const std::optional<QByteArray> &host)
{
    if (!host) {
        return false;
    }
    QByteArray name = host->trimmed().toLower();
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0 && !name.endsWith(']')) {
        const QByteArray port = name.mid(colon + 1);
        if (port.isEmpty() || !std::all_of(port.cbegin(), port.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        name.truncate(colon);
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

// The origins a page of this service itself has: its loopback names on its own port.
bool isOwnOrigin(const QByteArray &origin, quint16 port)
{
    const QByteArray suffix = ':' + QByteArray::number(port);
    for (const char *host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (origin == QByteArray(host) + suffix) {
            return true;
        }
    }
    return false;
}

// A request a browser sends on behalf of another site's page: it names that site as its Origin,
// or says cross-site in Sec-Fetch-Site (a form post, an image, a "simple" fetch). Other programs
// (the app, scripts, tests) send neither, or this service's own origin.
bool comesFromAnotherSite(const HttpRequest &request, quint16 port)
{
    const std::optional<QByteArray> site = request.header("Sec-Fetch-Site");
    if (site && site->trimmed().toLower() == "cross-site") {
        return true;
    }
    const std::optional<QByteArray> origin = request.header("Origin");
    return origin && !isOwnOrigin(origin->trimmed().toLower(), port);
}

// A body declared as JSON: "application/json", with parameters or none.
bool declaresJson(const HttpRequest &request)
{
    const std::optional<QByteArray> type = request.header("Content-Type");
    if (!type) {
        return false;
    }
    const qsizetype semicolon = type->indexOf(';');
    return (semicolon < 0 ? *type : type->left(semicolon)).trimmed().toLower() == "application/json";
}

} // namespace

std::optional<QJsonObject> DevCall::jsonBody() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

DevService::DevService(DevServiceOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(&Clock::shared())
{
    m_server.setHandler([this](const std::shared_ptr<HttpExchange> &exchange) { handle(exchange); });
}

DevService::~DevService()
{
    // Connections go first, while the state and routes that their exchanges may reach still exist.
    m_server.stopListening();
    m_relay.stop();
    for (const int id : m_scheduled) {
        m_clock->cancel(id);
    }
}

QUrl DevService::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.port());
    return url;
}

QString DevService::stateFilePath() const
{
    return m_options.dataDir.isEmpty() ? QString() : QDir(m_options.dataDir).filePath(StateFileName);
}

bool DevService::start(quint16 port)
{
    m_error.clear();
    const bool persisted = !m_options.dataDir.isEmpty();
    if (persisted) {
        if (!QDir().mkpath(m_options.dataDir)) {
            m_error = QStringLiteral("cannot create the data folder %1").arg(m_options.dataDir);
            return false;
        }
        QFile::setPermissions(m_options.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString path = stateFilePath();
        QString error;
        bool found = false;
        // A state that cannot be read stops the start and is left alone rather than replaced.
        if (!m_store.open(path, &error) || !m_store.load(m_state, &found, &error)) {
            m_store.close();
            m_error = QStringLiteral("cannot read %1: %2").arg(path, error);
            return false;
        }
        const QString legacy = QDir(m_options.dataDir).filePath(LegacyStateFileName);
        if (!found && QFile::exists(legacy)) {
            if (!m_state.loadFrom(legacy, &error)) {
                m_store.close();
                m_error = QStringLiteral("cannot read %1: %2").arg(legacy, error);
                return false;
            }
            if (!m_store.save(m_state, &error)) {
                m_store.close();
                m_error = QStringLiteral("cannot write %1: %2").arg(path, error);
                return false;
            }
            // Kept beside the database under another name, no longer read.
            QFile::rename(legacy, legacy + QStringLiteral(".migrated"));
        }
    }
    const bool fresh = m_state.accounts.empty();
    const QDateTime now = m_clock->now().toUTC();
    DevAccount &demo = m_state.ensureDemoAccount(m_options.demoEmail, m_options.demoPassword, now);
    if (fresh) {
        DemoLibrary::seed(m_state, demo.id, now);
    }
    if (!m_routesRegistered) {
        registerRoutes();
        m_routesRegistered = true;
    }
    saveIfChanged();
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        m_error = m_server.errorString();
        return false;
    }
    m_relay.start();
    return true;
}

void DevService::stop()
{
    m_server.stopListening();
    for (const int id : m_scheduled) {
        m_clock->cancel(id);
    }
    m_scheduled.clear();
    m_resumeTimer = 0;
    saveIfChanged();
}

void DevService::refuseConnectionsFor(qint64 ms, quint64 exceptConnection)
{
    m_server.stopListening(exceptConnection);
    // A new refusal replaces the end of an earlier one.
    if (m_resumeTimer != 0) {
        m_clock->cancel(m_resumeTimer);
        m_scheduled.erase(m_resumeTimer);
    }
    QPointer<DevService> self(this);
    m_resumeTimer = m_clock->schedule(ms, [self] {
        if (self) {
            self->m_scheduled.erase(self->m_resumeTimer);
            self->m_resumeTimer = 0;
            self->resumeListening();
        }
    });
    m_scheduled.insert(m_resumeTimer);
}

void DevService::setDemoCredentials(const QString &email, const QString &password)
{
    m_options.demoEmail = email;
    m_options.demoPassword = password;
    if (!m_state.accounts.empty()) {
        m_state.ensureDemoAccount(email, password, m_clock->now().toUTC());
        saveIfChanged();
    }
}

void DevService::registerRoutes()
{
    // Each area adds its routes here.
    registerAuthRoutes(*this);
    registerAccountRoutes(*this);
    registerSignupChallengeRoutes(*this);
    registerLibraryRoutes(*this);
    registerItemRoutes(*this);
    registerProfileRoutes(*this);
    registerSyncRoutes(*this);
    registerImportRoutes(*this);
    registerStreamRoutes(*this);
    registerDocumentRoutes(*this);
    registerUploadRoutes(*this);
    registerRecordingRoutes(*this);
    registerMediaRoutes(*this);
    registerChatRoutes(*this);
    registerAgentRoutes(*this);
    if (m_options.devControls) {
        registerDevControlRoutes(*this);
        registerAgentSwitchRoutes(*this);
    }
}

void DevService::handle(const std::shared_ptr<HttpExchange> &exchange)
{
    const HttpRequest &request = exchange->request();
    if (!namesLoopback(request.header("Host"))) {
        exchange->respond(HttpResponse::error(403, QStringLiteral("forbidden_host"),
                                              QStringLiteral("The service answers only requests to 127.0.0.1 or localhost.")));
        return;
    }
    // A page on any site the user visits can send requests to the loopback service: none of them
    // may change its state or read it, controls included.
    if (comesFromAnotherSite(request, m_server.port())) {
        exchange->respond(HttpResponse::error(403, QStringLiteral("forbidden_origin"),
                                              QStringLiteral("The service answers no request sent from another site.")));
        return;
    }
    // The controls are neither logged nor faulted, so a script can always clear a fault.
    if (isControlPath(request)) {
        m_router.dispatch(exchange);
        return;
    }
    m_log.append(request, m_clock->now());
    const FaultInjector::Plan plan = m_faults.take(request.method, request.rawPath);
    if (plan.delayMs <= 0) {
        carryOut(exchange, plan);
        return;
    }
    QPointer<DevService> self(this);
    auto id = std::make_shared<int>(0);
    *id = m_clock->schedule(plan.delayMs, [self, id, exchange, plan] {
        if (self) {
            self->m_scheduled.erase(*id);
            self->carryOut(exchange, plan);
        }
    });
    m_scheduled.insert(*id);
}

void DevService::carryOut(const std::shared_ptr<HttpExchange> &exchange, const FaultInjector::Plan &plan)
{
    if (!exchange->isConnected()) {
        return;
    }
    switch (plan.action) {
    case FaultInjector::Action::Drop:
        exchange->dropConnection();
        return;
    case FaultInjector::Action::Hang:
        // The connection keeps the exchange until the client gives up.
        return;
    case FaultInjector::Action::Respond:
        exchange->respond(plan.response);
        return;
    case FaultInjector::Action::CutAnswer:
        exchange->cutAnswer(plan.keepBodyBytes);
        m_router.dispatch(exchange);
        return;
    case FaultInjector::Action::ResetStream:
        exchange->resetStreamAfter(plan.keepBodyBytes);
        m_router.dispatch(exchange);
        return;
    case FaultInjector::Action::StallStream:
        exchange->stallStreamAfter(plan.keepBodyBytes);
        m_router.dispatch(exchange);
        return;
    case FaultInjector::Action::None:
        m_router.dispatch(exchange);
        return;
    }
}

DevAccount *DevService::sessionAccount(const HttpRequest &request)
{
    const auto token = request.cookie(SessionCookieName);
    return token ? m_state.accountForSession(*token, m_clock->now()) : nullptr;
}

void DevService::addRoute(const QByteArray &method, const QString &pattern, Access access, RouteHandler handler)
{
    addExchangeRoute(method, pattern, access,
                     [this, handler = std::move(handler)](DevCall &call, const std::shared_ptr<HttpExchange> &exchange) {
                         const HttpResponse response = handler(call);
                         // Stored before the answer that acknowledges it is written.
                         saveIfChanged();
                         exchange->respond(response);
                     });
}

void DevService::addExchangeRoute(const QByteArray &method, const QString &pattern, Access access,
                                  ExchangeRouteHandler handler)
{
    // Every route reads a body as JSON except the storage routes, which take the bytes as sent.
    // A body not declared as JSON is refused before it is read, so no "simple" cross-site form
    // or text/plain post can pass for one.
    const bool takesJson = !pattern.startsWith(QLatin1String("/storage/"));
    m_router.add(method, pattern, [this, access, takesJson, handler = std::move(handler)](const std::shared_ptr<HttpExchange> &exchange) {
        if (takesJson && !exchange->request().body.isEmpty() && !declaresJson(exchange->request())) {
            exchange->respond(HttpResponse::error(415, QStringLiteral("unsupported_media_type"),
                                                  QStringLiteral("The body must be application/json.")));
            return;
        }
        DevCall call{exchange->request(), *this, m_state, nullptr};
        if (access == Access::Session) {
            call.account = sessionAccount(call.request);
            if (!call.account) {
                exchange->respond(HttpResponse::error(401, QStringLiteral("unauthorized")));
                saveIfChanged();
                return;
            }
        }
        handler(call, exchange);
        saveIfChanged();
    });
}

bool DevService::saveState()
{
    if (!m_store.isOpen()) {
        return true;
    }
    QString error;
    if (!m_store.save(m_state, &error)) {
        qWarning("quillary-devservice: cannot save the state: %s", qPrintable(error));
        return false;
    }
    return true;
}

void DevService::saveIfChanged()
{
    if (m_state.takeChanged()) {
        saveState();
    }
}

QByteArray DevService::sessionCookie(const QByteArray &token)
{
    // No Secure attribute: the service is plain http on loopback.
    return QByteArray(SessionCookieName) + '=' + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age="
        + QByteArray::number(DevState::SessionLifetimeSeconds);
}

QByteArray DevService::expiredSessionCookie()
{
    return QByteArray(SessionCookieName) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

} // namespace quillary::dev
