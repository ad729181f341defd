#pragma once

#include "api/OnboardingProgress.h"
#include "platform/CancelToken.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace quillary {

class Clock;
class NativeSignupCoordinator;
class SignupOptionCard;
class SignupPrimary;

// Pages 03 to 05 of the classic sign-up: roles, goals and what gets in the way. Each tap
// changes the coordinator's draft and writes it to disk at once; Continue and Back move the
// step through the coordinator, and the page follows the step it holds.
class NativeSignupQuestionnaireView : public QWidget {
    Q_OBJECT
public:
    using Step = OnboardingProgress::Step;

    static constexpr auto kAnswersNotSavedText = "Couldn\u2019t save your answers on this device. Please try again.";
    static constexpr auto kStepNotSavedText =
        "Couldn\u2019t save this step. Your answers remain on this device. Please try again.";

    // `finished` runs once the friction page has been saved with the next step.
    NativeSignupQuestionnaireView(NativeSignupCoordinator &coordinator, std::function<void()> finished, Clock &clock,
                                  QWidget *parent = nullptr);
    ~NativeSignupQuestionnaireView() override;

    // The page shown for a step: `role`, `goal`, or the friction page for any other.
    enum class Page { role, goal, friction };
    [[nodiscard]] static Page pageFor(Step step);
    [[nodiscard]] static QString caption(Page page);
    [[nodiscard]] static QString title(Page page);
    [[nodiscard]] static QString subtitle(Page page);
    [[nodiscard]] static std::optional<Step> backStep(Page page);
    [[nodiscard]] static Step continueStep(Page page);
    [[nodiscard]] static QString text(OnboardingProgress::Goal goal);

    [[nodiscard]] Page page() const { return m_page; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QList<SignupOptionCard *> cards() const { return m_cards; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] SignupPrimary *continueButton() const { return m_continue; }
    [[nodiscard]] QLabel *errorLabel() const { return m_errorLabel; }

    void moveTo(Step step);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void follow();
    void refresh();
    void edit(const std::function<void(OnboardingProgress &)> &change);
    QCoro::Task<void> runMove(Step step, CancelToken cancel);
    void cancelOperation();

    NativeSignupCoordinator &m_coordinator;
    std::function<void()> m_finished;
    Clock &m_clock;
    std::optional<QString> m_error;
    std::unique_ptr<CancelSource> m_operation;

    Page m_page = Page::role;
    QPointer<QWidget> m_content;
    QList<SignupOptionCard *> m_cards;
    QAbstractButton *m_back = nullptr;
    SignupPrimary *m_continue = nullptr;
    QLabel *m_errorLabel = nullptr;
};

} // namespace quillary
