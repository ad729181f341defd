/*
 * Shows one page of the classic sign-up at a time, chosen from the coordinator's draft and the
 * service's destination. The coordinator's signals all lead to follow(), which works out the page
 * and the progress and hands both to the frame, whose hooks here build, refresh and tear down the
 * page. Edits travel the other way: a button or the name field changes a copy of the draft, gives
 * it back to the coordinator and saves it to disk, and the outcome lands in m_error. The widget
 * pointers describe the current page alone, so code that reads them tests for null first.
 */
#include "account/NativeSignupFlowView.h"

#include "account/NativeSignupQuestionnaireView.h"
#include "account/SignupKit.h"
#include "account/SignupOptions.h"
#include "app/model/NativeSignupCoordinator.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace ClassicSignupRules {

using Stage = NativeSignupDraft::Stage;
using Step = OnboardingProgress::Step;

// The order of the tests is the rule: an account whose access is unconfirmed hides whatever stage
// the draft holds. With an account, stage questionnaire and step goal, an empty destination gives
// checking; once a destination other than existingAccount or welcome arrives, the same draft gives
// questionnaire.
Page pageFor(const NativeSignupDraft &draft, std::optional<Destination> destination)
{
    if (draft.accountID && !destination) {
        return Page::checking;
    }
    // An empty optional equals no destination, so a visitor without an account passes both of
    // these tests and is placed by the stage alone.
    if (destination == Destination::existingAccount) {
        return Page::existingAccount;
    }
    if (destination == Destination::welcome) {
        return Page::welcome;
    }
    switch (draft.stage) {
    case Stage::introduction:
        return Page::introduction;
    case Stage::name:
        return Page::name;
    case Stage::email:
    case Stage::code:
        return Page::email;
    // This stage spans several pages, so the step decides in the second switch.
    case Stage::questionnaire:
        break;
    }
    switch (draft.progress.step) {
    case Step::role:
    case Step::goal:
    case Step::friction:
        return Page::questionnaire;
    case Step::personal:
        return Page::personal;
    case Step::welcome:
    case Step::complete:
        return Page::welcome;
    }
    // Reached only by a step value outside the enumerators above. Neither switch has a default,
    // which lets the compiler warn when an enumerator is added and not handled.
    return Page::questionnaire;
}

// The name stage gives 2/9, about 0.22, and the friction step 6/9, about 0.67. The checking page
// has no mark of its own: it keeps the one of the stage and step beneath it, so the line does not
// jump while access is confirmed.
double progressFor(const NativeSignupDraft &draft, std::optional<Destination> destination)
{
    // Only the service's welcome decision fills the line; the questions' own welcome and
    // complete steps stand at eight ninths until it comes.
    if (destination == Destination::welcome) {
        return 1.0;
    }
    int ninths = 1;
    switch (draft.stage) {
    case Stage::introduction:
        ninths = 1;
        break;
    case Stage::name:
        ninths = 2;
        break;
    case Stage::email:
    // Both stages share one mark because pageFor() shows them on the same page.
    case Stage::code:
        ninths = 3;
        break;
    case Stage::questionnaire:
        switch (draft.progress.step) {
        case Step::role:
            ninths = 4;
            break;
        case Step::goal:
            ninths = 5;
            break;
        case Step::friction:
            ninths = 6;
            break;
        case Step::personal:
            ninths = 7;
            break;
        case Step::welcome:
        case Step::complete:
            ninths = 8;
            break;
        }
        break;
    }
    return ninths / 9.0;
}

} // namespace ClassicSignupRules

namespace {

using namespace ClassicSignupRules;

QLabel *classicCaption(const QString &text, QWidget *parent)
{
    return signupFlowLabel(text, signupFont(12, false, 0.5), SignupColors::accent(), parent);
}

} // namespace

// The coordinator and the clock are held by reference and must outlive the view. Signals report
// changes only, so the closing follow() is what brings up the first page from the draft as it
// stands.
NativeSignupFlowView::NativeSignupFlowView(NativeSignupCoordinator &coordinator, std::function<void()> signIn,
                                           Clock &clock, ClassicSignupHostPages pages, QWidget *parent)
    : SignupFlowFrame(std::move(signIn), parent)
    , m_coordinator(coordinator)
    , m_clock(clock)
    , m_pages(std::move(pages))
{
    // One slot serves all three signals because its decision reads the draft, the busy state and
    // the destination together.
    connect(&m_coordinator, &NativeSignupCoordinator::draftChanged, this, &NativeSignupFlowView::follow);
    connect(&m_coordinator, &NativeSignupCoordinator::busyChanged, this, &NativeSignupFlowView::follow);
    connect(&m_coordinator, &NativeSignupCoordinator::destinationChanged, this, &NativeSignupFlowView::follow);
    follow();
}

NativeSignupFlowView::~NativeSignupFlowView()
{
    // A check may still be suspended in the coordinator. Cancelling asks it to stop, and the
    // guarded pointer in checkAccount() keeps it from touching this view if it resumes later.
    if (m_pageCheck) {
        m_pageCheck->cancel();
    }
}

void NativeSignupFlowView::follow()
{
    const NativeSignupDraft &draft = m_coordinator.draft();
    // A signed-in person has nowhere to sign in to.
    setSignInOffered(!draft.accountID);
    const Page kind = pageFor(draft, m_coordinator.destination());
    // A recheck can empty the destination for a moment, which would throw someone off the
    // questionnaire onto the checking page and back. When the frame agrees to hold, m_kind stays
    // untouched and page() still names the page on screen. The frame is asked on every pass, also
    // with false.
    if (holdPageWhileRechecking(kind == Page::checking && m_kind != Page::checking && m_coordinator.busy()))
        return;
    // Set before the frame is told, because buildPage(), updatePage() and pageArrived() read
    // m_kind to know which page they serve.
    m_kind = kind;
    SignupFlowFrame::follow(progressFor(draft, m_coordinator.destination()), static_cast<int>(m_kind));
}

void NativeSignupFlowView::pageLeaving()
{
    if (m_pageCheck) {
        // The checking page's check goes with the page.
        m_pageCheck->cancel();
        m_pageCheck.reset();
    }
    // These widgets belong to the page that is going. Cleared, they make updatePage() and
    // nameDidChange() skip what is no longer there.
    m_primary = nullptr;
    m_name = nullptr;
    m_errorLabel = nullptr;
    m_spinner = nullptr;
}

// Pages made through flowPage() fill in m_primary and m_errorLabel. The host's pages and the
// questionnaire leave them null, so updatePage() has nothing to change there. A missing host
// factory yields null.
QWidget *NativeSignupFlowView::buildPage()
{
    QWidget *page = nullptr;
    switch (m_kind) {
    case Page::checking:
        page = flowPage([this](QWidget *column) {
            // The cast needs no check: flowPage() passes the SignupPage it has just made.
            auto *signupPage = static_cast<SignupPage *>(column);
            signupPage->addWidget(signupHeadline(QStringLiteral("Checking your account"), column));
            signupPage->addWidget(signupFlowLabel(QStringLiteral("We\u2019ll confirm your access before continuing."),
                                               signupFont(17), SignupColors::muted(), column));
            QWidget *spinner = signupFlowSpinner(column);
            signupPage->addWidget(spinner, Qt::AlignLeft);
            m_spinner = spinner;
            // Spinner and button are both made now; updatePage() shows the spinner while the
            // coordinator is busy and the button otherwise.
            auto *retry = new QPushButton(QStringLiteral("Try again"), column);
            connect(retry, &QAbstractButton::clicked, this, &NativeSignupFlowView::retryCheck);
            signupPage->addWidget(retry, Qt::AlignLeft);
            m_primary = retry;
        });
        break;
    case Page::existingAccount:
        page = flowPage([this](QWidget *column) {
            auto *signupPage = static_cast<SignupPage *>(column);
            signupPage->addWidget(signupHeadline(QStringLiteral("Welcome back"), column));
            signupPage->addWidget(
                signupFlowLabel(QStringLiteral("This account already exists. Continue through sign in to return to Quillary."),
                             signupFont(17), SignupColors::muted(), column));
            auto *button = new QPushButton(QStringLiteral("Continue to sign in"), column);
            connect(button, &QAbstractButton::clicked, this, &NativeSignupFlowView::signIn);
            signupPage->addWidget(button, Qt::AlignLeft);
            m_primary = button;
        });
        break;
    case Page::welcome:
        page = m_pages.welcome ? m_pages.welcome(holder()) : nullptr;
        break;
    case Page::introduction:
        page = flowPage([this](QWidget *column) {
            auto *signupPage = static_cast<SignupPage *>(column);
            signupPage->addWidget(classicCaption(QStringLiteral("Welcome to Quillary"), column));
            signupPage->addWidget(signupHeadline(QStringLiteral("More of what matters. Less to catch up on."), column));
            signupPage->addWidget(signupFlowLabel(
                QStringLiteral("Get the value from what you save, connect it to what you know, and make something of it."),
                signupFont(17), SignupColors::muted(), column));
            auto *rows = new QWidget(column);
            auto *rowsLayout = new QVBoxLayout(rows);
            rowsLayout->setContentsMargins(0, 12, 0, 12);
            rowsLayout->setSpacing(16);
            for (const char *row : {"Understand the useful parts sooner", "Keep your ideas connected", "Ask questions. Take it further."}) {
                rowsLayout->addWidget(signupCheckRow(QString::fromUtf8(row), rows));
            }
            signupPage->addWidget(rows);
            auto *primary = new SignupPrimary(QStringLiteral("Make it yours"), column);
            // The click only changes the stage. The page itself follows from the coordinator's
            // draftChanged signal.
            connect(primary, &QAbstractButton::clicked, this, [this] { setStage(NativeSignupDraft::Stage::name); });
            signupPage->addWidget(primary);
            m_primary = primary;
        });
        break;
    case Page::name:
        page = flowPage([this](QWidget *column) {
            auto *signupPage = static_cast<SignupPage *>(column);
            signupPage->addWidget(classicCaption(QStringLiteral("01 / 05 \u00B7 A little about you"), column));
            signupPage->addWidget(signupHeadline(QStringLiteral("What should we call you?"), column));
            signupPage->addWidget(signupFlowLabel(QStringLiteral("Let\u2019s make this feel a little more like your place."),
                                               signupFont(17), SignupColors::muted(), column));
            auto *field = new SignupField(QStringLiteral("Your first name"), column);
            field->setText(m_coordinator.draft().progress.name);
            field->setAccessibleName(QStringLiteral("First name"));
            // textEdited reports typing and not setText(), so neither the filling above nor the
            // shortened text written back by nameDidChange() comes round again.
            connect(field, &QLineEdit::textEdited, this, &NativeSignupFlowView::nameDidChange);
            connect(field, &QLineEdit::returnPressed, this, [this] { setStage(NativeSignupDraft::Stage::email); });
            signupPage->addWidget(field);
            m_name = field;
            auto *primary = new SignupPrimary(QStringLiteral("Continue"), column);
            connect(primary, &QAbstractButton::clicked, this, [this] { setStage(NativeSignupDraft::Stage::email); });
            signupPage->addWidget(primary);
            m_primary = primary;
        });
        break;
    case Page::email:
        if (m_pages.email) {
            // The e-mail page keeps both callbacks and may run them after this view is gone, hence
            // a guarded pointer in place of a plain this.
            QPointer<NativeSignupFlowView> self(this);
            page = m_pages.email(
                [self] {
                    // The e-mail page's own write; its failure is the e-mail page's to show.
                    if (self) {
                        self->m_coordinator.store().save(self->m_coordinator.draft(), self->m_clock.now());
                    }
                },
                [self]() -> QCoro::Task<void> {
                    if (!self) {
                        return signupFlowGone();
                    }
                    return self->m_coordinator.reconcileAccount();
                },
                holder());
        }
        break;
    case Page::questionnaire:
        page = new NativeSignupQuestionnaireView(m_coordinator, [] {}, m_clock, holder());
        break;
    case Page::personal:
        page = m_pages.personal ? m_pages.personal(holder()) : nullptr;
        break;
    }
    return page;
}

void NativeSignupFlowView::pageArrived()
{
    if (m_name) {
        m_name->setFocus();
    }
    if (m_kind == Page::checking) {
        // A cancelled source stays cancelled, so each arrival gets a new one.
        m_pageCheck = std::make_unique<CancelSource>();
        // Dropping the task object does not stop a QCoro coroutine; it runs on by itself. Nobody
        // awaits the result, which is why checkAccount() catches every exception.
        QCoro::Task<void> checking = checkAccount(m_pageCheck->token());
    }
}

void NativeSignupFlowView::updatePage()
{
    if (m_errorLabel) {
        m_errorLabel->setText(m_error.value_or(QString()));
        m_errorLabel->setVisible(m_error.has_value());
    }
    // m_primary is also the main button of other pages, so the kind is tested to keep those
    // visible while the coordinator is busy.
    if (m_kind == Page::checking && m_spinner && m_primary) {
        const bool busy = m_coordinator.busy();
        m_spinner->setVisible(busy);
        m_primary->setVisible(!busy);
    }
}

// The error label goes in after the content and so stands beneath it, and the stretch keeps both
// at the top. The label starts empty; updatePage() gives it its text and visibility.
QWidget *NativeSignupFlowView::flowPage(const std::function<void(QWidget *page)> &content)
{
    auto *page = new SignupPage(holder());
    content(page);
    QLabel *error = signupBody(QString(), page);
    error->setFont(signupCalloutFont());
    error->setObjectName(QStringLiteral("signupFailure"));
    page->addWidget(error);
    m_errorLabel = error;
    page->column()->addStretch(1);
    return page;
}

// Moves first and saves second, turning back if the save throws. Going from name to email with a
// full disk, the draft briefly says email, then name again, with the message set.
void NativeSignupFlowView::setStage(NativeSignupDraft::Stage stage)
{
    const NativeSignupDraft::Stage before = m_coordinator.draft().stage;
    NativeSignupDraft draft = m_coordinator.draft();
    draft.stage = stage;
    m_coordinator.setDraft(draft);
    try {
        m_coordinator.store().save(m_coordinator.draft(), m_clock.now());
        m_error.reset();
    } catch (...) {
        // The page that could not be kept goes back.
        NativeSignupDraft back = m_coordinator.draft();
        back.stage = before;
        // Set before the draft goes back, so a page rebuilt by that change already finds the
        // message.
        m_error = QString::fromUtf8(kNotSavedText);
        m_coordinator.setDraft(back);
    }
    // Needed even when the page has changed: m_error is settled after setDraft(), when the new
    // page may already have been filled.
    updatePage();
}

// Unlike setStage(), a failure undoes nothing: the coordinator keeps the draft in memory, and the
// next save writes the whole of it again.
void NativeSignupFlowView::saveDraftLocally()
{
    try {
        m_coordinator.store().save(m_coordinator.draft(), m_clock.now());
        m_error.reset();
    } catch (...) {
        m_error = QString::fromUtf8(kNotSavedText);
    }
    updatePage();
}

void NativeSignupFlowView::nameDidChange(const QString &name)
{
    const QString limited = SignupOptions::limitName(name);
    // Written back only when the limit changed something, since setText() moves the cursor to the
    // end and would disturb typing in the middle of a name.
    if (limited != name && m_name) {
        const QSignalBlocker quiet(m_name);
        m_name->setText(limited);
    }
    NativeSignupDraft draft = m_coordinator.draft();
    draft.progress.name = limited;
    m_coordinator.setDraft(draft);
    saveDraftLocally();
}

void NativeSignupFlowView::retryCheck()
{
    // This token is not tied to m_pageCheck, so pageLeaving() does not cancel a retry; the guarded
    // pointer in checkAccount() covers a view that has gone.
    QCoro::Task<void> checking = checkAccount(CancelToken());
}

QCoro::Task<void> NativeSignupFlowView::checkAccount(CancelToken cancel)
{
    QPointer<NativeSignupFlowView> self(this);
    enum class Outcome { done, cancelled, failed } outcome = Outcome::done;
    try {
        QCoro::Task<void> refreshing = m_coordinator.refreshAccess(cancel);
        co_await std::move(refreshing);
    } catch (const CancelledError &) {
        outcome = Outcome::cancelled;
    } catch (...) {
        outcome = Outcome::failed;
    }
    // The view is tested before any member is read, as it may have been deleted during the wait. A
    // cancelled check leaves m_error as it was, even if the cancel came too late to be thrown. A
    // success only clears the error here; the page moves on through the coordinator's signals.
    if (!self || outcome == Outcome::cancelled || cancel.isCancelled()) {
        co_return;
    }
    if (outcome == Outcome::failed) {
        m_error = QString::fromUtf8(kCheckFailedText);
    } else {
        m_error.reset();
    }
    updatePage();
}

} // namespace quillary
