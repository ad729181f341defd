/*
 * Collects the e-mail and password, starts sign-ins on the model's session flow, and shows its
 * state through a SignupLoginLayout. Edits, busy changes and a changed sign-in error all end in
 * refresh(), which copies the whole state to the form. The sign-ins are coroutines that outlive
 * the call that started them, so m_run numbers them, and a finished one frees the screen only if
 * its number is still current.
 */
#include "SignInView.h"

#include "AutofillField.h"
#include "PasswordResetModel.h"
#include "PasswordResetSheet.h"
#include "SignupLoginLayout.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {


// The 22-high fields sit 16 below the top of their box.
QWidget *fieldBox(QWidget *field)
{
    field->setFixedHeight(22);
    // The inset counts twice, so a box comes out 16 + 22 + 16 = 54 high. It has no parent until
    // setFields() adds it to the form.
    return new FieldBox(field, 16, nullptr);
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    QLabel *label = formLabel(text, Theme::displayFont(13), SignupPalette::fieldLabel(), parent);
    label->setWordWrap(false);
    return label;
}

} // namespace

// Null before the first reset and again once a closed sheet has been deleted, as the QPointer
// clears itself then.
PasswordResetSheet *SignInView::resetSheet() const
{
    return m_resetSheet;
}

SignInView::SignInView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    if (m_model && m_model->services().googleCancel) {
        m_cancelGoogle = m_model->services().googleCancel;
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_layout = new SignupLoginLayout(this);
    layout->addWidget(m_layout);

    m_emailField = new AutofillField(AutofillField::Kind::username, QStringLiteral("you@example.com"), 17);
    // Addresses hold no whitespace: whatever is typed or pasted is kept without it.
    m_emailField->setInputFilter(strippingWhitespace);
    connect(m_emailField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_email = strippingWhitespace(text);
        refresh();
    });

    m_passwordField = new AutofillField(AutofillField::Kind::password, QStringLiteral("Your password"), 17);
    m_passwordField->setOnSubmit([this]() { submit(); });
    connect(m_passwordField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_password = text;
        refresh();
    });

    auto *forgotRow = new QWidget();
    auto *forgotLayout = new QHBoxLayout(forgotRow);
    forgotLayout->setContentsMargins(0, 0, 0, 0);
    forgotLayout->addStretch(1);
    m_forgot = new FormLinkButton(QStringLiteral("Forgot password?"), forgotRow);
    connect(m_forgot, &QAbstractButton::clicked, this, &SignInView::showReset);
    forgotLayout->addWidget(m_forgot);

    m_layout->setFields({fieldLabel(QStringLiteral("Email"), nullptr), fieldBox(m_emailField),
                         fieldLabel(QStringLiteral("Password"), nullptr), fieldBox(m_passwordField),
                         forgotRow});

    connect(m_layout, &SignupLoginLayout::submitRequested, this, &SignInView::submit);
    connect(m_layout, &SignupLoginLayout::googleRequested, this, &SignInView::signInWithGoogle);
    connect(m_layout, &SignupLoginLayout::cancelGoogleRequested, this, &SignInView::cancelGoogle);
    if (model) {
        connect(&model->session(), &SessionState::signInErrorChanged, this, &SignInView::refresh);
    }
    rebuildFooter();
    refresh();
    setFocusProxy(m_emailField);
}

SignInView::~SignInView() = default;

void SignInView::setStartSignup(std::function<void()> startSignup)
{
    m_startSignup = std::move(startSignup);
    rebuildFooter();
}

// Offers native sign-up only when a callback is set and the API client has it enabled; a missing
// model or client leads to the web link. m_footerButton moves to the new button, while setFooter()
// hides the old row and deletes it later.
void SignInView::rebuildFooter()
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->addStretch(1);
    APIClient *api = m_model ? m_model->services().api : nullptr;
    if (m_startSignup && api && api->nativeSignupEnabled()) {
        // A plain text button, as every button of the footer.
        auto *button = new FormLinkButton(QStringLiteral("Get started"), row);
        connect(button, &QAbstractButton::clicked, this, [this]() {
            if (m_startSignup) {
                m_startSignup();
            }
        });
        m_footerButton = button;
    } else {
        auto *link = new FormLinkButton(QStringLiteral("Create an account"), row);
        connect(link, &QAbstractButton::clicked, this, &SignInView::openSignupPage);
        m_footerButton = link;
    }
    layout->addWidget(m_footerButton);
    layout->addStretch(1);
    m_layout->setFooter(row);
}

void SignInView::openSignupPage()
{
    if (!m_model || !m_model->services().api) {
        return;
    }
    QUrl url = m_model->services().api->apiBaseURL();
    // Appends to the base path rather than replacing it: "/v1" becomes "/v1/signup", and an empty
    // path becomes "/signup".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
    }
    url.setPath(path + QStringLiteral("signup"));
    DesktopLinks::open(url);
}

void SignInView::refresh()
{
    m_layout->setBusy(m_busy);
    m_layout->setGoogleBusy(m_googleBusy);
    // The password is taken as typed, so one made of spaces counts as filled in; the e-mail has
    // already lost its whitespace.
    m_layout->setCanSubmit(!m_email.isEmpty() && !m_password.isEmpty());
    m_layout->setError(m_model ? m_model->session().signInError() : std::nullopt);
}

// Callers pass (true, false), (true, true) or (false, false), so a Google sign-in is also busy,
// and testing m_busy alone covers both kinds.
void SignInView::setBusy(bool busy, bool googleBusy)
{
    m_busy = busy;
    m_googleBusy = googleBusy;
    refresh();
}

void SignInView::submit()
{
    if (m_busy || !m_model) {
        return;
    }
    // Busy is set before the coroutine starts: a QCoro task runs at once up to its first
    // suspension, and one that finished straight away would otherwise have its release overwritten
    // by this call.
    setBusy(true, false);
    QCoro::Task<void> running = runSignIn(m_email, m_password, ++m_run);
}

void SignInView::signInWithGoogle()
{
    if (m_busy || !m_model) {
        return;
    }
    setBusy(true, true);
    QCoro::Task<void> running = runGoogleSignIn(++m_run);
}

void SignInView::cancelGoogle()
{
    // An e-mail sign-in leaves m_googleBusy false, so it cannot be given up here.
    if (!m_googleBusy) {
        return;
    }
    if (m_cancelGoogle) {
        m_cancelGoogle();
    }
    // Whatever the browser does now, the screen is the user's again.
    ++m_run;
    setBusy(false, false);
}

// Takes the strings by value, so that the coroutine owns them. If Google run 1 is cancelled, m_run
// becomes 2, the next sign-in gets 3, and the late end of run 1 leaves the busy flags alone.
QCoro::Task<void> SignInView::runSignIn(QString email, QString password, quint64 run)
{
    QPointer<SignInView> self(this);
    QCoro::Task<void> signIn = m_model->sessionFlow().signIn(std::move(email), std::move(password));
    co_await std::move(signIn);
    // The view may be destroyed during the wait, so self is tested first and m_run is read only if
    // the view still exists.
    if (self && m_run == run) {
        setBusy(false, false);
    }
}

QCoro::Task<void> SignInView::runGoogleSignIn(quint64 run)
{
    QPointer<SignInView> self(this);
    QCoro::Task<void> signIn = m_model->sessionFlow().signInWithGoogle();
    co_await std::move(signIn);
    if (self && m_run == run) {
        setBusy(false, false);
    }
}

void SignInView::showReset()
{
    if (m_showingReset) {
        return;
    }
    // Cleared by the sheet's finished signal, so a second click while the sheet is open does
    // nothing.
    m_showingReset = true;
    // The sheet starts with the address typed so far.
    APIClient *api = m_model ? m_model->services().api : nullptr;
    auto *resetModel = new PasswordResetModel(m_email, api ? PasswordResetModel::sendThrough(api)
                                                           : PasswordResetModel::Send());
    m_resetSheet = new PasswordResetSheet(resetModel, this);
    m_resetSheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_resetSheet, &QDialog::finished, this, [this]() { m_showingReset = false; });
    m_resetSheet->open();
}

} // namespace quillary
