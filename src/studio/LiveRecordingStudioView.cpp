/*
 * Shows one live recording session in the shared recording layout and turns that layout's buttons
 * into calls on the session. Most session signals lead to refresh(), which reads the displayed
 * state again and hands it to the presentation; turns take their own path to the transcript, which
 * keeps one row per turn id. Session calls that can suspend run as coroutines nobody waits for, so
 * they hold guarded pointers instead of relying on the view. leave() ends it all: it cuts the
 * signals, then lets the session finish its capture and be deleted, even after the view is gone.
 */
#include "LiveRecordingStudioView.h"

#include "RecordingPresentation.h"

#include "app/ui/StickToBottomScrollView.h"
#include "app/ui/Theme.h"
#include "recording/LiveRecordingStudio.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The guarded pointer is taken by value, so the coroutine's own copy stays readable after the
// caller returns. A session that is already gone makes this a no-op.
QCoro::Task<void> liveStudioPrepare(QPointer<LiveRecordingStudio> studio)
{
    if (studio)
        co_await studio->prepare();
}

QCoro::Task<void> liveStudioStart(QPointer<LiveRecordingStudio> studio)
{
    if (studio)
        co_await studio->start();
}

QCoro::Task<void> liveStudioFinish(QPointer<LiveRecordingStudio> studio)
{
    if (studio)
        co_await studio->finishCapture();
}

QCoro::Task<void> liveStudioDiscard(QPointer<LiveRecordingStudio> studio)
{
    if (studio)
        co_await studio->discard();
}

// The callback is copied into the coroutine, since the view that passed it may be destroyed while
// the save is suspended.
QCoro::Task<void> liveStudioSave(QPointer<LiveRecordingStudio> studio, bool adapt, QPointer<LiveRecordingStudioView> view,
                                 std::function<void(const QString &)> onSaved)
{
    if (!studio)
        co_return;
    const std::optional<QString> itemId = co_await studio->save(adapt);
    // A save that succeeds after the view has gone is not undone; only the report to the host is
    // dropped.
    if (itemId && view && onSaved)
        onSaved(*itemId);
}

// The session outlives the screen until its capture is closed and kept.
QCoro::Task<void> liveStudioFinishAndRelease(QPointer<LiveRecordingStudio> studio)
{
    if (!studio)
        co_return;
    co_await studio->finishCapture();
    // Checked again because the session may have been destroyed while its capture was finishing.
    if (studio)
        studio->deleteLater();
}

} // namespace

LiveTranscriptView::LiveTranscriptView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new StickToBottomScrollView(this);
    m_scroll->setObjectName(QStringLiteral("liveTranscript"));
    m_scroll->setMaximumHeight(200);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->verticalScrollBar()->setStyleSheet(recordingScrollBarStyle());
    layout->addWidget(m_scroll);
    // Stays hidden until setTurns() brings at least one turn.
    hide();
}

// A new width wraps the texts differently, so the height they need is measured again.
void LiveTranscriptView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

void LiveTranscriptView::setReservedHeight(int height)
{
    if (height == m_reserved)
        return;
    m_reserved = height;
    if (m_reserved <= 0)
        m_scroll->setMaximumHeight(200);
    fitHeight();
}

// A reserved height wins over the content. Otherwise the content decides, up to 200: turns needing
// 140 make the area 140 high, turns needing 350 make it 200 and the rest is scrolled to.
void LiveTranscriptView::fitHeight()
{
    if (m_reserved > 0) {
        m_scroll->setMaximumHeight(m_reserved);
        m_scroll->setFixedHeight(m_reserved);
        return;
    }
    QWidget *content = m_scroll->widget();
    if (!content)
        return;
    const int width = m_scroll->viewport()->width();
    // Wrapped labels know their height only for a given width; while the viewport has no width
    // yet, the size hint stands in.
    const int height = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : content->sizeHint().height();
    m_scroll->setFixedHeight(std::min(200, std::max(0, height)));
}

// Rows are matched by turn id: a known turn has its labels rewritten in place, a new one gets a
// row of its own. Rows are hidden rather than deleted, so a turn that comes back uses its old row
// again.
void LiveTranscriptView::setTurns(const QList<LiveTurn> &turns)
{
    setVisible(!turns.isEmpty());
    QSet<qint64> present;
    for (const LiveTurn &turn : turns) {
        present.insert(turn.id);
        QWidget *row = m_rows.value(turn.id);
        if (!row) {
            row = new QWidget;
            auto *column = new QVBoxLayout(row);
            column->setContentsMargins(0, 0, 0, 12);
            column->setSpacing(12);
            auto *speaker = new QLabel(row);
            speaker->setObjectName(QStringLiteral("speaker"));
            QFont caption = Theme::textFont(12);
            speaker->setFont(caption);
            speaker->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
            auto *text = new QLabel(row);
            text->setObjectName(QStringLiteral("text"));
            text->setFont(Theme::textFont(14));
            text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::ink.name()));
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            column->addWidget(speaker);
            column->addWidget(text);
            m_scroll->addRow(row);
            m_rows.insert(turn.id, row);
            m_order.append(turn.id);
        }
        // Undoes the hide of an earlier call in which this turn was missing.
        row->show();
        row->findChild<QLabel *>(QStringLiteral("speaker"))->setText(LiveRecordingStudioView::speakerLabel(turn.speaker));
        row->findChild<QLabel *>(QStringLiteral("text"))->setText(turn.text);
    }
    // A turn the relay no longer sends is hidden, not kept on screen.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        if (!present.contains(it.key()))
            it.value()->hide();
    fitHeight();
}

std::pair<QString, QString> LiveTranscriptView::rowTexts(qint64 id) const
{
    QWidget *row = m_rows.value(id);
    // isHidden() looks at the row's own state, so the texts can be read even while the window
    // around it is not shown. An unknown or hidden turn gives two empty strings.
    if (!row || row->isHidden())
        return {};
    return {row->findChild<QLabel *>(QStringLiteral("speaker"))->text(), row->findChild<QLabel *>(QStringLiteral("text"))->text()};
}

// For example, 3725.9 seconds give 3725 whole ones and "62:05", and 6000 give "100:00". Negative
// and NaN values fail the test and give "00:00".
QString LiveRecordingStudioView::timeLabel(double elapsed)
{
    // Whole seconds reached as mm:ss; the minutes grow past two digits rather than wrap.
    const qint64 whole = elapsed > 0 ? qint64(elapsed) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The prefix test ignores case but the label keeps its own: " 2 " gives "Speaker 2", while
// "speaker_1" stays as it is. Blank text counts as no speaker.
QString LiveRecordingStudioView::speakerLabel(const std::optional<QString> &speaker)
{
    const QString trimmed = speaker.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Speaker");
    if (trimmed.toLower().startsWith(QStringLiteral("speaker")))
        return trimmed;
    return QStringLiteral("Speaker ") + trimmed;
}

LiveRecordingStudioView::LiveRecordingStudioView(const Factory &factory, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_studio(factory())
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("liveRecordingStudioView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_presentation = new RecordingPresentation(this);
    layout->addWidget(m_presentation);
    m_transcript = new LiveTranscriptView;
    m_presentation->setTranscript(m_transcript);

    m_confirmation = new RecordingDiscardConfirmation(m_presentation, [this](RecordingDiscardPrompt) {
        liveStudioDiscard(m_studio);
    });

    RecordingPresentation::Actions actions;
    actions.chooseMode = [this](bool live) {
        if (!live && m_callbacks.onRecording)
            m_callbacks.onRecording();
    };
    // Only the ready phase goes back without a question.
    actions.back = [this] {
        if (m_studio && m_studio->phase() == LiveRecordingStudio::kReady) {
            if (m_callbacks.onBack)
                m_callbacks.onBack();
            return;
        }
        m_confirmation->setPrompt(RecordingDiscardPrompt::back);
    };
    // One button serves three steps: start when ready, pause while recording, resume in any other
    // phase.
    actions.toggle = [this] {
        if (!m_studio)
            return;
        const QString phase = m_studio->phase();
        if (phase == LiveRecordingStudio::kReady)
            liveStudioStart(m_studio);
        else if (phase == LiveRecordingStudio::kRecording)
            m_studio->pause();
        else
            m_studio->resume();
    };
    actions.finish = [this] { liveStudioFinish(m_studio); };
    actions.startOver = [this] { m_confirmation->setPrompt(RecordingDiscardPrompt::startOver); };
    // The adapt choice is read at the moment of the click and counts as true when the host gives
    // no callback for it.
    actions.save = [this] {
        const bool adapt = m_callbacks.adapt ? m_callbacks.adapt() : true;
        liveStudioSave(m_studio, adapt, QPointer<LiveRecordingStudioView>(this), m_callbacks.onSaved);
    };
    actions.titleEdited = [this](const QString &title) {
        if (m_studio)
            m_studio->setTitle(title);
    };
    // The view keeps no copy of the choice: the host stores it, and refresh() reads it back
    // through the adapt callback.
    actions.adaptChanged = [this](bool adapt) {
        if (m_callbacks.setAdapt)
            m_callbacks.setAdapt(adapt);
        refresh();
    };
    m_presentation->setActions(std::move(actions));

    if (m_studio) {
        // The signals share one signature, which lets a single loop connect them all to refresh().
        for (auto signal : {&LiveRecordingStudio::phaseChanged, &LiveRecordingStudio::titleChanged,
                            &LiveRecordingStudio::messageChanged, &LiveRecordingStudio::elapsedChanged,
                            &LiveRecordingStudio::waveformChanged, &LiveRecordingStudio::enabledChanged,
                            &LiveRecordingStudio::busyChanged})
            connect(m_studio, signal, this, &LiveRecordingStudioView::refresh);
        connect(m_studio, &LiveRecordingStudio::turnsChanged, this, [this] {
            if (m_studio)
                m_transcript->setTurns(m_studio->turns());
        });
    }
    // Fills the layout before the session has sent its first signal.
    refresh();
}

// Covers a host that removes the view without calling leave(); after an earlier call this does
// nothing.
LiveRecordingStudioView::~LiveRecordingStudioView()
{
    leave();
}

void LiveRecordingStudioView::leave()
{
    if (m_left)
        return;
    // Without this mark a second call would finish the capture and schedule the deletion again.
    m_left = true;
    if (m_studio) {
        // Cut before finishing starts, so that changes made on the way no longer reach a view that
        // may be in destruction.
        m_studio->disconnect(this);
        liveStudioFinishAndRelease(m_studio);
    }
}

void LiveRecordingStudioView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the view reappears, but the session is prepared only on the
    // first.
    if (m_prepared)
        return;
    m_prepared = true;
    liveStudioPrepare(m_studio);
}

void LiveRecordingStudioView::refresh()
{
    // The controls can still call this after leave(), while the session is finishing; the layout
    // then keeps its last values.
    if (!m_studio || m_left)
        return;
    RecordingPresentationValues values;
    values.phase = m_studio->phase();
    values.live = true;
    values.liveEnabled = m_studio->enabled();
    values.busy = m_studio->busy();
    values.waveform = m_studio->waveform();
    values.timeLabel = timeLabel(m_studio->elapsed());
    values.title = m_studio->title();
    values.adapt = m_callbacks.adapt ? m_callbacks.adapt() : true;
    values.message = m_studio->message();
    values.minutes = m_callbacks.minutes ? m_callbacks.minutes() : std::nullopt;
    m_presentation->setValues(values);
}

} // namespace quillary
