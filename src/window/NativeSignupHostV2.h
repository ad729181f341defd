#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QAbstractButton;

namespace quillary {

// The screen of an account that must finish its sign-up before it may use the library. A
// placeholder until the native sign-up flow exists: it offers only the way back to sign-in.
class NativeSignupHostV2 : public QWidget {
    Q_OBJECT
public:
    // Ends the sign-up flow for the account it created; throws the first failure.
    using Finish = std::function<QCoro::Task<void>(QString accountId)>;

    NativeSignupHostV2(std::function<void()> signIn, Finish finish, QWidget *parent = nullptr);

    [[nodiscard]] QAbstractButton *signInButton() const { return m_signInButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_signIn;
    Finish m_finish;
    QAbstractButton *m_signInButton = nullptr;
};

} // namespace quillary
