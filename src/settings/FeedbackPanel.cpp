#include "settings/FeedbackPanel.h"

#include "settings/SettingsControls.h"

#include "app/ui/UserWords.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The rounded #10100E panel with its 1-point border.
class FeedbackCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { paintSettingsShape(this, Theme::canvas, Theme::line); }
};

} // namespace

FeedbackPanel::FeedbackPanel(APIClient *api, Clock *clock, std::function<void()> close, QWidget *parent)
    : SettingsOverlay(close, parent)
    , m_model(new FeedbackModel(api, clock, std::move(close), this))
{
    setObjectName(QStringLiteral("FeedbackModal"));
    auto *card = new FeedbackCard(this);
    card->setObjectName(QStringLiteral("feedbackCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(settingsLabel(QStringLiteral("Feedback"), Theme::displayFont(20, MDFontWeight::semibold), Theme::ink, card));
    column->addWidget(settingsLabel(QStringLiteral("Bugs, ideas, anything. It lands with the team."), Theme::displayFont(13),
                                    Theme::muted, card, true));
    m_editor = new QPlainTextEdit(card);
    m_editor->setObjectName(QStringLiteral("feedbackEditor"));
    m_editor->setFont(Theme::displayFont(14));
    m_editor->setFixedHeight(140);
    // Tab goes on to "Cancel" and "Send", as it does out of any field of a sheet.
    m_editor->setTabChangesFocus(true);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 8px; }")
                                .arg(Theme::ink.name(), Theme::surface.name(), Theme::line.name()));
    column->addWidget(m_editor);
    m_error = settingsLabel(QString(), Theme::displayFont(13), kSettingsRed, card, true);
    m_error->setObjectName(QStringLiteral("feedbackError"));
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_cancel = settingsPlainButton(QStringLiteral("Cancel"), Theme::displayFont(13), Theme::muted, card);
    m_cancel->setObjectName(QStringLiteral("feedbackCancel"));
    buttons->addWidget(m_cancel);
    m_send = new QPushButton(QStringLiteral("Send"), card);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    m_send->setFont(Theme::displayFont(14, MDFontWeight::medium));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 10px; padding: 7px 14px; }")
                              .arg(Theme::accent.name()));
    // Half opacity whenever it cannot send, label and fill alike.
    m_send->setGraphicsEffect(new QGraphicsOpacityEffect(m_send));
    buttons->addWidget(m_send);
    column->addLayout(buttons);
    setPanel(card);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_model->setMessage(m_editor->toPlainText()); });
    connect(m_send, &QPushButton::clicked, m_model, &FeedbackModel::send);
    connect(m_cancel, &QPushButton::clicked, this, &FeedbackPanel::runClose);
    connect(m_model, &FeedbackModel::changed, this, &FeedbackPanel::sync);
    sync();
}

QRect FeedbackPanel::panelGeometry() const
{
    QWidget *card = panel();
    const int height = card ? card->sizeHint().height() : 0;
    return QRect((width() - kPanelWidth) / 2, (this->height() - height) / 2, kPanelWidth, height);
}

void FeedbackPanel::showEvent(QShowEvent *event)
{
    SettingsOverlay::showEvent(event);
    // The sheet is there to write a message: the words typed at once go into it.
    if (!event->spontaneous() && m_editor->isEnabled()) {
        m_editor->setFocus(Qt::OtherFocusReason);
    }
}

void FeedbackPanel::sync()
{
    const bool canSend = m_model->canSend();
    m_send->setText(m_model->sendLabel());
    m_send->setEnabled(canSend);
    static_cast<QGraphicsOpacityEffect *>(m_send->graphicsEffect())->setOpacity(canSend ? 1.0 : 0.5);
    m_error->setText(m_model->error().value_or(QString()));
    m_error->setVisible(m_model->error().has_value());
    // A message typed and not yet sent is the user's: nothing from outside closes it away.
    UserWords::markUnsaved(m_editor, !m_model->message().trimmed().isEmpty() && !m_model->sent());
    if (panel()) {
        panel()->setGeometry(panelGeometry());
    }
}

} // namespace quillary
