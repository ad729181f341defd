#pragma once

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/CookieJar.h"
#include "devservice/DevService.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "support/TestSupport.h"

#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

namespace quillary::test {

// The development service in-process and one signed-in client process against it: its own
// network manager, cookie jar and APIClient. The response cache and the request ids live in
// the test home, emptied before each test.
class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    APIClient &client() { return *m_client; }
    dev::DevService &service() { return m_service; }
    // The demo account's id.
    QString accountId() const { return m_accountId; }

    void signIn();
    // Adds an item of the demo account with this id and title.
    dev::DevItem &addItem(const QString &id, const QString &title = QStringLiteral("An item"));

    // The last request the service received, with the given method and raw path.
    std::optional<dev::LoggedRequest> lastRequest(const QByteArray &method, const QByteArray &rawPath) const;
    static QJsonObject bodyOf(const dev::LoggedRequest &request);

    // Makes the service unreachable (connections refused) until the end of the test.
    void goOffline();

    template <typename E, typename F>
    static E expectThrow(F &&f)
    {
        return test::expectThrow<E>(std::forward<F>(f));
    }

    NotificationBus m_bus;
    QStringList m_posted;

private:
    dev::DevService m_service;
    std::unique_ptr<BundleInfo> m_bundle;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    CookieJar *m_jar = nullptr;
    std::unique_ptr<APIClient> m_client;
    QString m_accountId;
};

} // namespace quillary::test
