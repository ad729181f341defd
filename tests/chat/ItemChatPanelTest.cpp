// The item chat panel: what may be sent, and a question answered by the development service.
#include "ScriptedChatClient.h"
#include "support/BubbleFit.h"

#include "chat/ChatClient.h"
#include "chat/ChatStreamError.h"
#include "chat/ItemChatModel.h"
#include "chat/ItemChatPanel.h"

#include "app/ui/UiShots.h"
#include "endpoints/EndpointFixture.h"
#include "markdown/MDFont.h"
#include "markdown/MarkdownText.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::after;

// The key event is delivered to the composer directly and handled before the call returns, so the
// effects of sending can be checked at once.
void pressReturn(ItemChatPanel &panel)
{
    QTest::keyClick(panel.composer(), Qt::Key_Return);
}

// Child lookup also finds hidden labels, so null means that the note does not exist at all.
// Whether it is showing has to be asked separately.
QLabel *tooLongNote(ItemChatPanel &panel)
{
    for (QLabel *label : panel.findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Your message is too long. Shorten it to send."))
            return label;
    return nullptr;
}

class ItemChatPanelTest : public ::testing::Test {
protected:
    ItemChatPanelTest() { ItemChatModel::clearHistoryCache(); }
    // The order matters: the panel goes first while its client and clock still exist, then the
    // clock runs out any scripted work, and last the cache drops the thread, which would otherwise
    // live on into the next test.
    ~ItemChatPanelTest() override
    {
        panel.reset();
        test::advance(clock, 2000); // scripted work ends while its clock exists
        ItemChatModel::clearHistoryCache();
    }
    // Opens a panel on an empty thread and moves the clock past the 5 ms load. Calling it again
    // replaces the panel, but a thread still in the cache would be picked up by the new one, so
    // the looping tests clear the cache first. The panel must be shown, as isVisible is false for
    // any child of a hidden window.
    void open()
    {
        client.history.push_back(after(5, QList<StoredChatMessage>{}));
        panel = std::make_unique<ItemChatPanel>(QStringLiteral("item-1"), nullptr, client);
        panel->resize(380, 600);
        panel->show();
        test::advance(clock, 10);
    }

    ManualClock clock;
    test::ScriptedChatClient client{clock};
    std::unique_ptr<ItemChatPanel> panel;
};

TEST_F(ItemChatPanelTest, OnlyASendableDraftGoesOut)
{
    struct Case {
        const char *name;
        QString draft;
        bool sends;
        bool tooLong;
    };
    // A draft is stopped for two different reasons: too long, which shows the note, and blank,
    // which only disables the button. The flag row has exactly the permitted number of characters
    // but three code units more, so a check on the string's size would refuse it.
    const Case cases[] = {
        {"at the limit", QString(ItemChatPanel::maxDraftLength, QLatin1Char('a')), true, false},
        {"one over the limit", QString(ItemChatPanel::maxDraftLength + 1, QLatin1Char('a')), false, true},
        {"blank", QStringLiteral("  \n \n "), false, false},
        // Counted as people see them: each flag is one character, though four code units.
        {"a flag and the rest at the limit", QStringLiteral("\U0001F1EB\U0001F1F7") + QString(ItemChatPanel::maxDraftLength - 1, QLatin1Char('x')), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemChatModel::clearHistoryCache();
        open();
        panel->composer()->setPlainText(c.draft);
        EXPECT_EQ(panel->sendButton()->isEnabled(), c.sends);
        ASSERT_NE(tooLongNote(*panel), nullptr);
        EXPECT_EQ(tooLongNote(*panel)->isVisible(), c.tooLong);
        // An answer is scripted even for drafts that must not go out. What such a case leaves in
        // the queue is removed at the end of the loop, or the next case would find two scripts.
        client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Yes.")), nullptr}, {1, ChatEvent::done(), nullptr}});
        pressReturn(*panel);
        // Counted before the clock moves: sending adds the question and its still empty answer
        // together, and a refused draft adds neither.
        EXPECT_EQ(panel->chat()->turns().size(), c.sends ? 2 : 0);
        EXPECT_EQ(panel->composer()->toPlainText().isEmpty(), c.sends) << "an unsent draft stays in the field";
        test::advance(clock, 50);
        client.streams.clear();
    }
}

// The question's bubble is its text's height plus the padding, 12 in and 8 down, at every width
// the panel takes.
TEST_F(ItemChatPanelTest, TheQuestionBubbleIsItsTextsHeightPlusPaddingAtEveryWidth)
{
    for (const auto &[name, question] : test::questionShapes()) {
        SCOPED_TRACE(name);
        ItemChatModel::clearHistoryCache();
        open();
        client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Yes.")), nullptr}, {1, ChatEvent::done(), nullptr}});
        panel->composer()->setPlainText(question);
        pressReturn(*panel);
        test::advance(clock, 50);
        QLabel *bubble = nullptr;
        // The label is compared with the trimmed question because the thread shows it without
        // outer blanks, which some shapes may have.
        for (QLabel *label : panel->findChildren<QLabel *>())
            if (label->text() == question.trimmed())
                bubble = label;
        ASSERT_NE(bubble, nullptr);
        // The first width comes back at the end, so a height kept from a narrower or wider layout
        // would be noticed.
        for (const int width : {380, 300, 600, 380}) {
            SCOPED_TRACE(width);
            panel->resize(width, 600);
            // Delivers only the pending layout requests, so the new width reaches the bubble
            // without running a whole event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int row = bubble->parentWidget()->width();
            // A bubble may take 70 per cent of its row, rounded down. The small addition guards
            // against binary fractions: for a row of 350, 0.7 * 350 comes out just under 245 and
            // would be floored to 244.
            test::expectBubbleFitsItsText(bubble, static_cast<int>(std::floor(0.7 * row + 1e-6)), row, {12, 8, 12, 8});
        }
        client.streams.clear();
    }
}

TEST_F(ItemChatPanelTest, WhileAnAnswerStreamsNothingMoreGoesOut)
{
    open();
    QLabel *empty = nullptr;
    for (QLabel *label : panel->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Ask about this item. Answers stay in one thread."))
            empty = label;
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(panel->composer()->font(), MDFont::named(QStringLiteral("Satoshi-Light"), 17).toQFont())
        << "the composer writes in the light display face";
    test::saveUiShot(panel->grab().toImage(), QStringLiteral("item-chat-panel-empty.png"));
    client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Rivers ")), nullptr},
                              {100, ChatEvent::delta(QStringLiteral("meet the sea.")), nullptr},
                              {1, ChatEvent::done(), nullptr}});
    panel->composer()->setPlainText(QStringLiteral("Where do rivers go?"));
    // Sends with the button here, where the other tests press Return, so both ways of sending are
    // covered.
    QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
    test::advance(clock, 20);
    // By now the first piece has arrived, at 10 ms, and the second is due at 110. This draft would
    // be sendable by itself, so the disabled button can only come from the running answer.
    panel->composer()->setPlainText(QStringLiteral("And lakes?"));
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    pressReturn(*panel);
    // Return must neither send the draft nor clear it; the user can send it once the answer is
    // complete.
    EXPECT_EQ(panel->composer()->toPlainText(), QStringLiteral("And lakes?"));
    // The same pointer is read again after the stream ends, so the answer's widget has to be
    // updated in place. Rebuilding it for each piece would leave this pointer dangling.
    auto *answer = panel->findChild<MarkdownText *>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->markdown(), QStringLiteral("Rivers ")) << "the answer grows as it streams";
    test::saveUiShot(panel->grab().toImage(), QStringLiteral("item-chat-panel-streaming.png"));
    test::advance(clock, 200);
    EXPECT_EQ(answer->markdown(), QStringLiteral("Rivers meet the sea."));
    EXPECT_FALSE(empty->isVisible());
    // The button comes back without any typing, because the waiting draft is checked again when
    // the answer ends.
    EXPECT_TRUE(panel->sendButton()->isEnabled());
}

TEST_F(ItemChatPanelTest, AnAnswerRefusedForTheAllowanceShowsItsNoticeUnderIt)
{
    open();
    const UsageRefusal refusal{QStringLiteral("You've used this month's AI allowance."), std::nullopt};
    // Here the refusal follows some text, so the partial answer stays and the notice gets a label
    // of its own, found by object name.
    client.streams.push_back({{10, ChatEvent::delta(QStringLiteral("Partly ")), nullptr},
                              {10, std::nullopt, std::make_exception_ptr(ChatStreamError::sharedAI(refusal))}});
    panel->composer()->setPlainText(QStringLiteral("Summarise it"));
    pressReturn(*panel);
    test::advance(clock, 50);
    ASSERT_EQ(panel->chat()->turns().size(), 2);
    ASSERT_TRUE(panel->chat()->turns()[1].limit);
    auto *notice = panel->findChild<QLabel *>(QStringLiteral("itemChatLimit"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), refusal.message);
    // The notice sits under the answer.
    auto *answer = panel->findChild<MarkdownText *>();
    ASSERT_NE(answer, nullptr);
    // The two widgets may have different parents, so both positions are mapped to the panel first.
    // y grows downwards: the larger value is the lower widget.
    EXPECT_GT(notice->mapTo(panel.get(), QPoint()).y(), answer->mapTo(panel.get(), QPoint()).y());
    test::saveUiShot(panel->grab().toImage(), QStringLiteral("item-chat-panel-refused.png"));
}

// The panel over the real chat client: a question typed and sent gets the service's answer.
class ItemChatPanelServiceTest : public test::EndpointTest {
protected:
    // The base fixture has to be set up first, since the chat client is built from its client and
    // request ids.
    void SetUp() override
    {
        EndpointTest::SetUp();
        ItemChatModel::clearHistoryCache();
        chat = std::make_unique<ChatClient>(client(), &requestIds());
    }
    // The reverse order of SetUp: clearing the cache cancels an answer still on its way while the
    // service it talks to is there.
    void TearDown() override
    {
        ItemChatModel::clearHistoryCache();
        EndpointTest::TearDown();
    }
    std::unique_ptr<ChatClient> chat;
};

TEST_F(ItemChatPanelServiceTest, AQuestionSentFromThePanelIsAnsweredInIt)
{
    addItem(QStringLiteral("item-1"), QStringLiteral("Gardening notes"));
    ItemChatPanel panel(QStringLiteral("item-1"), nullptr, *chat);
    // Counts the model's change signals. There is no manual clock in this fixture, so the test
    // waits on real events.
    QSignalSpy changed(panel.chat(), &ItemChatModel::changed);
    panel.resize(380, 600);
    panel.show();
    // The load starts, then the (empty) thread arrives.
    ASSERT_TRUE(test::waitUntil([&] { return changed.size() >= 2; }));
    QTest::keyClicks(panel.composer(), QStringLiteral("What is this about?"));
    pressReturn(panel);
    // The field empties as soon as the question is accepted, well before the answer.
    EXPECT_TRUE(panel.composer()->toPlainText().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !panel.chat()->sending(); }, 10000));
    auto *answer = panel.findChild<MarkdownText *>();
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->markdown().contains(QStringLiteral("Gardening notes")));
    bool asked = false;
    for (QLabel *label : panel.findChildren<QLabel *>())
        asked = asked || label->text() == QStringLiteral("What is this about?");
    EXPECT_TRUE(asked) << "the question stands in the thread";
    // Lets pending layout and paint work finish, so that the picture shows the final state.
    QCoreApplication::processEvents();
    test::saveUiShot(panel.grab().toImage(), QStringLiteral("item-chat-panel-answered.png"));
}

// The thread lives on without its panel: a question whose panel closes before the answer
// comes is answered into the thread all the same, a panel opened meanwhile follows the answer
// as it arrives, and one opened later shows it from the cache.
TEST_F(ItemChatPanelServiceTest, ClosingThePanelMidAnswerLosesNothing)
{
    addItem(QStringLiteral("item-1"), QStringLiteral("Gardening notes"));
    const QString key = QStringLiteral("item-1");
    auto panel = std::make_unique<ItemChatPanel>(key, nullptr, *chat);
    panel->show();
    // historyLoaded turns true when loading starts, so it is not enough alone; the key in the
    // cache shows that the thread has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return panel->chat()->historyLoaded() && ItemChatModel::historyCache().contains(key); }));
    panel->chat()->send(QStringLiteral("What is this about?"), key);
    ASSERT_TRUE(test::waitUntil([&] { return !panel->chat()->sending(); }, 10000));
    ASSERT_EQ(ItemChatModel::historyCache().value(key).size(), 2);

    // Closed while the answer is on its way; reopened only once it came.
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/chat"), 200, 1);
    // The delay set above holds back this one request, which leaves time to close the panel before
    // any answer can come.
    panel->chat()->send(QStringLiteral("Anything else?"), key);
    panel.reset();
    // With no panel open, progress is followed through the cache: two turns from the first
    // exchange and two from this one make 4.
    ASSERT_TRUE(test::waitUntil([&] { return ItemChatModel::historyCache().value(key).size() == 4; }, 10000));
    panel = std::make_unique<ItemChatPanel>(key, nullptr, *chat);
    panel->show();
    ASSERT_TRUE(test::waitUntil([&] { return panel->chat()->turns().size() == 4; }));
    EXPECT_EQ(panel->chat()->turns()[2].content, QStringLiteral("Anything else?"));
    EXPECT_TRUE(panel->chat()->turns()[3].content.contains(QStringLiteral("Gardening notes")));

    // Closed and reopened while the answer is on its way: the new panel shows it arriving.
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/chat"), 200, 1);
    panel->chat()->send(QStringLiteral("And the soil?"), key);
    panel.reset();
    panel = std::make_unique<ItemChatPanel>(key, nullptr, *chat);
    panel->show();
    // Checked without waiting. The cached 4 turns plus the question and its unfinished answer make
    // 6, so the new panel must have joined the running thread instead of loading a copy.
    ASSERT_EQ(panel->chat()->turns().size(), 6);
    EXPECT_TRUE(panel->chat()->sending());
    EXPECT_EQ(panel->chat()->turns()[4].content, QStringLiteral("And the soil?"));
    ASSERT_TRUE(test::waitUntil([&] { return !panel->chat()->sending(); }, 10000));
    EXPECT_TRUE(panel->chat()->turns()[5].content.contains(QStringLiteral("Gardening notes")));
    // The finished thread is in the cache as well, the same turns as the panel shows.
    EXPECT_EQ(ItemChatModel::historyCache().value(key), panel->chat()->turns());
}

// The send button sits centred beside a one-line field, and level with the field's last line
// as the field grows to more lines.
TEST_F(ItemChatPanelTest, TheSendButtonIsCentredOnTheFieldsLastLine)
{
    open();
    // Button and field are compared in the panel's coordinates, as their own positions are
    // relative to their parents.
    const auto centreY = [&](QWidget *widget) { return widget->mapTo(panel.get(), widget->rect().center()).y(); };
    const auto bottomY = [&](QWidget *widget) { return widget->mapTo(panel.get(), QPoint(0, widget->height())).y(); };
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The height of a one-line field, padding included, is the measure for everything below, so
    // the layout is settled first.
    const int oneLine = panel->composer()->height();
    // One pixel of difference is allowed, because the centre of an even height falls between two
    // pixels.
    EXPECT_LE(std::abs(centreY(panel->sendButton()) - centreY(panel->composer())), 1)
        << "button " << centreY(panel->sendButton()) << ", field " << centreY(panel->composer());
    test::saveUiShot(panel->grab().toImage(), QStringLiteral("item-chat-send-centred.png"));

    panel->composer()->setPlainText(QStringLiteral("one\ntwo\nthree"));
    // The field grows through later layout events, so its height is awaited. The threshold is
    // below three full heights because the padding counts only once, however many lines there are.
    ASSERT_TRUE(test::waitUntil([&] { return panel->composer()->height() > 2 * oneLine - 10; }));
    // The middle of the last line lies half a one-line height above the field's bottom: with a
    // one-line field of 40, that is 20 above it. The button is moved by the layout too, hence the
    // second wait.
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(centreY(panel->sendButton()) - (bottomY(panel->composer()) - oneLine / 2)) <= 1; }))
        << "button " << centreY(panel->sendButton()) << ", field's last line " << bottomY(panel->composer()) - oneLine / 2;
}

} // namespace
} // namespace quillary
