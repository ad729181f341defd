#pragma once

#include <QWidget>

#include <functional>

namespace quillary {

class NativeSignupGateWatch;

// The signed-in content inside the e-mail verification gate: it shows the content and, through
// its watch, leaves it for sign-up when the account must verify or finish signing up.
class NativeSignupVerifiedContent : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the watch, which it starts when first shown and tells of the
    // application's state changes.
    NativeSignupVerifiedContent(NativeSignupGateWatch *watch, std::function<void()> signOut, QWidget *content,
                                QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    NativeSignupGateWatch *watch() const { return m_watch; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    NativeSignupGateWatch *m_watch = nullptr;
    std::function<void()> m_signOut;
    QWidget *m_content = nullptr;
};

} // namespace quillary
