#pragma once

#include "account/NativeSignupEnvironment.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QStackedLayout;

namespace quillary {

class NativeSignupRouterHost;

// The signed-out window's first screen: create an account here ("I’m new") or sign in ("I have
// an account"). The sign-up route shows the flow the switches choose; the sign-in route the
// sign-in screen under "← Back". With both sign-up switches off it is only the sign-in screen.
class NativeSignupEntry : public QWidget {
    Q_OBJECT
public:
    enum class Route { choice, signup, login };
    // Builds the sign-in screen around the action of its link for creating an account.
    using SignInBuilder = std::function<QWidget *(std::function<void()> startSignup)>;

    NativeSignupEntry(NativeSignupFinish finish, SignInBuilder signIn,
                      NativeSignupEnvironment environment = NativeSignupEnvironment::process(), QWidget *parent = nullptr);

    [[nodiscard]] Route route() const { return m_route; }
    void setRoute(Route route);

    // The parts tests reach. With sign-up offered, the sign-in screen and its "← Back" are
    // built on the first visit to the sign-in route (none before it).
    [[nodiscard]] QWidget *signInContent() const { return m_signInContent; }
    [[nodiscard]] QAbstractButton *signupChoice() const { return m_signupChoice; }
    [[nodiscard]] QAbstractButton *loginChoice() const { return m_loginChoice; }
    [[nodiscard]] QAbstractButton *loginBack() const { return m_loginBack; }
    [[nodiscard]] NativeSignupRouterHost *router() const { return m_router; }
    [[nodiscard]] QWidget *currentPage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeChoicePage();
    QWidget *makeLoginPage();

    NativeSignupFinish m_finish;
    NativeSignupEnvironment m_environment;
    SignInBuilder m_signInBuilder;
    bool m_signupOffered = false;
    Route m_route = Route::choice;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_choicePage = nullptr;
    QWidget *m_loginPage = nullptr;
    QWidget *m_signInContent = nullptr;
    NativeSignupRouterHost *m_router = nullptr;
    QAbstractButton *m_signupChoice = nullptr;
    QAbstractButton *m_loginChoice = nullptr;
    QAbstractButton *m_loginBack = nullptr;
};

} // namespace quillary
