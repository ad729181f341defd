#pragma once

#include "account/SignupFlowFrame.h"
#include "api/OnboardingProgress.h"
#include "api/OnboardingSnapshot.h"
#include "app/model/NativeSignupDraft.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace quillary {

class Clock;
class NativeSignupCoordinatorV2;
class SignupOptionCard;
class SignupPrimary;

// Which page the deferred sign-up shows, and how far along its progress line stands: pure
// functions of the coordinator's draft and the service's decision.
namespace DeferredSignupRules {

enum class Page { checking, verification, existingAccount, welcome, introduction, personal, account, afterAccount, questions };

using Step = OnboardingProgressV2::Step;
using Destination = SignupAccessV2::Destination;

// The steps the pages walk through, one at a time.
[[nodiscard]] const QList<Step> &order();
[[nodiscard]] Page pageFor(const NativeSignupDraftV2 &draft, std::optional<Destination> destination);
// The position of the step in the order over twelve; full once the service says welcome, and
// on the pages after the account step (an account without one still stands at the account step).
[[nodiscard]] double progressFor(const NativeSignupDraftV2 &draft, std::optional<Destination> destination);
// What the line shows: the progress above, except after the account step, whose steps are not
// on the line: the Apple Notes offer keeps the account step's mark, so the line never falls
// back on moving on, and the welcome page stands at the end (full: the frame then shows neither
// bar nor line), as it does once the service says welcome.
[[nodiscard]] double shownProgress(const NativeSignupDraftV2 &draft, std::optional<Destination> destination);
[[nodiscard]] std::optional<Step> nextStep(Step step);
[[nodiscard]] std::optional<Step> previousStep(Step step);
[[nodiscard]] QString title(Step step);
[[nodiscard]] QString subtitle(Step step);

inline constexpr auto kFailureText = "Couldn\u2019t save your progress. Please try again.";
inline constexpr auto kInterlinkedText = "A thought from last week. A detail from today. More useful together.";

} // namespace DeferredSignupRules

// The pages the host hands the flow: each factory makes a fresh page. The application's contents
// give them all; one left empty (a flow driven on its own) shows an empty page.
struct DeferredSignupHostPages {
    std::function<QWidget *(QWidget *parent)> personal;
    std::function<QWidget *(QWidget *parent)> afterAccount;
    std::function<QWidget *(QWidget *parent)> welcome;
    std::function<QWidget *(QWidget *parent)> account;
    // Given the account and what a finished verification runs (the account check).
    std::function<QWidget *(QUuid account, std::function<QCoro::Task<void>()> finished, QWidget *parent)> verification;
};

// The deferred sign-up's content: the frame with its progress line around the one page that the
// coordinator's state calls for. A page is made anew when that choice (or the question's step)
// changes, and otherwise follows the draft in place. Every change of an answer is written to
// disk at once; the service hears of the answers when a page change advances the coordinator.
class NativeSignupFlowV2 : public SignupFlowFrame {
    Q_OBJECT
public:
    using Page = DeferredSignupRules::Page;
    using Step = OnboardingProgressV2::Step;

    NativeSignupFlowV2(NativeSignupCoordinatorV2 &coordinator, std::function<void()> signIn, Clock &clock,
                       DeferredSignupHostPages pages = {}, QWidget *parent = nullptr);

    [[nodiscard]] Page page() const { return m_kind; }
    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }
    [[nodiscard]] bool canContinue() const;

    // The parts tests and keyboard users reach on the page shown (null when absent).
    [[nodiscard]] SignupPrimary *primaryButton() const { return m_primary; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] QLineEdit *nameField() const { return m_name; }
    [[nodiscard]] QLabel *failureLabel() const { return m_failureLabel; }
    [[nodiscard]] QList<SignupOptionCard *> optionCards() const;

    // The flow's operations behind the coordinator's busy guard.
    void continueToNextStep();
    void goBack();
    void submitName();

protected:
    void pageLeaving() override;
    QWidget *buildPage() override;
    void updatePage() override;
    void pageArrived() override;

private:
    enum class Work { refresh, moveTo, markIntroduced };
    struct CardBinding {
        SignupOptionCard *card;
        std::function<bool(const OnboardingProgressV2 &)> selected;
    };

    void follow();
    void perform(Work work, Step step = Step::name);
    QCoro::Task<void> run(Work work, Step step);
    void setFailure(std::optional<QString> failure);
    void editProgress(const std::function<void(OnboardingProgressV2 &)> &edit);
    void onDraftChanged();
    void nameEdited(const QString &text);

    QWidget *buildQuestions(Step step);
    QWidget *buildIntroduction();
    QWidget *buildChecking();
    QWidget *buildExistingAccount();
    QWidget *hostPage(const std::function<QWidget *(QWidget *)> &factory);
    void addCard(QWidget *page, const QString &raw, const QString &title, std::function<bool(const OnboardingProgressV2 &)> selected,
                 std::function<void(OnboardingProgressV2 &)> toggle);
    QLabel *makeFailureLabel(QWidget *parent, qreal size);

    NativeSignupCoordinatorV2 &m_coordinator;
    Clock &m_clock;
    DeferredSignupHostPages m_pages;
    std::optional<QString> m_failure;
    OnboardingProgressV2 m_seenProgress;

    Page m_kind = Page::introduction;
    Step m_step = Step::name;

    SignupPrimary *m_primary = nullptr;
    QAbstractButton *m_back = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_failureLabel = nullptr;
    QWidget *m_spinner = nullptr;
    std::vector<CardBinding> m_cards;
};

} // namespace quillary
