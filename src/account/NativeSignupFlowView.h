#pragma once

#include "account/SignupFlowFrame.h"
#include "api/OnboardingProgress.h"
#include "api/OnboardingSnapshot.h"
#include "app/model/NativeSignupDraft.h"
#include "platform/CancelToken.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace quillary {

class Clock;
class NativeSignupCoordinator;

// Which page the classic sign-up shows and how far its progress line stands.
namespace ClassicSignupRules {

enum class Page { checking, existingAccount, welcome, introduction, name, email, questionnaire, personal };

using Destination = SignupAccess::Destination;

[[nodiscard]] Page pageFor(const NativeSignupDraft &draft, std::optional<Destination> destination);
// In ninths, by stage and step; full once the service says welcome.
[[nodiscard]] double progressFor(const NativeSignupDraft &draft, std::optional<Destination> destination);

inline constexpr auto kCheckFailedText = "Couldn\u2019t confirm your account. Please try again.";
inline constexpr auto kNotSavedText = "Couldn\u2019t save your progress on this device. Please try again.";

} // namespace ClassicSignupRules

// The pages the classic host hands the flow. The application's contents give them all; one left
// empty (a flow driven on its own) shows an empty page.
struct ClassicSignupHostPages {
    std::function<QWidget *(QWidget *parent)> personal;
    std::function<QWidget *(QWidget *parent)> welcome;
    // The e-mail and code page, given what writes the draft and what runs once the code is taken.
    std::function<QWidget *(std::function<void()> persist, std::function<QCoro::Task<void>()> verified, QWidget *parent)>
        email;
};

// The classic sign-up's content: name and e-mail first, then the questionnaire. The stage and
// the first name are local matters of the draft, written to disk as they change.
class NativeSignupFlowView : public SignupFlowFrame {
    Q_OBJECT
public:
    using Page = ClassicSignupRules::Page;

    NativeSignupFlowView(NativeSignupCoordinator &coordinator, std::function<void()> signIn, Clock &clock,
                         ClassicSignupHostPages pages = {}, QWidget *parent = nullptr);
    ~NativeSignupFlowView() override;

    [[nodiscard]] Page page() const { return m_kind; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QAbstractButton *primaryButton() const { return m_primary; }
    [[nodiscard]] QLineEdit *nameField() const { return m_name; }
    [[nodiscard]] QLabel *errorLabel() const { return m_errorLabel; }
    [[nodiscard]] QWidget *spinner() const { return m_spinner; }

    void setStage(NativeSignupDraft::Stage stage);
    void retryCheck();

protected:
    void pageLeaving() override;
    QWidget *buildPage() override;
    void updatePage() override;
    void pageArrived() override;

private:
    void follow();
    void saveDraftLocally();
    void nameDidChange(const QString &name);
    QCoro::Task<void> checkAccount(CancelToken cancel);
    QWidget *flowPage(const std::function<void(QWidget *page)> &content);

    NativeSignupCoordinator &m_coordinator;
    Clock &m_clock;
    ClassicSignupHostPages m_pages;
    std::optional<QString> m_error;

    Page m_kind = Page::introduction;
    // The checking page's own check, cancelled when the page goes.
    std::unique_ptr<CancelSource> m_pageCheck;

    QAbstractButton *m_primary = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_spinner = nullptr;
};

} // namespace quillary
