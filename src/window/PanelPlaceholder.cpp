#include "PanelPlaceholder.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

PanelPlaceholder::PanelPlaceholder(const QString &title, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_close(std::move(close))
{
    // The backdrop takes the pointer so the page below cannot be used while the panel is up.
    setAttribute(Qt::WA_NoMousePropagation);
    // The panel holds the keyboard while it is up, so Escape reaches it wherever the page's
    // focus was.
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("panelCard"));
    m_card->setFixedSize(520, 320);
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border and background on the card alone; a bare rule would also
    // reach the widgets inside it.
    m_card->setStyleSheet(QStringLiteral("#panelCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                              .arg(Theme::surface.name(), Theme::lineStrong.name()));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 20, 24, 20);

    auto *header = new QHBoxLayout;
    header->addStretch(1);
    m_closeButton = new QPushButton(QStringLiteral("Close"), m_card);
    m_closeButton->setFlat(true);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setFont(Theme::textFont(13));
    m_closeButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }"
                                                "QPushButton:hover { color: %2; }")
                                     .arg(Theme::muted.name(), Theme::ink.name()));
    connect(m_closeButton, &QPushButton::clicked, this, &PanelPlaceholder::runClose);
    header->addWidget(m_closeButton);
    column->addLayout(header);

    m_title = new QLabel(title, m_card);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Theme::displayFont(22, MDFontWeight::medium));
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(Theme::ink.name()));
    // Stretches of 1 above and 2 below set the title a third of the way down the spare height:
    // with 180 pixels to spare, 60 go above it and 120 below.
    column->addStretch(1);
    column->addWidget(m_title);
    column->addStretch(2);

    outer->addWidget(m_card, 0, Qt::AlignCenter);
}

QString PanelPlaceholder::title() const
{
    return m_title->text();
}

void PanelPlaceholder::setTitle(const QString &title)
{
    m_title->setText(title);
}

void PanelPlaceholder::runClose()
{
    // Without a close action, the button and Escape do nothing.
    if (m_close) {
        m_close();
    }
}

void PanelPlaceholder::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void PanelPlaceholder::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Escape closes the panel; with Shift or another modifier held, the key goes to
    // the base class like any other.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        runClose();
        // Marked as handled so that the key does not travel on to the parent widget. Nothing after
        // runClose() touches a member.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A copy, so the alpha does not change the theme's shared colour. At 0.6 the page below still
    // shows through at 40 percent.
    QColor scrim = Theme::canvas;
    scrim.setAlphaF(0.6f);
    painter.fillRect(rect(), scrim);
}

PagePlaceholder::PagePlaceholder(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
}

void PagePlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(Theme::displayFont(28, MDFontWeight::medium));
    painter.setPen(Theme::ink);
    painter.drawText(rect(), Qt::AlignCenter, m_title);
}

} // namespace quillary
