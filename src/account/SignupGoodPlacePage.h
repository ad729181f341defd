#pragma once

#include "api/OnboardingProgress.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace quillary {

class NativeSignupCoordinatorV2;
class NativeSignupPageState;
class SignupPrimary;

// "A good place to start": the deferred flow's page before the account step. Two phrases follow
// the user's answers and are read again whenever the coordinator publishes its draft. The page
// keeps no state; its two moves run through the content's runner.
class SignupGoodPlacePage : public QWidget {
    Q_OBJECT
public:
    SignupGoodPlacePage(NativeSignupCoordinatorV2 &coordinator, NativeSignupPageState &state, QWidget *parent = nullptr);

    // The example of what to start with; the first matching role wins, whatever the order chosen.
    [[nodiscard]] static QString startExample(const QList<OnboardingProgress::Role> &roles);
    // The sample prompt of the third step.
    [[nodiscard]] static QString startPrompt(const QList<OnboardingProgressV2::Goal> &goals);

    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    [[nodiscard]] SignupPrimary *primary() const { return m_primary; }
    [[nodiscard]] QLabel *sentence() const { return m_sentence; }
    [[nodiscard]] QLabel *promptDetail() const { return m_prompt; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    NativeSignupCoordinatorV2 &m_coordinator;
    NativeSignupPageState &m_state;
    QAbstractButton *m_back = nullptr;
    QLabel *m_sentence = nullptr;
    QLabel *m_prompt = nullptr;
    SignupPrimary *m_primary = nullptr;
};

// Small pieces the sign-up pages share.
} // namespace quillary
