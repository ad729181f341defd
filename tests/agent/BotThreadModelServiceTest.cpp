/*
 * Runs the thread model end to end: a text sent through it reaches the development service, whose
 * run feeds events back into the last turn, and the tests compare that turn with the service's own
 * state. The fixture builds the client, the agent client and the model on top of each other, and
 * library() takes snapshots to compare before and after a change. A run moves on outside the
 * test's own calls, so each test waits for a state before it reads the cards, rows or outcome that
 * come with it.
 */
#include "ScriptedBotService.h"

#include "agent/BotThreadModel.h"
#include "devservice/DevState.h"
#include "platform/Clock.h"

#include "endpoints/EndpointFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace quillary {
namespace {

using test::waitUntil;

// The thread model over the real agent client and the development service's scripted runs.
class BotThreadModelServiceTest : public test::EndpointTest {
protected:
    void SetUp() override
    {
        // The base comes first because everything below is built from its client(). The model is
        // handed plain pointers to agent, m_bus and notifier and owns none of them, so they have
        // to outlive it.
        EndpointTest::SetUp();
        bot = std::make_unique<BotClient>(client());
        agent = std::make_unique<BotServiceClient>(*bot, client());
        model = std::make_unique<BotThreadModel>(BotThreadModel::Scope::library(),
                                                 BotThreadDependencies{agent.get(), &Clock::shared(), &m_bus, &notifier});
        QObject::connect(&m_bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &) {
            changedNotices += name == QLatin1String(Notifications::kBotChangedLibrary) ? 1 : 0;
        });
    }

    void TearDown() override
    {
        // The model goes while the service and client beneath it still stand; the base takes those
        // down next.
        model.reset();
        EndpointTest::TearDown();
    }

    // The demo library as the user sees it: each live item's title and folders, by id.
    std::map<QString, std::pair<QString, QStringList>> library()
    {
        // Keyed by id, so two snapshots compare with one ==, which covers the set of ids, the
        // titles and the folders. An item in the trash counts as gone: equal snapshots speak of
        // the live items, not of every record the service holds.
        std::map<QString, std::pair<QString, QStringList>> items;
        for (const dev::DevItem &item : service().state().items) {
            if (item.accountId == accountId() && !item.isInTrash()) {
                items[item.userItemId] = {item.title, item.folderIds};
            }
        }
        return items;
    }

    // Enough for an organise plan to file one item and rename another.
    void addThreeItems()
    {
        addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
        addItem(QStringLiteral("agent-b"), QStringLiteral("Second"));
        addItem(QStringLiteral("agent-c"), QStringLiteral("Third"));
    }

    // Needs at least one turn, since last() of a Qt list must not be called on an empty one.
    const BotTurn &last() const { return model->turns().last(); }

    // The emptiness check guards last(). A wait for done right after a send cannot be met by an
    // earlier turn, because send() has already appended the new one.
    bool waitForState(BotTurn::State state)
    {
        return waitUntil([&] { return !model->turns().isEmpty() && last().state == state; }, 10000);
    }

    // Null while the turn's run has no name yet, as an empty runId equals no id, and null when the
    // service holds no such run. The pointer leads into the service's own list, so it is looked up
    // afresh for each use rather than kept.
    dev::DevBotRun *storedRun()
    {
        for (dev::DevBotRun &run : service().state().chat.botRuns) {
            if (last().runId == run.id) {
                return &run;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the model goes before the agent client it points
    // to, and that one before bot.
    test::RecordingBotNotifier notifier;
    std::unique_ptr<BotClient> bot;
    std::unique_ptr<BotServiceClient> agent;
    std::unique_ptr<BotThreadModel> model;
    int changedNotices = 0;
};

TEST_F(BotThreadModelServiceTest, AnApprovedPlanChangesTheLibraryAndUndoingTheRunTakesItAllBack)
{
    addThreeItems();
    const auto before = library();

    model->send(QStringLiteral("Please organise my library"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    ASSERT_TRUE(model->pendingCard());
    EXPECT_TRUE(std::holds_alternative<BotCard::Plan>(model->pendingCard()->kind));
    EXPECT_EQ(library(), before) << "nothing changes before the plan is approved";

    model->answer(last(), *model->pendingCard(), BotClient::Answer::choice(QStringLiteral("all")), QStringLiteral("Do it all"));
    // Doing the plan in the foreground asks for no permission to post notices; the background test
    // below expects one request.
    EXPECT_EQ(notifier.permissionAsks, 0);
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_EQ(last().outcome, QStringLiteral("completed"));
    EXPECT_EQ(last().text, QStringLiteral("Tidied your library."));
    ASSERT_EQ(last().rows.size(), 3);
    EXPECT_TRUE(last().canUndoRun());
    const auto changed = library();
    // One item more than before: of the plan's three changes one writes a new item, one files and
    // one renames.
    EXPECT_EQ(changed.size(), before.size() + 1);
    int renamed = 0;
    int moved = 0;
    for (const auto &[id, item] : changed) {
        // The new item has no earlier title or folders to compare with, and before.at() would
        // throw for its id.
        if (before.count(id)) {
            renamed += item.first != before.at(id).first ? 1 : 0;
            moved += item.second != before.at(id).second ? 1 : 0;
        }
    }
    EXPECT_EQ(renamed, 1);
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(waitUntil([&] { return changedNotices == 1; }));

    model->undoRun(last());
    ASSERT_TRUE(waitUntil([&] { return last().rows[0].undone && last().rows[2].undone; }));
    EXPECT_EQ(library(), before);
    EXPECT_FALSE(last().canUndoRun());
    EXPECT_TRUE(waitUntil([&] { return changedNotices == 2; }));

    // Reloading shows the same turn, its actions undone.
    const std::optional<QString> conversation = model->conversationId();
    // A conversation id is needed for the reload: in library scope, loading without one starts an
    // empty conversation.
    ASSERT_TRUE(conversation);
    model->loadConversation(conversation);
    ASSERT_TRUE(waitUntil([&] { return !model->loading() && !model->turns().isEmpty(); }));
    EXPECT_TRUE(last().rows[1].undone);
    EXPECT_EQ(last().rows[1].undoMessage, QStringLiteral("Undone."));
}

// "Review each" asks for every change of the plan on its own: nothing changes before its own
// approval, a refused change is left, and the run ends after the last.
TEST_F(BotThreadModelServiceTest, ReviewingAPlanAsksForEachChangeOnItsOwn)
{
    addThreeItems();
    const auto before = library();
    model->send(QStringLiteral("Please organise my library"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    ASSERT_TRUE(std::holds_alternative<BotCard::Plan>(model->pendingCard()->kind));
    model->answer(last(), *model->pendingCard(), BotClient::Answer::choice(QStringLiteral("review")), QStringLiteral("Review each"));

    // Prefixes, because the rest of a summary names an item. They follow the order in which the
    // service asks, and the false in the middle shows that a refusal does not stop the changes
    // after it.
    const struct {
        const char *summary;
        bool allow;
    } steps[] = {
        {"Write \"Reading list\"", true},
        {"File \"", false},
        {"Rename \"", true},
    };
    // Remembers the card answered last, starting with the plan. Awaiting input looks the same for
    // each question, so a new interrupt id is what tells the next approval from the one just
    // answered.
    QString asked = last().cards.first().interruptId;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.summary);
        ASSERT_TRUE(waitUntil([&] {
            return last().state == BotTurn::State::awaitingInput && model->pendingCard() && model->pendingCard()->interruptId != asked;
        }, 10000)) << "no approval of its own";
        // A copy, because answering changes the turn's cards; approval points into this copy and
        // so stays valid through the call.
        const BotCard card = *model->pendingCard();
        asked = card.interruptId;
        const auto *approval = std::get_if<BotCard::Approval>(&card.kind);
        ASSERT_NE(approval, nullptr);
        EXPECT_TRUE(approval->summary.startsWith(QString::fromUtf8(step.summary))) << approval->summary.toStdString();
        model->answer(last(), card, BotClient::Answer::approve(step.allow), step.allow ? QStringLiteral("Allow") : QStringLiteral("Don't allow"));
    }
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_EQ(last().outcome, QStringLiteral("completed"));
    EXPECT_EQ(last().text, QStringLiteral("Tidied your library."));
    // The plan and its three approvals; the refused approval keeps its card but adds no row.
    EXPECT_EQ(last().cards.size(), 4);
    EXPECT_EQ(last().rows.size(), 2) << "the refused change was not made";
    const auto changed = library();
    EXPECT_EQ(changed.size(), before.size() + 1);
    int renamed = 0;
    for (const auto &[id, item] : before) {
        EXPECT_EQ(changed.at(id).second, item.second) << "nothing was filed";
        // An item counts as renamed if it has exactly this suffix, as "First" becoming "First
        // (renamed)". Going through before also makes at() throw if an old item has vanished.
        renamed += changed.at(id).first == item.first + QStringLiteral(" (renamed)") ? 1 : 0;
    }
    EXPECT_EQ(renamed, 1);
}

TEST_F(BotThreadModelServiceTest, AnApprovalRenamesAndUndoingTheActionRenamesBack)
{
    addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
    const auto before = library();
    model->send(QStringLiteral("rename something"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    // Copied while the card is open, so the second answer below still presents an open card and
    // the model has to notice by itself that it was answered.
    const BotCard card = *model->pendingCard();
    model->answer(last(), card, BotClient::Answer::approve(true), QStringLiteral("Okay"));
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    ASSERT_EQ(last().rows.size(), 1);
    EXPECT_NE(library(), before);

    // The card is closed: answering it again sends nothing.
    const std::size_t runs = service().state().chat.botRuns.size();
    model->answer(last(), card, BotClient::Answer::approve(true), QStringLiteral("Okay"));
    EXPECT_EQ(last().cards[0].answer, QStringLiteral("Okay"));

    model->undoAction(last(), last().rows[0]);
    ASSERT_TRUE(waitUntil([&] { return last().rows[0].undone; }));
    EXPECT_EQ(last().rows[0].undoMessage, QStringLiteral("Undone."));
    EXPECT_EQ(library(), before);
    // Undoing it twice is answered, and changes nothing more.
    model->undoAction(last(), last().rows[0]);
    ASSERT_TRUE(waitUntil([&] { return last().rows[0].undoMessage == QStringLiteral("Already undone."); }));
    EXPECT_EQ(library(), before);
    EXPECT_EQ(service().state().chat.botRuns.size(), runs);
}

// An action the service does not know (its run is gone) is not undone: the service refuses it
// and the row says the undo failed, neither struck through nor changing the library.
TEST_F(BotThreadModelServiceTest, UndoingAnActionTheServiceDoesNotKnowShowsTheFailure)
{
    addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
    model->send(QStringLiteral("rename something"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    model->answer(last(), *model->pendingCard(), BotClient::Answer::approve(true), QStringLiteral("Okay"));
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    ASSERT_EQ(last().rows.size(), 1);
    ASSERT_TRUE(last().rows[0].actionId);
    // Wiped after the run has ended: the row keeps its action id, but the service can no longer
    // find it. The snapshot on the next line already holds the new title, so equality at the end
    // means the rename stayed.
    service().state().chat.botRuns.clear();
    const auto before = library();

    model->undoAction(last(), last().rows[0]);
    ASSERT_TRUE(waitUntil([&] { return last().rows[0].undoMessage.has_value(); }));
    EXPECT_EQ(last().rows[0].undoMessage, QStringLiteral("Couldn't undo that. Try again."));
    EXPECT_FALSE(last().rows[0].undone);
    EXPECT_EQ(library(), before);
}

TEST_F(BotThreadModelServiceTest, ATypedTextAnswersTheQuestionThatWaits)
{
    model->send(QStringLiteral("ask me a question"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    model->send(QStringLiteral("Papers"));
    // The text was taken as the answer to the open card, so no second turn was started.
    EXPECT_EQ(model->turns().size(), 1);
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_EQ(last().cards[0].answer, QStringLiteral("Papers"));
    EXPECT_EQ(last().text, QStringLiteral("I looked in: Papers."));
    EXPECT_FALSE(last().error);
}

TEST_F(BotThreadModelServiceTest, AStopPressedBeforeTheRunIsNamedReachesTheService)
{
    model->send(QStringLiteral("lose the done event"));
    // Nothing has run between the two calls, so the run has no name to send a stop for. The turn
    // ends locally at once, and the wait below sees the stop arrive once the name is known. Its
    // order matters: storedRun() is tested for null before its status is read.
    model->stop();
    EXPECT_EQ(last().outcome, QStringLiteral("cancelled"));
    ASSERT_TRUE(waitUntil([&] { return last().runId && storedRun() && storedRun()->status == QStringLiteral("cancelled"); }));
    EXPECT_EQ(last().state, BotTurn::State::done);
    EXPECT_FALSE(last().openCard());
}

TEST_F(BotThreadModelServiceTest, ADroppedStreamIsCaughtUpAndALostDoneEventEndsTheTurn)
{
    model->send(QStringLiteral("drop the stream please"));
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_EQ(last().text, QStringLiteral("Here is what I found."));
    EXPECT_EQ(last().outcome, QStringLiteral("completed"));

    model->send(QStringLiteral("lose the done event"));
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_FALSE(last().status);
    EXPECT_FALSE(model->isRunning());
    // A third turn shows that the lost event left nothing behind that blocks sending; a model that
    // still counted itself as running would ignore the text.
    model->send(QStringLiteral("and then something else"));
    EXPECT_EQ(model->turns().size(), 3);
}

TEST_F(BotThreadModelServiceTest, ABackgroundTaskIsFollowedUntilItFinishesAndTellsTheUser)
{
    addThreeItems();
    model->send(QStringLiteral("organise it in the background"));
    ASSERT_TRUE(waitForState(BotTurn::State::awaitingInput));
    model->answer(last(), *model->pendingCard(), BotClient::Answer::choice(QStringLiteral("background")), QStringLiteral("Run in background"));
    // Counted right after the call, without a wait: choosing the background asks at once, not when
    // the task ends.
    EXPECT_EQ(notifier.permissionAsks, 1);
    ASSERT_TRUE(waitUntil([&] { return last().task.has_value(); }));
    EXPECT_EQ(last().state, BotTurn::State::running);
    // Its end comes due two seconds later and is seen by the next poll, four seconds apart.
    ASSERT_TRUE(waitForState(BotTurn::State::done));
    EXPECT_EQ(last().rows.size(), 3);
    // Asserted because the lines below read the first notice; the count also shows that the end of
    // the task was announced once.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, QStringLiteral("Background task finished"));
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("Tidied your library."));
    EXPECT_EQ(notifier.posted[0].conversationId, model->conversationId());
}

} // namespace
} // namespace quillary
