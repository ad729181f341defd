/*
 * Gives each endpoint test a running development service, a signed-in client and a fresh set of
 * local services in a temporary directory. Setup wires the queue to the store and hands both to
 * the client before it signs in. Teardown ends requests and store work first, then undoes the
 * faults and the offline state a test left on the service. The helpers put data straight into the
 * service's state and read back what its request log holds.
 */
#include "EndpointFixture.h"
#include "support/EndWork.h"

#include "api/ResponseCache.h"
#include "platform/JsonReader.h"

#include <QCoreApplication>
#include <QDir>

namespace quillary::test {

void EndpointTest::SetUp()
{
    ASSERT_TRUE(m_serviceClient.start()) << service().errorString().toStdString();
    ASSERT_TRUE(m_servicesDir.isValid());
    m_store = LibraryStore::open(m_servicesDir.filePath(QStringLiteral("store")));
    ASSERT_NE(m_store, nullptr);
    m_queue = std::make_unique<OpQueue>(m_servicesDir.filePath(QStringLiteral("ops.json")));
    m_queue->setStore(m_store.get());
    m_requestIds = std::make_unique<RecoveryRequestIDs>(m_servicesDir.filePath(QStringLiteral("request-ids.json")));
    // Both lambdas look up the members when called, so births may be built before m_services is
    // filled, and they see a null store after withoutStore().
    m_births = std::make_unique<NoteBirth>([this]() -> OpQueue & { return *m_queue; }, [this] { return m_services.store; });
    m_services = {m_queue.get(), m_store.get(), m_births.get(), m_requestIds.get(), &m_writeOrder};
    client().setEndpointServices(m_services);
    QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &) { m_posted << name; });
    ResponseCache::resetDiskCache();
    const dev::DevAccount *demo = service().state().findAccountByEmail(service().options().demoEmail);
    ASSERT_NE(demo, nullptr);
    m_accountId = demo->id;
    signIn();
}

void EndpointTest::TearDown()
{
    // Requests still in flight end now, while the store and queue that take their failures
    // exist, and the store's answers to the tasks they resume are delivered before they go.
    endRequestsAndStoreWork(&client(), m_store.get());
    service().faults().clear();
    if (!service().isListening()) {
        service().resumeListening();
    }
}

void EndpointTest::withoutStore()
{
    // The store object itself stays open in m_store; only the pointers to it are cleared. The
    // client is given the changed m_services again.
    m_services.store = nullptr;
    m_queue->setStore(nullptr);
    client().setEndpointServices(m_services);
}

void EndpointTest::signIn()
{
    m_serviceClient.signInDemo();
}

dev::DevItem &EndpointTest::addItem(const QString &id, const QString &title)
{
    dev::DevItem item;
    item.accountId = m_accountId;
    item.userItemId = id;
    item.contentId = QStringLiteral("content-") + id;
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.title = title;
    item.url = QStringLiteral("https://example.com/a");
    item.platform = QStringLiteral("web");
    service().state().items.push_back(item);
    // Refers to the stored item, so a test can go on to set fields such as folderIds.
    return service().state().items.back();
}

std::optional<dev::LoggedRequest> EndpointTest::lastRequest(const QByteArray &method, const QByteArray &rawPath) const
{
    const auto matching = const_cast<EndpointTest *>(this)->service().requestLog().matching(method, rawPath);
    if (matching.isEmpty()) {
        return std::nullopt;
    }
    return matching.last();
}

QJsonObject EndpointTest::bodyOf(const dev::LoggedRequest &request)
{
    // A body that is missing or no JSON object reads as an empty object, which lets a bodiless
    // DELETE compare equal to QJsonObject{}.
    return jsonObjectIfAny(request.body).value_or(QJsonObject());
}

void EndpointTest::goOffline()
{
    service().stopListening();
}

} // namespace quillary::test
