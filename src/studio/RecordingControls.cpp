/*
 * Provides the small controls of the recording screen: pill buttons, the mode switch, symbols
 * drawn as vectors, and the question asked before a recording is thrown away. The pills and mode
 * options paint themselves and take clicks only inside their capsule. The mode switch merely
 * reports a click; its look changes when setState() is called. The question is driven by
 * setPrompt(), which replaces the current dialog, passes a confirmed answer to the caller's
 * function and clears the prompt once the dialog finishes.
 */
#include "RecordingControls.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Ink of the confirm button when the answer deletes the recording.
constexpr QColor kRecordingDestructive{255, 105, 97};

// A radius of half the height turns the short ends into semicircles. Both the painting and the hit
// tests use this shape, so what is drawn and what can be clicked stay in step.
QPainterPath recordingCapsule(const QRectF &rect)
{
    QPainterPath path;
    const qreal radius = rect.height() / 2.0;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A plain-style option of the mode switch: its text padded 16 by 8 in a capsule outline that
// shows only on the current mode.
class RecordingModeOption : public QAbstractButton {
public:
    RecordingModeOption(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        QFont font = QWidget::font();
        font.setPixelSize(13);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
    }
    // Colour and outline do not affect the size hint, so a repaint is enough and no new layout is
    // requested.
    void setLook(const QColor &ink, bool outlined)
    {
        m_ink = ink;
        m_outlined = outlined;
        update();
    }
    // Twice the padding on each axis: a text 60 wide and 16 high gives 92 by 32.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so the outline and the text fade together.
        if (!isEnabled())
            painter.setOpacity(0.5);
        if (m_outlined) {
            QColor stroke = Theme::muted;
            stroke.setAlphaF(0.35f);
            painter.setPen(QPen(stroke, 1));
            painter.setBrush(Qt::NoBrush);
            // The outline is moved in by half a pixel so that the pen, 1 wide, lies wholly inside
            // the widget instead of being cut at its edge.
            painter.drawPath(recordingCapsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
        }
        painter.setPen(m_ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    // Tests the full capsule even when no outline is drawn, so the option that is not current has
    // the same click area.
    bool hitButton(const QPoint &pos) const override { return recordingCapsule(QRectF(rect())).contains(pos); }

private:
    QColor m_ink = Theme::ink;
    bool m_outlined = false;
};

// The corner radius of 18 is half the minimum height of 36, which gives round ends at that height.
// All four colours go into one arg() call, in the order ink, background, border, pressed
// background.
QPushButton *recordingDialogButton(const QString &text, const QColor &ink, bool emphasised, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::displayFont(14));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 18px;"
                                         " padding: 6px 18px; } QPushButton:pressed { background: %4; }")
                              .arg(ink.name(), emphasised ? Theme::surface.name() : QStringLiteral("transparent"),
                                   Theme::lineStrong.name(), Theme::line.name()));
    return button;
}

} // namespace

// Giving the line controls no height removes the arrow buttons, and the transparent page areas
// leave only the handle visible.
QString recordingScrollBarStyle()
{
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          " QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
                          " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(Theme::lineStrong.name());
}

// Draws in the largest square centred in box, with every length a share of its side s, so a symbol
// keeps its proportions at other sizes. The painter's state is saved and restored, so the caller's
// pen, brush and render hints survive the call.
void paintRecordingSymbol(QPainter &painter, RecordingSymbol symbol, const QRectF &box, const QColor &color)
{
    if (symbol == RecordingSymbol::none)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    switch (symbol) {
    case RecordingSymbol::none:
        break;
    case RecordingSymbol::chevronLeft: {
        // The stroke scales with the symbol but never gets thinner than 1.5: a side of 14 gives
        // 1.96, while a side of 10 would give 1.4 and is raised to 1.5.
        painter.setPen(QPen(color, std::max(1.5, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QPointF points[] = {{r.left() + s * 0.62, r.top() + s * 0.18}, {r.left() + s * 0.32, r.center().y()},
                                  {r.left() + s * 0.62, r.bottom() - s * 0.18}};
        painter.drawPolyline(points, 3);
        break;
    }
    case RecordingSymbol::play: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath path;
        path.moveTo(r.left() + s * 0.2, r.top() + s * 0.1);
        path.lineTo(r.right() - s * 0.1, r.center().y());
        path.lineTo(r.left() + s * 0.2, r.bottom() - s * 0.1);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case RecordingSymbol::pause: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // With a side of 14 each bar is 3.92 wide. The bars span 1.96 to 5.88 and 8.12 to 12.04,
        // which leaves a gap of 2.24 between them.
        const qreal w = s * 0.28;
        painter.drawRoundedRect(QRectF(r.left() + s * 0.14, r.top() + s * 0.1, w, s * 0.8), w * 0.25, w * 0.25);
        painter.drawRoundedRect(QRectF(r.right() - s * 0.14 - w, r.top() + s * 0.1, w, s * 0.8), w * 0.25, w * 0.25);
        break;
    }
    case RecordingSymbol::stop:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(r.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12), s * 0.12, s * 0.12);
        break;
    case RecordingSymbol::counterclockwise: {
        const qreal pen = std::max(1.5, s * 0.12);
        painter.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 100 degrees and running 300 clockwise ends at 160, so the opening covers the
        // 60 degrees between them.
        const QRectF arc = r.adjusted(s * 0.14, s * 0.14, -s * 0.14, -s * 0.14);
        // From the top, round the right side and the bottom, open at the top left.
        painter.drawArc(arc, 100 * 16, -300 * 16);
        // The arrow sits near the start of the arc, just left of the top. Both arms lie to the
        // right of the tip, so it points left, against the clock.
        const QPointF tip(arc.center().x() - arc.width() * 0.05, arc.top());
        const QPointF arrow[] = {{tip.x() + s * 0.2, tip.y() - s * 0.16}, tip, {tip.x() + s * 0.2, tip.y() + s * 0.16}};
        painter.drawPolyline(arrow, 3);
        break;
    }
    }
    painter.restore();
}

RecordingPillButton::RecordingPillButton(const QString &text, RecordingSymbol symbol, bool primary, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_primary(primary)
{
    setText(text);
    setFont(Theme::displayFont(15));
    setCursor(Qt::PointingHandCursor);
    // With a fixed policy the layout uses sizeHint() as the size, which is why a change of content
    // has to announce new geometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RecordingPillButton::setContent(const QString &text, RecordingSymbol symbol, bool primary)
{
    // Lets a caller pass the current content repeatedly without causing a new layout or a repaint.
    if (text == this->text() && symbol == m_symbol && primary == m_primary)
        return;
    setText(text);
    m_symbol = symbol;
    m_primary = primary;
    // Asked for after the symbol is stored, because a symbol appearing or going changes the width
    // by 22.
    updateGeometry();
    update();
}

// Disabled takes precedence over pressed.
qreal RecordingPillButton::drawnOpacity() const
{
    if (!isEnabled())
        return 0.5;
    return isDown() ? 0.75 : 1.0;
}

// The width is the text, 24 of padding on each side, 4 of slack, and 14 plus a gap of 8 for a
// symbol. A text 80 wide with a symbol gives 154; the height is at least 48.
QSize RecordingPillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (m_symbol != RecordingSymbol::none)
        width += 14 + 8;
    // A little slack: the label is measured and cut with the same metrics, and rounding must
    // never cut a label that fits.
    return {width + 48 + 4, std::max(48, metrics.height() + 16)};
}

// Clicks in the corners outside the rounded ends do not count.
bool RecordingPillButton::hitButton(const QPoint &pos) const
{
    return recordingCapsule(QRectF(rect())).contains(pos);
}

void RecordingPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_primary ? Theme::ink : Theme::faint, 1));
    painter.setBrush(m_primary ? QBrush(Theme::ink) : QBrush(Qt::NoBrush));
    painter.drawPath(recordingCapsule(outline));
    // A primary pill is filled with the ink colour, so its label and symbol switch to the canvas
    // colour to stay readable.
    const QColor ink = m_primary ? Theme::canvas : Theme::ink;
    const QFontMetrics metrics(font());
    // One line: a label too long for the pill is cut, never wrapped.
    const int symbolWidth = m_symbol != RecordingSymbol::none ? 14 + 8 : 0;
    // At the hinted width of 154, a text 80 wide with a symbol has 154 - 48 - 22 + 4 = 88 to fit
    // in and stays whole. At a width of 120 only 54 remain and it is cut with an ellipsis. The
    // lower bound of 0 covers a pill narrower than its padding.
    const QString label = metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 48 - symbolWidth + 4));
    const int contentWidth = symbolWidth + metrics.horizontalAdvance(label);
    // Symbol and label are centred as one group: 102 of content in 154 starts at 26, and the label
    // follows at 48.
    qreal x = (width() - contentWidth) / 2.0;
    if (m_symbol != RecordingSymbol::none) {
        paintRecordingSymbol(painter, m_symbol, QRectF(x, height() / 2.0 - 7, 14, 14), ink);
        x += symbolWidth;
    }
    painter.setPen(ink);
    painter.setFont(font());
    // The rectangle runs to the widget's edge rather than ending at the measured width, so
    // rounding cannot clip the last letter.
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
}

RecordingModeChoices::RecordingModeChoices(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_recording = new RecordingModeOption(QStringLiteral("Recording"), this);
    m_recording->setObjectName(QStringLiteral("recordingModeRecording"));
    m_dictation = new RecordingModeOption(QStringLiteral("Dictation"), this);
    m_dictation->setObjectName(QStringLiteral("recordingModeDictation"));
    row->addWidget(m_recording, 0, Qt::AlignVCenter);
    row->addWidget(m_dictation, 0, Qt::AlignVCenter);
    // A click only emits the choice. The owner decides whether the mode changes and shows the
    // result through setState().
    connect(m_recording, &QAbstractButton::clicked, this, [this] { Q_EMIT chosen(false); });
    connect(m_dictation, &QAbstractButton::clicked, this, [this] { Q_EMIT chosen(true); });
    // Starts on Recording with Dictation disabled, until the owner reports that live mode is
    // available.
    setState(false, true, false);
}

// The current mode gets the strong ink and the outline, the other the muted ink and none. The
// casts hold because the constructor creates both buttons as RecordingModeOption.
void RecordingModeChoices::setState(bool isLive, bool canChange, bool liveEnabled)
{
    m_live = isLive;
    static_cast<RecordingModeOption *>(m_recording)->setLook(isLive ? Theme::muted : Theme::ink, !isLive);
    static_cast<RecordingModeOption *>(m_dictation)->setLook(isLive ? Theme::ink : Theme::muted, isLive);
    m_recording->setEnabled(canChange);
    // Dictation needs both conditions, while Recording depends on canChange alone.
    m_dictation->setEnabled(canChange && liveEnabled);
}

QString RecordingDiscardDialog::title(RecordingDiscardPrompt prompt)
{
    return prompt == RecordingDiscardPrompt::back ? QStringLiteral("Discard this unsaved recording?")
                                                  : QStringLiteral("Delete this recording?");
}

// Only starting over has an explanation; without one the dialog leaves out the body label
// entirely.
std::optional<QString> RecordingDiscardDialog::message(RecordingDiscardPrompt prompt)
{
    if (prompt == RecordingDiscardPrompt::startOver)
        return QStringLiteral("This recording hasn\u2019t been saved. Deleting it removes the audio from this device so you "
                              "can start again.");
    return std::nullopt;
}

QString RecordingDiscardDialog::confirmLabel(RecordingDiscardPrompt prompt)
{
    return prompt == RecordingDiscardPrompt::startOver ? QStringLiteral("Delete recording")
                                                       : QStringLiteral("Discard and go back");
}

RecordingDiscardDialog::RecordingDiscardDialog(RecordingDiscardPrompt prompt, QWidget *parent)
    : QDialog(parent)
    , m_prompt(prompt)
{
    setObjectName(QStringLiteral("recordingDiscardDialog"));
    setWindowTitle(title(prompt));
    // Blocks the window the dialog belongs to, not the application's other windows.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this dialog's object name, so the border is not inherited by the labels
    // and buttons inside it.
    setStyleSheet(QStringLiteral("#recordingDiscardDialog { background: %1; border: 1px solid %2; }")
                      .arg(Theme::surface.name(), Theme::lineStrong.name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    auto *heading = new QLabel(title(prompt), this);
    heading->setObjectName(QStringLiteral("recordingDiscardTitle"));
    heading->setFont(Theme::displayFont(16, MDFontWeight::semibold));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (const auto text = message(prompt)) {
        auto *body = new QLabel(*text, this);
        body->setObjectName(QStringLiteral("recordingDiscardMessage"));
        body->setFont(Theme::displayFont(13));
        body->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        body->setWordWrap(true);
        column->addWidget(body);
    }
    column->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_keep = recordingDialogButton(QStringLiteral("Keep recording"), Theme::ink, false, this);
    m_keep->setObjectName(QStringLiteral("recordingDiscardKeep"));
    m_confirm = recordingDialogButton(confirmLabel(prompt),
                                      prompt == RecordingDiscardPrompt::startOver ? kRecordingDestructive : Theme::ink, true,
                                      this);
    m_confirm->setObjectName(QStringLiteral("recordingDiscardConfirm"));
    buttons->addWidget(m_keep);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    // Return takes the answer that keeps the recording, and Escape rejects the dialog with the
    // same result.
    static_cast<QPushButton *>(m_keep)->setDefault(true);
    connect(m_keep, &QAbstractButton::clicked, this, &QDialog::reject);
    // The answer is emitted before accept(), because accepting finishes the dialog, and
    // RecordingDiscardConfirmation then clears the prompt and schedules the dialog's deletion.
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        Q_EMIT confirmed(m_prompt);
        accept();
    });
    // A fixed width gives the wrapping labels a known line length: 400 less the margins of 24 on
    // each side leaves 352.
    setFixedWidth(400);
}

// As a child of host this object is destroyed with it; host also serves as the parent of the
// dialogs.
RecordingDiscardConfirmation::RecordingDiscardConfirmation(QWidget *host, std::function<void(RecordingDiscardPrompt)> onConfirm)
    : QObject(host)
    , m_host(host)
    , m_onConfirm(std::move(onConfirm))
{
}

// Setting a prompt opens its dialog, replacing the current one; setting none closes it. A repeat
// of the current value does nothing and emits nothing.
void RecordingDiscardConfirmation::setPrompt(std::optional<RecordingDiscardPrompt> prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    if (m_dialog) {
        RecordingDiscardDialog *old = m_dialog;
        // The old dialog is forgotten and disconnected before it closes, so its finished signal
        // cannot clear the prompt just stored. Deletion is deferred because this call may come
        // from inside one of that dialog's own signals.
        m_dialog = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (prompt) {
        auto *dialog = new RecordingDiscardDialog(*prompt, m_host);
        m_dialog = dialog;
        connect(dialog, &RecordingDiscardDialog::confirmed, this, [this](RecordingDiscardPrompt confirmed) {
            if (m_onConfirm)
                m_onConfirm(confirmed);
        });
        // Any way the dialog closes, the prompt is gone.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            // Only the current dialog may clear the prompt; one that has been replaced must leave
            // its successor alone.
            if (m_dialog != dialog)
                return;
            m_dialog = nullptr;
            dialog->deleteLater();
            m_prompt.reset();
            Q_EMIT promptChanged();
        });
        // open() returns at once, so promptChanged below is emitted while the dialog is still
        // showing. Closing the dialog later emits it a second time, with the prompt cleared.
        dialog->open();
    }
    Q_EMIT promptChanged();
}

} // namespace quillary
