/*
 * Switches one page area between the home content (greeting, save bar, two entries) and the
 * recording studio. showContent and showStudio each begin with clearPage, which closes the studio
 * and nulls the page's pointers; the other methods read those nulls as a sign that the content is
 * not up. Signals from the session refresh the texts through syncEntries, which also renews the
 * layout, while a record request from the navigation opens the studio. A saved recording or a new
 * note ends in the library, reached by small coroutines that outlive the call that starts them.
 * finish cuts the view off from its model and closes the studio.
 */
#include "HomeView.h"

#include "app/model/GreetingLine.h"
#include "app/model/AppModel.h"
#include "app/ui/Glyph.h"
#include "app/ui/SpotlightAnchors.h"
#include "app/ui/Theme.h"
#include "capture/CaptureStyle.h"
#include "capture/SaveBar.h"
#include "capture/MinutesHint.h"
#include "platform/Clock.h"
#include "studio/RecordingStudioView.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QSpacerItem>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <QCoroTask>

#include <algorithm>

namespace quillary {

using CaptureStyle::css;

namespace {

// The space above the greeting, and how much of it may give way to a short window.
constexpr int kHomeTopSpace = 180;
// The space thus ranges from 120 to 180 pixels.
constexpr int kHomeTopGive = 60;

// The capsule outline of the two entries; the whole capsule takes the click.
void styleEntry(QPushButton *button)
{
    button->setFont(Theme::displayFont(15));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                         " border-radius: 22px; padding: 12px 20px; }"
                                         "QPushButton:hover { background: %3; }")
                              .arg(css(Theme::ink), css(Theme::faint), css(Theme::surface)));
}

// The arguments are taken by value because the coroutine goes on after its caller has returned,
// when a reference to the caller's id could dangle. The model must be alive on entry, which the
// caller checks; it can go during the wait, so it is tested again before use.
QCoro::Task<void> homeReloadAndSelect(QPointer<AppModel> model, QString itemId)
{
    QCoro::Task<void> reload = model->library().reloadQuietly();
    co_await std::move(reload);
    if (model) {
        model->navigation().navigate(AppModel::Destination::library);
        model->library().selectItem(itemId);
    }
}

QCoro::Task<void> homeCreateNote(QPointer<AppModel> model)
{
    QCoro::Task<void> creating = model->actions().createNote();
    co_await std::move(creating);
    // The model may have been destroyed while the note was being created.
    if (model) {
        model->navigation().navigate(AppModel::Destination::library);
    }
}

// A button whose content is a row of its own widgets; sized by that row.
class HomeEntryButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // QPushButton works out its size from its own text and icon and ignores a layout set on it;
    // with no text of its own, the button would come out too small for its row.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

Clock &homeClock(AppModel *model)
{
    return model && model->services().clock ? *model->services().clock : Clock::shared();
}

} // namespace

HomeView::HomeView(AppModel *model, bool recordingOpen, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_recordingOpen(recordingOpen)
{
    setObjectName(QStringLiteral("HomeView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#HomeView { background: %1; }").arg(css(Theme::canvas)));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_recordingOpen) {
        showStudio();
    } else {
        showContent();
    }
    if (m_model) {
        connect(&m_model->navigation(), &Navigation::recordStudioRequestedChanged, this, &HomeView::honorRecordRequest);
        connect(&m_model->session(), &SessionState::accountChanged, this, &HomeView::syncEntries);
        // A request made before this view was connected sends no further signal, so it is looked
        // up once here.
        honorRecordRequest();
    }
}

void HomeView::clearPage()
{
    // The studio closes its recording before it goes: an open one is kept on this computer.
    if (m_studio)
        m_studio->leave();
    // While the studio is up, m_studio and m_page point to the same widget: it is left through the
    // first and deleted through the second.
    m_studio = nullptr;
    if (m_page) {
        // Deletion waits for the event loop because this often runs inside a call from the page
        // itself, such as a click on Record. Hiding it at once keeps the old page from showing
        // beside the new one until then.
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    m_saveBar = nullptr;
    // The spacer belongs to the column's layout and goes with it, so the pointer must not be used
    // after the page is cleared.
    m_topSpace = nullptr;
    m_greeting = nullptr;
    m_record = nullptr;
    m_minutes = nullptr;
    m_newNote = nullptr;
    m_entries = nullptr;
}

void HomeView::showContent()
{
    clearPage();
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page's colour behind the scrolled column, named by id: a rule that also reached the
    // scroll bar (a child of the area too) would have it drawn as a stock bar with arrows.
    scroll->setStyleSheet(QStringLiteral("#homeScroll, #homeScroll > #qt_scrollarea_viewport, #homeContent { background: %1; }")
                              .arg(css(Theme::canvas)));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("homeContent"));
    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 0, 24, 96);
    auto *column = new QWidget(content);
    column->setMaximumWidth(832);
    // The column takes the width up to its maximum of 832, and the two stretches share whatever a
    // wider page has left, which centres it.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_topSpace = new QSpacerItem(0, kHomeTopSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    rows->addSpacerItem(m_topSpace);

    QFont greetingFont = Theme::displayFont(45, MDFontWeight::semibold);
    greetingFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.45);
    m_greeting = CaptureStyle::label(QString(), greetingFont, Theme::ink, column);
    m_greeting->setObjectName(QStringLiteral("homeGreeting"));
    m_greeting->setAlignment(Qt::AlignCenter);
    m_greeting->setWordWrap(true);
    m_greeting->setContentsMargins(0, 8, 0, 0);
    rows->addWidget(m_greeting);
    rows->addSpacing(8 + 24);
    rows->addWidget(CaptureStyle::rule(Theme::line, column));
    rows->addSpacing(40);

    m_saveBar = new SaveBar(m_model, homeClock(m_model), {}, column);
    SpotlightAnchors::mark(m_saveBar, SpotlightTarget::saveBar);
    rows->addWidget(m_saveBar);
    rows->addSpacing(48);

    auto *entriesBox = new QWidget(column);
    m_entries = new QBoxLayout(QBoxLayout::LeftToRight, entriesBox);
    m_entries->setContentsMargins(0, 0, 0, 0);
    m_entries->setSpacing(12);
    m_record = new HomeEntryButton(entriesBox);
    m_record->setObjectName(QStringLiteral("homeRecordEntry"));
    SpotlightAnchors::mark(m_record, SpotlightTarget::record);
    styleEntry(m_record);
    auto *recordRow = new QHBoxLayout(m_record);
    recordRow->setContentsMargins(20, 12, 20, 12);
    recordRow->setSpacing(8);
    auto *icon = new GlyphView(Glyph::mic, 15, m_record);
    // The icon and labels lie on top of the button and would take the pointer from it; letting
    // events through makes a click on the word or the icon count as a click on the button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette iconPalette = icon->palette();
    iconPalette.setColor(QPalette::WindowText, Theme::ink);
    icon->setPalette(iconPalette);
    auto *title = CaptureStyle::label(QStringLiteral("Record"), Theme::displayFont(15), Theme::ink, m_record);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont minutesFont = Theme::displayFont(12);
    minutesFont.setStyleHint(QFont::Monospace);
    m_minutes = CaptureStyle::label(QString(), minutesFont, Theme::muted, m_record);
    m_minutes->setAttribute(Qt::WA_TransparentForMouseEvents);
    recordRow->addWidget(icon);
    recordRow->addWidget(title);
    recordRow->addWidget(m_minutes);
    connect(m_record, &QPushButton::clicked, this, &HomeView::startRecording);
    m_newNote = new QPushButton(QStringLiteral("Create a new note"), entriesBox);
    m_newNote->setObjectName(QStringLiteral("homeNewNoteEntry"));
    SpotlightAnchors::mark(m_newNote, SpotlightTarget::newNote);
    styleEntry(m_newNote);
    connect(m_newNote, &QPushButton::clicked, this, &HomeView::newNote);
    m_entries->addStretch(1);
    m_entries->addWidget(m_record, 0, Qt::AlignCenter);
    m_entries->addWidget(m_newNote, 0, Qt::AlignCenter);
    m_entries->addStretch(1);
    rows->addWidget(entriesBox);
    rows->addStretch(1);

    scroll->setWidget(content);
    // The column's height changes with its texts too (the greeting, the save bar's rows).
    content->installEventFilter(this);
    m_page = scroll;
    static_cast<QVBoxLayout *>(layout())->addWidget(scroll);
    // Comes last because it fills in the greeting and minutes left empty above and then fits the
    // layout, which needs m_page and the entries to be set.
    syncEntries();
}

void HomeView::showStudio()
{
    clearPage();
    RecordingStudioModel::Services services;
    if (m_model) {
        services.api = m_model->services().api;
        QPointer<AppModel> model(m_model);
        // The function holds a guarded pointer, so a call after the model has gone gives no
        // minutes instead of reading a dead object.
        services.minutes = [model]() -> std::optional<TranscriptionMinutes> {
            return model ? model->session().usageSummary() : std::nullopt;
        };
    }
    RecordingStudioView::Callbacks callbacks;
    // Both callbacks replace the studio while it is still on the call stack, which works because
    // clearPage defers its deletion.
    callbacks.onBack = [this] { closeStudio(); };
    callbacks.onSaved = [this](const QString &itemId) { recordingSaved(itemId); };
    auto *studio = new RecordingStudioView(std::move(services), std::move(callbacks), this);
    // The studio is the receiver here, so Qt drops this connection when the studio is destroyed.
    if (m_model)
        connect(&m_model->session(), &SessionState::accountChanged, studio, &RecordingStudioView::refresh);
    m_studio = studio;
    m_page = studio;
    static_cast<QVBoxLayout *>(this->layout())->addWidget(studio);
}

void HomeView::syncEntries()
{
    // Account changes also arrive while the studio is up, when there is no greeting or entry to
    // update.
    if (!m_minutes) {
        return;
    }
    // The name arrives with the usage answer, often after the page is built: the greeting
    // follows the account rather than the moment the page was made.
    m_greeting->setText(greetingPrefix(greetingFirstName(m_model ? m_model->session().accountName() : std::nullopt),
                                       QDateTime::currentDateTime()));
    const auto hint =
        minutesHint(m_model ? m_model->session().usageSummary() : std::nullopt, QDateTime::currentDateTimeUtc());
    m_minutes->setVisible(hint.has_value());
    m_minutes->setText(hint.value_or(QString()));
    // The Record button's size comes from its row, so showing or hiding the minutes changes its
    // width and the parent layout has to ask again.
    m_record->updateGeometry();
    // The null event reruns only the choice between row and stack and the top space, as the wider
    // or narrower button may change both; the base class is skipped since no resize took place.
    resizeEvent(nullptr);
}

void HomeView::resizeEvent(QResizeEvent *event)
{
    if (event) {
        QWidget::resizeEvent(event);
    }
    if (!m_entries || !m_record || !m_newNote) {
        return;
    }
    // Side by side when both fit in the column, else stacked with Record on top.
    const int needed = m_record->sizeHint().width() + m_newNote->sizeHint().width() + 12;
    // The margins of 24 on each side come off the page's width. For example, entries 180 and 200
    // wide need 392 with their gap of 12: a page of 500 offers 452 and keeps them side by side,
    // while one of 420 offers 372 and stacks them.
    const int available = std::min(width() - 48, 832);
    m_entries->setDirection(needed <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    fitTopSpace();
}

bool HomeView::eventFilter(QObject *watched, QEvent *event)
{
    // Null while the studio is the page, so nothing is fitted then.
    auto *scroll = qobject_cast<QScrollArea *>(m_page);
    if (event->type() == QEvent::LayoutRequest && scroll && watched == scroll->widget()) {
        fitTopSpace();
    }
    return QWidget::eventFilter(watched, event);
}

void HomeView::fitTopSpace()
{
    // At the window's smallest size, whose height the menu bar shares here, the column is a few
    // pixels taller than the page: that much of the space above the greeting gives way, so the
    // page fits rather than scrolls. A shorter page still scrolls.
    auto *scroll = qobject_cast<QScrollArea *>(m_page);
    QLayout *content = scroll && scroll->widget() ? scroll->widget()->layout() : nullptr;
    QLayout *rows = m_greeting ? m_greeting->parentWidget()->layout() : nullptr;
    if (!content || !rows || !m_topSpace) {
        return;
    }
    const int current = m_topSpace->sizeHint().height();
    // Where wrapped text makes the height depend on the width, the plain size hint would give the
    // wrong height.
    const int needed =
        content->hasHeightForWidth() ? content->totalHeightForWidth(width()) : content->totalSizeHint().height();
    // The needed height already contains the current space, so adding the page's height and taking
    // off the need gives the space that fits exactly. With 180 now, a page of 700 and a need of
    // 720, the result is 160. A page of 600 would ask for 60, is held at 120, and scrolls for the
    // rest.
    const int top = std::clamp(current + height() - needed, kHomeTopSpace - kHomeTopGive, kHomeTopSpace);
    // Stops the cycle, since a change here leads to another layout request. Once the space is 160
    // and the need 700 on a page of 700, the sum gives 160 again and nothing more is posted.
    if (top != current) {
        m_topSpace->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // A spacer's new size takes effect only once the layout that holds it drops its cached
        // sizes.
        rows->invalidate();
        // The area weighs its bars again once the column has its new height.
        QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest));
    }
}

void HomeView::honorRecordRequest()
{
    if (!m_model || !m_model->navigation().recordStudioRequested()) {
        return;
    }
    // The request is used up before anything else, so a nested or later call finds it off and does
    // not open the studio a second time.
    m_model->navigation().setRecordStudioRequested(false);
    // Started and not awaited: the studio opens at once, and the usage answer is picked up when it
    // comes.
    QCoro::Task<void> usage = m_model->sessionFlow().refreshUsage();
    // A studio that is already open stays as it is, since building a new one would close the
    // recording in progress.
    if (!m_recordingOpen) {
        m_recordingOpen = true;
        showStudio();
    }
}

// Can be called more than once; later calls do nothing. The page stays in place, but signals from
// the navigation and the session no longer reach this view or its studio.
void HomeView::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_studio) {
        // Disconnected before leave, so signals the studio sends while closing do not come back
        // into this view.
        disconnect(m_studio, nullptr, this, nullptr);
        m_studio->leave();
    }
    if (m_model) {
        disconnect(&m_model->navigation(), nullptr, this, nullptr);
        disconnect(&m_model->session(), nullptr, this, nullptr);
        if (m_studio) {
            disconnect(&m_model->session(), nullptr, m_studio, nullptr);
        }
    }
}

void HomeView::startRecording()
{
    if (m_model) {
        QCoro::Task<void> usage = m_model->sessionFlow().refreshUsage();
    }
    m_recordingOpen = true;
    showStudio();
}

void HomeView::closeStudio()
{
    // Cleared along with the page, because honorRecordRequest reads this flag to tell whether a
    // studio is up.
    m_recordingOpen = false;
    showContent();
}

void HomeView::recordingSaved(const QString &itemId)
{
    m_recordingOpen = false;
    // The home content returns at once; the library opens later, when the reload has finished and
    // the new item can be selected.
    showContent();
    if (m_model) {
        QCoro::Task<void> usage = m_model->sessionFlow().refreshUsage();
        homeReloadAndSelect(m_model, itemId);
    }
}

void HomeView::newNote()
{
    if (m_model) {
        homeCreateNote(m_model);
    }
}

} // namespace quillary
