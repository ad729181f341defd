#include "account/NativeSignupFlowV2.h"
#include "account/SignupInterlinkAnimation.h"
#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"
#include "account/SignupOptions.h"

#include "api/APIError.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/MotionPrefs.h"
#include "app/ui/UiShots.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoroSignal>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

namespace quillary {
namespace {

using Step = OnboardingProgressV2::Step;
using Destination = SignupAccessV2::Destination;
using Page = DeferredSignupRules::Page;
using Role = OnboardingProgress::Role;
using Friction = OnboardingProgress::Friction;
using TimeLoss = OnboardingProgressV2::TimeLoss;
using Concern = OnboardingProgressV2::Concern;

const QUuid kAccount = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
const QString kFailure = QString::fromUtf8(DeferredSignupRules::kFailureText);

// The service as the flow's coordinator sees it: a decision, saves that go one revision up,
// an optional failure and a latch that holds every answer until released.
class FlowService : public QObject {
    Q_OBJECT
public:
    // The decision that access() gives. It is read when the answer is built, after the wait, so a
    // test can still change it while a check is held.
    Destination destination = Destination::signup;
    // Also read after the wait, so it decides the outcome of calls already under way.
    bool failing = false;
    // While set, calls wait in answerLater(). Set it before the action whose busy state is to be
    // looked at.
    bool holding = false;
    int accesses = 0;
    int saves = 0;
    // Set by saves that got through; a refused or held save leaves the earlier value.
    OnboardingProgressV2 lastSaved;

    void release()
    {
        // The flag is cleared before the signal, because a woken coroutine tests it again and
        // would go back to waiting if it were still set.
        holding = false;
        Q_EMIT released();
    }
    QCoro::Task<void> answerLater()
    {
        // A loop and not a single wait, since holding may be set again before a woken coroutine
        // gets to run. With neither flag set the task completes without suspending; with failing
        // set the exception reaches whoever awaits the operation.
        while (holding) {
            co_await qCoro(this, &FlowService::released);
        }
        if (failing) {
            throw APIError::http(500, QStringLiteral("down"));
        }
    }
    QCoro::Task<OnboardingSnapshotV2> snapshot()
    {
        co_await answerLater();
        OnboardingSnapshotV2 answer{QStringLiteral("ada@example.com"), kAccount, std::nullopt};
        co_return answer;
    }
    QCoro::Task<SignupAccessV2> access(QUuid account)
    {
        // Counted before the wait, so a test can see that a check has begun while its answer is
        // still held.
        ++accesses;
        co_await answerLater();
        SignupAccessV2 answer{account, destination};
        co_return answer;
    }
    QCoro::Task<OnboardingProgressV2> save(OnboardingProgressV2 progress, QUuid)
    {
        // Held and refused saves are counted too, as the counter goes up first. The revision is
        // raised after the wait: progress sent with revision 0 comes back as 1, and that returned
        // value is what the coordinator is expected to keep.
        ++saves;
        co_await answerLater();
        ++progress.revision;
        lastSaved = progress;
        co_return progress;
    }
    NativeSignupCoordinatorV2::Operations operations()
    {
        // The three entries are, in order, reading the snapshot, asking for the decision and
        // saving. They hold this object, so it has to outlive the coordinator that gets them.
        return {[this] { return snapshot(); }, [this](QUuid id) { return access(id); },
                [this](OnboardingProgressV2 p, QUuid id) { return save(std::move(p), id); }};
    }

Q_SIGNALS:
    // Wakes the coroutines suspended in answerLater(). A class with Q_OBJECT in a source file
    // needs the .moc include that stands at the end of this file.
    void released();
};

// The members stand in the order in which they depend on each other: the flow is built on the
// coordinator, and the coordinator on the store, the service and the clock. Destruction runs the
// other way round, so the flow goes first and the things it leans on go last.
class DeferredFlow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Time moves when a test calls advance(), which makes the animation's seconds exact numbers.
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())};
    FlowService service;
    NativeSignupDraftStoreV2 store{dir.filePath(QStringLiteral("Signup/draft-v2.json"))};
    std::unique_ptr<NativeSignupCoordinatorV2> coordinator;
    std::unique_ptr<NativeSignupFlowV2> flow;
    // How often the flow has asked to sign in instead.
    int signIns = 0;

    NativeSignupDraftV2 draftAt(Step step, bool introduced = true, bool account = false)
    {
        NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(clock.now());
        draft.introduced = introduced;
        draft.progress.step = step;
        // The name is left empty on the name step, so that page opens with Continue disabled. The
        // other steps get a name, as a person who has come that far would have given one.
        draft.progress.name = step == Step::name ? QString() : QStringLiteral("Ada");
        if (account) {
            draft.accountID = kAccount;
        }
        return draft;
    }
    void open(const NativeSignupDraftV2 &draft, DeferredSignupHostPages pages = {})
    {
        // The draft goes to the store first, because the coordinator takes its starting state from
        // there. To open a second time within a test, reset flow and then coordinator beforehand:
        // the assignment below would otherwise destroy the old coordinator while the old flow
        // still refers to it.
        store.save(draft, clock.now());
        coordinator = std::make_unique<NativeSignupCoordinatorV2>(store, service.operations(), clock);
        flow = std::make_unique<NativeSignupFlowV2>(*coordinator, [this] { ++signIns; }, clock, std::move(pages));
        flow->resize(1100, 820);
        flow->show();
    }
    NativeSignupDraftV2 onDisk() const
    {
        // Reads the file afresh and not through the coordinator, so a match proves that the change
        // was written. EXPECT is used because a fatal assertion cannot stand in a function that
        // returns a value.
        QFile file(store.fileURL);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return NativeSignupDraftV2::decode(file.readAll());
    }
    QStringList texts() const
    {
        // Labels are collected before buttons, so an expected list has the page's texts first and
        // its button captions last, wherever they stand on the page. Hidden widgets are left out:
        // a failed check, for example, reads as the title, the failure text and "Try again".
        QStringList all;
        for (const QLabel *label : flow->pageWidget()->findChildren<QLabel *>()) {
            // The check rows' marks are drawn as text; only words count here.
            if (label->isVisibleTo(flow->pageWidget()) && !label->text().isEmpty() && label->text() != QStringLiteral("\u2713")) {
                all << label->text();
            }
        }
        for (const QAbstractButton *button : flow->pageWidget()->findChildren<QAbstractButton *>()) {
            if (button->isVisibleTo(flow->pageWidget())) {
                all << button->text();
            }
        }
        return all;
    }
    QStringList cardTitles() const
    {
        QStringList titles;
        for (const SignupOptionCard *card : flow->optionCards()) {
            titles << card->text();
        }
        return titles;
    }
    // The cards are fetched again for each click, as a change of step brings another page with
    // other cards. The index counts from 0 and has to be in range.
    void click(int card) { QTest::mouseClick(flow->optionCards().at(card), Qt::LeftButton); }
};

// --- The page rules and the progress line ---------------------------------------------------

TEST(DeferredSignupRules, PageForEveryState)
{
    struct Case {
        bool account;
        bool introduced;
        Step step;
        std::optional<Destination> destination;
        Page page;
    };
    // The rows fix which condition wins. With an account and no decision yet, the checking page
    // comes even before the introduction. An existing account is shown with or without an account
    // in the draft, while verification counts only with one. A draft without an account that
    // already stands at welcome or complete goes back to the account page.
    const Case cases[] = {
        {true, true, Step::role, std::nullopt, Page::checking},
        {true, false, Step::name, std::nullopt, Page::checking},
        {true, true, Step::account, Destination::verification, Page::verification},
        {false, true, Step::role, Destination::verification, Page::questions},
        {false, false, Step::role, Destination::verification, Page::introduction},
        {true, true, Step::role, Destination::existingAccount, Page::existingAccount},
        {false, true, Step::role, Destination::existingAccount, Page::existingAccount},
        {true, false, Step::name, Destination::welcome, Page::welcome},
        {false, false, Step::response, std::nullopt, Page::introduction},
        {true, false, Step::response, Destination::signup, Page::introduction},
        {false, true, Step::personal, std::nullopt, Page::personal},
        {false, true, Step::account, std::nullopt, Page::account},
        {false, true, Step::welcome, std::nullopt, Page::account},
        {false, true, Step::complete, std::nullopt, Page::account},
        {true, true, Step::welcome, Destination::signup, Page::afterAccount},
        {true, true, Step::complete, Destination::signup, Page::afterAccount},
        {false, true, Step::name, std::nullopt, Page::questions},
        {true, true, Step::response, Destination::signup, Page::questions},
    };
    for (const Case &c : cases) {
        // Starts from an empty draft for each row, so the account id is absent unless the row asks
        // for it.
        NativeSignupDraftV2 draft;
        draft.introduced = c.introduced;
        draft.progress.step = c.step;
        if (c.account) {
            draft.accountID = kAccount;
        }
        EXPECT_EQ(DeferredSignupRules::pageFor(draft, c.destination), c.page)
            << rawValue(c.step).toStdString() << " account " << c.account;
    }
}

TEST(DeferredSignupRules, ProgressOfEveryStepAndTheWelcomeDecision)
{
    // Twelfths by step; the steps after the account step are not on the line and read as its
    // first mark, with or without the account; the welcome decision fills it.
    struct Case {
        Step step;
        int withoutAccount;
        int withAccount;
    };
    const Case cases[] = {
        {Step::name, 1, 1},         {Step::role, 2, 2},      {Step::time, 3, 3},         {Step::goal, 4, 4},
        {Step::friction, 5, 5},     {Step::interlinked, 6, 6}, {Step::concerns, 7, 7},   {Step::response, 8, 8},
        {Step::personal, 9, 9},     {Step::account, 10, 10}, {Step::welcome, 1, 1},      {Step::complete, 1, 1},
    };
    for (const Case &c : cases) {
        for (const bool account : {false, true}) {
            NativeSignupDraftV2 draft;
            draft.progress.step = c.step;
            if (account) {
                draft.accountID = kAccount;
            }
            const int twelfths = account ? c.withAccount : c.withoutAccount;
            // These four decisions must leave the line alone. Twelve steps, with and without an
            // account, under four decisions make 96 comparisons, and a row's number is the same
            // for its four.
            for (const std::optional<Destination> destination :
                 {std::optional<Destination>(), std::optional(Destination::signup), std::optional(Destination::verification),
                  std::optional(Destination::existingAccount)}) {
                EXPECT_DOUBLE_EQ(DeferredSignupRules::progressFor(draft, destination), twelfths / 12.0)
                    << rawValue(c.step).toStdString() << " account " << account;
            }
            EXPECT_DOUBLE_EQ(DeferredSignupRules::progressFor(draft, Destination::welcome), 1.0);
        }
    }
    // The chain of questions goes on from response to personal and ends at the account step, which
    // has no next one. Going back it ends at the name.
    EXPECT_EQ(DeferredSignupRules::nextStep(Step::response), Step::personal);
    EXPECT_EQ(DeferredSignupRules::nextStep(Step::account), std::nullopt);
    EXPECT_EQ(DeferredSignupRules::previousStep(Step::role), Step::name);
    EXPECT_EQ(DeferredSignupRules::previousStep(Step::name), std::nullopt);
    EXPECT_EQ(DeferredSignupRules::nextStep(Step::welcome), std::nullopt);
}

// --- Option rules ----------------------------------------------------------------------------

TEST(SignupOptionRules, TogglesKeepTappingOrderAndPruneTimeLoss)
{
    struct Case {
        const char *what;
        QList<Role> roles;
        QList<TimeLoss> timeLoss;
        QList<Role> taps;
        QList<Role> rolesAfter;
        QList<TimeLoss> timeLossAfter;
    };
    const Case cases[] = {
        {"append in order", {}, {}, {Role::learner, Role::student}, {Role::learner, Role::student}, {}},
        {"remove and choose again", {Role::learner, Role::student}, {}, {Role::learner, Role::learner},
         {Role::student, Role::learner}, {}},
        {"a role leaving prunes its answers", {Role::learner, Role::professional},
         {TimeLoss::savedMedia, TimeLoss::meetings}, {Role::professional}, {Role::learner}, {TimeLoss::savedMedia}},
        {"no role left keeps the learner's answers", {Role::learner, Role::professional},
         {TimeLoss::savedMedia, TimeLoss::meetings}, {Role::professional, Role::learner}, {}, {TimeLoss::savedMedia}},
        {"a first role drops the learner's stand-in answers", {}, {TimeLoss::findingSaved}, {Role::student},
         {Role::student}, {}},
        {"duplicates all go", {Role::student, Role::builder, Role::student}, {}, {Role::student}, {Role::builder}, {}},
    };
    for (const Case &c : cases) {
        OnboardingProgressV2 progress;
        progress.roles = c.roles;
        progress.timeLoss = c.timeLoss;
        // Taps are applied one after the other to the same progress, so a row can describe a way
        // back as well as a single change.
        for (const Role tap : c.taps) {
            SignupOptions::toggleRole(progress, tap);
        }
        EXPECT_EQ(progress.roles, c.rolesAfter) << c.what;
        EXPECT_EQ(progress.timeLoss, c.timeLossAfter) << c.what;
    }

    // One pass in the order of the offered list has to give that very list, which shows that
    // toggling appends.
    OnboardingProgressV2 progress;
    for (const Concern concern : SignupOptions::concerns()) {
        SignupOptions::toggleConcern(progress, concern);
    }
    EXPECT_EQ(progress.concerns, SignupOptions::concerns());
    for (const auto goal : SignupOptions::goals()) {
        SignupOptions::toggleGoal(progress, goal);
    }
    EXPECT_EQ(progress.goals, SignupOptions::goals());
    // On, on, off: the third call takes the first entry out again and leaves savedMedia alone in
    // the list.
    SignupOptions::toggleTimeLoss(progress, TimeLoss::findingSaved);
    SignupOptions::toggleTimeLoss(progress, TimeLoss::savedMedia);
    SignupOptions::toggleTimeLoss(progress, TimeLoss::findingSaved);
    EXPECT_EQ(progress.timeLoss, QList<TimeLoss>{TimeLoss::savedMedia});
}

TEST(SignupOptionRules, FrictionIsOneOrNone)
{
    // Tapping the chosen card clears the answer, tapping another one replaces it. So forget
    // followed by forget gives none, while forget followed by apply gives apply.
    const struct {
        Friction before;
        Friction tap;
        Friction after;
    } cases[] = {
        {Friction::none, Friction::forget, Friction::forget},
        {Friction::forget, Friction::forget, Friction::none},
        {Friction::forget, Friction::apply, Friction::apply},
        {Friction::catchUp, Friction::scattered, Friction::scattered},
    };
    for (const auto &c : cases) {
        OnboardingProgressV2 progress;
        progress.friction = c.before;
        SignupOptions::selectFriction(progress, c.tap);
        EXPECT_EQ(progress.friction, c.after);
    }
    OnboardingProgressV2 cleared;
    SignupOptions::selectFriction(cleared, Friction::apply);
    SignupOptions::selectFriction(cleared, Friction::apply);
    // toString() gives an empty string for an empty value and likewise for a null or absent key,
    // so the check holds for each of these forms.
    EXPECT_EQ(cleared.toJson().value(QStringLiteral("friction")).toString(), QString());
}

TEST(SignupOptionRules, ResponsesFollowTheChosenConcernsInFixedOrder)
{
    // Walks the fixed list of concerns and asks for each whether its card shows, so the result
    // comes in list order whatever the order of choosing. Privacy chosen before memory therefore
    // gives memory, privacy, and choosing nothing gives the whole list.
    const auto shown = [](QList<Concern> chosen) {
        OnboardingProgressV2 progress;
        progress.concerns = chosen;
        QList<Concern> cards;
        for (const Concern concern : SignupOptions::concerns()) {
            if (SignupOptions::showsResponse(progress, concern)) {
                cards << concern;
            }
        }
        return cards;
    };
    EXPECT_EQ(shown({}), SignupOptions::concerns());
    EXPECT_EQ(shown({Concern::privacy, Concern::memory}), (QList<Concern>{Concern::memory, Concern::privacy}));
    EXPECT_EQ(shown({Concern::disconnected}), QList<Concern>{Concern::disconnected});
}

TEST(SignupOptionRules, NameIsCutInUserVisibleCharacters)
{
    // Three emoji held together by joiners: one character to the reader, but 2 + 1 + 2 + 1 + 2 = 8
    // units in a QString. The accent below is a letter and a combining mark, so 2 units. The limit
    // counts what the reader sees: 51 families, 408 units, are cut to 50 families, 400 units, and
    // no emoji is broken apart. Spaces around a name are kept.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const QString accent = QStringLiteral("e\u0301");
    const struct {
        QString typed;
        QString kept;
    } cases[] = {
        {QString(50, QLatin1Char('a')), QString(50, QLatin1Char('a'))},
        {QString(51, QLatin1Char('a')), QString(50, QLatin1Char('a'))},
        {QString(80, QLatin1Char('b')), QString(50, QLatin1Char('b'))},
        {family.repeated(50), family.repeated(50)},
        {family.repeated(51), family.repeated(50)},
        {accent.repeated(60), accent.repeated(50)},
        {QStringLiteral("  Ada  "), QStringLiteral("  Ada  ")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SignupOptions::limitName(c.typed), c.kept) << c.typed.size();
    }
}

TEST(SignupOptionRules, SubtitleMarksBecomeItalicAndBoldOnly)
{
    // This subtitle carries both kinds of marks: single stars turn italic and double stars bold.
    // The second text checked below shows the limits: a star standing alone between spaces stays a
    // star, and angle brackets are escaped, so a tag in the text is shown as text.
    const QString response = DeferredSignupRules::subtitle(Step::response);
    const QString html = signupEmphasisHtml(response);
    EXPECT_TRUE(html.contains(QStringLiteral("remembers <i>you</i> and what <b>you\u2019re</b> interested"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QLatin1Char('*')));
    // Nothing else of Markdown or HTML is taken as markup.
    EXPECT_EQ(signupEmphasisHtml(QStringLiteral("# _a_ <b>x</b> `c` 2 * 3")),
              QStringLiteral("# _a_ &lt;b&gt;x&lt;/b&gt; `c` 2 * 3"));

    // The label is made without a parent, so the test has to delete it, and likewise the plain one
    // below.
    QLabel *label = signupSubtitle(response);
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    // Reading the HTML back as plain text must give the source without its stars, which shows that
    // no word was lost or added by the marking.
    QTextDocument document;
    document.setHtml(label->text());
    EXPECT_EQ(document.toPlainText(), QString(response).remove(QLatin1Char('*')));
    delete label;
    // A subtitle without marks stays plain text, so nothing in it can be read as HTML.
    QLabel *plain = signupSubtitle(DeferredSignupRules::subtitle(Step::role));
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    delete plain;
}

// --- The idea-cluster picture ---------------------------------------------------------------

double distanceFromCentre(const InterlinkFrame::Node &node, double t)
{
    // The centre drifts with time, so the distance has to be taken from where it is at t: at 0
    // that is (0.28, 0.385). Coordinates are fractions of the canvas, not pixels. The test uses
    // this for node 0 alone.
    const double cx = 0.28 + 0.025 * std::sin(0.2 * t);
    const double cy = 0.35 + 0.035 * std::cos(0.23 * t);
    return std::hypot(node.x - cx, node.y - cy);
}

TEST(InterlinkFrame, PositionsAndOpacitiesAtChosenTimes)
{
    // At 0 nothing shows yet.
    for (const auto &node : InterlinkFrame::nodes(0)) {
        EXPECT_EQ(node.opacity, 0);
    }
    // Node 0 a quarter second in: half faded in, at 47.5 % of its full distance.
    const auto quarter = InterlinkFrame::nodes(0.25);
    // Node 1 has not begun to show at this time, while node 0 is already half there: the dots come
    // in one after another.
    EXPECT_DOUBLE_EQ(quarter[0].opacity, 0.5);
    EXPECT_EQ(quarter[1].opacity, 0);
    // Worked out for t = 0.25: the swell is about 0.1305 * 0.9726 = 0.1270, the full distance
    // 0.075 + 0.017 * 0.1270 = 0.0772, and 47.5 % of that is about 0.0367. The tolerance leaves
    // room just for rounding.
    const double swell = std::sin(0.25 / 3 * M_PI / 2) * std::exp(-0.25 / 9);
    const double full = 0.075 + 0.017 * swell;
    EXPECT_NEAR(distanceFromCentre(quarter[0], 0.25), 0.475 * full, 1e-12);
    // The loop repeats every 12 s; a time before the start is the start.
    EXPECT_EQ(InterlinkFrame::nodes(12.25), quarter);
    EXPECT_EQ(InterlinkFrame::nodes(-3), InterlinkFrame::nodes(0));
    // Fading out between 10 and 11 s: half at 10.5, every dot.
    const auto ten = InterlinkFrame::nodes(10);
    // Compared with the same dot at 10 s and not with a fixed number, so the check is about the
    // fade itself. The groups go round by index: 0, 1, 2 and then 0 again.
    const auto half = InterlinkFrame::nodes(10.5);
    for (int i = 0; i < InterlinkFrame::kNodeCount; ++i) {
        EXPECT_DOUBLE_EQ(half[i].opacity, ten[i].opacity / 2) << i;
        EXPECT_EQ(half[i].group, i % 3);
    }
    // Between the end of the fade at 11 s and the new start at 12 s the picture is empty.
    for (const auto &node : InterlinkFrame::nodes(11.5)) {
        EXPECT_EQ(node.opacity, 0);
    }
    // The still frame: every dot at full opacity.
    for (const auto &node : InterlinkFrame::nodes(InterlinkFrame::kStillSeconds)) {
        EXPECT_DOUBLE_EQ(node.opacity, 1.0);
    }
    // Asks for both (i, j) and (j, i), so a link that is true in both directions counts twice in
    // the total.
    int lines = 0;
    for (int i = 0; i < InterlinkFrame::kNodeCount; ++i) {
        for (int j = 0; j < InterlinkFrame::kNodeCount; ++j) {
            lines += InterlinkFrame::linked(i, j) ? 1 : 0;
        }
    }
    EXPECT_EQ(lines, 48);
}

TEST(InterlinkFrame, DotsStayRoundOnAWideCanvas)
{
    // Three times as wide as high on purpose: positions scale with the two sides separately, and a
    // radius that did the same would turn the dot into an ellipse.
    QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // One dot in the middle at full opacity, in group 0. On 600 by 200 its centre falls on (300,
    // 100), where the scan below begins.
    QList<InterlinkFrame::Node> frame{{0.5, 0.5, 1.0, 0}};
    InterlinkFrame::draw(painter, frame, 600, 200);
    // Painting has to be finished before the pixels are read.
    painter.end();
    // A cream dot of radius 5.5 at (300, 100): as wide as high.
    int left = 300, right = 300, top = 100, bottom = 100;
    while (qAlpha(image.pixel(left - 1, 100)) > 128) --left;
    while (qAlpha(image.pixel(right + 1, 100)) > 128) ++right;
    while (qAlpha(image.pixel(300, top - 1)) > 128) --top;
    while (qAlpha(image.pixel(300, bottom + 1)) > 128) ++bottom;
    // The scan went outwards from the centre in four directions as long as the alpha was above
    // 128. The differences count steps, so the width in pixels is one more: 295 to 305 would be 10
    // steps and 11 pixels. One pixel of tolerance allows for edges that are covered in part.
    EXPECT_EQ(right - left, bottom - top);
    EXPECT_NEAR(right - left + 1, 11, 1);
    EXPECT_EQ(QColor(image.pixel(300, 100)), SignupColors::ink());
}

// The widget's canvas rasterises the frame itself; it must look like the painter's own drawing,
// at either display ratio, over the page's background, and frame after frame from one layer.
TEST(InterlinkFrame, TheCanvasPaintsWhatThePainterPaints)
{
    // Draws one frame either through the canvas or, when given a null pointer, through the
    // painter's own drawing, which serves as the reference. The image has scale times as many
    // pixels in each direction, and the ratio is set before the painter begins, so both ways work
    // in the same 517 by 260 coordinates.
    const auto render = [](int scale, double t, InterlinkFrame::Canvas *canvas, QColor background) {
        QImage image(QSize(517, 260) * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(background);
        QPainter painter(&image);
        if (canvas) {
            canvas->paint(painter, InterlinkFrame::nodes(t), 517, 260);
        } else {
            InterlinkFrame::draw(painter, InterlinkFrame::nodes(t), 517, 260);
        }
        return image;
    };
    for (const int scale : {1, 2}) {
        // One canvas serves the six times and two backgrounds of a scale, twelve frames in a row,
        // so anything left over from an earlier frame would show up as a difference.
        InterlinkFrame::Canvas canvas;
        for (const double t : {0.25, 3.0, 7.3, 9.0, 10.5, 11.5}) {
            for (const QColor &background : {QColor(Qt::transparent), QColor(16, 16, 14)}) {
                const QImage expected = render(scale, t, nullptr, background);
                const QImage painted = render(scale, t, &canvas, background);
                qint64 inkExpected = 0;
                qint64 inkPainted = 0;
                qint64 apart = 0;
                int worst = 0;
                for (int y = 0; y < expected.height(); ++y) {
                    for (int x = 0; x < expected.width(); ++x) {
                        const QRgb a = expected.pixel(x, y);
                        const QRgb b = painted.pixel(x, y);
                        // Alpha and green added up over the image are a rough measure of how much
                        // was painted. The sums are compared for the transparent background only.
                        inkExpected += qAlpha(a) + qGreen(a);
                        inkPainted += qAlpha(b) + qGreen(b);
                        // The largest difference in any channel decides for a pixel. Those above
                        // 24 are counted in apart, and the largest of the whole image is kept in
                        // worst.
                        const int difference = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                                         std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                        worst = std::max(worst, difference);
                        apart += difference > 24 ? 1 : 0;
                    }
                }
                // The number of pixels allowed to differ grows with the area: 40 at scale 1 and
                // 160 at scale 2, where the image has four times as many pixels. No pixel may be
                // off by 64 or more in any channel.
                const QString what = QStringLiteral("scale %1 t %2 background %3").arg(scale).arg(t).arg(background.alpha());
                // Only antialiased edges may differ, and not by much.
                EXPECT_LT(apart, 40 * scale * scale) << what.toStdString();
                EXPECT_LT(worst, 64) << what.toStdString();
                // On an opaque background the sums are mostly background, and a ratio of them
                // would say little about the drawing.
                if (background.alpha() > 0) {
                    continue;
                }
                // At 11.5 s the picture is empty and the ratio below would divide by zero, so the
                // canvas is required to have painted nothing as well.
                if (inkExpected == 0) {
                    EXPECT_EQ(inkPainted, 0) << what.toStdString();
                    continue;
                }
                // The painter draws a slanted line one pixel wide a little thinner than a pixel
                // (at 45 degrees about 0.7 of one); the canvas keeps the point's full width.
                EXPECT_NEAR(static_cast<double>(inkPainted) / static_cast<double>(inkExpected), 1.0, scale == 1 ? 0.07 : 0.02)
                    << what.toStdString();
            }
        }
    }
}

TEST(InterlinkFrame, TheWidgetTicksOnlyWhileShownAndMoving)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    MotionPrefs motion(defaults, false);
    ManualClock clock;
    QWidget window;
    // Owned by the window through its parent. The window is declared after the clock and the
    // preferences, so the animation is destroyed before the objects it was given.
    auto *animation = new SignupInterlinkAnimation(clock, motion, &window);
    EXPECT_FALSE(animation->ticking());
    window.show();
    EXPECT_TRUE(animation->ticking());
    // 2500 ms on the manual clock are read as 2.5 s; the clock has not moved before.
    clock.advance(2500);
    EXPECT_DOUBLE_EQ(animation->elapsedSeconds(), 2.5);
    window.hide();
    EXPECT_FALSE(animation->ticking());
    window.show();
    // The preference is changed through the stored defaults, and the widget, though still visible,
    // has to stop ticking without being told by the test.
    defaults.setValue(QString::fromUtf8(MotionPrefs::kReduceMotionKey), true);
    ASSERT_TRUE(motion.reduceMotion());
    EXPECT_FALSE(animation->ticking());
    clock.advance(1000);
    EXPECT_DOUBLE_EQ(animation->elapsedSeconds(), InterlinkFrame::kStillSeconds);
    // Two pictures taken 5 s apart must be equal, which shows that the still frame does not depend
    // on the clock.
    const QImage still = animation->grab().toImage();
    clock.advance(5000);
    EXPECT_EQ(animation->grab().toImage(), still);
    // Motion back: the loop goes on from the time since the start.
    defaults.setValue(QString::fromUtf8(MotionPrefs::kReduceMotionKey), false);
    EXPECT_TRUE(animation->ticking());
    // The time with motion switched off counts as well: 2.5 + 1 + 5 = 8.5 s since the start.
    EXPECT_DOUBLE_EQ(animation->elapsedSeconds(), 8.5);
    EXPECT_EQ(animation->height(), SignupInterlinkAnimation::kHeight);
    EXPECT_TRUE(animation->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(animation->accessibleName(), QString::fromUtf8(SignupInterlinkAnimation::kAccessibleName));
}


// --- The flow's pages ------------------------------------------------------------------------

TEST_F(DeferredFlow, IntroductionLeadsToTheNamePageAndIsStored)
{
    // The step is already the name while introduced is false, so the introduction shows and the
    // line stands at the mark of the name step, one twelfth.
    open(draftAt(Step::name, false));
    ASSERT_EQ(flow->page(), Page::introduction);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Welcome to Quillary"),
                                    QStringLiteral("More of what matters. Less to catch up on."),
                                    QStringLiteral("Get the value from what you save, connect it to what you know, and make something of it."),
                                    QStringLiteral("Understand the useful parts sooner"),
                                    QStringLiteral("Keep your ideas connected"),
                                    QStringLiteral("Ask questions. Take it further."),
                                    QStringLiteral("Make it yours")}));
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 1 / 12.0);
    // Leaving the introduction sets the flag in the draft, which turns the page over to the
    // questions, and the flag has to be in the file straight away.
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(flow->page(), Page::questions);
    EXPECT_TRUE(onDisk().introduced);
    EXPECT_FALSE(flow->failure());
}

TEST_F(DeferredFlow, EachQuestionPageShowsItsTextsAndCards)
{
    // The drafts have no role, so the time page offers the three answers meant for the learner.
    // Pages with an empty list have no option cards at all.
    const struct {
        Step step;
        QStringList cards;
    } cases[] = {
        {Step::name, {}},
        {Step::role, {QStringLiteral("I\u2019m studying"), QStringLiteral("I\u2019m working"), QStringLiteral("I\u2019m building something"),
                      QStringLiteral("I\u2019m learning for myself")}},
        {Step::time, {QStringLiteral("Getting through saved videos and articles"), QStringLiteral("Finding something I saved earlier"),
                      QStringLiteral("Turning what I learn into something useful")}},
        {Step::goal, {QStringLiteral("Learning something new"), QStringLiteral("Pursuing a hobby"), QStringLiteral("Thinking and creating"),
                      QStringLiteral("Being present outside work")}},
        {Step::friction, {QStringLiteral("Too much to catch up on"), QStringLiteral("I forget what I learn"),
                          QStringLiteral("My ideas are scattered"), QStringLiteral("I struggle to put it to use")}},
        {Step::interlinked, {}},
        {Step::concerns, {QStringLiteral("It forgets my interests and context"), QStringLiteral("Answers feel generic or hard to trust"),
                          QStringLiteral("I\u2019m unsure how my data is used"),
                          QStringLiteral("My ideas stay scattered across separate chats")}},
        {Step::response, {}},
    };
    for (const auto &c : cases) {
        open(draftAt(c.step));
        ASSERT_EQ(flow->page(), Page::questions);
        const QStringList shown = texts();
        EXPECT_TRUE(shown.contains(DeferredSignupRules::title(c.step))) << rawValue(c.step).toStdString();
        EXPECT_EQ(cardTitles(), c.cards) << rawValue(c.step).toStdString();
        // The name is the first question, so there is nothing to go back to, and the button does
        // not exist there rather than being hidden.
        EXPECT_EQ(flow->backButton() != nullptr, c.step != Step::name);
        if (flow->backButton()) {
            EXPECT_EQ(flow->backButton()->text(), QStringLiteral("\u2190 Back"));
        }
        EXPECT_EQ(flow->primaryButton()->text(), QStringLiteral("Continue"));
        // Only the name page needs an answer (its draft starts without one).
        EXPECT_EQ(flow->primaryButton()->isEnabled(), c.step != Step::name);
        EXPECT_EQ(flow->pageWidget()->findChildren<SignupInterlinkAnimation *>().size(), c.step == Step::interlinked ? 1 : 0);
        if (c.step == Step::interlinked) {
            EXPECT_TRUE(shown.contains(QString::fromUtf8(DeferredSignupRules::kInterlinkedText)));
        }
        if (c.step == Step::name) {
            EXPECT_EQ(flow->nameField()->placeholderText(), QStringLiteral("Your first name"));
            EXPECT_TRUE(shown.contains(QStringLiteral("Let\u2019s make this feel a little more like your place.")));
        }
        if (c.step == Step::response) {
            EXPECT_TRUE(shown.contains(QStringLiteral("Your interests have context.")));
            EXPECT_TRUE(shown.contains(QStringLiteral("Ideas that carry forward.")));
        }
        // With no account in the draft the flow has no decision to consider, so its line has to
        // agree with the rule for a missing one.
        EXPECT_DOUBLE_EQ(flow->shell()->progress(), DeferredSignupRules::progressFor(coordinator->draft(), std::nullopt));
        // The flow goes first because it refers to the coordinator; open() in the next round then
        // builds both afresh.
        flow.reset();
        coordinator.reset();
    }
}

TEST_F(DeferredFlow, NameIsSavedOnEveryKeystrokeAndCutAtFifty)
{
    open(draftAt(Step::name));
    QLineEdit *field = flow->nameField();
    ASSERT_TRUE(field);
    EXPECT_FALSE(flow->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(flow->primaryButton()->opacity(), 0.35);
    // Two spaces are stored as typed but do not count as a name: the button stays disabled and
    // Return is held to the same condition, so the step does not move.
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_EQ(onDisk().progress.name, QStringLiteral("  "));
    EXPECT_FALSE(flow->primaryButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(coordinator->draft().progress.step, Step::name);
    QTest::keyClicks(field, QStringLiteral("Ad"));
    EXPECT_EQ(onDisk().progress.name, QStringLiteral("  Ad"));
    EXPECT_TRUE(flow->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(flow->primaryButton()->opacity(), 1.0);

    // Typing over the selection replaces the old name. After 50 letters the 51st is dropped both
    // from the draft and from the field, so the two stay equal.
    field->selectAll();
    QTest::keyClicks(field, QString(50, QLatin1Char('z')));
    QTest::keyClicks(field, QStringLiteral("y"));
    EXPECT_EQ(coordinator->draft().progress.name, QString(50, QLatin1Char('z')));
    EXPECT_EQ(field->text(), QString(50, QLatin1Char('z')));
    // Here 80 characters arrive in one go, as a paste would bring them, and the first 50 are kept.
    field->selectAll();
    field->insert(QString(80, QLatin1Char('p')));
    Q_EMIT field->textEdited(field->text());
    EXPECT_EQ(onDisk().progress.name, QString(50, QLatin1Char('p')));

    // Return with a usable name moves on, like Continue.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(coordinator->draft().progress.step, Step::role);
    EXPECT_EQ(onDisk().progress.step, Step::role);
    EXPECT_EQ(flow->page(), Page::questions);
    // Null once the name page has gone. The pointer in field belonged to that page and must not be
    // used from here on.
    EXPECT_EQ(flow->nameField(), nullptr);
}

// Focus in a page that goes moves on into the next page, not to the shell's "Sign in" link, nor
// to the page's scrolling area or its way back.
TEST_F(DeferredFlow, FocusMovesOnIntoTheNextPage)
{
    open(draftAt(Step::name));
    // A widget can hold the keyboard focus only in an active window, so the flow is made active
    // before the focus is set.
    QApplication::setActiveWindow(flow.get());
    QLineEdit *field = flow->nameField();
    ASSERT_TRUE(field);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("Ada"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(coordinator->draft().progress.step, Step::role);
    // The first round looks at the focus on the role page and then moves to time, the second looks
    // at the time page and moves to goal. The focus must be inside the new page and on something
    // Tab can reach.
    for (const Step next : {Step::time, Step::goal}) {
        const QWidget *focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        EXPECT_TRUE(flow->pageWidget()->isAncestorOf(focused)) << focused->metaObject()->className();
        EXPECT_FALSE(qobject_cast<const QAbstractScrollArea *>(focused));
        EXPECT_TRUE(focused->focusPolicy() & Qt::TabFocus);
        // Where the person goes on (the first option), never "← Back", which a Space would press.
        EXPECT_NE(focused, flow->backButton());
        QTest::keyClick(flow->primaryButton(), Qt::Key_Space);
        ASSERT_EQ(coordinator->draft().progress.step, next);
    }
}

TEST_F(DeferredFlow, CardsToggleTheAnswersByClickAndKeyboard)
{
    open(draftAt(Step::role));
    QApplication::setActiveWindow(flow.get());
    // Card 3 before card 0, so the stored order learner, student shows that the order of tapping
    // counts and not the order on the page.
    click(3); // learner
    click(0); // student
    EXPECT_EQ(onDisk().progress.roles, (QList<Role>{Role::learner, Role::student}));
    EXPECT_EQ(flow->optionCards().at(3)->objectName(), QStringLiteral("learner"));
    EXPECT_TRUE(flow->optionCards().at(3)->selected());
    EXPECT_TRUE(flow->optionCards().at(3)->isChecked());
    EXPECT_FALSE(flow->optionCards().at(1)->selected());
    // Space on the focused card, Tab to the next one.
    SignupOptionCard *first = flow->optionCards().at(0);
    first->setFocus();
    // Takes student out again and leaves learner. After the Tab, Space on card 1 adds professional
    // behind it.
    QTest::keyClick(first, Qt::Key_Space);
    EXPECT_EQ(coordinator->draft().progress.roles, QList<Role>{Role::learner});
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), flow->optionCards().at(1));
    QTest::keyClick(flow->optionCards().at(1), Qt::Key_Space);
    EXPECT_EQ(onDisk().progress.roles, (QList<Role>{Role::learner, Role::professional}));

    // A card the answer chose stays chosen after a click; only the answer changes it.
    flow.reset();
    coordinator.reset();
    NativeSignupDraftV2 draft = draftAt(Step::friction);
    draft.progress.friction = Friction::forget;
    open(draft);
    EXPECT_TRUE(flow->optionCards().at(1)->selected());
    // Moves the answer from card 1 to card 2. The same click once more clears it, and then no card
    // may look chosen.
    click(2);
    EXPECT_FALSE(flow->optionCards().at(1)->selected());
    EXPECT_TRUE(flow->optionCards().at(2)->selected());
    click(2);
    EXPECT_EQ(onDisk().progress.friction, Friction::none);
    for (const SignupOptionCard *card : flow->optionCards()) {
        EXPECT_FALSE(card->selected());
    }
}

TEST_F(DeferredFlow, TheTimePageFollowsTheRolesAndContinueWorksWithNothingChosen)
{
    NativeSignupDraftV2 draft = draftAt(Step::time);
    // Builder is chosen before student, yet the cards expected below have the student's three
    // first and the builder's three after them: the page follows a fixed order of roles, not the
    // order of tapping.
    draft.progress.roles = {Role::builder, Role::student};
    DeferredSignupHostPages pages;
    // The object name on the host's label is how the test recognises, at the end, that the flow
    // shows the page it was given.
    pages.personal = [](QWidget *parent) {
        auto *page = new QLabel(QStringLiteral("personal"), parent);
        page->setObjectName(QStringLiteral("hostPersonal"));
        return page;
    };
    open(draft, pages);
    EXPECT_EQ(cardTitles(), (QStringList{QStringLiteral("Rewatching lectures and reviewing notes"),
                                         QStringLiteral("Working through long readings"),
                                         QStringLiteral("Finding what I need for an assignment"),
                                         QStringLiteral("Researching before I can get started"),
                                         QStringLiteral("Sorting through interviews and feedback"),
                                         QStringLiteral("Connecting research to my next step")}));
    // Six presses of Continue without one answer. The step is checked before each press, so a page
    // that refused to move on is named at the spot.
    for (const Step step : {Step::time, Step::goal, Step::friction, Step::interlinked, Step::concerns, Step::response}) {
        ASSERT_EQ(coordinator->draft().progress.step, step);
        QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    }
    EXPECT_EQ(coordinator->draft().progress.step, Step::personal);
    EXPECT_EQ(flow->page(), Page::personal);
    EXPECT_EQ(flow->pageWidget()->objectName(), QStringLiteral("hostPersonal"));
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 9 / 12.0);
}

TEST_F(DeferredFlow, WithAnAccountAnswersReachTheServiceOnlyWhenTheStepChanges)
{
    service.destination = Destination::signup;
    // Set before open(), because the check starts as the flow comes up; the checking page is then
    // still there to be looked at.
    service.holding = true;
    open(draftAt(Step::goal, true, true));
    ASSERT_EQ(flow->page(), Page::checking);
    service.release();
    QTRY_COMPARE(flow->page(), Page::questions);
    EXPECT_EQ(service.accesses, 1);
    // Card 2, then card 0: create, learn. The answers go to the file at once, while the save
    // counter stays at 0.
    click(2);
    click(0);
    EXPECT_EQ(service.saves, 0);
    EXPECT_EQ(onDisk().progress.goals, (QList<OnboardingProgressV2::Goal>{OnboardingProgressV2::Goal::create, OnboardingProgressV2::Goal::learn}));

    // Holding the save keeps the coordinator busy for as long as the test needs to look at the
    // locked page.
    service.holding = true;
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(coordinator->busy());
    // While busy: Continue dimmed, cards disabled, Back does nothing.
    EXPECT_FALSE(flow->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(flow->primaryButton()->opacity(), 0.35);
    EXPECT_FALSE(flow->optionCards().at(1)->isEnabled());
    // Both clicks fall on a locked page. That they had no effect shows in the counter, which stays
    // at 1, and in the goals saved below, which are still create and learn.
    click(1);
    QTest::mouseClick(flow->backButton(), Qt::LeftButton);
    EXPECT_EQ(service.saves, 1);
    service.release();
    QTRY_COMPARE(coordinator->draft().progress.step, Step::friction);
    EXPECT_EQ(service.lastSaved.goals, (QList<OnboardingProgressV2::Goal>{OnboardingProgressV2::Goal::create, OnboardingProgressV2::Goal::learn}));
    EXPECT_EQ(service.lastSaved.step, Step::friction);
    // The revision returned by the service has found its way into the file: it went out as 0 and
    // came back as 1.
    EXPECT_EQ(onDisk().progress.revision, 1);

    // A refused save shows the one failure text, which stays until an operation succeeds.
    service.failing = true;
    // Going back changes the step too, so it needs a save just as Continue does, and this one is
    // refused.
    QTest::mouseClick(flow->backButton(), Qt::LeftButton);
    QTRY_COMPARE(flow->failure(), std::optional<QString>(kFailure));
    EXPECT_TRUE(flow->failureLabel()->isVisible());
    EXPECT_EQ(flow->failureLabel()->text(), kFailure);
    // Choosing a card is a local change and no successful operation, so the failure text has to
    // stay.
    click(0);
    EXPECT_EQ(flow->failure(), std::optional<QString>(kFailure));
    service.failing = false;
    QTest::mouseClick(flow->backButton(), Qt::LeftButton);
    // The refused attempt left the step at friction, so the repeated press goes back by a single
    // step, to goal.
    QTRY_COMPARE(coordinator->draft().progress.step, Step::goal);
    EXPECT_FALSE(flow->failure());
    EXPECT_FALSE(flow->failureLabel()->isVisible());
}

TEST_F(DeferredFlow, CheckingPageRetriesAndFollowsTheDecision)
{
    // With both flags set the check first hangs and then fails on release, so one opening shows
    // the spinner and after it the failure.
    service.failing = true;
    service.holding = true;
    open(draftAt(Step::role, true, true));
    ASSERT_EQ(flow->page(), Page::checking);
    // The check started as the page came: only the spinner shows meanwhile.
    EXPECT_EQ(service.accesses, 1);
    EXPECT_FALSE(flow->primaryButton()->isVisible());
    service.release();
    QTRY_COMPARE(flow->failure(), std::optional<QString>(kFailure));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Checking your account"), kFailure, QStringLiteral("Try again")}));
    EXPECT_EQ(flow->pageWidget()->findChild<QProgressBar *>()->isVisible(), false);

    // The next answer is prepared before the press, since pressing starts the new check
    // immediately.
    service.failing = false;
    service.holding = true;
    service.destination = Destination::existingAccount;
    // The primary button changes its meaning with the page: here it tries the check again, and on
    // the page for an existing account it calls the sign-in action.
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(flow->pageWidget()->findChild<QProgressBar *>()->isVisible());
    EXPECT_FALSE(flow->primaryButton()->isVisible());
    service.release();
    QTRY_COMPARE(flow->page(), Page::existingAccount);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Welcome back"),
                                    QStringLiteral("This account already exists. Sign in to return to Quillary."),
                                    QStringLiteral("Sign in")}));
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
}

TEST_F(DeferredFlow, DecisionsAfterTheAccountChooseTheHostPages)
{
    int verificationPages = 0;
    DeferredSignupHostPages pages;
    pages.welcome = [](QWidget *parent) {
        auto *page = new QLabel(QStringLiteral("welcome"), parent);
        page->setObjectName(QStringLiteral("hostWelcome"));
        return page;
    };
    // The verification page is handed the account it is for and an action, which this one ignores.
    // The counter shows that the page was built exactly once.
    pages.verification = [&verificationPages](QUuid account, std::function<QCoro::Task<void>()>, QWidget *parent) {
        EXPECT_EQ(account, kAccount);
        ++verificationPages;
        return new QLabel(QStringLiteral("verify"), parent);
    };
    service.destination = Destination::verification;
    open(draftAt(Step::account, true, true), pages);
    QTRY_COMPARE(flow->page(), Page::verification);
    EXPECT_EQ(verificationPages, 1);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 10 / 12.0);
    // The service now decides differently, and asking again has to move the flow on. The task is
    // not awaited; the line below waits for its effect.
    service.destination = Destination::welcome;
    QCoro::Task<void> checking = coordinator->refreshAccess();
    QTRY_COMPARE(flow->page(), Page::welcome);
    EXPECT_EQ(flow->pageWidget()->objectName(), QStringLiteral("hostWelcome"));
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 1.0);
    EXPECT_FALSE(flow->shell()->brandBar()->isVisible());
    EXPECT_FALSE(flow->shell()->progressLine()->isVisible());
}

// After the account step the Apple Notes offer keeps the account step's mark (the line never
// falls back on moving on), and the welcome page stands at the end, before the service names
// that step as after: no brand bar and no line there; a signed-in person is offered no "Sign in".
TEST_F(DeferredFlow, AfterTheAccountStepTheOfferKeepsTheAccountMarkAndTheWelcomePageIsAtTheEnd)
{
    DeferredSignupHostPages pages;
    pages.afterAccount = [](QWidget *parent) { return new QLabel(QStringLiteral("after the account"), parent); };
    // No account here, so the welcome step falls back to the account page. Its line stands at the
    // account mark, not at the first one, and the link for signing in is still offered.
    open(draftAt(Step::welcome), pages);
    EXPECT_EQ(flow->page(), Page::account);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 10 / 12.0);
    EXPECT_TRUE(flow->shell()->signInLink()->isVisible());
    flow.reset();
    coordinator.reset();

    service.destination = Destination::signup;
    open(draftAt(Step::account, true, true), pages);
    QTRY_COMPARE(flow->page(), Page::account);
    EXPECT_DOUBLE_EQ(flow->shell()->progress(), 10 / 12.0);
    EXPECT_FALSE(flow->shell()->signInLink()->isVisible());
    struct Case {
        Step step;
        std::optional<bool> importPending;
        double progress;
    };
    // A pending import means the notes offer is showing, at the account mark. When nothing is
    // pending, or nothing was noted about it, the welcome page is up and the line is full.
    const Case cases[] = {
        {Step::welcome, true, 10 / 12.0},   {Step::complete, true, 10 / 12.0},
        {Step::welcome, false, 1.0},        {Step::complete, false, 1.0},
        {Step::welcome, std::nullopt, 1.0},
    };
    for (const Case &c : cases) {
        // Starts from the coordinator's current draft, so the account stays in it while the step
        // and the import flag change. The flow has to follow setDraft() at once, as nothing waits
        // in between.
        NativeSignupDraftV2 draft = coordinator->draft();
        draft.progress.step = c.step;
        draft.importPending = c.importPending;
        coordinator->setDraft(draft);
        EXPECT_EQ(flow->page(), Page::afterAccount);
        EXPECT_DOUBLE_EQ(flow->shell()->progress(), c.progress) << rawValue(c.step).toStdString();
        EXPECT_EQ(flow->shell()->brandBar()->isVisible(), c.progress < 1.0);
        EXPECT_EQ(flow->shell()->progressLine()->isVisible(), c.progress < 1.0);
        EXPECT_FALSE(flow->shell()->signInLink()->isVisible());
    }
    // The bare rule still gives one twelfth for these steps. The marks expected above come from
    // the flow, which puts the account mark or the full line in its place.
    EXPECT_DOUBLE_EQ(DeferredSignupRules::progressFor(coordinator->draft(), Destination::signup), 1 / 12.0);
}

TEST_F(DeferredFlow, ResponsePageShowsTheChosenConcernsAndEmphasis)
{
    NativeSignupDraftV2 draft = draftAt(Step::response);
    // Chosen with privacy first; the cards are expected in the fixed order, memory before privacy.
    draft.progress.concerns = {Concern::privacy, Concern::memory};
    open(draft);
    QStringList cards;
    for (const QWidget *card : flow->pageWidget()->findChildren<QWidget *>()) {
        // A card carries the raw value of its concern as its object name. Widgets whose name is
        // not such a value are passed over.
        if (enumFromRawValue<Concern>(card->objectName()).has_value()) {
            cards << card->objectName();
        }
    }
    EXPECT_EQ(cards, (QStringList{QStringLiteral("memory"), QStringLiteral("privacy")}));
    bool emphasised = false;
    for (const QLabel *label : flow->pageWidget()->findChildren<QLabel *>()) {
        // One label that is rich text and holds the italic word is enough, as the subtitle is one
        // label among several on the page.
        emphasised |= label->textFormat() == Qt::RichText && label->text().contains(QStringLiteral("<i>you</i>"));
    }
    EXPECT_TRUE(emphasised);
}

TEST_F(DeferredFlow, TheInterlinkedPictureStartsAgainWhenThePageReturns)
{
    open(draftAt(Step::interlinked));
    auto *first = flow->pageWidget()->findChild<SignupInterlinkAnimation *>();
    ASSERT_TRUE(first);
    // Takes the first picture well past its start, so that a new beginning can be told from a loop
    // going on.
    clock.advance(4000);
    EXPECT_GE(first->elapsedSeconds(), 4.0);
    QTest::mouseClick(flow->primaryButton(), Qt::LeftButton);
    QTest::mouseClick(flow->backButton(), Qt::LeftButton);
    ASSERT_EQ(coordinator->draft().progress.step, Step::interlinked);
    // The page was built anew on the way back, so this is another widget with its own start time.
    // The first one went with its page and is not used again.
    auto *again = flow->pageWidget()->findChild<SignupInterlinkAnimation *>();
    ASSERT_TRUE(again);
    EXPECT_LT(again->elapsedSeconds(), 1.0);
}

TEST_F(DeferredFlow, ScreenshotsOfEveryPageWideAndNarrow)
{
    struct Shot {
        const char *name;
        Step step;
        bool introduced;
        bool account;
        std::optional<Destination> destination;
    };
    const Shot shots[] = {
        {"introduction", Step::name, false, false, std::nullopt},
        {"name", Step::name, true, false, std::nullopt},
        {"role", Step::role, true, false, std::nullopt},
        {"time", Step::time, true, false, std::nullopt},
        {"goal", Step::goal, true, false, std::nullopt},
        {"friction", Step::friction, true, false, std::nullopt},
        {"interlinked", Step::interlinked, true, false, std::nullopt},
        {"concerns", Step::concerns, true, false, std::nullopt},
        {"response", Step::response, true, false, std::nullopt},
        {"checking", Step::role, true, true, std::nullopt},
        {"existing", Step::role, true, true, Destination::existingAccount},
        {"account", Step::account, true, false, std::nullopt},
    };
    for (const Shot &shot : shots) {
        NativeSignupDraftV2 draft = draftAt(shot.step, shot.introduced, shot.account);
        if (shot.step == Step::role) {
            draft.progress.roles = {Role::builder};
        }
        if (shot.step == Step::friction) {
            draft.progress.friction = Friction::scattered;
        }
        service.destination = shot.destination.value_or(Destination::signup);
        // An account without a decision stands for the checking page. The check is made to fail
        // there, so the picture has the failure text in it and not a moving spinner.
        service.failing = !shot.destination && shot.account;
        open(draft);
        // The decision arrives after open() returns, so the page it leads to, or the failure, is
        // awaited before anything is drawn.
        if (shot.destination) {
            QTRY_COMPARE(flow->page(), Page::existingAccount);
        } else if (shot.account) {
            QTRY_VERIFY(flow->failure().has_value());
        }
        // Nine seconds into the loop lies before the fade-out that starts at 10, so the
        // interlinked page is taken with its picture showing.
        clock.advance(9000);
        for (const QSize size : {QSize(1100, 820), QSize(620, 900)}) {
            flow->resize(size);
            // Lets the layout settle after the change of size before the page is drawn.
            QApplication::processEvents();
            const QImage image = flow->grab().toImage();
            // A widget is not made smaller than its minimum size, so this also shows that each
            // page fits the narrow width of 620.
            EXPECT_EQ(image.size(), size);
            test::saveUiShot(image, QStringLiteral("deferred-%1-%2.png").arg(QLatin1String(shot.name)).arg(size.width()));
        }
        flow.reset();
        coordinator.reset();
    }
}

} // namespace
} // namespace quillary

#include "DeferredSignupFlowTest.moc"
