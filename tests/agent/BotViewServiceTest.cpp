/*
 * Simulates clicks and keystrokes on the agent's widgets, then compares what the view shows, what
 * the thread model holds and what the service has stored. A typical test types a message, waits
 * for the last turn to reach a state, presses a control found by its title and waits again.
 * Replies and view updates come through the event loop, so a check made straight after a click can
 * still see the old state. The fixture owns one client, model and view per test, and the item
 * panel tests build further models on the same client through makeModel().
 */
#include "ScriptedBotService.h"

#include "agent/BotCardView.h"
#include "agent/BotPillButton.h"
#include "agent/BotRowView.h"
#include "agent/BotThreadModel.h"
#include "agent/BotThreadView.h"
#include "agent/BotTurnView.h"
#include "agent/ItemAgentPanel.h"
#include "devservice/DevState.h"
#include "platform/Clock.h"
#include "app/ui/UiShots.h"
#include "chat/ChatClient.h"
#include "chat/ChatConversations.h"
#include "chat/ChatModel.h"

#include "endpoints/EndpointFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace quillary {
namespace {

using test::waitUntil;

// The agent's views over the real client and the development service's scripted runs,
// driven by clicks and keys as a user would.
class BotViewServiceTest : public test::EndpointTest {
protected:
    // The base class goes first because client() comes from it, and each object after that is
    // handed the one before. The view is shown because isVisible() is false for the children of a
    // window that is not, and control() would then find nothing to press.
    void SetUp() override
    {
        EndpointTest::SetUp();
        bot = std::make_unique<BotClient>(client());
        agent = std::make_unique<BotServiceClient>(*bot, client());
        model = makeModel(BotThreadModel::Scope::library());
        view = std::make_unique<BotThreadView>(model.get(), BotThreadViewOptions{});
        view->resize(700, 900);
        view->show();
        addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
        addItem(QStringLiteral("agent-b"), QStringLiteral("Second"));
        addItem(QStringLiteral("agent-c"), QStringLiteral("Third"));
    }

    // The view holds a bare pointer to the model, so it goes first. The agent client outlives both
    // and is destroyed with the fixture's members.
    void TearDown() override
    {
        view.reset();
        model.reset();
        EndpointTest::TearDown();
    }

    // The model receives bare pointers to the fixture's agent client, bus and notifier, so it must
    // not outlive the fixture. Models made here for a panel report to the same notifier as the
    // main one.
    std::unique_ptr<BotThreadModel> makeModel(const BotClient::Scope &scope)
    {
        return std::make_unique<BotThreadModel>(scope, BotThreadDependencies{agent.get(), &Clock::shared(), &m_bus, &notifier});
    }

    // A snapshot of titles and folders by item ID, taken from the service's state rather than from
    // a view. Maps compare by value, so two snapshots differ after a rename, a move between
    // folders, or an item entering or leaving the trash. Other changes to an item go unnoticed.
    std::map<QString, std::pair<QString, QStringList>> library()
    {
        std::map<QString, std::pair<QString, QStringList>> items;
        for (const dev::DevItem &item : service().state().items) {
            if (item.accountId == accountId() && !item.isInTrash()) {
                items[item.userItemId] = {item.title, item.folderIds};
            }
        }
        return items;
    }

    // Return is a separate key press because it is what sends the message; the text alone would
    // stay in the composer.
    void type(BotThreadView &thread, const QString &text)
    {
        QTest::keyClicks(thread.composer(), text);
        QTest::keyClick(thread.composer(), Qt::Key_Return);
    }

    // Null until the first turn has a view, so a caller that may run earlier has to check.
    BotTurnView *lastTurn(BotThreadView &thread) { return thread.turnViews().isEmpty() ? nullptr : thread.turnViews().last(); }

    // The open card's control with this title in the last turn, once it is clickable.
    QAbstractButton *control(BotThreadView &thread, const QString &title)
    {
        // Stays null when ten seconds pass without a match, which is why callers assert on the
        // result before clicking it.
        QAbstractButton *found = nullptr;
        waitUntil([&] {
            // Looked up again on each poll, since the turn, its card or its buttons may not exist
            // when the wait begins.
            BotTurnView *turn = lastTurn(thread);
            if (!turn) {
                return false;
            }
            for (BotCardView *card : turn->findChildren<BotCardView *>()) {
                for (QAbstractButton *button : card->controls()) {
                    // Either the text or the accessible name may match. Disabled buttons are
                    // passed over: an answered question keeps its options on screen, and a click
                    // on one of those would do nothing.
                    if ((button->text() == title || button->accessibleName() == title) && button->isEnabled() && button->isVisible()) {
                        found = button;
                        return true;
                    }
                }
            }
            return false;
        }, 10000);
        return found;
    }

    // Looks at the last turn only. Once a thread already has a finished turn, waiting for done
    // could succeed on that old turn, so a test that sends a second message also waits for the
    // turn count or the conversation ID to change.
    bool waitForState(BotThreadModel &thread, BotTurn::State state)
    {
        return waitUntil([&] { return !thread.turns().isEmpty() && thread.turns().last().state == state; }, 15000);
    }

    test::RecordingBotNotifier notifier;
    std::unique_ptr<BotClient> bot;
    std::unique_ptr<BotServiceClient> agent;
    std::unique_ptr<BotThreadModel> model;
    std::unique_ptr<BotThreadView> view;
};

TEST_F(BotViewServiceTest, ApprovingThePlanChangesTheLibraryAndUndoingTheRunChangesItBack)
{
    const auto before = library();
    type(*view, QStringLiteral("Please organise my library"));
    QAbstractButton *doAll = control(*view, QStringLiteral("Do it all"));
    ASSERT_NE(doAll, nullptr);
    // The plan is only a proposal at this point: the library must stay untouched until it is
    // approved.
    EXPECT_EQ(library(), before);
    QTest::mouseClick(doAll, Qt::LeftButton);
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    EXPECT_NE(library(), before);
    BotTurnView *turn = lastTurn(*view);
    // The model reaches done before the turn's view has caught up, so the button needs a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return turn->undoRunButton() && turn->undoRunButton()->isVisible(); }));
    EXPECT_TRUE(turn->parts().contains(QStringLiteral("answer")));
    // The card shows the answer as the service recorded it.
    const BotCard &card = model->turns().last().cards[0];
    EXPECT_FALSE(card.open);
    EXPECT_EQ(turn->findChild<BotCardView *>()->texts().last(), QStringLiteral("You answered: Do it all"));
    EXPECT_TRUE(turn->findChild<BotCardView *>()->controls().isEmpty());
    // The run's ID is part of the path, so this finds the answer posted for this very run.
    const auto sent = lastRequest("POST", "/api/bot/runs/" + model->turns().last().runId->toUtf8() + "/respond");
    ASSERT_TRUE(sent);
    EXPECT_EQ(bodyOf(*sent).value(QStringLiteral("answer")).toObject(), BotClient::Answer::approve(true).json());

    QTest::mouseClick(turn->undoRunButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return library() == before; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !turn->parts().contains(QStringLiteral("undoRun")); }));
    // isHidden() reads the button's own flag, while a false isVisible() could merely mean that a
    // parent is hidden.
    for (BotRowView *row : turn->findChildren<BotRowView *>()) {
        EXPECT_TRUE(row->undoButton()->isHidden());
    }
}

TEST_F(BotViewServiceTest, AllowingAChangeRenamesAndItsRowUndoesIt)
{
    const auto before = library();
    type(*view, QStringLiteral("rename something"));
    QAbstractButton *allow = control(*view, QStringLiteral("Allow"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    EXPECT_NE(library(), before);
    BotTurnView *turn = lastTurn(*view);
    BotRowView *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Searched for inside the wait because the row may appear only after the run is done.
        row = turn->findChild<BotRowView *>();
        return row && row->undoButton()->isVisible();
    }));
    // Measured while the undo button is still showing, to compare with the height once the undo
    // line has taken its place.
    const int withPill = row->height();
    QTest::mouseClick(row->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return row->undoLine()->isVisible(); }, 10000));
    EXPECT_EQ(row->undoLine()->text(), QStringLiteral("Undone."));
    EXPECT_TRUE(row->summaryLabel()->font().strikeOut());
    // Layout requests are posted events and handling one can post another, so a single pass might
    // leave the height half updated.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(); // the layouts settle
    EXPECT_EQ(row->height(), withPill) << "the undone row keeps its height";
    EXPECT_EQ(library(), before);
}

TEST_F(BotViewServiceTest, RefusingAChangeLeavesTheLibraryAlone)
{
    const auto before = library();
    type(*view, QStringLiteral("rename something"));
    QAbstractButton *refuse = control(*view, QStringLiteral("Don't allow"));
    ASSERT_NE(refuse, nullptr);
    QTest::mouseClick(refuse, Qt::LeftButton);
    // A refusal still ends the run as done; what sets it apart is the reply, the recorded answer
    // and the unchanged library.
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    EXPECT_EQ(model->turns().last().text, QStringLiteral("Left everything as it was."));
    EXPECT_EQ(model->turns().last().cards[0].answer, QStringLiteral("Don't allow"));
    EXPECT_EQ(library(), before);
}

TEST_F(BotViewServiceTest, ChoosingAnOptionAnswersTheQuestion)
{
    type(*view, QStringLiteral("ask me a question"));
    ASSERT_TRUE(waitForState(*model, BotTurn::State::awaitingInput));
    // Copied, because the options are still needed after the answer is sent, when the card is no
    // longer pending. The state awaited above is what makes it fit to dereference.
    const BotCard card = *model->pendingCard();
    const auto &ask = std::get<BotCard::Ask>(card.kind);
    ASSERT_FALSE(ask.options.isEmpty());
    const BotEvent::Option option = ask.options.first();
    // The button's title joins key and label: key "A" with label "Notes" gives "A. Notes". The
    // card records that whole title as the answer, while the agent's reply names only the key.
    QAbstractButton *row = control(*view, option.key + QStringLiteral(". ") + option.label);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(view->composer()->placeholderText(), QStringLiteral("Or type your own answer"));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    EXPECT_EQ(model->turns().last().text, QStringLiteral("I looked in: %1.").arg(option.key));
    EXPECT_EQ(model->turns().last().cards[0].answer, option.key + QStringLiteral(". ") + option.label);
    BotCardView *shown = lastTurn(*view)->findChild<BotCardView *>();
    ASSERT_TRUE(waitUntil([&] { return !shown->card().open; }));
    // Unlike an approved plan, whose controls disappear, an answered question keeps one control
    // per option, disabled.
    ASSERT_EQ(shown->controls().size(), ask.options.size()) << "the answered question keeps its options";
    EXPECT_FALSE(shown->controls().first()->isEnabled()) << "dimmed";
}

TEST_F(BotViewServiceTest, TheStopButtonStopsTheRun)
{
    type(*view, QStringLiteral("lose the done event"));
    ASSERT_TRUE(waitUntil([&] { return view->stopButton()->isVisible(); }));
    QTest::mouseClick(view->stopButton(), Qt::LeftButton);
    // Checked without a wait: the model marks the turn cancelled during the click itself, and the
    // service's own record follows later.
    EXPECT_EQ(model->turns().last().outcome, QStringLiteral("cancelled"));
    ASSERT_TRUE(waitUntil([&] {
        for (const dev::DevBotRun &run : service().state().chat.botRuns) {
            // An unset run ID equals no stored ID, so the loop then finds nothing and the wait
            // goes on.
            if (model->turns().last().runId == run.id) {
                return run.status == QStringLiteral("cancelled");
            }
        }
        return false;
    }, 10000));
    // Gives the view a pass of the event loop to swap the stop button for the send button.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->sendButton()->isVisible());
    EXPECT_FALSE(view->stopButton()->isVisible());
}

// The coroutine keeps references to both arguments, so the caller must keep them alive until done
// turns true.
QCoro::Task<void> botViewRefreshList(ChatModel &chat, bool &done)
{
    co_await chat.refreshConversations();
    done = true;
}

TEST_F(BotViewServiceTest, TheAgentsConversationsAreListedSearchedRenamedAndDeletedInTheSwitcher)
{
    ChatClient chatClient(client());
    ChatModel chat(chatClient, Clock::shared());
    ChatConversationsHeader header(&chat);
    header.resize(600, 700);
    header.show();
    auto listed = [&] {
        QStringList ids;
        for (const Conversation &conversation : chat.conversations())
            ids << conversation.id;
        return ids;
    };
    // Turns the coroutine into a call that can be asserted on. The task and its flag live in this
    // scope while the wait runs the event loop, and a timeout gives false.
    auto refresh = [&] {
        bool done = false;
        QCoro::Task<void> refreshing = botViewRefreshList(chat, done);
        return waitUntil([&] { return done; });
    };

    // Two turns in one conversation, then a second conversation.
    type(*view, QStringLiteral("find my notes on sleep"));
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    type(*view, QStringLiteral("and those on memory"));
    // The size is checked as well because the first turn is already done and would satisfy the
    // state check alone.
    ASSERT_TRUE(waitUntil([&] { return model->turns().size() == 2 && model->turns().last().state == BotTurn::State::done; }, 15000));
    ASSERT_TRUE(model->conversationId().has_value());
    const QString first = *model->conversationId();
    // With no ID the thread leaves its conversation, so the next message opens a new one.
    model->loadConversation(std::nullopt);
    type(*view, QStringLiteral("what is in the Second item"));
    // The new ID arrives with the service's reply; comparing it with the first rules out a
    // leftover.
    ASSERT_TRUE(waitUntil([&] { return model->conversationId() && *model->conversationId() != first; }, 15000));
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    const QString second = *model->conversationId();

    // As the pane does when the agent names a conversation: the header then names it too.
    chat.adoptConversationId(first);
    ASSERT_TRUE(refresh());
    ASSERT_EQ(listed(), (QStringList{second, first})) << "newest first";
    EXPECT_EQ(header.title(), QStringLiteral("find my notes on sleep"));
    // The list is newest first, so last() is the older conversation, and its snippet comes from
    // the second message.
    EXPECT_TRUE(chat.conversations().last().snippet.value_or(QString()).contains(QStringLiteral("memory")));

    header.setOpen(true);
    ChatConversationsSwitcher *card = header.switcher();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->row(first), nullptr);
    ASSERT_NE(card->row(second), nullptr);
    // Only the second message of the first conversation holds this word, and its title does not,
    // so a match shows that the search reaches past titles.
    QTest::keyClicks(card->searchField(), QStringLiteral("memory"));
    ASSERT_TRUE(waitUntil([&] { return card->search().results.has_value(); }));
    EXPECT_NE(card->row(first), nullptr);
    EXPECT_EQ(card->row(second), nullptr);
    QTest::keyClick(card->searchField(), Qt::Key_Escape);

    card->beginRename(chat.conversations().last());
    auto *field = card->list()->findChild<QLineEdit *>(QStringLiteral("chatRenameField"));
    ASSERT_NE(field, nullptr);
    // Without the selection the typed name would be added to the old title instead of replacing
    // it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Sleep and memory"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return header.title() == QStringLiteral("Sleep and memory"); }));

    // first() is the newer conversation, so the one the header names remains.
    card->remove(chat.conversations().first());
    ASSERT_TRUE(waitUntil([&] { return listed() == QStringList{first}; }));
    // The list may have dropped the entry locally, so it is fetched again to learn what the
    // service holds.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(listed(), QStringList{first}) << "the service no longer lists the deleted one";
}

TEST_F(BotViewServiceTest, TheItemPanelsComposerShowsItsWholePlaceholderAndScrollsOnlyPastSixLines)
{
    view->hide();
    ItemAgentPanel panel(QStringLiteral("agent-a"), nullptr, [&](const BotClient::Scope &scope) { return makeModel(scope); });
    panel.resize(420, 700);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.bot() && !panel.bot()->loading(); }));
    QPlainTextEdit *field = panel.threadView()->composer();
    const int margin = int(field->document()->documentMargin());
    const int lineSpacing = QFontMetrics(field->font()).lineSpacing();
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    // The field draws its placeholder wrapped at its width below the top margin.
    for (const int width : {420, 320, 700}) {
        panel.resize(width, 700);
        settle();
        // The huge height leaves width as the only limit, so the result is the full height the
        // wrapped text needs. With a margin of 4 and two lines of 17 pixels, the viewport must be
        // at least 38 high.
        const QRect wrapped = QFontMetrics(field->font()).boundingRect(
            QRect(0, 0, field->viewport()->width() - margin, INT_MAX), Qt::AlignTop | Qt::TextWordWrap, field->placeholderText());
        EXPECT_LE(margin + wrapped.height(), field->viewport()->height()) << "at " << width;
        // At the narrow widths the text must take more than one line, or the height check would
        // prove little. At 700 it may fit on one.
        if (width < 700) {
            EXPECT_GT(wrapped.height(), lineSpacing) << "the placeholder wraps at " << width;
        }
    }

    panel.resize(420, 700);
    const struct {
        QString text;
        bool scrolls;
    } cases[] = {
        {QStringLiteral("one"), false},
        {QStringLiteral("one\ntwo"), false},
        {QStringLiteral("one\ntwo\nthree"), false},
        {QStringLiteral("Sleep well and often, since the notes say memory settles at night, and wake late when you can"), false},
        {QStringLiteral("1\n2\n3\n4\n5\n6"), false},
        {QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"), true},
    };
    // Filled by the case whose text ends in 6 and read by the scrolling case, so the six-line text
    // must come earlier in the table.
    int sixLines = 0;
    for (const auto &c : cases) {
        field->setPlainText(c.text);
        settle();
        // The long sentence has no line breaks, so it also covers lines made by wrapping.
        EXPECT_EQ(field->verticalScrollBar()->isVisible(), c.scrolls) << c.text.toStdString();
        if (c.text.endsWith(QLatin1Char('6')))
            sixLines = field->height();
        if (c.scrolls) {
            EXPECT_EQ(field->height(), sixLines) << "it grows no further than six lines";
        }
    }
}

TEST_F(BotViewServiceTest, TheItemPanelTalksAboutItsItemAndStopsWhenHidden)
{
    view->hide();
    BotClient::Scope madeFor;
    ItemAgentPanel panel(QStringLiteral("agent-a"), nullptr, [&](const BotClient::Scope &scope) {
        madeFor = scope;
        return makeModel(scope);
    });
    EXPECT_EQ(panel.bot(), nullptr) << "made when it first comes on screen";
    panel.resize(420, 700);
    panel.show();
    ASSERT_NE(panel.bot(), nullptr);
    EXPECT_EQ(madeFor, BotClient::Scope::item(QStringLiteral("agent-a")));
    EXPECT_FALSE(panel.threadView()->emptyState()->isVisible());
    EXPECT_EQ(panel.threadView()->composer()->placeholderText(), QStringLiteral("Ask about this item, or tell Quillary Bot what to do"));
    ASSERT_TRUE(waitUntil([&] { return !panel.bot()->loading(); }));

    type(*panel.threadView(), QStringLiteral("rename something"));
    ASSERT_TRUE(waitForState(*panel.bot(), BotTurn::State::awaitingInput));
    // Falls back to an empty string when nothing was posted, so the check below fails with a
    // message instead of reading an empty optional.
    const QString sent = lastRequest("POST", "/api/bot/turn") ? QString::fromUtf8(lastRequest("POST", "/api/bot/turn")->body) : QString();
    EXPECT_TRUE(sent.contains(QStringLiteral("agent-a"))) << sent.toStdString();
    // Kept to prove that hiding and showing the panel brings back the same model and not a new
    // one.
    BotThreadModel *thread = panel.bot();
    panel.hide();
    EXPECT_EQ(thread->trackedTaskCount(), 0) << "leaving the screen stops the thread's work";
    EXPECT_EQ(thread->turns().size(), 1) << "and keeps its turns";
    panel.show();
    EXPECT_EQ(panel.bot(), thread);
    // The approval that was pending when the panel was hidden can still be answered, and the run
    // goes on to its end.
    QAbstractButton *allow = control(*panel.threadView(), QStringLiteral("Allow"));
    ASSERT_NE(allow, nullptr);
    test::saveUiShot(panel.grab().toImage(), QStringLiteral("item-agent-panel-approval.png"));
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(waitForState(*thread, BotTurn::State::done));
    // Lets the view draw the finished turn before the picture is taken.
    QCoreApplication::processEvents();
    test::saveUiShot(panel.grab().toImage(), QStringLiteral("item-agent-panel-done.png"));
}

} // namespace
} // namespace quillary

namespace quillary {
namespace {

// Unnamed namespaces in one translation unit are the same namespace, so the fixture above is
// visible here.
TEST_F(BotViewServiceTest, RunningThePlanInTheBackgroundShowsTheTaskAndTellsTheUserWhenItEnds)
{
    const auto before = library();
    type(*view, QStringLiteral("organise it in the background"));
    QAbstractButton *background = control(*view, QStringLiteral("Run in background"));
    ASSERT_NE(background, nullptr);
    QTest::mouseClick(background, Qt::LeftButton);
    // This one turn view is followed from the running task to its end, so the task card has to
    // come and go within it.
    BotTurnView *turn = lastTurn(*view);
    ASSERT_TRUE(waitUntil([&] { return turn->parts().contains(QStringLiteral("task")); }, 10000));
    EXPECT_FALSE(turn->parts().contains(QStringLiteral("status"))) << "the task card stands in for the status line";
    ASSERT_TRUE(waitForState(*model, BotTurn::State::done));
    // The model publishes its turns to the views on the next pass of the event loop.
    EXPECT_TRUE(waitUntil([&] { return !turn->parts().contains(QStringLiteral("task")); }))
        << "the task card goes when the run ends";
    // One notification for the whole run, already posted by the time the turn is done.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, QStringLiteral("Background task finished"));
    EXPECT_NE(library(), before);
}

} // namespace
} // namespace quillary
