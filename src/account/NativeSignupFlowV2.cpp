/*
 * Runs the deferred sign-up as one page at a time, chosen from the coordinator's draft and
 * destination. The rules at the top are plain functions that turn those two into a page, a
 * progress value and neighbouring steps. The coordinator's signals lead to follow(), which works
 * out the page and hands the base frame a progress value and a key for it. Answers go through
 * editProgress into the draft, and onDraftChanged saves them, while moves between steps and
 * account checks go through perform and run.
 */
#include "account/NativeSignupFlowV2.h"

#include "account/SignupInterlinkAnimation.h"
#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"
#include "account/SignupOptions.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/MotionPrefs.h"
#include "platform/Clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace DeferredSignupRules {

// Both navigation and progress are read from this list, so moving a step changes both.
// Step::welcome and Step::complete are left out on purpose of the lookups below, which treat them
// as off the line.
const QList<Step> &order()
{
    static const QList<Step> steps{Step::name,        Step::role,     Step::time,     Step::goal,     Step::friction,
                                   Step::interlinked, Step::concerns, Step::response, Step::personal, Step::account};
    return steps;
}

// The order of the checks decides the result. An account without a destination must be checked
// first, and a destination that names a page outranks the step stored in the draft.
Page pageFor(const NativeSignupDraftV2 &draft, std::optional<Destination> destination)
{
    const bool account = draft.accountID.has_value();
    if (account && !destination) {
        return Page::checking;
    }
    // Verification needs an account ID, which buildPage dereferences. Without one the draft
    // decides, so a draft not yet introduced gets the introduction.
    if (destination == Destination::verification && account) {
        return Page::verification;
    }
    if (destination == Destination::existingAccount) {
        return Page::existingAccount;
    }
    if (destination == Destination::welcome) {
        return Page::welcome;
    }
    if (!draft.introduced) {
        return Page::introduction;
    }
    switch (draft.progress.step) {
    case Step::personal:
        return Page::personal;
    case Step::account:
        return Page::account;
    // A draft can hold a late step without an account, and it then goes back to the account page.
    case Step::welcome:
    case Step::complete:
        return account ? Page::afterAccount : Page::account;
    default:
        return Page::questions;
    }
}

double progressFor(const NativeSignupDraftV2 &draft, std::optional<Destination> destination)
{
    if (destination == Destination::welcome) {
        return 1.0;
    }
    // Steps after the account step are not on the line and read as its first mark, as the
    // progress table has it; only the service's welcome decision fills it.
    const Step step = draft.progress.step;
    // The name step gives 1/12 and the account step, at index 9, gives 10/12. A step that is not
    // in the list has index -1 and gives 1/12, so the line jumps from 10/12 to 1.0 at the welcome
    // destination.
    const auto index = order().indexOf(step);
    return static_cast<double>(index < 0 ? 1 : index + 1) / 12.0;
}

// Corrects progressFor for steps off the line, which would otherwise fall back to 1/12. A draft at
// Step::welcome without an account shows 10/12, as its page is not the one after the account. With
// that page showing, the value is 1.0, or 10/12 while an import is pending.
double shownProgress(const NativeSignupDraftV2 &draft, std::optional<Destination> destination)
{
    if (destination != Destination::welcome && !order().contains(draft.progress.step)) {
        // The page after the account step is the welcome page unless the Apple Notes offer is
        // pending: the welcome page stands at the end whether or not the service has named that
        // step yet, the offer keeps the account step's mark.
        if (pageFor(draft, destination) == Page::afterAccount && !draft.importPending.value_or(false)) {
            return 1.0;
        }
        return static_cast<double>(order().indexOf(Step::account) + 1) / 12.0;
    }
    return progressFor(draft, destination);
}

// Gives nothing for the account step, which is last, and for steps outside the list, whose index
// is -1.
std::optional<Step> nextStep(Step step)
{
    const auto index = order().indexOf(step);
    if (index < 0 || index + 1 >= order().size()) {
        return std::nullopt;
    }
    return order().at(index + 1);
}

// Gives nothing for the name step at index 0 as well as for steps outside the list. buildQuestions
// uses this to decide whether a page gets a back button.
std::optional<Step> previousStep(Step step)
{
    const auto index = order().indexOf(step);
    if (index < 1) {
        return std::nullopt;
    }
    return order().at(index - 1);
}

// Only the eight question steps have a title here. The other steps give an empty string, as their
// pages bring their own headings.
QString title(Step step)
{
    switch (step) {
    case Step::name:
        return QStringLiteral("What should we call you?");
    case Step::role:
        return QStringLiteral("What does life look like for you?");
    case Step::time:
        return QStringLiteral("Where do you lose the most time?");
    case Step::goal:
        return QStringLiteral("What would you like more time for?");
    case Step::friction:
        return QStringLiteral("What gets in the way?");
    case Step::interlinked:
        return QStringLiteral("Interlinked");
    case Step::concerns:
        return QStringLiteral("What frustrates you about other AI platforms?");
    case Step::response:
        return QStringLiteral("A personal and private experience");
    default:
        return {};
    }
}

QString subtitle(Step step)
{
    switch (step) {
    case Step::name:
        return QStringLiteral("Let\u2019s make this feel a little more like your place.");
    case Step::role:
    case Step::goal:
        return QStringLiteral("Choose all that feel like you.");
    case Step::time:
        return QStringLiteral("Choose the parts of your day that take more time than they should.");
    case Step::friction:
        return QStringLiteral("You don\u2019t need a better system for everything. Start with one thing.");
    case Step::interlinked:
        return QStringLiteral("Save something. Discover what it connects to. Quillary interlinks the ideas in your library.");
    case Step::concerns:
        return QStringLiteral("Choose the things you wish felt different.");
    case Step::response:
        return QStringLiteral("Quillary has a memory system that not only remembers what you saved but it remembers "
                              "*you* and what **you\u2019re** interested in. Completely private to you.");
    default:
        return {};
    }
}

} // namespace DeferredSignupRules

namespace {

using namespace DeferredSignupRules;

} // namespace

// The coordinator and the clock are held by reference and must outlive the flow. The seen progress
// starts as the draft's present one, so a first signal that changes something else does not cause
// a save. The closing follow() picks the first page without waiting for a signal.
NativeSignupFlowV2::NativeSignupFlowV2(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn,
                                       Clock &clock, DeferredSignupHostPages pages, QWidget *parent)
    : SignupFlowFrame(std::move(signIn), parent)
    , m_coordinator(coordinator)
    , m_clock(clock)
    , m_pages(std::move(pages))
    , m_seenProgress(coordinator.draft().progress)
{
    connect(&m_coordinator, &NativeSignupCoordinatorV2::draftChanged, this, &NativeSignupFlowV2::onDraftChanged);
    connect(&m_coordinator, &NativeSignupCoordinatorV2::busyChanged, this, &NativeSignupFlowV2::follow);
    connect(&m_coordinator, &NativeSignupCoordinatorV2::destinationChanged, this, &NativeSignupFlowV2::follow);
    follow();
}

// The name is required on every question step, not only on the name page, so a draft that has lost
// it cannot move forward from a later question.
bool NativeSignupFlowV2::canContinue() const
{
    return m_coordinator.draft().progress.hasRequiredName();
}

QList<SignupOptionCard *> NativeSignupFlowV2::optionCards() const
{
    QList<SignupOptionCard *> cards;
    for (const auto &binding : m_cards) {
        cards.append(binding.card);
    }
    return cards;
}

void NativeSignupFlowV2::onDraftChanged()
{
    const OnboardingProgressV2 &progress = m_coordinator.draft().progress;
    // Changes outside the progress, such as the introduced flag, are not saved here, which is why
    // run saves that flag itself.
    if (!(progress == m_seenProgress)) {
        // The new value is noted before the save. If the save throws, this method tries again only
        // at the next change of progress, which writes the whole draft.
        m_seenProgress = progress;
        // Every answer reaches the disk at once; only a failure shows.
        try {
            m_coordinator.store().save(m_coordinator.draft(), m_clock.now());
        } catch (...) {
            m_failure = QString::fromUtf8(kFailureText);
        }
    }
    follow();
}

void NativeSignupFlowV2::follow()
{
    const NativeSignupDraftV2 &draft = m_coordinator.draft();
    // A signed-in person has nowhere to sign in to.
    setSignInOffered(!draft.accountID);
    const Page kind = pageFor(draft, m_coordinator.destination());
    // The condition holds only when a different page is on screen and a running check would
    // replace it with the checking page. Returning here leaves m_kind and m_step describing the
    // page that is still shown.
    if (holdPageWhileRechecking(kind == Page::checking && m_kind != Page::checking && m_coordinator.busy()))
        return;
    m_kind = kind;
    m_step = draft.progress.step;
    // A question page is made anew for every step, so its local state goes with it.
    const int key = static_cast<int>(m_kind) * 100 + (m_kind == Page::questions ? static_cast<int>(m_step) : 0);
    // The key is the kind times 100 plus, for questions only, the step. If the questions kind were
    // 5, steps 3 and 4 would give 503 and 504 and count as different pages. Other kinds add 0, so
    // a step change alone does not alter their key. Step values must stay below 100 for keys to
    // remain distinct.
    SignupFlowFrame::follow(shownProgress(draft, m_coordinator.destination()), key);
}

// These pointers belong to the page that is going away. updatePage and pageArrived test them for
// null, and the card list has to be emptied because updatePage calls into every card in it.
// m_failure is not tied to a page and stays.
void NativeSignupFlowV2::pageLeaving()
{
    m_primary = nullptr;
    m_back = nullptr;
    m_name = nullptr;
    m_failureLabel = nullptr;
    m_spinner = nullptr;
    m_cards.clear();
}

// Returns null when the page has to come from a host factory that was not supplied.
QWidget *NativeSignupFlowV2::buildPage()
{
    switch (m_kind) {
    case Page::checking:
        return buildChecking();
    case Page::verification: {
        if (!m_pages.verification) {
            return nullptr;
        }
        // The callback is handed to another page and may be called after this flow is gone, so it
        // holds a guarded pointer instead of this.
        QPointer<NativeSignupFlowV2> self(this);
        return m_pages.verification(*m_coordinator.draft().accountID, [self]() -> QCoro::Task<void> {
            // Its errors belong to the verification page, not the flow's failure text.
            if (!self) {
                return signupFlowGone();
            }
            // The lambda is not a coroutine itself. It passes on the coordinator's task, so its
            // captures need not live until that task ends.
            return self->m_coordinator.refreshAccess();
        }, holder());
    }
    case Page::existingAccount:
        return buildExistingAccount();
    case Page::welcome:
        return hostPage(m_pages.welcome);
    case Page::introduction:
        return buildIntroduction();
    case Page::personal:
        return hostPage(m_pages.personal);
    case Page::account:
        return hostPage(m_pages.account);
    case Page::afterAccount:
        return hostPage(m_pages.afterAccount);
    case Page::questions:
        return buildQuestions(m_step);
    }
    return nullptr;
}

void NativeSignupFlowV2::pageArrived()
{
    // Set only on the name page, so other pages leave the focus alone.
    if (m_name) {
        m_name->setFocus();
    }
    if (m_kind == Page::checking) {
        // The page starts the check as it comes on screen; a busy coordinator is left alone.
        perform(Work::refresh);
    }
}

// Brings the widgets of the current page in line with the coordinator and m_failure without
// rebuilding anything. Each part is guarded, since a page has only some of these widgets.
void NativeSignupFlowV2::updatePage()
{
    const bool busy = m_coordinator.busy();
    const OnboardingProgressV2 &progress = m_coordinator.draft().progress;
    for (const auto &binding : m_cards) {
        // The selected mark is worked out from the draft each time, so a choice that also changes
        // other answers shows correctly on every card.
        binding.card->setSelected(binding.selected(progress));
        binding.card->setEnabled(!busy);
    }
    if (m_failureLabel) {
        m_failureLabel->setText(m_failure.value_or(QString()));
        m_failureLabel->setVisible(m_failure.has_value());
    }
    // Limited to question pages because the main button elsewhere does not depend on the name.
    if (m_kind == Page::questions && m_primary) {
        const bool enabled = canContinue() && !busy;
        m_primary->setEnabled(enabled);
        m_primary->setOpacity(enabled ? 1.0 : 0.35);
    }
    // The spinner and the button take turns: the spinner shows while the check runs, and the
    // button to try again appears once it has ended.
    if (m_kind == Page::checking && m_primary && m_spinner) {
        m_spinner->setVisible(busy);
        m_primary->setVisible(!busy);
    }
}

void NativeSignupFlowV2::setFailure(std::optional<QString> failure)
{
    m_failure = std::move(failure);
    updatePage();
}

// A request made while the coordinator is busy is dropped, not queued. This also covers a second
// click on buttons that are not disabled during work.
void NativeSignupFlowV2::perform(Work work, Step step)
{
    if (m_coordinator.busy()) {
        return;
    }
    // A QCoro task starts running at once and goes on after its handle is destroyed, so letting it
    // go here does not cancel the work. Nobody awaits it, which is why run catches the errors
    // itself.
    QCoro::Task<void> running = run(work, step);
}

// Does one piece of work and reports the outcome as the failure text. Every exception ends in the
// same text, and success clears an earlier one.
QCoro::Task<void> NativeSignupFlowV2::run(Work work, Step step)
{
    // The flow may be destroyed while the coroutine is suspended, so this guard is tested before
    // any member is used after the wait.
    QPointer<NativeSignupFlowV2> self(this);
    QPointer<NativeSignupCoordinatorV2> coordinator(&m_coordinator);
    bool failed = false;
    try {
        switch (work) {
        case Work::refresh: {
            QCoro::Task<void> checking = coordinator->refreshAccess();
            co_await std::move(checking);
            break;
        }
        case Work::moveTo: {
            QCoro::Task<void> moving = coordinator->advance(step);
            co_await std::move(moving);
            break;
        }
        // This case has no suspension, so using m_clock directly is fine. The draft is set first
        // and saved here, because onDraftChanged saves only when the progress differs.
        case Work::markIntroduced: {
            NativeSignupDraftV2 draft = coordinator->draft();
            draft.introduced = true;
            coordinator->setDraft(draft);
            coordinator->store().save(coordinator->draft(), m_clock.now());
            break;
        }
        }
    } catch (...) {
        failed = true;
    }
    // Past this point setFailure touches members and widgets, which no longer exist if the flow
    // was deleted during the wait.
    if (!self) {
        co_return;
    }
    setFailure(failed ? std::optional<QString>(QString::fromUtf8(kFailureText)) : std::nullopt);
}

void NativeSignupFlowV2::continueToNextStep()
{
    if (!canContinue()) {
        return;
    }
    // The step comes from the draft, not from m_step, so it is the coordinator's present position.
    // From friction this moves to interlinked.
    if (const auto next = nextStep(m_coordinator.draft().progress.step)) {
        perform(Work::moveTo, *next);
    }
}

// Unlike moving forward, going back does not require a name.
void NativeSignupFlowV2::goBack()
{
    if (const auto previous = previousStep(m_coordinator.draft().progress.step)) {
        perform(Work::moveTo, *previous);
    }
}

// Runs when Return is pressed in the name field. It does nothing while the required name is
// missing and otherwise goes to the role step, the same one Continue leads to.
void NativeSignupFlowV2::submitName()
{
    if (canContinue()) {
        perform(Work::moveTo, Step::role);
    }
}

// The edit works on a copy, which is then set as a whole. An edit that throws therefore leaves the
// coordinator's draft as it was.
void NativeSignupFlowV2::editProgress(const std::function<void(OnboardingProgressV2 &)> &edit)
{
    NativeSignupDraftV2 draft = m_coordinator.draft();
    edit(draft.progress);
    m_coordinator.setDraft(draft);
}

void NativeSignupFlowV2::nameEdited(const QString &text)
{
    const QString limited = SignupOptions::limitName(text);
    // The field is rewritten only if the limit changed the text, because setText moves the cursor
    // to the end and would disturb typing in the middle of a name.
    if (limited != text && m_name) {
        // Blocks the field's signals while its text is replaced, so the correction is not
        // announced as a further change.
        const QSignalBlocker quiet(m_name);
        m_name->setText(limited);
    }
    editProgress([&limited](OnboardingProgressV2 &progress) { progress.name = limited; });
}

// Sets m_failureLabel as a side effect, so a page should call it once. The label starts hidden and
// empty, and updatePage shows it when there is a failure.
QLabel *NativeSignupFlowV2::makeFailureLabel(QWidget *parent, qreal size)
{
    m_failureLabel = signupFlowLabel(QString(), signupFont(size), SignupColors::muted(), parent);
    m_failureLabel->setObjectName(QStringLiteral("signupFailure"));
    m_failureLabel->hide();
    return m_failureLabel;
}

// The page must be a SignupPage, since the cast below is not checked. The selected function reads
// the progress and the toggle function changes it; neither keeps a reference to the draft.
void NativeSignupFlowV2::addCard(QWidget *page, const QString &raw, const QString &title,
                                 std::function<bool(const OnboardingProgressV2 &)> selected,
                                 std::function<void(OnboardingProgressV2 &)> toggle)
{
    auto *card = new SignupOptionCard(title, page);
    // A card is known within its page by its answer's wire value.
    card->setObjectName(raw);
    connect(card, &QAbstractButton::clicked, this, [this, toggle] {
        // Checked at the click as well, so an answer cannot change the draft while the coordinator
        // is working on it.
        if (!m_coordinator.busy()) {
            editProgress(toggle);
        }
    });
    static_cast<SignupPage *>(page)->addWidget(card);
    m_cards.push_back({card, std::move(selected)});
}

// Builds the page for one step from the draft as it is now. Every question page shares the
// headings, the failure label and the Continue button, and only the part in the switch differs.
// The interlinked and response steps ask nothing, so there Continue depends only on the name and
// on the coordinator being free.
QWidget *NativeSignupFlowV2::buildQuestions(Step step)
{
    using Role = OnboardingProgress::Role;
    using Friction = OnboardingProgress::Friction;
    using Goal = OnboardingProgressV2::Goal;
    using Concern = OnboardingProgressV2::Concern;
    using TimeLoss = OnboardingProgressV2::TimeLoss;

    auto *page = new SignupPage(holder());
    // The name step has no previous step and so gets no back button, which leaves m_back null.
    if (previousStep(step)) {
        auto *back = signupBackButton(page);
        connect(back, &QAbstractButton::clicked, this, &NativeSignupFlowV2::goBack);
        page->addWidget(back, Qt::AlignLeft);
        m_back = back;
    }
    page->addWidget(signupHeadline(title(step), page));
    page->addWidget(signupSubtitle(subtitle(step), page));

    const OnboardingProgressV2 &progress = m_coordinator.draft().progress;
    switch (step) {
    case Step::name: {
        auto *field = new SignupField(QStringLiteral("Your first name"), page);
        field->setText(progress.name);
        field->setAccessibleName(QStringLiteral("First name"));
        connect(field, &QLineEdit::textEdited, this, &NativeSignupFlowV2::nameEdited);
        connect(field, &QLineEdit::returnPressed, this, &NativeSignupFlowV2::submitName);
        page->addWidget(field);
        m_name = field;
        break;
    }
    case Step::role:
        for (const Role role : SignupOptions::roles()) {
            addCard(page, rawValue(role), SignupOptions::text(role), [role](const auto &p) { return p.roles.contains(role); },
                    [role](auto &p) { SignupOptions::toggleRole(p, role); });
        }
        break;
    case Step::time:
        // These options come from the draft's own progress, unlike the other lists, which come
        // from SignupOptions.
        for (const TimeLoss option : progress.timeLossOptions()) {
            addCard(page, rawValue(option), SignupOptions::text(option), [option](const auto &p) { return p.timeLoss.contains(option); },
                    [option](auto &p) { SignupOptions::toggleTimeLoss(p, option); });
        }
        break;
    case Step::goal:
        for (const Goal goal : SignupOptions::goals()) {
            addCard(page, rawValue(goal), SignupOptions::text(goal), [goal](const auto &p) { return p.goals.contains(goal); },
                    [goal](auto &p) { SignupOptions::toggleGoal(p, goal); });
        }
        break;
    case Step::friction:
        for (const Friction friction : SignupOptions::frictions()) {
            // Friction is a single answer compared by equality, so choosing one card unmarks the
            // one chosen before. The other questions test membership in a collection and can have
            // several cards marked.
            addCard(page, rawValue(friction), SignupOptions::text(friction), [friction](const auto &p) { return p.friction == friction; },
                    [friction](auto &p) { SignupOptions::selectFriction(p, friction); });
        }
        break;
    case Step::interlinked:
        page->addWidget(new SignupInterlinkAnimation(m_clock, MotionPrefs::shared(), page));
        page->addWidget(signupFlowLabel(QString::fromUtf8(kInterlinkedText), signupFont(15), SignupColors::muted(), page));
        break;
    case Step::concerns:
        for (const Concern concern : SignupOptions::concerns()) {
            addCard(page, rawValue(concern), SignupOptions::text(concern), [concern](const auto &p) { return p.concerns.contains(concern); },
                    [concern](auto &p) { SignupOptions::toggleConcern(p, concern); });
        }
        break;
    case Step::response:
        // Goes through the concerns in the order of the options list, so the cards keep that order
        // however they were chosen. If none qualifies, the page has just its headings and button.
        for (const Concern concern : SignupOptions::concerns()) {
            if (SignupOptions::showsResponse(progress, concern)) {
                const auto response = SignupOptions::response(concern);
                QWidget *card = signupResponseCard(response.title, response.text, page);
                card->setObjectName(rawValue(concern));
                page->addWidget(card);
            }
        }
        break;
    default:
        break;
    }
    page->addWidget(makeFailureLabel(page, 13));
    auto *primary = new SignupPrimary(QStringLiteral("Continue"), page);
    connect(primary, &QAbstractButton::clicked, this, &NativeSignupFlowV2::continueToNextStep);
    page->addWidget(primary);
    m_primary = primary;
    // The stretch at the end takes up spare height and keeps the content at the top.
    page->column()->addStretch(1);
    return page;
}

QWidget *NativeSignupFlowV2::buildIntroduction()
{
    auto *page = new SignupPage(holder());
    page->addWidget(signupFlowLabel(QStringLiteral("Welcome to Quillary"), signupFont(12, false, 0.5), SignupColors::accent(), page));
    page->addWidget(signupHeadline(QStringLiteral("More of what matters. Less to catch up on."), page));
    page->addWidget(signupBody(
        QStringLiteral("Get the value from what you save, connect it to what you know, and make something of it."), page));
    for (const char *row : {"Understand the useful parts sooner", "Keep your ideas connected", "Ask questions. Take it further."}) {
        page->addWidget(signupCheckRow(QString::fromUtf8(row), page));
    }
    auto *primary = new SignupPrimary(QStringLiteral("Make it yours"), page);
    // Leaves this page by setting the introduced flag, not by changing the step. pageFor then goes
    // on to the step held in the draft.
    connect(primary, &QAbstractButton::clicked, this, [this] { perform(Work::markIntroduced); });
    page->addWidget(primary);
    m_primary = primary;
    page->addWidget(makeFailureLabel(page, 17));
    page->column()->addStretch(1);
    return page;
}

// Creates both the spinner and the button, and updatePage decides which one is visible.
// pageArrived starts the first check, so the button is needed only for another attempt.
QWidget *NativeSignupFlowV2::buildChecking()
{
    auto *page = new SignupPage(holder());
    page->addWidget(signupHeadline(QStringLiteral("Checking your account"), page));
    QWidget *spinner = signupFlowSpinner(page);
    page->addWidget(spinner, Qt::AlignLeft);
    m_spinner = spinner;
    auto *primary = new SignupPrimary(QStringLiteral("Try again"), page);
    connect(primary, &QAbstractButton::clicked, this, [this] { perform(Work::refresh); });
    page->addWidget(primary);
    m_primary = primary;
    page->addWidget(makeFailureLabel(page, 17));
    page->column()->addStretch(1);
    return page;
}

// Makes no failure label, as its one button calls signIn and starts no work through run.
// updatePage finds m_failureLabel null and skips it.
QWidget *NativeSignupFlowV2::buildExistingAccount()
{
    auto *page = new SignupPage(holder());
    page->addWidget(signupHeadline(QStringLiteral("Welcome back"), page));
    page->addWidget(signupBody(QStringLiteral("This account already exists. Sign in to return to Quillary."), page));
    auto *primary = new SignupPrimary(QStringLiteral("Sign in"), page);
    connect(primary, &QAbstractButton::clicked, this, &NativeSignupFlowV2::signIn);
    page->addWidget(primary);
    m_primary = primary;
    page->column()->addStretch(1);
    return page;
}

// A factory that was not supplied gives null instead of a call on an empty std::function, which
// would throw.
QWidget *NativeSignupFlowV2::hostPage(const std::function<QWidget *(QWidget *)> &factory)
{
    return factory ? factory(holder()) : nullptr;
}

} // namespace quillary
