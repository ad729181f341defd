#include "PasswordResetSheet.h"

#include "MacAutofillField.h"
#include "PasswordResetModel.h"
#include "SignupLoginLayout.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillary {

namespace {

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

} // namespace

PasswordResetSheet::PasswordResetSheet(PasswordResetModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    m_model->setParent(this);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Reset password"));
    setFixedWidth(kWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(12);
    column->addWidget(formLabel(QStringLiteral("Reset your password"), Theme::displayFont(20, MDFontWeight::bold),
                                 Theme::ink, this));
    column->addWidget(formLabel(QStringLiteral("Enter the email you sign in with and we\u2019ll send you a link to "
                                                "choose a new password."),
                                 Theme::textFont(13), Theme::muted, this));

    m_email = new MacAutofillField(MacAutofillField::Kind::username, QStringLiteral("you@example.com"), 15, this);
    m_email->setFixedHeight(22);
    m_email->setText(m_model->email());
    m_email->setInputFilter(strippingWhitespace);
    m_email->setOnSubmit([this]() { sendRequested(); });
    connect(m_email, &QLineEdit::textChanged, this, [this](const QString &text) { m_model->setEmail(text); });
    column->addWidget(new FieldBox(m_email, 14, this));

    m_message = formLabel(QString(), Theme::textFont(13), Theme::ink, this);
    m_message->hide();
    column->addWidget(m_message);

    column->addSpacing(4);
    auto *buttons = new QHBoxLayout();
    m_close = new FormLinkButton(QStringLiteral("Cancel"), this);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_close, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    m_send = new FormButton(FormButton::Style::primary, QString(), this);
    m_send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_send->setMinimumWidth(180);
    connect(m_send, &QAbstractButton::clicked, this, &PasswordResetSheet::sendRequested);
    buttons->addWidget(m_send);
    column->addLayout(buttons);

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

void PasswordResetSheet::sendRequested()
{
    using Phase = PasswordResetModel::Phase;
    if (m_model->phase() == Phase::finished && m_model->outcome() &&
        m_model->outcome()->kind == PasswordReset::Outcome::Kind::sent) {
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
    const bool sent = phase == Phase::finished && outcome && outcome->kind == PasswordReset::Outcome::Kind::sent;

    m_email->setEnabled(phase != Phase::sending);
    if (phase == Phase::finished && outcome) {
        m_message->setText(outcome->message());
        m_message->show();
    } else {
        m_message->hide();
    }
    if (phase == Phase::sending) {
        m_send->setText(QStringLiteral("Sending\u2026"));
    } else if (sent) {
        m_send->setText(QStringLiteral("Done"));
    } else if (phase == Phase::finished) {
        m_send->setText(QStringLiteral("Try again"));
    } else {
        m_send->setText(QStringLiteral("Send reset link"));
    }
    m_send->setEnabled(sent || m_model->canSend());
    m_send->update();
    m_close->setVisible(!sent);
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
    painter.fillRect(rect(), Theme::surface);
    // A hairline inside the edge: without a window frame the sheet would melt into the
    // dimmed window behind it.
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace quillary
