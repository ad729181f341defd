#include "media/AudioBar.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "platform/Clock.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

namespace {

constexpr int kAudioBarButtonSide = 36;
constexpr qreal kAudioBarIconSide = 16;
// The scrubber counts milliseconds; seeks land on the 1/600 s grid of the media time.
constexpr double kAudioBarSeekScale = 600;

// The round play/pause button: a 16-point glyph in a 36-point circle.
class AudioBarPlayButton : public QAbstractButton {
public:
    explicit AudioBarPlayButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(kAudioBarButtonSide, kAudioBarButtonSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setPlaying(bool playing)
    {
        m_playing = playing;
        const QString help = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
        setToolTip(help);
        setAccessibleName(help);
        update();
    }
    [[nodiscard]] bool showsPause() const { return m_playing; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::line, 1));
        painter.setBrush(Theme::surface);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const qreal at = (kAudioBarButtonSide - kAudioBarIconSide) / 2;
        const QRectF box(at, at, kAudioBarIconSide, kAudioBarIconSide);
        if (m_playing) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::ink);
            painter.drawRoundedRect(QRectF(box.left() + 3, box.top() + 2, 3.5, 12), 1, 1);
            painter.drawRoundedRect(QRectF(box.left() + 9.5, box.top() + 2, 3.5, 12), 1, 1);
        } else {
            paintGlyph(painter, Glyph::play, box, Theme::ink);
        }
    }

private:
    bool m_playing = false;
};

QLabel *audioBarTimeLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(Theme::displayFont(10));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::muted);
    label->setPalette(palette);
    return label;
}

} // namespace

AudioBar::AudioBar(AudioVideoPlayer *player, QWidget *parent, Clock *clock)
    : QWidget(parent)
    , m_player(player)
    , m_clock(clock ? clock : &Clock::shared())
    , m_play(new AudioBarPlayButton(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_positionLabel(audioBarTimeLabel(this, "audioBarPosition"))
    , m_durationLabel(audioBarTimeLabel(this, "audioBarDuration"))
{
    setObjectName(QStringLiteral("AudioBar"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    m_play->setObjectName(QStringLiteral("audioBarPlayPause"));
    m_slider->setObjectName(QStringLiteral("audioBarScrubber"));
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
        "QSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
        "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: %2; }")
                                .arg(Theme::lineStrong.name(), Theme::ink.name()));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    row->addWidget(m_play, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(m_slider);
    auto *times = new QHBoxLayout;
    times->setContentsMargins(0, 0, 0, 0);
    times->addWidget(m_positionLabel);
    times->addStretch(1);
    times->addWidget(m_durationLabel);
    column->addLayout(times);
    row->addLayout(column, 1);

    connect(m_play, &QAbstractButton::clicked, this, &AudioBar::togglePlay);
    connect(m_slider, &QSlider::sliderPressed, this, &AudioBar::beginScrub);
    connect(m_slider, &QSlider::sliderReleased, this, &AudioBar::endScrub);
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        m_position = value / 1000.0;
        refresh();
    });
    // A click on the track moves the knob by a page: an edit that starts and ends at once.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub) {
            beginScrub();
            m_position = m_slider->sliderPosition() / 1000.0;
            endScrub();
        }
    });
    refresh();
}

AudioBar::~AudioBar()
{
    detach();
}

QString AudioBar::timeText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return QStringLiteral("0:00");
    }
    // The nearest whole second; std::llround takes halves away from zero (59.5 s is 1:00).
    // A file's header may claim any length: bounded so that the count of seconds holds it.
    const qint64 t = std::llround(std::min(seconds, 1e15));
    if (t < 3600) {
        return QString::asprintf("%d:%02d", int((t % 3600) / 60), int(t % 60));
    }
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(t / 3600), int((t % 3600) / 60), int(t % 60));
}

void AudioBar::setPlayer(AudioVideoPlayer *player)
{
    if (player == m_player) {
        return;
    }
    m_player = player;
    if (attached()) {
        attach();
    }
}

QAbstractButton *AudioBar::playButton() const
{
    return m_play;
}

QString AudioBar::positionText() const
{
    return m_positionLabel->text();
}

QString AudioBar::durationText() const
{
    return m_durationLabel->text();
}

void AudioBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    attach();
}

void AudioBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    detach();
}

void AudioBar::attach()
{
    detach();
    if (!m_player) {
        return;
    }
    m_observerPlayer = m_player;
    observeNext();
}

void AudioBar::detach()
{
    // The observer belongs to the player it was added to; it goes with it, whatever player
    // the bar holds now.
    if (m_timeObserver != 0) {
        m_clock->cancel(m_timeObserver);
    }
    m_timeObserver = 0;
    m_observerPlayer = nullptr;
}

void AudioBar::observeNext()
{
    m_timeObserver = m_clock->schedule(kObserveIntervalMs, [this] {
        m_timeObserver = 0;
        if (!m_observerPlayer) {
            m_observerPlayer = nullptr;
            return;
        }
        observeNext();
        tick();
    });
}

void AudioBar::tick()
{
    AudioVideoPlayer *player = m_observerPlayer ? m_observerPlayer.data() : m_player.data();
    if (!player) {
        return;
    }
    // Qt reports 0 while the length is not known yet: the last value stays.
    if (player->duration() > 0) {
        m_duration = player->duration() / 1000.0;
    }
    const AudioVideoPlayer::MediaStatus status = player->mediaStatus();
    const bool waiting = status == AudioVideoPlayer::StalledMedia || status == AudioVideoPlayer::LoadingMedia;
    const bool wasPlaying = m_playing;
    m_playing = player->playbackState() == AudioVideoPlayer::PlayingState && !waiting;
    if (!m_scrubbing) {
        m_position = followedPosition(player->position() / 1000.0, player->playbackRate(), wasPlaying);
    }
    refresh();
}

double AudioBar::followedPosition(double reported, double rate, bool wasPlaying)
{
    // Through PulseAudio, Qt's GStreamer player can stall its sound output for seconds after
    // the first fraction of a second (a bare QMediaPlayer does it too): the reported position
    // stays there, then the output skips ahead to the pipeline clock and the report jumps with
    // it. While the player plays, the clock runs on from the last position the player reported
    // moving to, at the playback rate, which is where the sound comes back; any new report, a
    // seek or a loop back takes over at once.
    const qint64 now = m_clock->monotonicMs();
    if (!m_playing) {
        m_anchorAt.reset();
        m_reported = reported;
        return reported;
    }
    if (!wasPlaying || !m_anchorAt || reported != m_reported) {
        m_reported = reported;
        m_anchorPosition = reported;
        m_anchorAt = now;
        return reported;
    }
    double followed = m_anchorPosition + double(now - *m_anchorAt) / 1000.0 * (rate > 0 ? rate : 1.0);
    if (m_duration > 0) {
        followed = std::min(followed, m_duration);
    }
    return std::max(reported, followed);
}

void AudioBar::togglePlay()
{
    if (m_player) {
        if (m_playing) {
            m_player->pause();
        } else {
            m_player->play();
            // The clock starts with the press.
            m_reported = m_anchorPosition = m_player->position() / 1000.0;
            m_anchorAt = m_clock->monotonicMs();
        }
    }
    // Shown at once; the next tick says whether the player really plays.
    m_playing = !m_playing;
    refresh();
}

void AudioBar::beginScrub()
{
    m_scrubbing = true;
}

void AudioBar::endScrub()
{
    m_scrubbing = false;
    m_position = m_slider->sliderPosition() / 1000.0;
    // The clock starts again from where the knob was let go.
    m_anchorAt.reset();
    if (m_player) {
        const double onGrid = std::round(m_position * kAudioBarSeekScale) / kAudioBarSeekScale;
        m_player->setPosition(qint64(std::llround(onGrid * 1000)));
    }
    refresh();
}

void AudioBar::refresh()
{
    static_cast<AudioBarPlayButton *>(m_play)->setPlaying(m_playing);
    const QSignalBlocker blocker(m_slider);
    m_slider->setRange(0, int(std::max(m_duration, 1.0) * 1000));
    if (!m_slider->isSliderDown()) {
        m_slider->setValue(int(m_position * 1000));
    }
    m_positionLabel->setText(timeText(m_position));
    m_durationLabel->setText(timeText(m_duration));
}

void AudioBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::surface;
    fill.setAlphaF(0.6);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace quillary
