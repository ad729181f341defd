/*
 * Checks the bot conversation from the bottom up: first the pure rules for answers, sending and
 * draft names, then single rows, cards and status lines, then whole turns, and last the thread
 * view with its composer. Small builders make cards and rows with known ids, and a test changes
 * only the field it is about. Widget tests hand state in through a constructor or setter and read
 * back texts, visibility and geometry, while user actions come out through callbacks or the model.
 * The turn and thread tests share a fixture whose model runs on a manual clock and a scripted
 * service. Where layout or model changes arrive through the event loop, events must be processed
 * before the widgets are read.
 */
#include "ScriptedBotService.h"
#include "support/BubbleFit.h"

#include "agent/BotButtonRowLayout.h"
#include "agent/BotCardView.h"
#include "agent/BotPillButton.h"
#include "agent/BotRowView.h"
#include "agent/BotStatusLine.h"
#include "agent/BotThreadModel.h"
#include "agent/BotThreadView.h"
#include "agent/BotTurnView.h"
#include "agent/BotViewActions.h"
#include "api/TransportError.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "app/ui/StickToBottomScrollView.h"
#include "chat/ChatSendButton.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using Answer = BotClient::Answer;
using botactions::CardControl;

// Builds a question with two options, the second without a description so that both forms get
// drawn. Passing false gives the closed form; tests add an answer themselves when they need one.
BotCard askCard(bool open = true)
{
    BotCard card;
    card.seq = 3;
    card.interruptId = QStringLiteral("i1");
    // The option ids "1" and "2" are what an answer carries back. They equal the options'
    // positions, so the expected label "1. Work" agrees with either.
    card.kind = BotCard::Ask{QStringLiteral("Which folder?"),
                             {{QStringLiteral("1"), QStringLiteral("Work"), QStringLiteral("Your work notes")},
                              {QStringLiteral("2"), QStringLiteral("Use the newer notes"), std::nullopt}}};
    card.open = open;
    return card;
}

// Builds a two-step plan. The empty lists and the zero mean it allows nothing and names no items,
// so tests that need those fill them in through std::get on the card's kind.
BotCard planCard(bool background, bool open = true)
{
    BotCard card;
    card.seq = 4;
    card.interruptId = QStringLiteral("p1");
    card.kind = BotCard::Plan{{QStringLiteral("Rename"), QStringLiteral("Move")}, {}, {}, 0, background};
    card.open = open;
    return card;
}

// Builds an approval, which has no closed variant here; a test that wants one sets open and answer
// afterwards. The detail is taken by value so it can be moved into the card.
BotCard approvalCard(QStringList detail = {})
{
    BotCard card;
    card.seq = 5;
    card.interruptId = QStringLiteral("a1");
    card.kind = BotCard::Approval{QStringLiteral("Rename “Notes” to “Work notes”"), std::move(detail)};
    return card;
}

// Each expected control is a caption, the answer it sends and the label recorded for it. For an
// ask the caption and label differ ("Work" against "1. Work"); for plans and approvals they are
// the same. The lists are compared in order, so the place of "Run in background", second and only
// on background plans, is part of the rule.
TEST(BotViewActionsTest, CardControlsAnswerAndLabelAsTabled)
{
    struct Case {
        const char *name;
        BotCard card;
        QList<CardControl> controls;
    };
    const QList<Case> cases{
        {"ask", askCard(),
         {{QStringLiteral("Work"), Answer::choice(QStringLiteral("1")), QStringLiteral("1. Work")},
          {QStringLiteral("Use the newer notes"), Answer::choice(QStringLiteral("2")), QStringLiteral("2. Use the newer notes")}}},
        {"plan", planCard(false),
         {{QStringLiteral("Do it all"), Answer::approve(true), QStringLiteral("Do it all")},
          {QStringLiteral("Review each"), Answer::choice(QStringLiteral("review")), QStringLiteral("Review each")},
          {QStringLiteral("Cancel"), Answer::approve(false), QStringLiteral("Cancel")}}},
        {"plan in background", planCard(true),
         {{QStringLiteral("Do it all"), Answer::approve(true), QStringLiteral("Do it all")},
          {QStringLiteral("Run in background"), Answer::choice(QStringLiteral("background")), QStringLiteral("Run in background")},
          {QStringLiteral("Review each"), Answer::choice(QStringLiteral("review")), QStringLiteral("Review each")},
          {QStringLiteral("Cancel"), Answer::approve(false), QStringLiteral("Cancel")}}},
        {"approval", approvalCard(),
         {{QStringLiteral("Allow"), Answer::approve(true), QStringLiteral("Allow")},
          {QStringLiteral("Don't allow"), Answer::approve(false), QStringLiteral("Don't allow")}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(botactions::cardControls(c.card), c.controls) << c.name;
    }
}

// The limit is 20000 characters as a reader counts them, not UTF-16 units. The emoji with its skin
// tone is two code points and four units, so 20000 of them make a string of size 80000 that must
// still be sendable, and one more must be refused.
TEST(BotViewActionsTest, SendRuleCountsCharactersAsSeen)
{
    const QString emoji = QStringLiteral("👍🏽");
    struct Case {
        QString draft;
        bool sendable;
        bool tooLong;
    };
    // Blank drafts are neither sendable nor too long, so the two answers are not opposites of each
    // other. A draft with text between its spaces is sendable.
    const QList<Case> cases{
        {QString(), false, false},
        {QStringLiteral("  \n\t "), false, false},
        {QStringLiteral("  hi  "), true, false},
        {QString(20000, u'a'), true, false},
        {QString(20001, u'a'), false, true},
        {emoji.repeated(20000), true, false},
        {emoji.repeated(20001), false, true},
    };
    for (const Case &c : cases) {
        // The failure text prints the size in UTF-16 units, so the emoji cases show up as 80000
        // and 80004.
        EXPECT_EQ(botactions::sendable(c.draft), c.sendable) << c.draft.size();
        EXPECT_EQ(botactions::messageTooLong(c.draft), c.tooLong) << c.draft.size();
    }
}

TEST(BotViewActionsTest, DraftFileNameAndErrorText)
{
    // Characters that file names can't hold become spaces, runs of spaces shrink to one and the
    // ends are trimmed: "Budget: Q3/Q4 review" gives "Budget Q3 Q4 review". A title with nothing
    // left falls back to "Draft". The cap of 80 applies before ".md" is added, so the longest name
    // here has 83 characters.
    const QList<std::pair<QString, QString>> names{
        {QStringLiteral("Budget: Q3/Q4 review"), QStringLiteral("Budget Q3 Q4 review.md")},
        {QStringLiteral("\\/:*?\"<>| "), QStringLiteral("Draft.md")},
        {QString(100, u'x'), QString(80, u'x') + QStringLiteral(".md")},
        {QStringLiteral("Two\nlines "), QStringLiteral("Two lines.md")},
        {QString(), QStringLiteral("Draft.md")},
    };
    for (const auto &[title, name] : names) {
        EXPECT_EQ(botactions::draftFileName(title), name) << title.toStdString();
    }

    const QString gone = QStringLiteral("This draft is no longer here.");
    const QString fallback = QStringLiteral("Couldn't open this draft. Try again.");
    // A 404 gives the caller's "gone" text, and a 403 passes on the server's message unless it is
    // empty. A 500 gets the fallback even though it carries a message, so server text is shown for
    // the 403 alone. An exception of an unrelated type also ends in the fallback.
    const QList<std::pair<std::exception_ptr, QString>> errors{
        {std::make_exception_ptr(TransportError(TransportError::Code::notConnectedToInternet)), QStringLiteral("You're offline. Try again.")},
        {std::make_exception_ptr(BotClient::Refusal(404, std::nullopt, std::nullopt)), gone},
        {std::make_exception_ptr(BotClient::Refusal(403, std::nullopt, QStringLiteral("Not yours."))), QStringLiteral("Not yours.")},
        {std::make_exception_ptr(BotClient::Refusal(403, std::nullopt, QString())), fallback},
        {std::make_exception_ptr(BotClient::Refusal(500, std::nullopt, QStringLiteral("Boom"))), fallback},
        {std::make_exception_ptr(std::runtime_error("decode")), fallback},
    };
    for (const auto &[error, text] : errors) {
        EXPECT_EQ(botactions::draftErrorText(error, gone, fallback), text);
    }
}

// The left side shows a state word, the right side either the undo pill or the undo message.
// Running and failed rows hide the pill even when undoable, while a queued row shows its word and
// the pill together.
TEST(BotRowViewTest, StateWordAndRightPartByStatusAndUndoState)
{
    struct Case {
        const char *status;
        bool undoable;
        std::optional<QString> undoMessage;
        bool undone;
        QString word;
        bool pill;
        QString right;
    };
    // Status words are matched with their case: "Failed" is treated as unknown, so it shows no
    // word and keeps its pill. An undone row without a message is struck out and leaves the right
    // side empty.
    const QList<Case> cases{
        {"running", true, std::nullopt, false, QString(), false, QString()},
        {"ok", true, std::nullopt, false, QString(), true, QString()},
        {"queued", true, std::nullopt, false, QStringLiteral("Processing"), true, QString()},
        {"failed", true, std::nullopt, false, QStringLiteral("Didn't work"), false, QString()},
        {"Failed", true, std::nullopt, false, QString(), true, QString()},
        {"ok", true, QStringLiteral("Undone."), true, QString(), false, QStringLiteral("Undone.")},
        {"ok", false, std::nullopt, true, QString(), false, QString()},
        {"ok", false, std::nullopt, false, QString(), false, QString()},
    };
    for (const Case &c : cases) {
        BotRow row{1, QStringLiteral("c1"), QStringLiteral("rename_item"), QStringLiteral("Renamed a note"), QString::fromUtf8(c.status),
                   QStringLiteral("act1"), c.undoable, c.undoMessage, c.undone};
        BotRowView view(row, {});
        const QString label = QString::fromUtf8(c.status) + (c.undoable ? " undoable" : "") + c.undoMessage.value_or(QString());
        // The view is never shown, so isVisible() would be false for every child. isHidden()
        // reports the explicit hide alone, which is what these checks need.
        EXPECT_EQ(view.stateLabel()->isHidden() ? QString() : view.stateLabel()->text(), c.word) << label.toStdString();
        EXPECT_EQ(!view.undoButton()->isHidden(), c.pill) << label.toStdString();
        EXPECT_EQ(view.undoLine()->isHidden() ? QString() : view.undoLine()->text(), c.right) << label.toStdString();
        EXPECT_EQ(view.summaryLabel()->font().strikeOut(), c.undone) << label.toStdString();
        EXPECT_EQ(view.summaryLabel()->palette().color(QPalette::WindowText), c.undone ? QColor(154, 148, 133) : QColor(255, 248, 227));
    }
}

// The row view doesn't guard against repeated clicks and doesn't hide the pill by itself. Two
// clicks mean two calls, and the pill goes only when setRow brings a row that is undone. Whoever
// supplies the callback must cope with a second call.
TEST(BotRowViewTest, UndoRunsOncePerClickAndThePillStaysUntilTheRowChanges)
{
    int undos = 0;
    BotRow row{1, QStringLiteral("c1"), QStringLiteral("rename_item"), QStringLiteral("Renamed"), QStringLiteral("ok"),
               QStringLiteral("act1"), true, std::nullopt, false};
    BotRowView view(row, [&] { ++undos; });
    view.resize(400, 40);
    // The view has to be shown here because the checks below use isVisible(), which needs shown
    // parents too.
    view.show();
    QTest::mouseClick(view.undoButton(), Qt::LeftButton);
    QTest::mouseClick(view.undoButton(), Qt::LeftButton);
    EXPECT_EQ(undos, 2);
    EXPECT_TRUE(view.undoButton()->isVisible());
    row.undone = true;
    row.undoMessage = QStringLiteral("Undone.");
    view.setRow(row);
    EXPECT_FALSE(view.undoButton()->isVisible());
}

// Compares the texts of a card from top to bottom. A closed ask keeps its options, whereas a
// closed plan drops its buttons; an answer adds a "You answered" line at the end of both.
TEST(BotCardViewTest, CardTextsByKindAndState)
{
    BotCard plan = planCard(false);
    // std::get throws if the card holds another kind, so these edits rely on planCard having set a
    // Plan.
    std::get<BotCard::Plan>(plan.kind).allows = {QStringLiteral("renaming"), QStringLiteral("moving")};
    std::get<BotCard::Plan>(plan.kind).items = {QStringLiteral("Notes"), QStringLiteral("Ideas")};
    // The count covers items beyond the named ones: two names and 3 here give three bullets, the
    // last reading "and 3 more".
    std::get<BotCard::Plan>(plan.kind).moreItems = 3;
    BotCard closedPlan = planCard(true, false);
    BotCard answeredPlan = planCard(true, false);
    answeredPlan.answer = QStringLiteral("Do it all");
    BotCard answeredAsk = askCard(false);
    answeredAsk.answer = QStringLiteral("2. Use the newer notes");
    BotCard emptyAsk = askCard();
    std::get<BotCard::Ask>(emptyAsk.kind).options.clear();
    const QString bullet = QStringLiteral("\u2022  ");
    struct Case {
        const char *name;
        BotCard card;
        QStringList texts;
    };
    const QList<Case> cases{
        {"open ask", askCard(), {QStringLiteral("Which folder?"), QStringLiteral("1. Work"), QStringLiteral("2. Use the newer notes")}},
        {"answered ask", answeredAsk,
         {QStringLiteral("Which folder?"), QStringLiteral("1. Work"), QStringLiteral("2. Use the newer notes"),
          QStringLiteral("You answered: 2. Use the newer notes")}},
        {"ask without options", emptyAsk, {QStringLiteral("Which folder?")}},
        {"plan, nothing allowed", planCard(false),
         {QStringLiteral("Here's the plan"), QStringLiteral("1. Rename\n2. Move"),
          QStringLiteral("Approving allows: nothing that changes your library."), QStringLiteral("Do it all"),
          QStringLiteral("Review each"), QStringLiteral("Cancel")}},
        {"plan with items", plan,
         {QStringLiteral("Here's the plan"), QStringLiteral("1. Rename\n2. Move"),
          QStringLiteral("Approving allows: renaming, moving, on only these items:\n") + bullet + QStringLiteral("Notes\n") + bullet +
              QStringLiteral("Ideas\n") + bullet + QStringLiteral("and 3 more"),
          QStringLiteral("Do it all"), QStringLiteral("Review each"), QStringLiteral("Cancel")}},
        {"closed plan", closedPlan,
         {QStringLiteral("Here's the plan"), QStringLiteral("1. Rename\n2. Move"), QStringLiteral("Approving allows: nothing that changes your library.")}},
        {"answered plan", answeredPlan,
         {QStringLiteral("Here's the plan"), QStringLiteral("1. Rename\n2. Move"), QStringLiteral("Approving allows: nothing that changes your library."),
          QStringLiteral("You answered: Do it all")}},
        {"approval", approvalCard(),
         {QStringLiteral("Okay to do this?"), QStringLiteral("Rename “Notes” to “Work notes”"), QStringLiteral("Allow"), QStringLiteral("Don't allow")}},
        {"approval with detail", approvalCard({QStringLiteral("Notes"), QStringLiteral("Ideas")}),
         {QStringLiteral("Okay to do this?"), QStringLiteral("Rename “Notes” to “Work notes”"), bullet + QStringLiteral("Notes\n") + bullet + QStringLiteral("Ideas"),
          QStringLiteral("Allow"), QStringLiteral("Don't allow")}},
    };
    for (const Case &c : cases) {
        BotCardView view(c.card, false, {});
        EXPECT_EQ(view.texts(), c.texts) << c.name;
    }
}

// Takes one view through busy, idle and closed. Clicks must count only in the idle state, so the
// list of answers goes from empty to one entry and stays there.
TEST(BotCardViewTest, ControlsAnswerOnlyWhileOpenAndIdle)
{
    QList<std::pair<Answer, QString>> answers;
    BotCardView view(askCard(), true, [&](const Answer &answer, const QString &label) { answers.append({answer, label}); });
    view.resize(500, 300);
    view.show();
    ASSERT_EQ(view.controls().size(), 2);
    QTest::mouseClick(view.controls().at(1), Qt::LeftButton);
    EXPECT_TRUE(answers.isEmpty()) << "busy: the options are dimmed and ignore clicks";
    EXPECT_FALSE(view.controls().at(1)->isEnabled());

    // The same card is set again with busy off, which must be enough to enable the options. The
    // controls are fetched anew after each setCard, so the test holds whether the view keeps or
    // replaces its buttons.
    view.setCard(askCard(), false);
    QTest::mouseClick(view.controls().at(1), Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].first, Answer::choice(QStringLiteral("2")));
    EXPECT_EQ(answers[0].second, QStringLiteral("2. Use the newer notes"));

    view.setCard(askCard(false), false);
    EXPECT_FALSE(view.controls().at(0)->isEnabled()) << "a closed question keeps its dimmed options";
    QTest::mouseClick(view.controls().at(0), Qt::LeftButton);
    EXPECT_EQ(answers.size(), 1);
}

// Tests the switch between row and column at its exact edge. The row's width depends on the font,
// so it is asked from the layout and the cases are set relative to it: at that width the buttons
// still fit, one pixel less stacks them.
TEST(BotCardViewTest, PlanButtonsStandInARowWhenTheyFitElseInAColumn)
{
    BotCardView view(planCard(true), false, {});
    BotButtonRowLayout *buttons = view.planButtons();
    ASSERT_NE(buttons, nullptr);
    const int row = buttons->rowWidth();
    struct Case {
        int width;
        bool fits;
    };
    for (const Case &c : {Case{row + 50, true}, Case{row, true}, Case{row - 1, false}, Case{120, false}}) {
        // The 32 is the horizontal space the card takes around the buttons. It has to be exact,
        // since the cases at row and row - 1 would otherwise land on the wrong side of the edge.
        view.resize(c.width + 32, 400);
        view.show();
        // Lets the pending resize and layout work finish; geometry read before this could belong
        // to the previous width.
        QCoreApplication::processEvents();
        EXPECT_EQ(buttons->fitsRow(buttons->geometry().width()), c.fits) << c.width;
        const QList<QAbstractButton *> &controls = view.controls();
        ASSERT_EQ(controls.size(), 4);
        // The first and last buttons share a y only when nothing has wrapped, so comparing these
        // two is enough to tell a row from a column.
        const bool sameLine = controls.at(0)->y() == controls.at(3)->y();
        EXPECT_EQ(sameLine, c.fits) << c.width;
        if (!c.fits) {
            EXPECT_EQ(controls.at(0)->x(), controls.at(3)->x()) << "the column is left-aligned";
            // QRect::bottom() is the last pixel inside the rectangle, hence the extra - 1. With a
            // button at y 0 and 30 high, bottom is 29, and a next button at 38 gives 38 - 29 - 1 =
            // 8, the real gap.
            EXPECT_EQ(controls.at(1)->y() - controls.at(0)->geometry().bottom() - 1, 8);
        }
    }
}

// One sweep lasts 1.6 seconds and the phase is the fraction of it that has passed: 0.4 / 1.6 =
// 0.25, and 16.4 is ten full sweeps plus 0.4, so 0.25 again. The band's left edge is -0.9 + 2 *
// phase, which runs from -0.9 and reaches 1.0 at phase 0.95.
TEST(BotStatusLineTest, PhaseAndBandFollowTheClockAlone)
{
    struct Case {
        double seconds;
        double phase;
        double bandLeft;
    };
    for (const Case &c : {Case{0, 0, -0.9}, Case{0.4, 0.25, -0.4}, Case{0.8, 0.5, 0.1}, Case{1.52, 0.95, 1.0},
                          Case{1.6, 0, -0.9}, Case{16.4, 0.25, -0.4}}) {
        EXPECT_NEAR(BotStatusLine::phaseAt(c.seconds), c.phase, 1e-9) << c.seconds;
        EXPECT_NEAR(BotStatusLine::bandLeft(BotStatusLine::phaseAt(c.seconds)), c.bandLeft, 1e-9) << c.seconds;
    }
    // Two lines shown at the same time paint the same phase.
    ManualClock clock(QDateTime::fromSecsSinceEpoch(BotStatusLine::kReferenceOffsetSeconds, Qt::UTC).addMSecs(400));
    BotStatusLine first(QStringLiteral("Thinking"));
    BotStatusLine second(QStringLiteral("Reading your notes"));
    // The clock stands 400 ms after the reference point, a quarter of a sweep. Both lines must
    // land on 0.25 although they were built separately and carry different phrases.
    for (BotStatusLine *line : {&first, &second}) {
        line->setClock(&clock);
        line->setReduceMotion(false);
        // grab() forces a paint without showing the widget, and the painted phase is only
        // meaningful after a paint.
        line->grab();
        EXPECT_NEAR(line->paintedPhase(), 0.25, 1e-9);
    }
}

// Animation needs both conditions at once, being shown and motion being allowed. The test turns
// each off in turn and checks that the timer follows immediately, without events being processed.
TEST(BotStatusLineTest, TimerRunsOnlyWhileShownAndMoving)
{
    BotStatusLine line(QStringLiteral("Thinking"));
    line.setReduceMotion(false);
    EXPECT_FALSE(line.isAnimating()) << "hidden";
    line.show();
    EXPECT_TRUE(line.isAnimating());
    line.setReduceMotion(true);
    EXPECT_FALSE(line.isAnimating()) << "reduced motion";
    // Two grabs in a row must be identical, which shows that with reduced motion the picture
    // doesn't depend on the time of painting.
    const QImage still = line.grab().toImage();
    EXPECT_EQ(still, line.grab().toImage()) << "static text";
    line.setReduceMotion(false);
    EXPECT_TRUE(line.isAnimating()) << "turning motion back on starts the sweep";
    line.hide();
    EXPECT_FALSE(line.isAnimating());
}

// The first announcement waits until the line is shown, and setting the phrase it already has adds
// none. Without that, a turn refreshed many times with the same status would be read out again
// each time.
TEST(BotStatusLineTest, EachNewPhraseIsAnnouncedOnce)
{
    BotStatusLine line(QStringLiteral("Thinking"));
    EXPECT_EQ(line.announcements(), 0);
    line.show();
    EXPECT_EQ(line.announcements(), 1);
    line.setPhrase(QStringLiteral("Thinking"));
    EXPECT_EQ(line.announcements(), 1);
    line.setPhrase(QStringLiteral("Searching your library"));
    EXPECT_EQ(line.announcements(), 2);
    EXPECT_EQ(line.accessibleName(), QStringLiteral("Searching your library"));
}

TEST(MotionPrefsTest, PortalDecidesElseTheAppSettingElseMotion)
{
    // A fresh directory gives the defaults an empty file, so the first check sees neither a stored
    // setting nor a portal value.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    MotionPrefs prefs(defaults, false);
    EXPECT_FALSE(prefs.reduceMotion());
    bool followed = false;
    prefs.follow(&prefs, [&](bool reduce) { followed = reduce; });
    defaults.setValue(QString::fromLatin1(MotionPrefs::kReduceMotionKey), true);
    EXPECT_TRUE(prefs.reduceMotion());
    EXPECT_TRUE(followed);
    // The portal reports whether animations are on, the opposite sense of reduceMotion(). The app
    // setting is still true here, so a false result shows that the portal takes priority. The
    // follower is told at once, as no events are processed in between.
    prefs.setPortalAnimations(true);
    EXPECT_FALSE(prefs.reduceMotion()) << "the desktop's setting wins";
    EXPECT_FALSE(followed);
    prefs.setPortalAnimations(false);
    EXPECT_TRUE(prefs.reduceMotion());
}

// Turn views over a model whose turns the test sets.
class BotTurnViewTest : public ::testing::Test {
protected:
    // Order matters: the service takes the clock, and the model takes pointers to everything above
    // it. Members are destroyed in reverse, so the model goes before the objects it points to.
    ManualClock clock;
    test::ScriptedBotService service{clock};
    NotificationBus bus;
    test::RecordingBotNotifier notifier;
    BotThreadModel model{BotThreadModel::Scope::library(), BotThreadDependencies{&service, &clock, &bus, &notifier}};

    // Derives the other texts from the call id: "r1" gives the summary "Did r1" and the action id
    // "a-r1". The sequence number is 0, so a test that cares about order has to set it.
    static BotRow row(const char *callId, const char *action, bool undoable, const char *status = "ok")
    {
        return BotRow{0, QString::fromUtf8(callId), QString::fromUtf8(action), QStringLiteral("Did ") + QString::fromUtf8(callId),
                      QString::fromUtf8(status), QStringLiteral("a-") + QString::fromUtf8(callId), undoable, std::nullopt, false};
    }
};

// Lists the pieces a turn is made of, in order. Rows, cards and drafts are merged by sequence
// number, while the answer, limit, error, continue, notice and run undo follow in a fixed order.
TEST_F(BotTurnViewTest, PartsAndOrderByTurnState)
{
    BotTurn fresh = BotTurn::sent(QStringLiteral("Tidy up"));

    BotTurn plain = BotTurn::sent(QStringLiteral("Hi"));
    plain.state = BotTurn::State::done;
    plain.status.reset();
    plain.text = QStringLiteral("Hello.");

    BotTurn emptyDone = plain;
    emptyDone.text.clear();

    BotTurn full = BotTurn::sent(QStringLiteral("Organise"));
    full.state = BotTurn::State::done;
    full.runId = QStringLiteral("r1");
    full.status.reset();
    // A search can't be undone and is folded into the summary line instead of getting a row of its
    // own. The others interleave by number: rename 2, card 3, move 4, draft 5, although they sit
    // in three separate lists.
    BotRow search = row("s1", "library_search", false);
    search.seq = 1;
    BotRow rename = row("r1", "rename_item", true);
    rename.seq = 2;
    BotRow move = row("m1", "move_item", true);
    move.seq = 4;
    full.rows = {search, rename, move};
    BotCard card = planCard(false, false);
    card.seq = 3;
    full.cards = {card};
    full.drafts = {BotDraftRef{5, QStringLiteral("d1"), QStringLiteral("Summary"), 10, false}};
    full.text = QStringLiteral("Done.");
    full.error = QStringLiteral("Something went wrong.");
    // Continuing is offered on the last turn only, which is why the same turn is listed twice
    // below, with and without "continue".
    full.continuable = true;
    full.notice = QStringLiteral("Undone.");
    full.limit = UsageRefusal{QStringLiteral("You've used your AI allowance."), std::nullopt};

    BotTurn task = BotTurn::sent(QStringLiteral("In the background"));
    task.task = BotTurn::TaskPlace{QStringLiteral("running"), std::nullopt};
    BotTurn taskDone = task;
    // A finished turn no longer shows its task even though the task is still set on it. The status
    // left from sending takes its place until that is reset as well.
    taskDone.state = BotTurn::State::done;
    BotTurn taskDoneQuiet = taskDone;
    taskDoneQuiet.status.reset();

    // With a single undoable row its own pill is enough, so no button for the whole run is
    // expected; the full turn has two such rows and gets one.
    BotTurn oneUndo = plain;
    oneUndo.rows = {row("r1", "rename_item", true)};

    struct Case {
        const char *name;
        BotTurn turn;
        bool last;
        QStringList parts;
    };
    const QList<Case> cases{
        {"new", fresh, true, {"bubble", "status"}},
        {"plain answer", plain, true, {"bubble", "answer"}},
        {"done without text", emptyDone, true, {"bubble"}},
        {"everything", full, true,
         {"bubble", "summary", "row", "card", "row", "draft", "answer", "limit", "error", "continue", "notice", "undoRun"}},
        {"everything, not last", full, false,
         {"bubble", "summary", "row", "card", "row", "draft", "answer", "limit", "error", "notice", "undoRun"}},
        {"running task", task, true, {"bubble", "task"}},
        {"task done with status", taskDone, true, {"bubble", "status"}},
        {"task done quiet", taskDoneQuiet, true, {"bubble"}},
        {"one undoable row", oneUndo, true, {"bubble", "row", "answer"}},
    };
    for (const Case &c : cases) {
        BotTurnView view(c.turn, &model, 15, {});
        // The constructor has no argument for being last, so the flag reaches the view through
        // setTurn.
        view.setTurn(c.turn, false, c.last);
        EXPECT_EQ(view.parts(), c.parts) << c.name;
    }
    BotTurnView view(full, &model, 15, {});
    EXPECT_EQ(view.summaryLabel()->text(), QStringLiteral("Searched your library"));
    EXPECT_EQ(BotTurnView::summaryLine({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}), QStringLiteral("A \u00b7 B \u00b7 C"));
}

// Updates must reuse widgets instead of rebuilding them. The pointers taken before an update are
// compared with those after it, so a rebuild fails the test even if it looks the same.
TEST_F(BotTurnViewTest, AChangedTurnUpdatesItsPiecesInPlace)
{
    BotTurn turn = BotTurn::sent(QStringLiteral("Tidy up"));
    BotTurnView view(turn, &model, 15, {});
    BotStatusLine *status = view.statusLine();
    ASSERT_NE(status, nullptr);
    turn.status = QStringLiteral("Reading");
    BotRow rename = row("r1", "rename_item", true, "running");
    turn.rows = {rename};
    view.setTurn(turn, true, true);
    EXPECT_EQ(view.statusLine(), status) << "the status line is kept and its phrase changed";
    EXPECT_EQ(status->phrase(), QStringLiteral("Reading"));
    // Entries are looked up by a key made of "row-" and the call id, so that id must stay the same
    // across updates for a row to keep its widget. The cast gives null for any other kind of
    // widget.
    auto *rowView = qobject_cast<BotRowView *>(view.entryView(QStringLiteral("row-r1")));
    ASSERT_NE(rowView, nullptr);
    EXPECT_TRUE(rowView->undoButton()->isHidden());
    turn.rows[0].status = QStringLiteral("ok");
    view.setTurn(turn, true, true);
    EXPECT_EQ(view.entryView(QStringLiteral("row-r1")), rowView);
    EXPECT_FALSE(rowView->undoButton()->isHidden());
}

// The user's bubble is its text's height plus the padding, 12 in and 8 down, at every width the
// thread's column gives the turn.
TEST_F(BotTurnViewTest, TheBubbleIsItsTextsHeightPlusPaddingAtEveryWidth)
{
    for (const auto &[name, question] : test::questionShapes()) {
        SCOPED_TRACE(name);
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes the column its parent, so the column deletes it at
        // the end of each round.
        auto *view = new BotTurnView(BotTurn::sent(question), &model, 15, {});
        layout->addWidget(view);
        layout->addStretch(1);
        // The column is far taller than the text needs and the stretch takes the rest, so the
        // bubble is never squeezed and its height is its own choice.
        column.resize(700, 6000);
        column.show();
        auto *bubble = view->findChild<QLabel *>(QStringLiteral("botUserBubble"));
        ASSERT_NE(bubble, nullptr);
        // The width returns to 700 at the end, so a height left over from the narrow steps would
        // be caught.
        for (const int width : {700, 480, 320, 700}) {
            SCOPED_TRACE(width);
            column.resize(width, 6000);
            // Delivers only the pending layout requests, which settles the sizes without running
            // other posted events.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int row = bubble->parentWidget()->width();
            // The bubble may take 70% of its row. The small addition guards the floor against
            // rounding: in doubles 0.7 * 700 comes out just under 490, and a plain floor would
            // give 489.
            test::expectBubbleFitsItsText(bubble, static_cast<int>(std::floor(0.7 * row + 1e-6)), row, {12, 8, 12, 8});
        }
    }
}

// Two undoable rows are needed for the run button to appear, yet the turn is given no run id and
// the first row loses its action id. Both clicks must end without a tracked task and leave the
// model's turn equal to the original.
TEST_F(BotTurnViewTest, UndoControlsWithoutIdsDoNothing)
{
    BotTurn turn = BotTurn::sent(QStringLiteral("Organise"));
    turn.state = BotTurn::State::done;
    turn.status.reset();
    BotRow first = row("r1", "rename_item", true);
    first.actionId.reset();
    turn.rows = {first, row("r2", "move_item", true)};
    model.setTurns({turn});
    BotTurnView view(turn, &model, 15, {});
    view.show();
    ASSERT_NE(view.undoRunButton(), nullptr);
    QTest::mouseClick(view.undoRunButton(), Qt::LeftButton);
    QTest::mouseClick(qobject_cast<BotRowView *>(view.entryView(QStringLiteral("row-r1")))->undoButton(), Qt::LeftButton);
    EXPECT_EQ(model.trackedTaskCount(), 0);
    EXPECT_EQ(model.turns().first(), turn);
}

// The composer's send rule through the real view.
class BotThreadViewTest : public BotTurnViewTest {};

// Follows one draft through a host refusal, a successful send and a busy thread. The text is
// cleared only when the message is really sent; in the other cases it stays for the user to use
// again.
TEST_F(BotThreadViewTest, ReturnSendsShiftReturnBreaksAndRefusalsKeepTheText)
{
    bool allowed = false;
    int sent = 0;
    BotThreadViewOptions options;
    options.placeholder = QStringLiteral("Ask");
    // Captures the flag by reference, so changing it further down changes the host's answer
    // without a new view.
    options.canSend = [&] { return allowed; };
    options.onSent = [&] { ++sent; };
    BotThreadView view(&model, options);
    view.resize(600, 500);
    view.show();
    QPlainTextEdit *field = view.composer();
    EXPECT_FALSE(view.sendButton()->isEnabled());
    QTest::keyClicks(field, QStringLiteral("Hello"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, QStringLiteral("there"));
    EXPECT_EQ(view.draft(), QStringLiteral("Hello\nthere"));
    // The button is enabled while the host still says no. It reflects the draft, and the host's
    // refusal shows only when a send is tried.
    EXPECT_TRUE(view.sendButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.draft(), QStringLiteral("Hello\nthere")) << "the host refused: nothing happens";
    EXPECT_TRUE(model.turns().isEmpty());

    allowed = true;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.draft(), QString());
    ASSERT_EQ(model.turns().size(), 1);
    EXPECT_EQ(model.turns().first().user, QStringLiteral("Hello\nthere"));
    EXPECT_EQ(sent, 1);
    // The turn is in the model at once, but the swap of send and stop is checked only after events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.stopButton()->isVisible()) << "the stop button replaces send while the agent works";
    EXPECT_FALSE(view.sendButton()->isVisible());
    QTest::keyClicks(field, QStringLiteral("More"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.draft(), QStringLiteral("More")) << "busy: Return does nothing";
    EXPECT_EQ(model.turns().size(), 1);

    // The warning line uses the same edge as the send rule: 20001 characters show it, 20000 don't.
    // It works while the thread is busy too.
    view.setDraft(QString(20001, u'a'));
    EXPECT_TRUE(view.tooLongLine()->isVisible());
    view.setDraft(QString(20000, u'a'));
    EXPECT_FALSE(view.tooLongLine()->isVisible());
}

TEST_F(BotThreadViewTest, EmptyStateSpinnerAndPlaceholderFollowTheModel)
{
    BotThreadViewOptions options;
    options.placeholder = QStringLiteral("Ask, or tell Quillary Bot what to do");
    BotThreadView view(&model, options);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.spinner()->isVisible());
    EXPECT_EQ(view.composer()->placeholderText(), options.placeholder);

    // An open question changes the composer's hint, since typed text can then serve as the answer.
    BotTurn asking = BotTurn::sent(QStringLiteral("Which?"));
    asking.state = BotTurn::State::awaitingInput;
    asking.cards = {askCard()};
    model.setTurns({asking});
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_EQ(view.composer()->placeholderText(), QStringLiteral("Or type your own answer"));
    // Only the card is closed and the turn still awaits input. The normal hint must come back, so
    // an open card is required and the state alone isn't enough.
    asking.cards[0].open = false;
    model.setTurns({asking});
    QCoreApplication::processEvents();
    EXPECT_EQ(view.composer()->placeholderText(), options.placeholder);

    // Turns the prompt off for a second view on the same model, so an empty thread must now stay
    // blank.
    options.emptyPrompt = false;
    BotThreadView quiet(&model, options);
    model.setTurns({});
    QCoreApplication::processEvents();
    quiet.show();
    EXPECT_FALSE(quiet.emptyState()->isVisible());
}

TEST_F(BotThreadViewTest, TheComposerGrowsToSixLinesAndThenScrolls)
{
    BotThreadView view(&model, {});
    view.resize(600, 700);
    view.show();
    const int one = view.composer()->height();
    QStringList lines;
    int previous = one;
    for (int i = 1; i <= 8; ++i) {
        lines.append(QStringLiteral("line"));
        view.setDraft(lines.join(QLatin1Char('\n')));
        QCoreApplication::processEvents();
        const int height = view.composer()->height();
        // Up to the limit the height may not shrink, and past it the height must not change at
        // all.
        if (i <= BotThreadView::kMaxComposerLines) {
            EXPECT_GE(height, previous) << i;
        } else {
            EXPECT_EQ(height, previous) << i;
        }
        previous = height;
    }
    // The checks in the loop would also pass for a field that never grows. This one demands real
    // growth, to more than four times the height of the empty field.
    EXPECT_GT(previous, one * 4);
}

} // namespace
} // namespace quillary

namespace quillary {
namespace {

// Every card and turn state in one conversation, grabbed for a look (QUILLARY_UI_SHOTS).
TEST_F(BotThreadViewTest, Pictures)
{
    BotTurn asked = BotTurn::sent(QStringLiteral("Which folder should these go in?"));
    asked.state = BotTurn::State::done;
    asked.status.reset();
    BotCard ask = askCard(false);
    ask.answer = QStringLiteral("2. Use the newer notes");
    asked.cards = {ask};
    asked.text = QStringLiteral("I looked in **Use the newer notes**.");

    BotTurn organised = BotTurn::sent(QStringLiteral("Please organise my library"));
    organised.state = BotTurn::State::done;
    organised.runId = QStringLiteral("r1");
    organised.status.reset();
    BotRow search = row("s1", "library_search", false);
    search.seq = 1;
    BotRow renamed = row("r1", "rename_item", true);
    renamed.seq = 3;
    renamed.summary = QStringLiteral("Renamed “Notes” to “Work notes”");
    BotRow moved = row("m1", "move_item", true);
    moved.seq = 4;
    moved.summary = QStringLiteral("Moved “Ideas” to Projects");
    BotRow undone = row("u1", "move_item", true);
    undone.seq = 5;
    undone.summary = QStringLiteral("Moved “Draft” to Archive");
    undone.undone = true;
    undone.undoMessage = QStringLiteral("Undone.");
    BotRow failed = row("f1", "tag_item", true, "failed");
    failed.seq = 6;
    failed.summary = QStringLiteral("Tagged “Budget”");
    BotRow queued = row("q1", "tag_item", false, "queued");
    queued.seq = 7;
    queued.summary = QStringLiteral("Tagging “Plans”");
    organised.rows = {search, renamed, moved, undone, failed, queued};
    // Number 2 places the plan between the search and the first rename, though cards are stored
    // apart from rows. The draft's 8 puts it after the last row.
    BotCard plan = planCard(true, false);
    plan.seq = 2;
    plan.answer = QStringLiteral("Do it all");
    organised.cards = {plan};
    organised.drafts = {BotDraftRef{8, QStringLiteral("d1"), QStringLiteral("Library summary"), 120, false}};
    organised.text = QStringLiteral("Tidied your library.");
    organised.error = QStringLiteral("One change didn't work.");
    organised.notice = QStringLiteral("Some changes were undone.");

    BotTurn approving = BotTurn::sent(QStringLiteral("rename something"));
    approving.state = BotTurn::State::done;
    approving.status.reset();
    BotCard approval = approvalCard({QStringLiteral("Adds “(renamed)” to its title")});
    approval.seq = 1;
    approval.open = false;
    approval.answer = QStringLiteral("Allow");
    approving.cards = {approval};
    // This turn isn't the last one in the thread, so the flag doesn't bring up a continue button
    // here.
    approving.continuable = true;

    BotTurn planning = BotTurn::sent(QStringLiteral("Organise it in the background"));
    planning.state = BotTurn::State::awaitingInput;
    planning.status.reset();
    BotCard openPlan = planCard(true);
    std::get<BotCard::Plan>(openPlan.kind).allows = {QStringLiteral("renaming items"), QStringLiteral("moving items")};
    std::get<BotCard::Plan>(openPlan.kind).items = {QStringLiteral("Notes"), QStringLiteral("Ideas")};
    std::get<BotCard::Plan>(openPlan.kind).moreItems = 3;
    // planCard gives every plan the id "p1", which the finished plan above already uses, so this
    // one gets its own.
    openPlan.interruptId = QStringLiteral("p2");
    planning.cards = {openPlan};

    BotTurn working = BotTurn::sent(QStringLiteral("Summarise my week"));
    working.status = QStringLiteral("Reading your notes");

    // The order is relied on below: the first turn supplies the bubble that is sampled, and index
    // 3 is the one with the open plan.
    model.setTurns({asked, organised, approving, planning, working});
    BotThreadViewOptions options;
    options.placeholder = QStringLiteral("Ask, or tell Quillary Bot what to do");
    BotThreadView view(&model, options);
    // A thread opens at its end, so the window must be tall enough to keep the first turn in the
    // picture for the pixel check below.
    view.resize(760, 2600);
    view.show();
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    test::saveUiShot(shot, QStringLiteral("agent-thread-states.png"));
    EXPECT_EQ(shot.pixelColor(2, 2), Theme::canvas);
    BotTurnView *first = view.turnViews().first();
    const QWidget *bubble = first->findChild<BotUserBubble *>();
    ASSERT_NE(bubble, nullptr);
    // The point is 4 pixels in, inside the 12 pixels of padding, and halfway down, so it meets the
    // plain fill and neither text nor a corner. Widget coordinates are used directly as image
    // pixels, which assumes a device pixel ratio of 1.
    const QPoint inside = bubble->mapTo(&view, QPoint(4, bubble->height() / 2));
    EXPECT_EQ(shot.pixelColor(inside), Theme::userBubble);
    // The + 1 makes up for int() cutting off the fraction: for a turn 700 wide it gives 489, and
    // the bubble may be 490.
    EXPECT_LE(bubble->width(), int(0.7 * first->width()) + 1);

    BotThreadView narrow(&model, options);
    narrow.resize(380, 2600);
    narrow.show();
    QCoreApplication::processEvents();
    test::saveUiShot(narrow.grab().toImage(), QStringLiteral("agent-thread-narrow.png"));
    // Picks the open plan, whose four buttons are its controls; the earlier plan is closed and has
    // none.
    BotCardView *openCard = narrow.turnViews().at(3)->findChild<BotCardView *>();
    ASSERT_NE(openCard, nullptr);
    ASSERT_EQ(openCard->controls().size(), 4);
    EXPECT_EQ(openCard->controls().at(0)->x(), openCard->controls().at(1)->x()) << "the plan's buttons stack when narrow";
}

} // namespace
} // namespace quillary

namespace quillary {
namespace {

// Turns far from the visible part are held as placeholders and have no view until scrolling brings
// them near. turnView() returns null for such a turn, so callers must check before using the
// result.
TEST_F(BotThreadViewTest, ALongThreadOpensAtItsEndAndBuildsTurnsAsTheyScrollNear)
{
    QList<BotTurn> turns;
    for (int i = 0; i < 100; ++i) {
        BotTurn turn = BotTurn::sent(QStringLiteral("Message %1").arg(i));
        turn.state = BotTurn::State::done;
        turn.status.reset();
        turn.rows = {row("r", "rename_item", true), row("m", "move_item", true)};
        turn.text = QStringLiteral("Answer %1").arg(i);
        turns.append(turn);
    }
    model.setTurns(turns);
    BotThreadView view(&model, {});
    view.resize(700, 600);
    view.show();
    QCoreApplication::processEvents();
    // The bound is loose on purpose of geometry: how many turns fit near the end depends on fonts,
    // but more than half of the 100 must still be waiting.
    EXPECT_GT(view.placeholderCount(), 50) << "turns far above the end wait";
    EXPECT_NE(view.turnView(turns.last().key), nullptr);
    EXPECT_EQ(view.turnView(turns.first().key), nullptr);

    // Scrolling up builds what comes near, and the row in view stays where it was.
    QScrollBar *bar = view.transcript()->verticalScrollBar();
    // Stops once the first turn has a view, or after 200 passes so that a thread that never builds
    // it can't hang the test. Events run after each step because the turns are built there and the
    // scroll range can change with them.
    for (int pass = 0; pass < 200 && view.turnView(turns.first().key) == nullptr; ++pass) {
        // A step of 300 is half the view's height of 600, so successive positions overlap and no
        // stretch is jumped over. The clamp keeps the value from going below the top.
        bar->setValue(qMax(0, bar->value() - 300));
        QCoreApplication::processEvents();
    }
    ASSERT_NE(view.turnView(turns.first().key), nullptr);
    // The first turn is built when it comes near, which can be before the bar reaches the top, so
    // the bar is moved there before its position is measured.
    bar->setValue(0);
    QCoreApplication::processEvents();
    BotTurnView *first = view.turnView(turns.first().key);
    EXPECT_EQ(first->turn().user, QStringLiteral("Message 0"));
    const QPoint top = first->mapTo(view.transcript()->viewport(), QPoint(0, 0));
    // At the very top the first turn must begin inside the viewport with less than 40 pixels above
    // it. Space left over from placeholders would push it further down.
    EXPECT_GE(top.y(), 0);
    EXPECT_LT(top.y(), 40);
}

} // namespace
} // namespace quillary
