/*
 * Builds a fresh client environment around an in-process service for each test and hands out the
 * services an app model needs. SetUp gives the defaults, queue and store paths in the test's own
 * temporary directory, then makes a signed-out client. services() wires those objects to callbacks
 * that only record into fixture members, so a test drives the model and then reads the members,
 * the service state or the request log. TearDown ends the work still in flight before the members
 * are destroyed.
 */
#include "ModelFixture.h"

#include "api/ResponseCache.h"
#include "store/RecoveryRequestIDs.h"
#include "support/EndWork.h"

#include "app/model/SpotlightGuideController.h"
#include "store/Database.h"
#include "store/Statement.h"

namespace quillary::test {

void ModelTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(m_serviceClient.start()) << service().errorString().toStdString();
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.ini")));
    m_queue = std::make_unique<OpQueue>(m_dir.filePath(QStringLiteral("queue.json")));
    m_store = LibraryStore::open(m_dir.filePath(QStringLiteral("store")));
    ASSERT_NE(m_store, nullptr);
    m_queue->setStore(m_store.get());
    // Replays are only recorded, with their force flag; the two other hooks stay empty.
    m_queue->setHooks(OpQueue::Hooks{[this](bool force) -> QCoro::Task<void> {
                                         m_replays.append(force);
                                         co_return;
                                     },
                                     {}, {}});
    // The store is looked up through m_storeOpen at each call, so a test can take it away or bring
    // it back midway by flipping the flag.
    m_noteBirth = std::make_unique<NoteBirth>([this]() -> OpQueue & { return *m_queue; },
                                              [this]() { return m_storeOpen ? m_store.get() : nullptr; });
    // The disk cache and the recovery ids are not members of the fixture; they are emptied here so
    // that entries from an earlier test don't reach this one.
    ResponseCache::resetDiskCache();
    RecoveryRequestIDs::shared().clear();
    const dev::DevAccount *demo = service().state().findAccountByEmail(service().options().demoEmail);
    ASSERT_NE(demo, nullptr);
    m_demoId = demo->id;
    makeClient(false, false);
}

void ModelTest::TearDown()
{
    // A test's model is gone by now, but its tasks may still wait on requests or on the stores'
    // answers (a second page of rows read after the first paint): they end and are answered, so
    // no task is left suspended for ever (the leak checker reports those).
    endRequestsAndStoreWork(&client(), {LibraryStore::shared(), m_store.get()});
    // Faults and a stopped listener are undone only after the requests in flight have ended.
    service().faults().clear();
    if (!service().isListening()) {
        service().resumeListening();
    }
}

void ModelTest::makeClient(bool nativeSignup, bool deferredSignup)
{
    m_serviceClient.makeClient({{BundleInfo::kNativeSignupEnabled, nativeSignup}, {BundleInfo::kDeferredSignupEnabled, deferredSignup}});
}

void ModelTest::signInClient(const QString &email, const QString &password)
{
    m_serviceClient.signIn(email, password);
}

void ModelTest::signInDemo()
{
    signInClient(service().options().demoEmail, service().options().demoPassword);
}

QString ModelTest::passedChallenge()
{
    // The token is issued at the service clock's time, not the system's, so its age is right when
    // a test has moved that clock.
    return QString::fromLatin1(service().state().signup.issueChallengeToken(service().clock().now().toUTC()));
}

QString ModelTest::addAccount(const QString &email, const QString &password)
{
    dev::DevAccount account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    account.email = email;
    account.displayName = QStringLiteral("Other Person");
    account.createdAt = QDateTime::currentDateTimeUtc();
    // The password has to be set before push_back, which stores a copy of the account.
    dev::DevState::setPassword(account, password);
    service().state().accounts.push_back(account);
    return account.id;
}

dev::DevItem &ModelTest::addItem(const QString &id, const QString &title, const QString &accountId)
{
    dev::DevItem item;
    // Without an account id the item goes to the demo account.
    item.accountId = accountId.isEmpty() ? m_demoId : accountId;
    item.userItemId = id;
    item.contentId = QStringLiteral("content-") + id;
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.title = title;
    item.url = QStringLiteral("https://example.com/") + id;
    item.platform = QStringLiteral("web");
    service().state().items.push_back(item);
    // Returns the stored element rather than the local one, so a test's later edits change what
    // the service holds.
    return service().state().items.back();
}

AppModel::Services ModelTest::services()
{
    AppModel::Services s;
    s.api = &client();
    // The callbacks capture the fixture, so a model made from these services must be destroyed
    // before it.
    s.store = [this]() { return m_storeOpen ? m_store.get() : nullptr; };
    s.queue = m_queue.get();
    s.noteBirth = m_noteBirth.get();
    s.bus = &m_bus;
    s.clock = &m_clock;
    s.defaults = m_defaults.get();
    // Notes the force flag and finishes without suspending; no library sync takes place.
    s.syncLibrary = [this](bool force) -> QCoro::Task<void> {
        m_syncs.append(force);
        co_return;
    };
    s.signupDrafts.exists = [this]() { return m_draftV1; };
    s.signupDrafts.remove = [this]() { m_draftV1 = false; };
    s.signupDrafts.removeV2 = [this]() { m_draftV2 = false; };
    // Counts only when a second-version draft is there: a repeated call finds the flag cleared and
    // leaves m_archived at 1.
    s.signupDrafts.archiveV2 = [this]() {
        if (m_draftV2) {
            m_draftV2 = false;
            ++m_archived;
        }
    };
    s.markWhatsNewSeen = [this]() { ++m_whatsNewSeen; };
    return s;
}

std::unique_ptr<AppModel> ModelTest::makeModel()
{
    return std::make_unique<AppModel>(services());
}

QString ModelTest::serviceNoteText(const QString &noteId)
{
    for (const dev::DevDocument &document : service().state().endpoints.documents) {
        if (document.itemId == noteId) {
            return document.markdown;
        }
    }
    return {};
}

QString ModelTest::storedNoteText(const QString &noteId)
{
    QString body;
    // Texts from both stores are joined, so a body "a" held in each gives "aa". Search the result
    // for a text rather than comparing it whole.
    for (LibraryStore *store : {m_store.get(), client().endpointServices().store}) {
        if (!store) {
            continue;
        }
        body += store->readBlocking([&noteId](Database &db) {
            Statement read = db.prepare("SELECT body FROM docs WHERE itemId = ?");
            read.bindAll(noteId);
            QString text;
            while (read.step()) {
                text += read.text(0);
            }
            return text;
        });
    }
    return body;
}

void ModelTest::resetGuide()
{
    // The controller is shared by the process, so callbacks and a clock pointer set by one test
    // would otherwise still be there, possibly dangling, in the next.
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    guide.setUserId(std::nullopt);
    guide.setNavigationRequest(std::nullopt);
    guide.quietFlags.clear();
    guide.systemQuiet = {};
    guide.onStart = {};
    guide.welcomeNoteAvailable = {};
    guide.clock = nullptr;
    guide.stop();
}

int ModelTest::countRequests(const QByteArray &method, const QByteArray &rawPath)
{
    return static_cast<int>(service().requestLog().matching(method, rawPath).size());
}

int ModelTest::countRequestsStartingWith(const QByteArray &method, const QByteArray &prefix)
{
    int count = 0;
    for (const dev::LoggedRequest &entry : service().requestLog().entries()) {
        // The prefix is plain text, not a path segment: "/item" also counts "/items/1".
        if (entry.method == method && entry.rawPath.startsWith(prefix)) {
            ++count;
        }
    }
    return count;
}

} // namespace quillary::test
