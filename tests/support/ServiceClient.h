#pragma once

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "devservice/DevService.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QRandomGenerator>

#include <limits>
#include <memory>

namespace quillary::test {

// The development service in-process and one client process against it: the client's own
// network manager, a cookie jar over a file in the test home and an APIClient posting on the
// given bus. A new client over the same jar file is the application started again. Whoever
// links it links quillary::api (or above) and quillary::devservice.
class ServiceClient {
public:
    explicit ServiceClient(NotificationBus &bus, dev::DevServiceOptions options = {})
        : m_service(std::move(options))
        , m_bus(bus)
    {
        // Tests of what the client sent read its bodies whole, the largest import's too.
        m_service.requestLog().setBodyLimit(std::numeric_limits<qsizetype>::max());
    }

    // Starts the service on a free port and makes the first client; false when it cannot start.
    [[nodiscard]] bool start()
    {
        if (!m_service.start(0)) {
            return false;
        }
        makeClient();
        return true;
    }

    // A new client process: these bundle values over the service's address and a fixed version,
    // and its cookies in jarPath (a new file when empty). The one before goes first.
    void makeClient(const QVariantMap &bundleValues = {}, const QString &jarPath = {})
    {
        m_client.reset();
        m_manager.reset();
        QVariantMap values{{BundleInfo::kBaseURL, m_service.baseUrl().toString()},
                           {BundleInfo::kShortVersion, QStringLiteral("1.2.3")},
                           {BundleInfo::kBuild, QStringLiteral("45")}};
        values.insert(bundleValues);
        m_bundle = std::make_unique<BundleInfo>(values);
        m_jarPath = jarPath.isEmpty() ? testHome() + QStringLiteral("/jar-") + QString::number(QRandomGenerator::global()->generate())
                                      : jarPath;
        m_manager = std::make_unique<QNetworkAccessManager>();
        // The manager owns the jar.
        m_jar = new CookieJar(m_jarPath);
        m_manager->setCookieJar(m_jar);
        m_client = std::make_unique<APIClient>(m_manager.get(), m_jar, &m_bus, m_bundle.get(), &Clock::shared());
    }

    void signIn(const QString &email, const QString &password) { runTask(m_client->signIn(email, password)); }
    void signInDemo() { signIn(m_service.options().demoEmail, m_service.options().demoPassword); }

    dev::DevService &service() { return m_service; }
    const dev::DevService &service() const { return m_service; }
    APIClient &client() { return *m_client; }
    QNetworkAccessManager &manager() { return *m_manager; }
    QString jarPath() const { return m_jarPath; }

private:
    dev::DevService m_service;
    NotificationBus &m_bus;
    std::unique_ptr<BundleInfo> m_bundle;
    QString m_jarPath;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    CookieJar *m_jar = nullptr;
    std::unique_ptr<APIClient> m_client;
};

} // namespace quillary::test
