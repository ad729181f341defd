#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QAbstractButton;
class QStackedLayout;

namespace quillary {

// The signed-out window's first screen: a choice between creating an account and signing in.
// The sign-in route shows the content it was given; the sign-up route is a placeholder page
// until the native sign-up flow exists.
class NativeSignupEntry : public QWidget {
    Q_OBJECT
public:
    enum class Route { choice, signup, login };
    // Ends the sign-up flow for the account it created; throws the first failure.
    using Finish = std::function<QCoro::Task<void>(QString accountId)>;

    NativeSignupEntry(Finish finish, QWidget *signInContent, QWidget *parent = nullptr);

    [[nodiscard]] Route route() const { return m_route; }
    void setRoute(Route route);

    [[nodiscard]] QWidget *signInContent() const { return m_signInContent; }
    // The parts tests reach.
    [[nodiscard]] QAbstractButton *signupChoice() const { return m_signupChoice; }
    [[nodiscard]] QAbstractButton *loginChoice() const { return m_loginChoice; }
    [[nodiscard]] QAbstractButton *loginBack() const { return m_loginBack; }
    [[nodiscard]] QAbstractButton *signupBack() const { return m_signupBack; }
    [[nodiscard]] QWidget *currentPage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeChoicePage();
    QWidget *makeLoginPage(QWidget *content);
    QWidget *makeSignupPage();

    Finish m_finish;
    Route m_route = Route::choice;
    QWidget *m_signInContent = nullptr;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_choicePage = nullptr;
    QWidget *m_signupPage = nullptr;
    QWidget *m_loginPage = nullptr;
    QAbstractButton *m_signupChoice = nullptr;
    QAbstractButton *m_loginChoice = nullptr;
    QAbstractButton *m_loginBack = nullptr;
    QAbstractButton *m_signupBack = nullptr;
};

} // namespace quillary
