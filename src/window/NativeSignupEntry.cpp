/*
 * Stacks three pages, a choice, a sign-up notice and a sign-in page, and shows one at a time. The
 * constructor builds all three up front and opens on the choice; after that the buttons go through
 * setRoute, which records the route and raises the matching page. The sign-in form comes from the
 * caller and stays in its page, so going back and forth does not rebuild it.
 */
#include "NativeSignupEntry.h"

#include "SignupLoginLayout.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillary {

namespace {

// A column at most as wide as the sign-in form, centred in the page.
QVBoxLayout *centredColumn(QWidget *page)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *column = new QWidget(page);
    column->setMaximumWidth(SignupLoginLayout::kMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretches 1:100:1 give the column nearly all of a narrow row, about 98 of every 102
    // pixels short of 100 after rounding. Once it reaches kMaxWidth, the remaining width is split
    // evenly between the two sides, which centres it.
    row->addWidget(column, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

NativeSignupEntry::NativeSignupEntry(Finish finish, QWidget *signInContent, QWidget *parent)
    : QWidget(parent)
    , m_finish(std::move(finish))
    , m_signInContent(signInContent)
{
    m_pages = new QStackedLayout(this);
    m_choicePage = makeChoicePage();
    m_signupPage = makeSignupPage();
    m_loginPage = makeLoginPage(signInContent);
    m_pages->addWidget(m_choicePage);
    m_pages->addWidget(m_signupPage);
    m_pages->addWidget(m_loginPage);
    m_pages->setCurrentWidget(m_choicePage);
}

QWidget *NativeSignupEntry::makeChoicePage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *column = centredColumn(page);
    // The layout's parent is the inner, width-limited column, not the page, so labels and buttons
    // made with it as parent belong to the widget that lays them out.
    QWidget *box = column->parentWidget();
    column->addWidget(formLabel(QStringLiteral("Quillary"), Theme::displayFont(30, MDFontWeight::bold), Theme::ink, box));
    column->addSpacing(8);
    column->addWidget(formLabel(QStringLiteral("Your library. Your ideas."), Theme::textFont(15), Theme::muted, box));
    column->addSpacing(32);
    auto *signup = new FormButton(FormButton::Style::primary, QStringLiteral("Get started"), box);
    connect(signup, &QAbstractButton::clicked, this, [this]() { setRoute(Route::signup); });
    column->addWidget(signup);
    column->addSpacing(12);
    auto *login = new FormButton(FormButton::Style::secondary, QStringLiteral("Sign in"), box);
    connect(login, &QAbstractButton::clicked, this, [this]() { setRoute(Route::login); });
    column->addWidget(login);
    m_signupChoice = signup;
    m_loginChoice = login;
    return page;
}

QWidget *NativeSignupEntry::makeSignupPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *column = centredColumn(page);
    QWidget *box = column->parentWidget();
    column->addWidget(
        formLabel(QStringLiteral("Create your account"), Theme::displayFont(30, MDFontWeight::bold), Theme::ink, box));
    column->addSpacing(8);
    column->addWidget(formLabel(QStringLiteral("Creating an account in the app is not available yet."),
                                Theme::textFont(15), Theme::muted, box));
    column->addSpacing(32);
    auto *back = new FormButton(FormButton::Style::secondary, QStringLiteral("Back"), box);
    connect(back, &QAbstractButton::clicked, this, [this]() { setRoute(Route::choice); });
    column->addWidget(back);
    m_signupBack = back;
    return page;
}

// Puts the Back bar above the caller's form. Adding the form to the layout makes the page its
// parent, so from then on it is destroyed with the page.
QWidget *NativeSignupEntry::makeLoginPage(QWidget *content)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(24, 20, 24, 0);
    auto *back = new FormLinkButton(QStringLiteral("Back"), page);
    connect(back, &QAbstractButton::clicked, this, [this]() { setRoute(Route::choice); });
    bar->addWidget(back);
    bar->addStretch(1);
    layout->addLayout(bar);
    if (content) {
        layout->addWidget(content, 1);
    } else {
        // With no form, the stretch takes the free height and keeps the Back bar at the top.
        layout->addStretch(1);
    }
    m_loginBack = back;
    return page;
}

void NativeSignupEntry::setRoute(Route route)
{
    m_route = route;
    switch (route) {
    case Route::choice:
        m_pages->setCurrentWidget(m_choicePage);
        break;
    case Route::signup:
        m_pages->setCurrentWidget(m_signupPage);
        break;
    case Route::login:
        m_pages->setCurrentWidget(m_loginPage);
        // Focus is given after the page switch, when the form is on the current page, so typing
        // can start without a click. A null form is skipped.
        if (m_signInContent) {
            m_signInContent->setFocus();
        }
        break;
    }
}

QWidget *NativeSignupEntry::currentPage() const
{
    return m_pages->currentWidget();
}

// Paints the canvas colour over the whole widget, behind whichever page is current.
void NativeSignupEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
}

} // namespace quillary
