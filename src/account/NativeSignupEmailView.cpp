/*
 * Lays out both phases of the e-mail step in one column and shows the one the model is in. Edits
 * and clicks go to the model, and its changed() brings refresh(), which sets the widgets from the
 * model's state. A tick each second updates just the resend button, because passing time emits no
 * signal. The bot check is a widget built by a factory and replaced whenever the model asks for a
 * new one.
 */
#include "account/NativeSignupEmailView.h"

#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "platform/Clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

NativeSignupEmailView::NativeSignupEmailView(NativeSignupEmailModel *model, Clock &clock,
                                             SignupChallengeFactory challenge, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock(clock)
    , m_challengeFactory(std::move(challenge))
{
    // The view owns the model from here on, so the model lives until the base destructor deletes
    // the children.
    m_model->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);
    // The whole stack is one column of at most 520, disabled while a request runs.
    m_column = new QWidget(page);
    m_column->setMaximumWidth(520);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    page->addWidget(m_column);
    page->column()->addStretch(1);

    column->addWidget(SignupPagePieces::eyebrow(QStringLiteral("02 / 05 \u00B7 Your account"), m_column));
    m_headline = signupHeadline(QString(), m_column);
    column->addWidget(m_headline);
    m_subtitle = signupBody(QString(), m_column);
    column->addWidget(m_subtitle);

    m_email = new SignupField(QStringLiteral("Email address"), m_column);
    m_email->setStripsWhitespace(true);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_email->setText(m_model->email());
    // The field drops whitespace first; the model takes what it kept.
    connect(m_email, &QLineEdit::textEdited, this, [this] { m_model->setEmail(m_email->text()); });
    connect(m_email, &QLineEdit::returnPressed, m_model, &NativeSignupEmailModel::sendCode);
    column->addWidget(m_email);

    m_code = new SignupField(QStringLiteral("Verification code"), m_column);
    m_code->setAccessibleName(QStringLiteral("Verification code"));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited fires for typing, not for setText(), so refresh() can write the filtered code
    // back without a loop: "12a" is stored as "12" and the field follows.
    connect(m_code, &QLineEdit::textEdited, m_model, &NativeSignupEmailModel::setCode);
    connect(m_code, &QLineEdit::returnPressed, m_model, &NativeSignupEmailModel::verifyCode);
    column->addWidget(m_code);

    m_message = SignupPagePieces::text(QString(), 16, SignupColors::muted(), m_column);
    column->addWidget(m_message);

    m_challengeHolder = new QWidget(m_column);
    // A fixed height keeps the buttons below from jumping while one challenge is swapped for the
    // next.
    m_challengeHolder->setFixedHeight(110);
    auto *holder = new QVBoxLayout(m_challengeHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_challengeHolder);

    m_retry = new SignupTextButton(QStringLiteral("Retry verification"), SignupColors::ink(), 16, m_column);
    connect(m_retry, &QAbstractButton::clicked, m_model, &NativeSignupEmailModel::renewChallenge);
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    m_primary = new SignupPrimary(QString(), m_column);
    connect(m_primary, &QAbstractButton::clicked, m_model, &NativeSignupEmailModel::submit);
    column->addWidget(m_primary);

    m_resendRow = new QWidget(m_column);
    auto *row = new QHBoxLayout(m_resendRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_resend = new SignupTextButton(QString(), SignupColors::ink(), 16, m_resendRow);
    connect(m_resend, &QAbstractButton::clicked, m_model, &NativeSignupEmailModel::sendCode);
    row->addWidget(m_resend);
    row->addStretch(1);
    m_change = new SignupTextButton(QStringLiteral("Change email"), SignupColors::ink(), 16, m_resendRow);
    connect(m_change, &QAbstractButton::clicked, m_model, &NativeSignupEmailModel::changeEmail);
    row->addWidget(m_change);
    column->addWidget(m_resendRow);

    connect(m_model, &NativeSignupEmailModel::changed, this, &NativeSignupEmailView::refresh);
    connect(m_model, &NativeSignupEmailModel::challengeRenewed, this, &NativeSignupEmailView::renewChallenge);
    // Comes after the connections and the widgets, because a challenge that reports at once
    // already leads to refresh().
    renewChallenge();
    refresh();
    tick();
}

NativeSignupEmailView::~NativeSignupEmailView()
{
    // The pending tick holds a bare this and would otherwise run on a destroyed view.
    m_clock.cancel(m_tick);
    // leave() emits changed(), which still reaches refresh() here; that works because the child
    // widgets and the model are deleted only after this body.
    m_model->leave();
}

void NativeSignupEmailView::renewChallenge()
{
    delete m_challenge;
    // A guarded pointer, since a challenge may report late, after the model is gone.
    QPointer<NativeSignupEmailModel> model(m_model);
    m_challenge = m_challengeFactory(
        [model](bool ready, std::optional<QString> token) {
            if (model) {
                model->challengeResult(ready, std::move(token));
            }
        },
        m_challengeHolder);
    m_challengeHolder->layout()->addWidget(m_challenge);
}

void NativeSignupEmailView::tick()
{
    refreshResend();
    // Books one call at a time and keeps the newest handle, the one the destructor has to cancel.
    m_tick = m_clock.schedule(1000, [this] { tick(); });
}

void NativeSignupEmailView::refresh()
{
    const bool codePhase = m_model->codePhase();
    // Disabling the column also disables the widgets in it, so no field takes typing during a
    // request.
    m_column->setEnabled(!m_model->busy());
    m_headline->setText(codePhase ? QStringLiteral("Check your email") : QStringLiteral("What\u2019s your email?"));
    m_subtitle->setText(codePhase ? QStringLiteral("Enter the code we sent to %1.").arg(m_model->email())
                                  : QStringLiteral("Your library will follow you across this computer, your phone, and the web."));
    m_email->setVisible(!codePhase);
    // Written only when different, because setText() moves the cursor to the end and would disturb
    // editing in the middle of the address.
    if (m_email->text() != m_model->email()) {
        m_email->setText(m_model->email());
    }
    m_code->setVisible(codePhase);
    if (m_code->text() != m_model->code()) {
        m_code->setText(m_model->code());
    }
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    m_retry->setVisible(!m_model->challengeReady());
    m_primary->setText(m_model->primaryTitle());
    // The kit's primary has no disabled look of its own: a button that cannot send now (no
    // ready check, no address, too few digits, a request on its way) is dimmed as on the
    // account step.
    m_primary->setEnabled(m_model->primaryEnabled());
    m_primary->setOpacity(m_model->primaryEnabled() ? 1.0 : kDisabledPrimaryOpacity);
    m_resendRow->setVisible(codePhase);
    m_change->setEnabled(!m_model->busy());
    refreshResend();
    // Focus moves only when the model's request changes; otherwise each refresh, and so each key
    // typed, would pull it back. This comes after the column is enabled above because a disabled
    // widget refuses focus.
    if (m_model->focus() != m_focused) {
        m_focused = m_model->focus();
        if (m_focused == NativeSignupEmailModel::Field::code) {
            m_code->setFocus();
        } else if (m_focused == NativeSignupEmailModel::Field::email) {
            m_email->setFocus();
        }
    }
}

void NativeSignupEmailView::refreshResend()
{
    if (!m_model->codePhase()) {
        return;
    }
    // One reading of the clock serves both calls, so title and enabled state agree: 400 ms before
    // the end they are "Resend in 1s" and disabled.
    const QDateTime now = m_clock.now();
    m_resend->setText(m_model->resendTitle(now));
    m_resend->setEnabled(m_model->resendEnabled(now));
    // The label's width changes, as from "Resend in 1s" to "Send another code", so the row has to
    // measure the button again.
    m_resend->updateGeometry();
}

void NativeSignupEmailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
