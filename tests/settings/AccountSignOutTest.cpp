/*
 * Drives sign-out from the account section against the development service, with the write queue
 * replayed through the client. Signing out first lets queued writes go; if one cannot be sent, the
 * section asks and the session stays until the user cancels or signs out anyway. Each test starts
 * signed in with the queue running and follows the session's phase.
 */
#include "settings/AccountSignOut.h"

#include "ModelFixture.h"
#include "sync/APIOpSender.h"
#include "sync/OpReplay.h"

namespace quillary {
namespace {

using test::runTask;
using test::waitUntil;
using Phase = AppModel::Phase;

class SignOutTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_model = makeModel();
        runTask(m_model->sessionFlow().signIn(service().options().demoEmail, service().options().demoPassword));
        ASSERT_EQ(m_model->session().phase(), Phase::signedIn);
        // The real replay through the client, as the process installs it.
        OpReplay::install(*m_queue, std::make_shared<APIOpSender>(client()), m_store.get());
        // Resumed only after the replay is installed, so that queued writes have something to send
        // them.
        m_queue->resume();
    }

    void queueText(const QString &text)
    {
        m_queue->enqueue(OpQueue::Kind::saveText, std::nullopt, {{"text", text}, {"adapt", "0"}});
    }

    std::unique_ptr<AppModel> m_model;
};

TEST_F(SignOutTest, NothingUnsentSignsOutAtOnce)
{
    AccountSignOut section(m_model.get(), m_queue.get());
    section.signOut();
    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedOut; }));
    EXPECT_FALSE(section.confirmingUnsyncedSignOut());
}

TEST_F(SignOutTest, AQueuedWriteThatSendsGoesOutFirst)
{
    queueText(QStringLiteral("A note written while offline, long enough."));
    AccountSignOut section(m_model.get(), m_queue.get());
    section.signOut();
    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedOut; }));
    EXPECT_FALSE(section.confirmingUnsyncedSignOut());
    // An empty queue and exactly one request show that the write was neither dropped nor sent
    // twice.
    EXPECT_TRUE(m_queue->ops().isEmpty());
    EXPECT_EQ(countRequests("POST", "/api/analyze"), 1);
}

TEST_F(SignOutTest, AWriteThatCannotBeSentAsksFirst)
{
    queueText(QStringLiteral("A note that stays on this machine for now."));
    // The service stops only now because the sign-in in SetUp needs it. From here the replay
    // cannot connect, and the write stays queued.
    service().stopListening();
    AccountSignOut section(m_model.get(), m_queue.get());
    section.signOut();
    ASSERT_TRUE(waitUntil([&] { return section.confirmingUnsyncedSignOut(); }));
    EXPECT_EQ(m_model->session().phase(), Phase::signedIn);

    section.cancel();
    EXPECT_FALSE(section.confirmingUnsyncedSignOut());
    EXPECT_EQ(m_model->session().phase(), Phase::signedIn);
    EXPECT_EQ(m_queue->ops().size(), 1);

    // Cancelling left both the session and the write alone, so a second attempt has to ask again.
    section.signOut();
    ASSERT_TRUE(waitUntil([&] { return section.confirmingUnsyncedSignOut(); }));
    section.signOutAnyway();
    EXPECT_FALSE(section.confirmingUnsyncedSignOut());
    // Read without waiting: the phase has changed by the time signOutAnyway() returns.
    EXPECT_EQ(m_model->session().phase(), Phase::signedOut);
    EXPECT_EQ(m_queue->ops().size(), 1) << "the write stays on disk for the same account";
}

TEST_F(SignOutTest, ASectionGoneMeanwhileShowsNothingAndStillSignsOut)
{
    queueText(QStringLiteral("Sent after the window closed, long enough."));
    auto section = std::make_unique<AccountSignOut>(m_model.get(), m_queue.get());
    section->signOut();
    // The section goes before the event loop has run again. The model and the queue outlive it,
    // and the sign-out has to finish with those alone.
    section.reset();
    ASSERT_TRUE(waitUntil([&] { return m_model->session().phase() == Phase::signedOut; }));
}

} // namespace
} // namespace quillary
