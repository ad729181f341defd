/*
 * Fills the signed-out window with a stack of pages and moves between them through setRoute, which
 * the buttons and callbacks of the pages call back into. The constructor reads the two sign-up
 * switches once and builds either the sign-in screen alone or the choice page. The sign-in page is
 * built on its first visit and then kept, while the sign-up host is thrown away on leaving and
 * made again on the next visit.
 */
#include "account/NativeSignupEntry.h"

#include "account/NativeSignupHosts.h"
#include "account/SignupKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillary {

namespace {

// "← Back": a plain full-width button with its title at the leading edge.
class EntryBackButton : public QAbstractButton {
public:
    explicit EntryBackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(QStringLiteral("\u2190 Back"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The 48 is the 24 pixels that paintEvent leaves free on each side, so the two must change
    // together. A title 50 wide and 16 high asks for 98 by 64, and the fixed vertical policy makes
    // that height binding.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 48, fontMetrics().height() + 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(SignupColors::muted());
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

NativeSignupEntry::NativeSignupEntry(NativeSignupFinish finish, SignInBuilder signIn, NativeSignupEnvironment environment,
                                     QWidget *parent)
    : QWidget(parent)
    , m_finish(std::move(finish))
    , m_environment(std::move(environment))
{
    m_pages = new QStackedLayout(this);
    // An empty std::function throws when called, so each switch is tested first, and a missing one
    // counts as off. The result is stored, so a switch that flips later does not change this
    // widget.
    const bool native = m_environment.nativeSignupEnabled && m_environment.nativeSignupEnabled();
    const bool deferred = m_environment.deferredSignupEnabled && m_environment.deferredSignupEnabled();
    m_signupOffered = native || deferred;
    // In this case m_choicePage stays null and m_route stays at choice although the sign-in screen
    // is showing. setRoute returns early for the same flag, so it never reaches the missing page.
    if (!m_signupOffered) {
        // Only the sign-in screen, whose link for creating an account does nothing here.
        m_signInContent = signIn ? signIn([] {}) : new QWidget();
        m_pages->addWidget(m_signInContent);
        return;
    }
    // The sign-in screen waits for its route: most starts show only the choice.
    m_signInBuilder = std::move(signIn);
    m_choicePage = makeChoicePage();
    m_pages->addWidget(m_choicePage);
    m_pages->setCurrentWidget(m_choicePage);
}

QWidget *NativeSignupEntry::makeChoicePage()
{
    auto *page = new QWidget(this);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(28, 28, 28, 28);
    outer->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *box = new QWidget(page);
    // This gives 509, where the 56 matches the two side margins of 28 set above.
    box->setMaximumWidth(565 - 56);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The large stretch lets the box take nearly all the width until it reaches its maximum, and
    // the two side stretches then share the rest. In a window 1000 wide, 944 remain inside the
    // margins, the box gets 509 and each side about 217.
    row->addWidget(box, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(26);
    column->addWidget(new SignupMark(QSize(48, 56), SignupColors::ink(), box), 0, Qt::AlignLeft);
    column->addWidget(signupHeadline(QStringLiteral("New to Quillary?"), box));
    auto *line = new QLabel(QStringLiteral("A place for everything you want to learn, remember, and explore."), box);
    line->setWordWrap(true);
    line->setFont(signupFont(18));
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, SignupColors::muted());
    line->setPalette(palette);
    column->addWidget(line);

    auto *choices = new QVBoxLayout();
    choices->setContentsMargins(0, 12, 0, 0);
    choices->setSpacing(14);
    auto *signup = new SignupPrimary(QStringLiteral("I\u2019m new"), box);
    connect(signup, &QAbstractButton::clicked, this, [this] { setRoute(Route::signup); });
    choices->addWidget(signup);
    auto *login = new SignupOutlineButton(QStringLiteral("I have an account"), box);
    connect(login, &QAbstractButton::clicked, this, [this] { setRoute(Route::login); });
    choices->addWidget(login);
    column->addLayout(choices);
    m_signupChoice = signup;
    m_loginChoice = login;
    return page;
}

QWidget *NativeSignupEntry::makeLoginPage()
{
    // The builder must return a widget, because the result is used below without a null check.
    // Without a builder an empty widget stands in.
    m_signInContent = m_signInBuilder ? m_signInBuilder([this] { setRoute(Route::signup); }) : new QWidget();
    // The builder is used once, and clearing it releases whatever it captured. setRoute calls this
    // method only while m_loginPage is null, so the builder is not needed again.
    m_signInBuilder = nullptr;
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *back = new EntryBackButton(page);
    connect(back, &QAbstractButton::clicked, this, [this] { setRoute(Route::choice); });
    layout->addWidget(back);
    m_signInContent->setParent(page);
    layout->addWidget(m_signInContent, 1);
    m_loginBack = back;
    return page;
}

void NativeSignupEntry::setRoute(Route route)
{
    if (!m_signupOffered) {
        return;
    }
    m_route = route;
    // Choosing sign-up while its host is already there skips this block and keeps the host with
    // its state.
    if (route != Route::signup && m_router) {
        // A new visit to the flow starts with a fresh host.
        m_pages->removeWidget(m_router);
        // The deletion below waits for the event loop, so the host is hidden at once.
        m_router->hide();
        // The host's own sign-in callback leads here, so deleting it directly could destroy an
        // object whose code is still running.
        m_router->deleteLater();
        m_router = nullptr;
    }
    switch (route) {
    case Route::choice:
        m_pages->setCurrentWidget(m_choicePage);
        break;
    case Route::signup:
        if (!m_router) {
            // The finish and the environment are passed without being moved from, since a later
            // visit builds another host from them.
            m_router = new NativeSignupRouterHost([this] { setRoute(Route::login); }, m_finish, m_environment, this);
            m_pages->addWidget(m_router);
        }
        m_pages->setCurrentWidget(m_router);
        break;
    case Route::login:
        if (!m_loginPage) {
            m_loginPage = makeLoginPage();
            m_pages->addWidget(m_loginPage);
        }
        m_pages->setCurrentWidget(m_loginPage);
        // Focus is set after the page has become the current one, since the stack hides its other
        // pages.
        m_signInContent->setFocus();
        break;
    }
}

QWidget *NativeSignupEntry::currentPage() const
{
    return m_pages->currentWidget();
}

void NativeSignupEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
