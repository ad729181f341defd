/*
 * Lays out the controls of the e-mail verification page once, then shows, hides and enables them
 * according to the model's presentation. Clicks and typed text go straight to the model; its
 * changed signal, and a one-second timer while the view is shown, lead back to refresh, which
 * copies the model's state into the controls. The view itself remembers just whether it has been
 * shown and what the last refresh saw. showEvent starts the model once and the destructor stops
 * it.
 */
#include "account/NativeSignupVerificationView.h"

#include "account/SignupKit.h"
#include "account/SignupStatusPage.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

NativeSignupVerificationView::NativeSignupVerificationView(NativeSignupVerificationModel *model,
                                                           std::function<void()> signOut, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_signOutAction(std::move(signOut))
    , m_clock(clock)
{
    // Makes the model a child of the view, which deletes it; the destructor can still call it
    // because Qt deletes children after the destructor's body has run. The clock is kept by
    // reference and must outlive the view.
    m_model->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);

    page->addWidget(signupHeadline(QStringLiteral("Verify your email"), page));
    page->addWidget(signupBody(QStringLiteral("Please Verify your email to continue using Quillary"), page));

    m_claimed = SignupPagePieces::text(QString(), 16, SignupColors::ink(), page);
    page->addWidget(m_claimed);

    m_send = new SignupTextButton(QString(), SignupColors::ink(), 16, page);
    connect(m_send, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::sendCode);
    page->addWidget(m_send);

    m_code = new SignupField(QStringLiteral("Verification code"), page);
    m_code->setAccessibleName(QStringLiteral("Verification code"));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited reports the user's typing but not setText, so refresh can write the model's code
    // back without calling setCode again.
    connect(m_code, &QLineEdit::textEdited, m_model, &NativeSignupVerificationModel::setCode);
    // Return sends the code as "Verify email" does (the model refuses it while it cannot).
    connect(m_code, &QLineEdit::returnPressed, m_model, &NativeSignupVerificationModel::verifyCode);
    page->addWidget(m_code);
    m_verify = new SignupPrimary(QStringLiteral("Verify email"), page);
    connect(m_verify, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::verifyCode);
    page->addWidget(m_verify);

    m_change = new SignupTextButton(QStringLiteral("Change email"), SignupColors::muted(), 16, page);
    connect(m_change, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::startCorrecting);
    page->addWidget(m_change);

    m_email = new SignupField(QStringLiteral("Email"), page);
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setStripsWhitespace(true);
    connect(m_email, &QLineEdit::textEdited, m_model, &NativeSignupVerificationModel::setEmail);
    page->addWidget(m_email);
    m_update = new SignupPrimary(QStringLiteral("Update email"), page);
    connect(m_update, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::updateEmail);
    page->addWidget(m_update);
    m_cancel = new SignupTextButton(QStringLiteral("Cancel"), SignupColors::muted(), 16, page);
    connect(m_cancel, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::cancelCorrecting);
    page->addWidget(m_cancel);

    m_finish = new SignupPrimary(QStringLiteral("Finish verification"), page);
    connect(m_finish, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::finishVerification);
    page->addWidget(m_finish);

    m_spinner = new SignupSpinner(page);
    page->addWidget(m_spinner, Qt::AlignLeft);
    m_tryAgain = new SignupPrimary(QStringLiteral("Try again"), page);
    connect(m_tryAgain, &QAbstractButton::clicked, m_model, &NativeSignupVerificationModel::refreshStatus);
    page->addWidget(m_tryAgain);

    m_message = SignupPagePieces::text(QString(), 14, SignupColors::muted(), page);
    page->addWidget(m_message);

    m_signOut = new SignupTextButton(QStringLiteral("Sign out"), SignupColors::muted(), 16, page);
    // The callback may be empty, and calling an empty std::function throws, so a click without one
    // does nothing.
    connect(m_signOut, &QAbstractButton::clicked, this, [this] {
        if (m_signOutAction) {
            m_signOutAction();
        }
    });
    page->addWidget(m_signOut);
    page->column()->addStretch(1);

    // The send control's countdown is redrawn every second.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &NativeSignupVerificationView::refresh);
    connect(m_model, &NativeSignupVerificationModel::changed, this, &NativeSignupVerificationView::refresh);
    // The controls just built would otherwise all be visible at once; this first pass also fills
    // the texts left empty above.
    refresh();
}

NativeSignupVerificationView::~NativeSignupVerificationView()
{
    // Leaving the page cancels its operation and forgets the code typed.
    m_model->disappear();
}

QWidget *NativeSignupVerificationView::spinner() const
{
    return m_spinner;
}

// Can be called repeatedly; just the focus moves depend on what the previous call saw. A failed
// verification gives one call with busy true and a later one with busy false, and the second
// returns the keyboard to the code field.
void NativeSignupVerificationView::refresh()
{
    using Presentation = NativeSignupVerificationModel::Presentation;
    const Presentation presentation = m_model->presentation();
    const bool busy = m_model->busy();
    // Loading and retry are the two presentations without an address to show. In each of the
    // others the model must hold both a status and its contact, because they are dereferenced
    // below without a check.
    const bool contact = presentation != Presentation::loading && presentation != Presentation::retry;
    const bool correcting = presentation == Presentation::correcting;
    const bool promoting = presentation == Presentation::promoting;
    const bool sending = presentation == Presentation::awaitingCode || presentation == Presentation::codeEntry;

    // While an operation runs the control that started it is disabled or hidden; the keyboard
    // waits on the page rather than moving on to a control beyond it.
    if (busy && !m_wasBusy) {
        QWidget *focused = QApplication::focusWidget();
        // Focus outside the page is left alone, and so are the two text fields, where the user may
        // still be typing.
        if (focused && isAncestorOf(focused) && focused != m_code && focused != m_email) {
            setFocus(Qt::OtherFocusReason);
        }
    }

    m_claimed->setVisible(contact && !correcting);
    if (contact) {
        m_claimed->setText(m_model->status()->contact->claimedEmail);
    }
    m_finish->setVisible(promoting);
    m_finish->setEnabled(!busy);

    // One reading of the clock serves both the caption and the enabled state, so the two are not
    // judged at different moments.
    const QDateTime now = m_clock.now();
    m_send->setVisible(sending);
    m_send->setText(m_model->sendCaption(now));
    m_send->setEnabled(m_model->sendEnabled(now));
    m_send->updateGeometry();
    // Both sending presentations offer the send control and "Change email"; the code field and its
    // button join them only in codeEntry.
    const bool codeShown = presentation == Presentation::codeEntry;
    m_code->setVisible(codeShown);
    // Writing equal text would still move the cursor to the end, and this runs every second:
    // someone correcting the second digit of 1234 would be thrown behind the 4.
    if (m_code->text() != m_model->code()) {
        m_code->setText(m_model->code());
    }
    m_verify->setVisible(codeShown);
    m_verify->setEnabled(m_model->verifyEnabled());
    m_verify->setOpacity(m_model->verifyOpacity());
    m_change->setVisible(sending);
    m_change->setEnabled(!busy);

    m_email->setVisible(correcting);
    if (correcting && m_email->text() != m_model->email()) {
        m_email->setText(m_model->email());
    }
    m_update->setVisible(correcting);
    m_update->setEnabled(m_model->updateEnabled());
    m_update->setOpacity(m_model->updateEnabled() ? 1.0 : 0.5);
    m_cancel->setVisible(correcting);
    m_cancel->setEnabled(!busy);

    m_spinner->setVisible(presentation == Presentation::loading);
    m_tryAgain->setVisible(presentation == Presentation::retry);

    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    m_signOut->setEnabled(!busy);

    // When a send or a verification ends with the code to type (the first code sent, a wrong
    // one), the keyboard goes to the code field: the control pressed is disabled or gone by
    // then, and focus would otherwise move on to whatever comes next in the window.
    const bool ended = m_wasBusy && !busy;
    const bool codeArrived = codeShown && !m_codeWasShown;
    m_wasBusy = busy;
    m_codeWasShown = codeShown;
    // Focus is not taken while the page is hidden or another window is active, which also keeps
    // the constructor's refresh from moving it.
    if (codeShown && (ended || codeArrived) && isVisible() && window()->isActiveWindow()) {
        m_code->setFocus(Qt::OtherFocusReason);
    }
}

// The timer starts again at every show, but appear is called at the first one alone: m_shown is
// not reset when the view hides.
void NativeSignupVerificationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_tick->start();
    if (!m_shown) {
        m_shown = true;
        m_model->appear();
    }
}

// Hiding stops the timed redraws, not the model: a running operation is not cancelled here, and
// changed still reaches refresh.
void NativeSignupVerificationView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_tick->stop();
}

void NativeSignupVerificationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
