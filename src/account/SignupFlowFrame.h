#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QColor;
class QFont;
class QLabel;

namespace quillary {

class SignupShell;

// What both sign-up flows are made of: the frame with its progress line and sign-in link around
// one page at a time. A flow says which page its coordinator calls for (a key) and how to build
// it; the frame makes the page anew when the key changes and otherwise lets the flow update the
// page in place.
class SignupFlowFrame : public QWidget {
    Q_OBJECT
public:
    [[nodiscard]] QWidget *pageWidget() const { return m_page; }
    [[nodiscard]] SignupShell *shell() const { return m_shell; }

Q_SIGNALS:
    // After each new page (tests wait on it).
    void pageShown();

protected:
    SignupFlowFrame(std::function<void()> signIn, QWidget *parent);

    // Sets the progress and shows the page for `key`: a new one when the key differs from the
    // page on screen's (or none is on screen yet), otherwise the same page updated in place.
    void follow(double progress, int key);
    // True, having updated the page on screen in place, when the coordinator is asking again for
    // its decision (`rechecking`): it clears the decision meanwhile, and a press made on the page
    // must not be lost under a checking page built in its place.
    bool holdPageWhileRechecking(bool rechecking);
    // Leaves sign-up for the sign-in screen.
    void signIn() const;
    // Whether the shell offers its "Sign in" link.
    void setSignInOffered(bool offered);
    // The parent of every page.
    [[nodiscard]] QWidget *holder() const { return m_holder; }

    // The page on screen goes: forget what pointed into it.
    virtual void pageLeaving() = 0;
    // The page for the current key; null only for a host page the flow was not given.
    virtual QWidget *buildPage() = 0;
    // Brings the page on screen up to date with the coordinator and the flow's failure text.
    virtual void updatePage() = 0;
    // The new page is on screen and up to date.
    virtual void pageArrived() {}

private:
    std::function<void()> m_signIn;
    SignupShell *m_shell = nullptr;
    QWidget *m_holder = nullptr;
    QPointer<QWidget> m_page;
    int m_key = -1;
};

// A body text of the sign-up kit in another font and colour.
[[nodiscard]] QLabel *signupFlowLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);
// What a flow that has gone still owes a page's finished work: nothing.
[[nodiscard]] QCoro::Task<void> signupFlowGone();
// The checking pages' spinner: the platform's indeterminate progress, without a label.
[[nodiscard]] QWidget *signupFlowSpinner(QWidget *parent);

} // namespace quillary
