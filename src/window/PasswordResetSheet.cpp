#include "PasswordResetSheet.h"

#include "account/SignupKit.h"

#include "AutofillField.h"
#include "PasswordResetModel.h"
#include "SignupLoginLayout.h"

#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QColor kTint = srgb(165.0 / 255.0, 182.0 / 255.0, 156.0 / 255.0);
const QColor kFieldBorder = srgb(50.0 / 255.0, 54.0 / 255.0, 48.0 / 255.0);

// Dims the whole window behind the sheet and follows its size.
class SheetScrim : public QWidget {
public:
    explicit SheetScrim(QWidget *window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("resetSheetScrim"));
        window->installEventFilter(this);
        setGeometry(window->rect());
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 140));
    }
};

// The sheet's field: 16 either side, 50 high, a fill of radius 12 and a hairline of the same
// shape inside it.
class ResetFieldBox : public FieldBox {
public:
    ResetFieldBox(QWidget *field, QWidget *parent)
        : FieldBox(field, 0, parent)
    {
        layout()->setContentsMargins(16, 0, 16, 0);
        setFixedHeight(50);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(inner, 12, 12);
        painter.fillPath(shape, SignupPalette::fieldFill());
        painter.setPen(QPen(kFieldBorder, 1));
        painter.drawPath(shape);
    }
};

// The close button: its title alone, display face 15 in the sheet's muted colour.
class PlainButton : public QAbstractButton {
public:
    explicit PlainButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFont(Theme::displayFont(15));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(SignupPalette::fieldLabel());
        painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text());
    }
};

} // namespace

PasswordResetSheet::PasswordResetSheet(PasswordResetModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    m_model->setParent(this);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Reset password"));
    setFixedWidth(kWidth);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, kTint);
    setPalette(tinted);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    auto *top = new QHBoxLayout();
    top->addStretch(1);
    m_close = new PlainButton(this);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    top->addWidget(m_close);
    column->addLayout(top);

    QFont heading = Theme::displayFont(35);
    heading.setLetterSpacing(QFont::AbsoluteSpacing, -1.1);
    column->addWidget(formLabel(QStringLiteral("Reset your password"), heading, Theme::ink, this));
    column->addWidget(formLabel(QStringLiteral("Enter the email you sign in with. We\u2019ll send a link to choose a "
                                                "new password."),
                                 Theme::displayFont(15), SignupPalette::fieldLabel(), this));
    column->addWidget(formLabel(QStringLiteral("Email"), Theme::displayFont(13), SignupPalette::fieldLabel(), this));

    m_email = new AutofillField(AutofillField::Kind::username, QStringLiteral("you@example.com"), 17, this);
    QPalette placeholder = m_email->palette();
    placeholder.setColor(QPalette::PlaceholderText, SignupPalette::fieldLabel());
    m_email->setPalette(placeholder);
    m_email->setText(m_model->email());
    m_email->setOnSubmit([this]() { sendRequested(); });
    connect(m_email, &QLineEdit::textChanged, this, [this](const QString &text) { m_model->setEmail(text); });
    column->addWidget(new ResetFieldBox(m_email, this));

    m_message = formLabel(QString(), Theme::displayFont(14), Theme::ink, this);
    m_message->hide();
    column->addWidget(m_message);

    // The kit's primary capsule, dimmed by the sheet while the address cannot be sent.
    m_send = new SignupPrimary(QString(), this);
    m_send->setFocusPolicy(Qt::TabFocus);
    connect(m_send, &QAbstractButton::clicked, this, &PasswordResetSheet::sendRequested);
    column->addWidget(m_send);

    connect(m_model, &PasswordResetModel::changed, this, &PasswordResetSheet::refresh);
    refresh();
}

PasswordResetSheet::~PasswordResetSheet()
{
    delete m_scrim;
}

void PasswordResetSheet::fitToContent()
{
    // The wrapped texts need their height at the sheet's width; a top-level layout alone
    // would keep the height of the first showing and squeeze them.
    QLayout *column = layout();
    column->activate();
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height());
}

bool PasswordResetSheet::sent() const
{
    const auto &outcome = m_model->outcome();
    return m_model->phase() == PasswordResetModel::Phase::finished && outcome &&
           outcome->kind == PasswordReset::Outcome::Kind::sent;
}

void PasswordResetSheet::sendRequested()
{
    if (sent()) {
        // Return in the disabled field cannot get here; only the button's "Back to sign in".
        accept();
        return;
    }
    QCoro::Task<void> request = m_model->send();
}

void PasswordResetSheet::refresh()
{
    using Phase = PasswordResetModel::Phase;
    const Phase phase = m_model->phase();
    const auto &outcome = m_model->outcome();
    const bool done = sent();

    m_email->setEnabled(phase != Phase::sending && !done);
    if (phase == Phase::finished && outcome) {
        m_message->setText(outcome->message());
        m_message->setAccessibleName(QStringLiteral("Password reset: ") + outcome->message());
        m_message->show();
    } else {
        m_message->hide();
    }
    if (done) {
        m_send->setText(QStringLiteral("Back to sign in"));
    } else if (phase == Phase::sending) {
        m_send->setText(QStringLiteral("Sending\u2026"));
    } else {
        m_send->setText(QStringLiteral("Send reset link"));
    }
    m_send->setEnabled(done || m_model->canSend());
    m_send->setOpacity(m_send->isEnabled() ? 1.0 : 0.5);
    m_close->setText(done ? QStringLiteral("Done") : QStringLiteral("Cancel"));
    m_close->updateGeometry();
    fitToContent();
}

void PasswordResetSheet::done(int result)
{
    // A request still running when the sheet closes is not worth an outcome.
    m_model->cancel();
    QDialog::done(result);
}

void PasswordResetSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // An address carried over from the sign-in form is usually right, so only an empty one
    // puts the caret in the field; otherwise the sheet itself holds the focus.
    if (m_model->email().isEmpty()) {
        m_email->setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
    if (parentWidget() && !m_scrim) {
        m_scrim = new SheetScrim(parentWidget()->window());
        m_scrim->show();
    }
}

void PasswordResetSheet::hideEvent(QHideEvent *event)
{
    delete m_scrim;
    QDialog::hideEvent(event);
}

void PasswordResetSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
    // A hairline inside the edge: without a window frame the sheet would melt into the
    // dimmed window behind it.
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace quillary
