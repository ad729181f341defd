/*
 * Draws the account step as a thin layer over the model: edits and clicks go to the model, and its
 * changed signal brings refresh, which writes the model's state back into the widgets. One set of
 * widgets serves both the form and the congratulation, and refresh picks between them by
 * visibility. The bot check is a separate widget in a fixed holder; renewChallenge replaces it
 * when the model asks, and its results reach the model through a guarded callback. The constructor
 * creates the widgets before it runs renewChallenge and refresh, because both use them.
 */
#include "account/NativeSignupAccountView.h"

#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quillary {

NativeSignupAccountView::NativeSignupAccountView(NativeSignupAccountModel *model, SignupChallengeFactory challenge,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_challengeFactory(std::move(challenge))
{
    // The model becomes a child of the view, so it is deleted after the destructor's body has run,
    // and that body may still call it.
    m_model->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);

    m_headline = signupHeadline(QString(), page);
    page->addWidget(m_headline);
    page->addWidget(signupBody(QStringLiteral("Your library will sync across devices."), page));

    m_google = new SignupOutlineButton(QStringLiteral("Continue with Google"), page);
    connect(m_google, &QAbstractButton::clicked, m_model, &NativeSignupAccountModel::signUpWithGoogle);
    page->addWidget(m_google);

    m_email = new SignupField(QStringLiteral("Email"), page);
    m_email->setStripsWhitespace(true);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // The field drops whitespace first; the model takes what it kept.
    connect(m_email, &QLineEdit::textEdited, this, [this] { m_model->setEmail(m_email->text()); });
    page->addWidget(m_email);

    // Linux has no password autofill: a plain field in password mode, kept as typed.
    m_password = new SignupField(QStringLiteral("Create a password"), page);
    m_password->setEchoMode(QLineEdit::Password);
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_model->setPassword(m_password->text()); });
    connect(m_password, &QLineEdit::returnPressed, m_model, &NativeSignupAccountModel::submit);
    page->addWidget(m_password);

    m_challengeHolder = new QWidget(page);
    m_challengeHolder->setFixedHeight(85);
    auto *holder = new QVBoxLayout(m_challengeHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_challengeHolder);

    // Offered once the check has failed (its page did not load): a check on the page is never
    // loaded again by itself.
    m_retry = new SignupTextButton(QStringLiteral("Retry verification"), SignupColors::ink(), 16, page);
    // Goes through the model; the view makes its new check when challengeRenewed comes back.
    connect(m_retry, &QAbstractButton::clicked, m_model, &NativeSignupAccountModel::renewChallenge);
    page->addWidget(m_retry, Qt::AlignLeft);

    m_primary = new SignupPrimary(QStringLiteral("Continue"), page);
    connect(m_primary, &QAbstractButton::clicked, m_model, &NativeSignupAccountModel::submit);
    page->addWidget(m_primary);

    m_signIn = new SignupTextButton(QStringLiteral("Sign in"), SignupColors::muted(), 17, page);
    connect(m_signIn, &QAbstractButton::clicked, m_model, &NativeSignupAccountModel::signIn);
    page->addWidget(m_signIn, Qt::AlignLeft);

    // A second button with the same word: the first submits the form, this one goes on from the
    // congratulation. refresh shows one or the other.
    m_continue = new SignupPrimary(QStringLiteral("Continue"), page);
    connect(m_continue, &QAbstractButton::clicked, m_model, &NativeSignupAccountModel::continueOn);
    page->addWidget(m_continue);

    m_message = SignupPagePieces::text(QString(), 14, SignupColors::muted(), page);
    page->addWidget(m_message);
    page->column()->addStretch(1);

    connect(m_model, &NativeSignupAccountModel::changed, this, &NativeSignupAccountView::refresh);
    connect(m_model, &NativeSignupAccountModel::challengeRenewed, this, &NativeSignupAccountView::renewChallenge);
    // The signals report later changes, so the first check and the first state are set up by hand.
    renewChallenge();
    refresh();
}

NativeSignupAccountView::~NativeSignupAccountView()
{
    m_model->leave();
}

void NativeSignupAccountView::renewChallenge()
{
    // The old check is deleted before a new one exists, so the holder has at most one. On the
    // first call the pointer is null and the delete does nothing.
    delete m_challenge;
    m_challenge = nullptr;
    // With an account there is nothing left to verify: the holder stays empty, and refresh hides
    // it.
    if (m_model->accountCreated()) {
        return;
    }
    // The model and the check are both destroyed as descendants of this view, and a result may
    // arrive after the model has gone; the guarded pointer then reads null and the result is
    // dropped.
    QPointer<NativeSignupAccountModel> model(m_model);
    m_challenge = m_challengeFactory(
        [model](bool ready, std::optional<QString> token) {
            if (model) {
                model->challengeResult(ready, std::move(token));
            }
        },
        m_challengeHolder);
    m_challengeHolder->layout()->addWidget(m_challenge);
}

void NativeSignupAccountView::refresh()
{
    const bool created = m_model->accountCreated();
    const bool working = m_model->working();
    // A busy coordinator holds back Google and the last Continue, while the two fields stay open
    // for typing until the model itself is working.
    const bool blocked = working || m_model->coordinatorBusy();
    m_headline->setText(created ? QStringLiteral("Congratulations! Your account has been created!")
                                : QStringLiteral("Create your account"));
    m_google->setVisible(!created);
    m_google->setEnabled(!blocked);
    m_email->setVisible(!created);
    m_email->setEnabled(!working);
    // Written only when it differs: setText moves the cursor to the end, so writing back the same
    // text after a keystroke would disturb an edit in the middle. It does not emit textEdited, so
    // no loop back to the model arises.
    if (m_email->text() != m_model->email()) {
        m_email->setText(m_model->email());
    }
    m_password->setVisible(!created);
    m_password->setEnabled(!working);
    if (m_password->text() != m_model->password()) {
        m_password->setText(m_model->password());
    }
    m_challengeHolder->setVisible(!created);
    m_retry->setVisible(!created && m_model->challengeFailed());
    m_retry->setEnabled(!working);
    m_primary->setVisible(!created);
    m_primary->setText(working ? QStringLiteral("Creating your account\u2026") : QStringLiteral("Continue"));
    m_primary->setEnabled(m_model->canSubmit());
    m_primary->setOpacity(m_model->canSubmit() ? 1.0 : kDisabledPrimaryOpacity);
    m_signIn->setVisible(!created && m_model->duplicate());
    m_continue->setVisible(created);
    m_continue->setEnabled(!blocked);
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
}

void NativeSignupAccountView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
