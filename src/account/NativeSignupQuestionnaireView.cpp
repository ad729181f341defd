/*
 * Shows one question page at a time and rebuilds it when the step in the coordinator's draft maps
 * to another page. A tap on a card goes through edit(), which changes the draft, saves it and
 * refreshes the selection. Continue and Back go through moveTo() and runMove(), which ask the
 * coordinator to advance; the page itself changes only in follow(), when the draft does. Cards
 * carry no value of their own: refresh() matches them to the answers by index, so it has to use
 * the same order as build().
 */
#include "account/NativeSignupQuestionnaireView.h"

#include "account/SignupKit.h"
#include "account/SignupOptionCard.h"
#include "account/SignupOptions.h"
#include "app/model/NativeSignupCoordinator.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quillary {

namespace {

using QuestionPage = NativeSignupQuestionnaireView::Page;

// The failure line's face: the system's callout text.
QLabel *calloutLabel(QWidget *parent)
{
    QLabel *label = signupBody(QString(), parent);
    label->setFont(signupCalloutFont());
    return label;
}

} // namespace

NativeSignupQuestionnaireView::NativeSignupQuestionnaireView(NativeSignupCoordinator &coordinator,
                                                             std::function<void()> finished, Clock &clock,
                                                             QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_finished(std::move(finished))
    , m_clock(clock)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_coordinator, &NativeSignupCoordinator::draftChanged, this, &NativeSignupQuestionnaireView::follow);
    connect(&m_coordinator, &NativeSignupCoordinator::busyChanged, this, &NativeSignupQuestionnaireView::refresh);
    // The starting page comes from the saved step, so a resumed sign-up opens where it stopped.
    // The coordinator and the clock are held by reference and must outlive this view.
    m_page = pageFor(m_coordinator.draft().progress.step);
    build();
}

NativeSignupQuestionnaireView::~NativeSignupQuestionnaireView()
{
    cancelOperation();
}

NativeSignupQuestionnaireView::Page NativeSignupQuestionnaireView::pageFor(Step step)
{
    switch (step) {
    case Step::role:
        return Page::role;
    case Step::goal:
        return Page::goal;
    // Later steps stay on the friction page as well, so moving on to personal doesn't rebuild
    // anything here; runMove() reports that step through m_finished.
    default:
        return Page::friction;
    }
}

QString NativeSignupQuestionnaireView::caption(Page page)
{
    // Role gives "03 / 05", goal "04 / 05" and friction "05 / 05".
    const int number = page == Page::role ? 3 : page == Page::goal ? 4 : 5;
    return QStringLiteral("0%1 / 05 \u00B7 A little about you").arg(number);
}

QString NativeSignupQuestionnaireView::title(Page page)
{
    switch (page) {
    case Page::role:
        return QStringLiteral("What does life look like for you?");
    case Page::goal:
        return QStringLiteral("What would you like more time for?");
    case Page::friction:
        return QStringLiteral("What gets in the way?");
    }
    return {};
}

QString NativeSignupQuestionnaireView::subtitle(Page page)
{
    return page == Page::friction ? QStringLiteral("You don\u2019t need a better system for everything. Start with one thing.")
                                  : QStringLiteral("Choose all that feel like you.");
}

std::optional<NativeSignupQuestionnaireView::Step> NativeSignupQuestionnaireView::backStep(Page page)
{
    switch (page) {
    case Page::role:
        // No step means that build() makes no back button for this page.
        return std::nullopt;
    case Page::goal:
        return Step::role;
    case Page::friction:
        return Step::goal;
    }
    return std::nullopt;
}

NativeSignupQuestionnaireView::Step NativeSignupQuestionnaireView::continueStep(Page page)
{
    switch (page) {
    case Page::role:
        return Step::goal;
    case Page::goal:
        return Step::friction;
    case Page::friction:
        // This step lies beyond the view's own pages; reaching it is what makes runMove() call
        // m_finished.
        return Step::personal;
    }
    return Step::personal;
}

QString NativeSignupQuestionnaireView::text(OnboardingProgress::Goal goal)
{
    switch (goal) {
    case OnboardingProgress::Goal::learn:
        return QStringLiteral("Learning something new");
    case OnboardingProgress::Goal::apply:
        return QStringLiteral("Putting ideas into practice");
    case OnboardingProgress::Goal::create:
        return QStringLiteral("Thinking and creating");
    case OnboardingProgress::Goal::present:
        return QStringLiteral("Being present outside work");
    }
    return {};
}

void NativeSignupQuestionnaireView::build()
{
    using Role = OnboardingProgress::Role;
    using Goal = OnboardingProgress::Goal;
    using Friction = OnboardingProgress::Friction;

    // The cards belong to the old page and die with it, so the list and the back pointer are
    // emptied before the new page fills them.
    m_cards.clear();
    m_back = nullptr;
    if (m_content) {
        m_content->hide();
        // Deleted later, not now: a rebuild can start inside a click of a button on this very
        // page, which must survive until its signal has returned. Hiding it first keeps two pages
        // from showing together.
        m_content->deleteLater();
    }
    auto *page = new SignupPage(this);
    QLabel *captionLabel = signupBody(caption(m_page), page);
    captionLabel->setFont(signupFont(12, false, 0.5));
    QPalette palette = captionLabel->palette();
    palette.setColor(QPalette::WindowText, SignupColors::accent());
    captionLabel->setPalette(palette);
    page->addWidget(captionLabel);
    if (const auto back = backStep(m_page)) {
        auto *button = signupBackButton(page);
        const Step target = *back;
        connect(button, &QAbstractButton::clicked, this, [this, target] { moveTo(target); });
        page->addWidget(button, Qt::AlignLeft);
        m_back = button;
    }
    page->addWidget(signupHeadline(title(m_page), page));
    page->addWidget(signupBody(subtitle(m_page), page));

    auto *cardColumn = new QWidget(page);
    auto *cardLayout = new QVBoxLayout(cardColumn);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(12);
    // Each card keeps its own copy of the change, because the lambdas made in the loops below are
    // gone when build() returns.
    const auto addCard = [this, cardColumn, cardLayout](int number, const QString &label,
                                                        std::function<void(OnboardingProgress &)> change) {
        auto *card = new SignupOptionCard(label, cardColumn);
        card->setNumber(number);
        connect(card, &QAbstractButton::clicked, this, [this, change] {
            // Checked at the click too, so an answer can't change the draft while the coordinator
            // works on it.
            if (!m_coordinator.busy()) {
                edit(change);
            }
        });
        cardLayout->addWidget(card);
        m_cards.append(card);
    };
    int number = 0;
    switch (m_page) {
    case Page::role:
        for (const Role role : SignupOptions::roles()) {
            // The number is raised before use, so the first card shows 1 while its index in
            // m_cards is 0.
            addCard(++number, SignupOptions::text(role), [role](OnboardingProgress &p) { SignupOptions::toggle(p.roles, role); });
        }
        break;
    case Page::goal:
        // refresh() repeats this list; a change of order or length here must be made there as
        // well, or the wrong cards light up.
        for (const Goal goal : {Goal::learn, Goal::apply, Goal::create, Goal::present}) {
            addCard(++number, text(goal), [goal](OnboardingProgress &p) { SignupOptions::toggle(p.goals, goal); });
        }
        break;
    case Page::friction:
        for (const Friction friction : SignupOptions::frictions()) {
            addCard(++number, SignupOptions::text(friction), [friction](OnboardingProgress &p) {
                // A single choice, unlike roles and goals: another card replaces the answer, and a
                // tap on the chosen one sets it back to none.
                p.friction = p.friction == friction ? Friction::none : friction;
            });
        }
        break;
    }
    page->addWidget(cardColumn);
    m_errorLabel = calloutLabel(page);
    m_errorLabel->setObjectName(QStringLiteral("signupFailure"));
    page->addWidget(m_errorLabel);
    m_continue = new SignupPrimary(QStringLiteral("Continue"), page);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { moveTo(continueStep(m_page)); });
    page->addWidget(m_continue);
    page->column()->addStretch(1);
    layout()->addWidget(page);
    page->show();
    m_content = page;
    // Applies the draft's answers, the busy state and an error still held in m_error to the new
    // widgets.
    refresh();
}

void NativeSignupQuestionnaireView::follow()
{
    const Page page = pageFor(m_coordinator.draft().progress.step);
    // Rebuilds only for another page; a change of answers keeps the existing cards and just
    // updates them.
    if (page != m_page) {
        m_page = page;
        build();
    } else {
        refresh();
    }
}

void NativeSignupQuestionnaireView::refresh()
{
    const OnboardingProgress &progress = m_coordinator.draft().progress;
    for (int i = 0; i < m_cards.size(); ++i) {
        bool selected = false;
        switch (m_page) {
        case Page::role:
            selected = progress.roles.contains(SignupOptions::roles().at(i));
            break;
        case Page::goal:
            // The index decides the goal: card 2, the third one, stands for create.
            selected = progress.goals.contains(
                QList<OnboardingProgress::Goal>{OnboardingProgress::Goal::learn, OnboardingProgress::Goal::apply,
                                                OnboardingProgress::Goal::create, OnboardingProgress::Goal::present}
                    .at(i));
            break;
        case Page::friction:
            selected = progress.friction == SignupOptions::frictions().at(i);
            break;
        }
        m_cards.at(i)->setSelected(selected);
    }
    if (m_errorLabel) {
        m_errorLabel->setText(m_error.value_or(QString()));
        m_errorLabel->setVisible(m_error.has_value());
    }
    // The whole page rests while the coordinator works.
    if (m_content) {
        m_content->setEnabled(!m_coordinator.busy());
    }
}

void NativeSignupQuestionnaireView::edit(const std::function<void(OnboardingProgress &)> &change)
{
    // Works on a copy and hands it back whole, so the coordinator takes the change through
    // setDraft(). What is saved is then read from the coordinator again.
    NativeSignupDraft draft = m_coordinator.draft();
    change(draft.progress);
    m_coordinator.setDraft(draft);
    try {
        m_coordinator.store().save(m_coordinator.draft(), m_clock.now());
        m_error.reset();
    } catch (...) {
        // A failed save doesn't undo the change: the coordinator keeps the answer in memory, the
        // card stays selected, and the next tap tries to save the whole draft again.
        m_error = QString::fromUtf8(kAnswersNotSavedText);
    }
    refresh();
}

void NativeSignupQuestionnaireView::moveTo(Step step)
{
    if (m_coordinator.busy()) {
        return;
    }
    m_error.reset();
    // Cancels what is left of an earlier move before its source is replaced, so that its end is
    // ignored in runMove().
    cancelOperation();
    m_operation = std::make_unique<CancelSource>();
    refresh();
    // The task runs on without its handle; the cancel source in m_operation is what stops it.
    QCoro::Task<void> moving = runMove(step, m_operation->token());
}

QCoro::Task<void> NativeSignupQuestionnaireView::runMove(Step step, CancelToken cancel)
{
    QPointer<NativeSignupQuestionnaireView> self(this);
    bool failed = false;
    try {
        QCoro::Task<void> advancing = m_coordinator.advance(step, cancel);
        co_await std::move(advancing);
    } catch (...) {
        failed = true;
    }
    // A cancelled move shows no error and doesn't finish the sign-up, even if the step itself went
    // through. The token is the coroutine's own copy, so it can be read after the view is gone,
    // while members can't.
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    if (failed) {
        m_error = QString::fromUtf8(kStepNotSavedText);
        refresh();
    } else if (step == Step::personal && m_finished) {
        m_finished();
    }
}

void NativeSignupQuestionnaireView::cancelOperation()
{
    // Without a running move this does nothing, so moveTo(), hideEvent() and the destructor can
    // each call it freely.
    if (m_operation) {
        m_operation->cancel();
        m_operation.reset();
    }
}

void NativeSignupQuestionnaireView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising the window, and lets the
    // move go on. A hide by the program means the view was left, so its move is cancelled.
    if (!event->spontaneous()) {
        cancelOperation();
    }
}

} // namespace quillary
