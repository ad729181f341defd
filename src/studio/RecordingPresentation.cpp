/*
 * Builds the recording screen as one scrolling column, with Back and the status line as siblings
 * stacked over the scroll view. Data comes down through setValues, which derives
 * RecordingScreenRules from the host's values and writes both into the widgets; clicks and edits
 * go up through the callbacks in m_actions, which may be empty. The transcript's height is worked
 * out by hand in fitTranscript from the sizes of the items around it, so texts, visibility, pill
 * direction and title width have to be settled before it runs. Several methods repeat the column's
 * width as min(width() - 48, 620), which must match the margins and the maximum width set in the
 * constructor.
 */
#include "RecordingPresentation.h"

#include "LiveRecordingStudioView.h"
#include "RecordingControls.h"
#include "RecordingWaveformView.h"

#include "app/ui/QuillarySwitch.h"
#include "app/ui/Theme.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace quillary {

namespace {

// The colour goes into the style sheet through QColor::name(), which writes #rrggbb, so an alpha
// value in it is lost.
QLabel *studioLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The column's scroll view, whose visible part can stop short of the bottom edge, where the
// status line is pinned.
class RecordingColumnScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // setViewportMargins is protected in QAbstractScrollArea; this subclass exists to let
    // placeMessage call it.
    void keepBottomFree(int height) { setViewportMargins(0, 0, 0, height); }
};

// Back: the chevron and the word, padded 12 on every side, all of it clickable.
class RecordingBackButton : public QAbstractButton {
public:
    // The font set here is the one both sizeHint and paintEvent measure and draw with.
    explicit RecordingBackButton(QWidget *parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Back"));
        setFont(Theme::displayFont(14));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Back"));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Left padding 12, chevron 12, gap 6, the word, right padding 12: a word 40 wide gives 82.
        // paintEvent starts the text at 30, the sum of the first three, so the two must change
        // together.
        return {12 + 12 + 6 + metrics.horizontalAdvance(text()) + 12, 12 + metrics.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity applies to everything painted after it, so chevron and word fade alike.
        if (!isEnabled())
            painter.setOpacity(0.5);
        const QFontMetrics metrics(font());
        paintRecordingSymbol(painter, RecordingSymbol::chevronLeft, QRectF(12, (height() - 12) / 2.0, 12, 12), Theme::muted);
        painter.setPen(Theme::muted);
        painter.setFont(font());
        painter.drawText(QRect(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The record button: the waveform in a 176 square, the whole square clickable.
class RecordingRecordButton : public QAbstractButton {
public:
    // The waveform sits 16 in from each edge (16 + 144 + 16 = 176). The opacity effect belongs to
    // the waveform once set, and setValues changes it through the public pointer.
    explicit RecordingRecordButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(176, 176);
        setCursor(Qt::PointingHandCursor);
        waveform = new RecordingWaveformView(this);
        waveform->setGeometry(16, 16, 144, 144);
        opacity = new QGraphicsOpacityEffect(waveform);
        waveform->setGraphicsEffect(opacity);
    }
    RecordingWaveformView *waveform;
    QGraphicsOpacityEffect *opacity;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it needs a body; the picture comes from
    // the waveform child.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// The widgets made here last as long as the screen. Two parts come and go later: the pills, made
// in rebuildPills, and the transcript, handed to setTranscript.
RecordingPresentation::RecordingPresentation(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingPresentation"));
    setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new RecordingColumnScroll(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the column reflows with the window and needs no
    // horizontal bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setStyleSheet(recordingScrollBarStyle());
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > #qt_scrollarea_viewport > QWidget { background: %1; }")
                                .arg(Theme::canvas.name()));
    outer->addWidget(m_scroll);

    auto *content = new QWidget(m_scroll);
    auto *centre = new QHBoxLayout(content);
    // The top margin is a starting value that resizeEvent replaces with topPadding(). The 24 on
    // either side is the 48 subtracted from width() elsewhere.
    centre->setContentsMargins(24, 80, 24, 48 + kMessageRoom);
    m_columnWidget = new QWidget(content);
    // Beyond this width the stretches on either side take the rest: a window 800 wide leaves 752
    // inside the margins, so 66 stays free left and right of the column.
    m_columnWidget->setMaximumWidth(620);
    centre->addStretch(0);
    centre->addWidget(m_columnWidget, 1, Qt::AlignTop);
    centre->addStretch(0);
    m_column = new QVBoxLayout(m_columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    // fitTranscript reads this spacing back from the layout, so a change here carries over to its
    // sum.
    m_column->setSpacing(20);

    auto *record = new RecordingRecordButton(m_columnWidget);
    record->setObjectName(QStringLiteral("recordingRecordButton"));
    // Kept as a plain QAbstractButton because the concrete type is local to the .cpp; setValues
    // casts it back, so m_record must stay a RecordingRecordButton.
    m_record = record;
    m_waveform = record->waveform;
    // m_actions is read at click time, not captured, so the host may call setActions after
    // construction or replace the actions later.
    connect(m_record, &QAbstractButton::clicked, this, [this] {
        if (m_actions.toggle)
            m_actions.toggle();
    });
    m_column->addWidget(m_record, 0, Qt::AlignHCenter);

    m_modes = new RecordingModeChoices(m_columnWidget);
    connect(m_modes, &RecordingModeChoices::chosen, this, [this](bool live) {
        if (m_actions.chooseMode)
            m_actions.chooseMode(live);
    });
    m_column->addWidget(m_modes, 0, Qt::AlignHCenter);

    m_sessionLimit = studioLabel(QStringLiteral("Up to 60 minutes per session"), Theme::displayFont(12), Theme::muted, m_columnWidget);
    m_sessionLimit->setObjectName(QStringLiteral("recordingSessionLimit"));
    m_column->addWidget(m_sessionLimit);

    m_minutes = studioLabel(QString(), Theme::displayFont(12), Theme::muted, m_columnWidget);
    m_minutes->setObjectName(QStringLiteral("recordingMinutes"));
    m_minutes->setWordWrap(true);
    m_column->addWidget(m_minutes);

    m_time = studioLabel(QString(), Theme::displayFont(32), Theme::ink, m_columnWidget);
    m_time->setObjectName(QStringLiteral("recordingTime"));
    m_column->addWidget(m_time);

    m_transcriptSlot = new QWidget(m_columnWidget);
    auto *slotLayout = new QVBoxLayout(m_transcriptSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // Hidden until setTranscript supplies a widget, so an empty slot adds no gap to the column.
    m_transcriptSlot->hide();
    m_column->addWidget(m_transcriptSlot);

    m_pillBox = new QWidget(m_columnWidget);
    m_pillBox->setObjectName(QStringLiteral("recordingPills"));
    m_pillLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_pillBox);
    m_pillLayout->setContentsMargins(0, 0, 0, 0);
    // arrangePills counts the same 12 between pills when it decides whether they fit in a row.
    m_pillLayout->setSpacing(12);
    m_column->addWidget(m_pillBox, 0, Qt::AlignHCenter);

    // fitTranscript measures this row as m_adapt->parentWidget(), so the switch has to remain its
    // direct child for the 8 of top margin to be counted.
    auto *adaptRow = new QWidget(m_columnWidget);
    auto *adaptLayout = new QVBoxLayout(adaptRow);
    adaptLayout->setContentsMargins(0, 8, 0, 0);
    m_adapt = new QuillarySwitch(QStringLiteral("Adapt"), QuillarySwitch::Size::regular, adaptRow);
    m_adapt->setObjectName(QStringLiteral("recordingAdapt"));
    m_adapt->setToolTip(QStringLiteral("Write the adaptive summary when this recording is saved."));
    m_adapt->setAccessibleDescription(QStringLiteral("Writes the adaptive summary when this recording is saved."));
    // A switch that merely catches up with m_values.adapt is not reported. m_values is left alone
    // here, so the host must send the new value back: a later setValues with the old one turns the
    // switch back.
    connect(m_adapt, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_values.adapt && m_actions.adaptChanged)
            m_actions.adaptChanged(on);
    });
    adaptLayout->addWidget(m_adapt, 0, Qt::AlignHCenter);
    m_column->addWidget(adaptRow, 0, Qt::AlignHCenter);

    m_titleBlock = new QWidget(m_columnWidget);
    m_titleBlock->setObjectName(QStringLiteral("recordingTitleBlock"));
    auto *titleLayout = new QVBoxLayout(m_titleBlock);
    titleLayout->setContentsMargins(0, 24, 0, 0);
    titleLayout->setSpacing(12);
    auto *titleLabel = new QLabel(m_titleBlock);
    titleLabel->setTextFormat(Qt::RichText);
    titleLabel->setFont(Theme::displayFont(13));
    titleLabel->setText(QStringLiteral("<span style=\"color:%1\">Title </span><span style=\"color:%2\">optional</span>")
                            .arg(Theme::ink.name(), Theme::muted.name()));
    titleLayout->addWidget(titleLabel);
    m_title = new QLineEdit(m_titleBlock);
    m_title->setObjectName(QStringLiteral("recordingTitle"));
    m_title->setFont(Theme::displayFont(16));
    m_title->setFrame(false);
    m_title->setPlaceholderText(QStringLiteral("Give this recording a name"));
    m_title->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; border: none; padding: 0; }")
                               .arg(Theme::ink.name()));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::PlaceholderText, Theme::muted);
    m_title->setPalette(titlePalette);
    // textEdited fires for the user's typing and not for setText, so titles written by setValues
    // are not echoed to the host. The copy in m_values is updated first, so values() already holds
    // the new title when the action runs.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_values.title = text;
        if (m_actions.titleEdited)
            m_actions.titleEdited(text);
    });
    titleLayout->addWidget(m_title);
    auto *underline = new QWidget(m_titleBlock);
    underline->setFixedHeight(1);
    underline->setAttribute(Qt::WA_StyledBackground);
    underline->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::faint.name()));
    titleLayout->addWidget(underline);
    // The block's width is set in resizeEvent, at most 420.
    m_column->addWidget(m_titleBlock, 0, Qt::AlignHCenter);

    m_column->addStretch(1);

    // Over the scroll view at the bottom edge, not scrolling with it: the column's end can be
    // below the window, a status line never is.
    m_message = studioLabel(QString(), Theme::displayFont(13), Theme::muted, this);
    m_message->setObjectName(QStringLiteral("recordingMessage"));
    m_message->setWordWrap(true);
    // Replaces the transparent style from studioLabel: the line lies over the scroll view and
    // needs an opaque background to stay readable.
    m_message->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 8px 0;").arg(Theme::muted.name(), Theme::canvas.name()));
    m_message->hide();

    // Set once the content has its layout, as QScrollArea requires for the widget to be sized
    // properly.
    m_scroll->setWidget(content);

    // Over the scroll view, not scrolling with it.
    m_back = new RecordingBackButton(this);
    m_back->setObjectName(QStringLiteral("recordingBack"));
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (m_actions.back)
            m_actions.back();
    });
    // Back is in no layout, so it is sized and placed by hand. Its text and font are fixed, so
    // once is enough.
    m_back->resize(m_back->sizeHint());
    m_back->move(12, 12);
    m_back->raise();

    // Applies the default values so the widgets agree with m_values before the host's first call.
    // It must come last, since setValues touches nearly every widget created above.
    setValues(m_values);
}

// A height of 1000 gives 170; a height of 400 would give 68 and is raised to 80.
int RecordingPresentation::topPadding() const
{
    return std::max(int(std::lround(0.17 * height())), 80);
}

// Pushes one complete set of values into the screen. Widgets are updated first and measured last:
// fitTranscript needs the final texts, visibility and pills, and placeMessage the final message.
void RecordingPresentation::setValues(const RecordingPresentationValues &values)
{
    // Stored before any widget changes, because the Adapt handler and fitTranscript read m_values
    // rather than the argument.
    m_values = values;
    const RecordingScreenRules rules = RecordingScreenRules::of(values);

    m_back->setEnabled(!rules.backDisabled);
    m_record->setEnabled(!rules.recordDisabled);
    m_record->setAccessibleName(rules.recordAccessibleName);
    static_cast<RecordingRecordButton *>(m_record)->opacity->setOpacity(rules.recordOpacity);
    m_waveform->setModel(values.waveform);
    m_waveform->setActive(rules.recordActive);

    m_modes->setState(values.live, rules.modeCanChange, values.liveEnabled);
    m_sessionLimit->setVisible(rules.showSessionLimit);
    m_minutes->setVisible(rules.minutesLine.has_value());
    m_minutes->setText(rules.minutesLine.value_or(QString()));
    m_time->setVisible(rules.showTime);
    m_time->setText(values.timeLabel);

    rebuildPills(rules);
    // Disabling the box disables the pills inside it, including those rebuildPills has just added.
    m_pillBox->setEnabled(!rules.controlsDisabled);

    m_adapt->setEnabled(!rules.adaptDisabled);
    if (m_adapt->isChecked() != values.adapt) {
        // Keeps toggled from firing, so the host's own value does not come back to it as a user's
        // change.
        const QSignalBlocker block(m_adapt);
        m_adapt->setChecked(values.adapt);
    }
    // setText moves the cursor to the end and clears the undo history, so it is skipped while the
    // text already matches; otherwise an update during typing would disturb the field. The host
    // has to pass the typed title back, or it is overwritten here.
    if (m_title->text() != values.title)
        m_title->setText(values.title);
    m_message->setText(values.message);
    m_message->setVisible(rules.showMessage);
    fitTranscript();
    placeMessage();
}

// Gives the slot a fixed height while a live recording is past the "ready" phase, and otherwise
// lets it follow its content.
void RecordingPresentation::fitTranscript()
{
    // Null when there is no transcript or it is another kind of widget; the slot is still sized,
    // and just the call to setReservedHeight is left out.
    auto *live = qobject_cast<LiveTranscriptView *>(m_transcript.data());
    const bool reserve = m_transcript && m_values.live && m_values.phase != QStringLiteral("ready");
    if (!reserve) {
        // setFixedHeight below sets both minimum and maximum, so both have to be released.
        m_transcriptSlot->setMinimumHeight(0);
        m_transcriptSlot->setMaximumHeight(QWIDGETSIZE_MAX);
        if (live)
            live->setReservedHeight(0);
        return;
    }
    // What sits above the transcript and what sits below it take their room first; the
    // transcript gets the rest, measured from the window rather than from what it holds.
    const int spacing = m_column->spacing();
    int taken = topPadding();
    const int columnWidth = std::min(width() - 48, 620);
    for (QWidget *item : {static_cast<QWidget *>(m_record), static_cast<QWidget *>(m_modes), static_cast<QWidget *>(m_sessionLimit),
                          static_cast<QWidget *>(m_minutes), static_cast<QWidget *>(m_time)}) {
        // isHidden() tells whether the item itself was hidden. isVisible() would also be false for
        // items of a window not yet shown, and their heights would be missed.
        if (item->isHidden())
            continue;
        // A fixed-size item (the record button) names no size hint, only its minimum.
        const int itemHeight = std::max(item->minimumHeight(),
                                        item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height());
        // Items above the transcript bring the gap below them, items after it the gap above them,
        // so the gaps on both sides of the transcript are counted once.
        taken += itemHeight + spacing;
    }
    // Below it the pills, the Adapt switch and the title block, and under them the status
    // line's room: a line pinned to the bottom edge never covers the title field.
    for (QWidget *item : {m_pillBox, m_adapt->parentWidget(), m_titleBlock})
        taken += spacing + std::max(item->minimumSizeHint().height(), item->sizeHint().height());
    taken += kMessageRoom;
    // With a height of 900, 760 taken leaves 140; 850 taken leaves 50, raised to 72, and the
    // column scrolls; 600 taken leaves 300, cut to 200.
    const int room = std::clamp(height() - taken, kMinTranscriptRoom, 200);
    m_transcriptSlot->setFixedHeight(room);
    if (live)
        live->setReservedHeight(room);
}

void RecordingPresentation::placeMessage()
{
    // In a window narrower than 48 the difference is negative, so the width stops at 0.
    const int messageWidth = std::max(0, std::min(width() - 48, 620));
    const int messageHeight = m_message->isHidden() ? 0 : m_message->heightForWidth(messageWidth);
    m_message->setGeometry((width() - messageWidth) / 2, height() - messageHeight - 8, messageWidth, messageHeight);
    m_message->raise();
    // The column scrolls above the line, so the line covers none of it at any height.
    static_cast<RecordingColumnScroll *>(m_scroll)->keepBottomFree(m_message->isHidden() ? 0 : messageHeight + 8);
}

// Takes ownership by reparenting the widget into the slot, and gives up the previous one.
// m_transcript is a QPointer, so it turns null if the transcript is destroyed elsewhere.
void RecordingPresentation::setTranscript(QWidget *transcript)
{
    // Without this return, setting the same widget again would schedule the deletion of the
    // transcript in use.
    if (m_transcript == transcript)
        return;
    // Deletion waits for the event loop, so a transcript can be replaced from within one of its
    // own handlers.
    if (m_transcript)
        m_transcript->deleteLater();
    m_transcript = transcript;
    if (transcript) {
        transcript->setParent(m_transcriptSlot);
        m_transcriptSlot->layout()->addWidget(transcript);
        m_transcriptSlot->layout()->setAlignment(transcript, Qt::AlignTop);
    }
    m_transcriptSlot->setVisible(transcript != nullptr);
    fitTranscript();
}

void RecordingPresentation::rebuildPills(const RecordingScreenRules &rules)
{
    // The window may have changed even when the pills have not, so the direction is still checked.
    if (rules.pills == m_pillSpecs) {
        arrangePills();
        return;
    }
    m_pillSpecs = rules.pills;
    // The pills are kept and relabelled where they can be, so a click in progress survives.
    while (m_pills.size() > m_pillSpecs.size())
        delete m_pills.takeLast();
    // Going from two pills to three specs relabels pills 0 and 1 and creates pill 2.
    for (qsizetype i = 0; i < m_pillSpecs.size(); ++i) {
        const RecordingPillSpec &spec = m_pillSpecs[i];
        if (i < m_pills.size()) {
            m_pills[i]->setContent(spec.text, spec.symbol, spec.primary);
        } else {
            auto *pill = new RecordingPillButton(spec.text, spec.symbol, spec.primary, m_pillBox);
            pill->setObjectName(QStringLiteral("recordingPill%1").arg(i));
            // Captures the position, not the action: a relabelled pill looks up its current spec
            // at click time and needs no new connection. The bounds check covers a position the
            // list no longer has.
            connect(pill, &QAbstractButton::clicked, this, [this, i] {
                if (i < m_pillSpecs.size())
                    runPill(m_pillSpecs[i].action);
            });
            m_pillLayout->addWidget(pill, 0, Qt::AlignCenter);
            m_pills.append(pill);
        }
    }
    arrangePills();
}

// Picks the host's callback by address, so one check below covers them all; calling an empty
// std::function would throw. The toggle action is the same one the record button calls.
void RecordingPresentation::runPill(RecordingPillSpec::Action action)
{
    using Action = RecordingPillSpec::Action;
    const std::function<void()> *run = nullptr;
    switch (action) {
    case Action::toggle:
        run = &m_actions.toggle;
        break;
    case Action::finish:
        run = &m_actions.finish;
        break;
    case Action::startOver:
        run = &m_actions.startOver;
        break;
    case Action::save:
        run = &m_actions.save;
        break;
    }
    if (run && *run)
        (*run)();
}

// The layout's direction is itself the record of the choice made in arrangePills, so there is no
// separate flag to keep in step.
bool RecordingPresentation::pillsStacked() const
{
    return m_pillLayout->direction() == QBoxLayout::TopToBottom;
}

void RecordingPresentation::arrangePills()
{
    // A row when the pills fit side by side in the column, else a column.
    int needed = 0;
    for (RecordingPillButton *pill : std::as_const(m_pills))
        needed += pill->sizeHint().width();
    // Gaps lie between pills, one fewer than the pills, and none for an empty list. Three pills
    // 150 wide need 474: a row in a window 600 wide (552 available), a column in one 500 wide (452
    // available).
    needed += 12 * std::max<qsizetype>(0, m_pills.size() - 1);
    const int available = std::min(width() - 48, 620);
    m_pillLayout->setDirection(needed <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Margins, title width and pill direction come before fitTranscript because they change the
// heights it adds up: stacked pills, for example, are taller than a row and leave the transcript
// less.
void RecordingPresentation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The column can always scroll clear of the status line's room, whether or not a line
    // shows, so a line that comes moves nothing.
    if (auto *centre = m_scroll->widget() ? m_scroll->widget()->layout() : nullptr)
        centre->setContentsMargins(24, topPadding(), 24, 48 + kMessageRoom);
    // A window 800 wide gives the title 420; one 400 wide gives it 352.
    m_titleBlock->setFixedWidth(std::min(420, std::min(width() - 48, 620)));
    arrangePills();
    fitTranscript();
    placeMessage();
    // placeMessage has just raised the status line, so Back is raised again to stay on top where
    // the two might meet.
    m_back->raise();
}

void RecordingPresentation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
}

} // namespace quillary
