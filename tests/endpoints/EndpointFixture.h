#pragma once

#include "api/APIClient.h"
#include "api/APIError.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "endpoints/NoteWriteOrder.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"

#include "support/ServiceClient.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillary::test {

// The development service in-process and one signed-in client process against it: its own
// network manager, cookie jar and APIClient, and the endpoints' own services (a queue, a
// local store, note births, request ids and write order), new for each test. The response
// cache lives in the test home, emptied before each test.
class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    APIClient &client() { return m_serviceClient.client(); }
    // The client's network manager: a test may watch its replies finish.
    QNetworkAccessManager &networkManager() { return m_serviceClient.manager(); }
    OpQueue &queue() { return *m_queue; }
    const QList<OpQueue::Op> &queued() const { return m_queue->ops(); }
    RecoveryRequestIDs &requestIds() { return *m_requestIds; }
    NoteBirth &births() { return *m_births; }
    // Null after withoutStore().
    LibraryStore *localStore() { return m_services.store; }
    // From here on the client works as on a device whose store could not be opened.
    void withoutStore();
    dev::DevService &service() { return m_serviceClient.service(); }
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
    ServiceClient m_serviceClient{m_bus};
    QString m_accountId;
    QTemporaryDir m_servicesDir;
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<OpQueue> m_queue;
    std::unique_ptr<RecoveryRequestIDs> m_requestIds;
    std::unique_ptr<NoteBirth> m_births;
    NoteWriteOrder m_writeOrder;
    EndpointServices m_services;
};

} // namespace quillary::test
