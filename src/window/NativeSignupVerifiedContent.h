#pragma once

#include <QWidget>

#include <functional>

namespace quillary {

// The e-mail verification gate around the signed-in content. The gate itself comes with the
// sign-up screens; until then it only shows the content it wraps and keeps the two ways out
// (back to sign-up, sign out) for the gate to offer.
class NativeSignupVerifiedContent : public QWidget {
    Q_OBJECT
public:
    NativeSignupVerifiedContent(std::function<void()> routeToSignup, std::function<void()> signOut, QWidget *content,
                                QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }

private:
    std::function<void()> m_routeToSignup;
    std::function<void()> m_signOut;
    QWidget *m_content = nullptr;
};

} // namespace quillary
