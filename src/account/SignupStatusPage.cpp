/*
 * Paints a turning spinner and the waiting screen around it. The page builds its widgets once and
 * then switches them through a single call, which shows either the spinner or the two buttons
 * beside the text. Button clicks leave as signals, so the host decides what a retry or a return
 * does. The spinner runs its timer from show to hide, so hiding it also stops the repainting.
 */
#include "account/SignupStatusPage.h"

#include "account/SignupKit.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The theme's colours of the hosts' waiting screen.
const QColor kHostBackground(16, 16, 14);
const QColor kHostMuted(154, 148, 133);

} // namespace

SignupSpinner::SignupSpinner(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(28, 28);
    setAccessibleName(QStringLiteral("Loading"));
}

void SignupSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events can repeat, for instance when a window is restored; an id of 0 means no timer
    // runs, so a second one is not started over the first.
    if (!m_timer) {
        m_timer = startTimer(60);
    }
}

void SignupSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void SignupSpinner::timerEvent(QTimerEvent *)
{
    // One spoke further per tick: 12 ticks of 60 ms make a full turn in 720 ms.
    m_angle = (m_angle + 30) % 360;
    update();
}

void SignupSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    for (int i = 0; i < 12; ++i) {
        QColor colour = SignupColors::ink();
        // Opacity climbs from 0.15 at spoke 0 to 1.0 at spoke 11. Spokes are laid clockwise, as
        // the spinner turns, so the brightest one leads and the rest trail off behind it.
        colour.setAlphaF(static_cast<float>(0.15 + 0.85 * i / 11.0));
        painter.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -12), QPointF(0, -7));
        painter.rotate(30);
    }
}

SignupStatusPage::SignupStatusPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);
    layout->addStretch(1);
    m_spinner = new SignupSpinner(this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::PlainText);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, kHostMuted);
    m_text->setPalette(palette);
    layout->addWidget(m_text);
    auto *tryAgain = new QPushButton(QStringLiteral("Try again"), this);
    auto *back = new QPushButton(QStringLiteral("Back to sign in"), this);
    layout->addWidget(tryAgain, 0, Qt::AlignHCenter);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(tryAgain, &QAbstractButton::clicked, this, &SignupStatusPage::tryAgain);
    connect(back, &QAbstractButton::clicked, this, &SignupStatusPage::backToSignIn);
    m_tryAgain = tryAgain;
    m_back = back;
    // Needs the spinner, text and both button members set. This overload also hides
    // QWidget::show() for callers that hold a SignupStatusPage.
    show(false, std::nullopt);
}

void SignupStatusPage::show(bool preparing, const std::optional<QString> &error)
{
    m_spinner->setVisible(preparing);
    m_text->setText(error.value_or(QStringLiteral("Getting ready\u2026")));
    m_tryAgain->setVisible(!preparing);
    m_back->setVisible(!preparing);
}

void SignupStatusPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kHostBackground);
}

} // namespace quillary
