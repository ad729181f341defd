#include "LibraryModelFixture.h"
#include "support/EndWork.h"

#include <QUuid>

namespace quillary::test {

namespace {

QCoro::Task<void> fakeRestore(std::optional<APIError> error, QStringList *restored, QString id)
{
    if (error) {
        throw *error;
    }
    restored->append(id);
    co_return;
}

QCoro::Task<void> recordSync(QList<bool> *syncs, bool force)
{
    syncs->append(force);
    co_return;
}

} // namespace

void LibraryModelTest::SetUp()
{
    EndpointTest::SetUp();
    service().state().items.clear();
    service().state().folders.clear();
    ASSERT_TRUE(m_dir.isValid());
    m_store = LibraryStore::open(m_dir.path());
    ASSERT_NE(m_store, nullptr);
    LibraryStore *local = m_store.get();
    // The model below works on the process's queue: the client's endpoints must queue there too.
    client().setEndpointServices(EndpointServices::processWide());
    queue().reset();
    queue().setHooks({});
    queue().setStore(local);
    m_births = std::make_unique<NoteBirth>([]() -> OpQueue & { return OpQueue::shared(); }, [local] { return local; });
    m_trash = std::make_unique<ItemTrash>([]() -> OpQueue & { return OpQueue::shared(); });
    m_trash->setRestorer([this](QString id) { return fakeRestore(m_restoreError, &m_restored, std::move(id)); });

    AppModel::Services services;
    services.api = &client();
    services.store = [local] { return local; };
    services.queue = &OpQueue::shared();
    services.trash = m_trash.get();
    services.noteBirth = m_births.get();
    services.bus = &m_bus;
    services.clock = &m_clock;
    services.syncLibrary = [this](bool force) { return recordSync(&m_syncs, force); };
    m_services = services;
    m_model = std::make_unique<AppModel>(services);
}

void LibraryModelTest::TearDown()
{
    // Background tasks of the model see it gone and stop.
    m_model.reset();
    // The client's endpoints work on the process-wide store, the model on this test's own: the
    // requests in flight end and both stores answer the tasks waiting on them while the test's
    // part still exists (a task left waiting on the process-wide store never ends).
    endRequestsAndStoreWork(&client(), {LibraryStore::shared(), m_store.get()});
    // The shared queue goes back to how a run starts: empty, suspended, with no hooks of this
    // test's client.
    queue().reset();
    queue().setHooks({});
    queue().suspend();
    queue().setStore(nullptr);
    EndpointTest::TearDown();
}

dev::DevItem &LibraryModelTest::addRow(const QString &id, int minutesAgo, bool pinned)
{
    dev::DevItem &item = addItem(id, QStringLiteral("Item ") + id);
    item.createdAt = QDateTime::currentDateTimeUtc().addDays(-1).addSecs(-60 * minutesAgo);
    item.activityAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    item.pinned = pinned;
    return item;
}

dev::DevItem *LibraryModelTest::serviceItem(const QString &id)
{
    for (dev::DevItem &item : service().state().items) {
        if (item.userItemId == id) {
            return &item;
        }
    }
    return nullptr;
}

QString LibraryModelTest::addFolder(const QString &id, const QString &name)
{
    dev::DevFolder folder;
    folder.id = id;
    folder.accountId = accountId();
    folder.name = name;
    folder.createdAt = QDateTime::currentDateTimeUtc();
    service().state().folders.push_back(folder);
    return id;
}

QStringList LibraryModelTest::ids(const QList<LibraryItem> &rows)
{
    QStringList result;
    for (const LibraryItem &row : rows) {
        result << row.userItemId;
    }
    return result;
}

qsizetype LibraryModelTest::requestCount(const QByteArray &method, const QByteArray &rawPath)
{
    return service().requestLog().matching(method, rawPath).size();
}

qsizetype LibraryModelTest::requestCountWithPrefix(const QByteArray &method, const QByteArray &prefix)
{
    qsizetype count = 0;
    for (const dev::LoggedRequest &request : service().requestLog().entries()) {
        if (request.method == method && request.rawPath.startsWith(prefix)) {
            ++count;
        }
    }
    return count;
}

QStringList LibraryModelTest::queuedKeys() const
{
    QStringList keys;
    for (const OpQueue::Op &op : OpQueue::shared().ops()) {
        keys << op.key.value_or(QString());
    }
    return keys;
}

} // namespace quillary::test
