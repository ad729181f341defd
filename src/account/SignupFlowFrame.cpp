#include "account/SignupFlowFrame.h"

#include "account/SignupKit.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quillary {

SignupFlowFrame::SignupFlowFrame(std::function<void()> signIn, QWidget *parent)
    : QWidget(parent)
    , m_signIn(std::move(signIn))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_holder = new QWidget();
    auto *holderLayout = new QVBoxLayout(m_holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    QPointer<SignupFlowFrame> self(this);
    m_shell = new SignupShell(0, [self] {
        if (self) {
            self->signIn();
        }
    }, m_holder, this);
    layout->addWidget(m_shell);
}

void SignupFlowFrame::signIn() const
{
    if (m_signIn) {
        m_signIn();
    }
}

namespace {

// The page's first control other than its way back (an option, a field, Continue); its way
// back only when it has nothing else.
void focusFirstControl(QWidget *page)
{
    QWidget *back = nullptr;
    for (QWidget *widget = page->nextInFocusChain(); widget && widget != page; widget = widget->nextInFocusChain()) {
        if (!page->isAncestorOf(widget)) {
            break;
        }
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(page) && widget->isEnabled()) {
            if (isSignupBackButton(widget)) {
                back = back ? back : widget;
                continue;
            }
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (back) {
        back->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace

bool SignupFlowFrame::holdPageWhileRechecking(bool rechecking)
{
    if (!rechecking || !m_page) {
        return false;
    }
    updatePage();
    return true;
}

void SignupFlowFrame::setSignInOffered(bool offered)
{
    m_shell->setSignInOffered(offered);
}

void SignupFlowFrame::follow(double progress, int key)
{
    m_shell->setProgress(progress);
    if (m_page && key == m_key) {
        updatePage();
        return;
    }
    m_key = key;
    pageLeaving();
    // Focus in a page that goes would otherwise fall to whatever follows it in the window (the
    // shell's "Sign in" link): it moves on into the new page instead.
    const QWidget *focused = QApplication::focusWidget();
    const bool pageHadFocus = m_page && focused && m_page->isAncestorOf(focused);
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    QWidget *page = buildPage();
    if (!page) {
        // A flow driven without its host's pages (its own pages on test) shows nothing there.
        page = new QWidget(m_holder);
    }
    m_page = page;
    m_holder->layout()->addWidget(page);
    page->show();
    updatePage();
    pageArrived();
    if (pageHadFocus) {
        focusFirstControl(page);
    }
    Q_EMIT pageShown();
}

QLabel *signupFlowLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    QLabel *label = signupBody(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QCoro::Task<void> signupFlowGone()
{
    co_return;
}

QWidget *signupFlowSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    spinner->setAccessibleName(QStringLiteral("Checking"));
    return spinner;
}

} // namespace quillary
