/*
 * Lays out and drives a row of labels and buttons for one item, kept in step with its owner by
 * setters. The setters for the item and the pin state store their value and call refresh(), which
 * rewrites the texts and glyphs and ends by fitting the folder button to the room left. Clicks on
 * pin and trash go to coroutines that hold guarded pointers and copies, so they can outlast the
 * strip. A folder click first commits a note that is still a draft, then flips the open state and
 * signals the owner.
 */
#include "item/ItemMetaStrip.h"

#include "api/APIClient.h"
#include "api/LibraryItemDisplay.h"
#include "app/model/AppModel.h"
#include "app/ui/Dateline.h"
#include "app/ui/Glyph.h"
#include "app/ui/ItemLocationBreadcrumb.h"
#include "app/ui/Theme.h"
#include "item/ItemMetaDate.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "store/NoteBirth.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

namespace {

// A frameless glyph button of the strip.
class MetaGlyphButton : public QAbstractButton {
public:
    MetaGlyphButton(Glyph glyph, qreal size, QWidget *parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
        , m_size(size)
    {
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        // A glyph of 15 gives a fixed button of 21 by 21; fitFolderLabel() counts on this width
        // staying put.
        setFixedSize(int(size) + 6, int(size) + 6);
    }
    void setGlyph(Glyph glyph)
    {
        m_glyph = glyph;
        update();
    }
    [[nodiscard]] Glyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centres the glyph: a 15 glyph in a 21 wide button starts at x = 3.
        const QRectF box((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
        paintGlyph(painter, m_glyph, box, Theme::muted);
    }

private:
    Glyph m_glyph;
    qreal m_size;
};

constexpr qreal kMetaFolderGlyph = 13;
constexpr int kMetaFolderGap = 5;
// A long folder name ends in "…" past this width, so that it leaves the item's path its room.
constexpr int kMetaFolderMaxTextWidth = 180;
constexpr int kMetaSpacing = 16;

// Pin, Trash and the folder list: started by a click and left to run; the model owns what
// follows, and a failure of the folder list leaves it empty and shows nothing.
QCoro::Task<void> metaStripTogglePin(QPointer<AppModel> model, LibraryItem item, bool pinned)
{
    if (model) {
        // The item is the coroutine's own copy, so a later setItem() cannot change which item is
        // pinned. The strip's own pin state is not touched here; it changes only through
        // setPinned().
        co_await model->actions().togglePin(std::move(item), pinned);
    }
}

QCoro::Task<void> metaStripTrash(QPointer<AppModel> model, LibraryItem item)
{
    if (model) {
        co_await model->actions().deleteItem(std::move(item), false);
    }
}

// The folder path's facts through the model's client; the lambdas that hand these out only
// pass the values on, so no coroutine outlives a closure it reads.
QCoro::Task<QStringList> metaStripItemFolders(QPointer<APIClient> api, QString itemId)
{
    // With the client gone the answer is an empty list instead of an error.
    if (!api) {
        co_return QStringList();
    }
    QCoro::Task<QStringList> fetching = api->fetchItemFolders(std::move(itemId));
    QStringList ids = co_await std::move(fetching);
    co_return ids;
}

QCoro::Task<FoldersResponse> metaStripFolderList(QPointer<APIClient> api)
{
    if (!api) {
        co_return FoldersResponse();
    }
    QCoro::Task<FoldersResponse> fetching = api->fetchFolders();
    FoldersResponse response = co_await std::move(fetching);
    co_return response;
}

QCoro::Task<void> metaStripFetchFolders(QPointer<AppModel> model, APIClient *api)
{
    try {
        // The raw client pointer is used only here, before the first suspension: a QCoro task
        // starts running as soon as it is called.
        QCoro::Task<FoldersResponse> fetching = api->fetchFolders();
        FoldersResponse response = co_await std::move(fetching);
        // The model can be destroyed while the request is under way, so it is checked again after
        // the wait.
        if (model) {
            model->library().setFolders(std::move(response.folders));
        }
    } catch (...) {
        // Without folders the menu simply lists none; nothing shows on the strip, but the
        // failure goes to the diagnostics.
        captureDiagnostic(QStringLiteral("item.meta_strip.folders_failed"), {}, std::current_exception());
    }
}

} // namespace

// The glyph and the folder's name in one click target.
class MetaFolderButton : public QAbstractButton {
public:
    explicit MetaFolderButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(Theme::displayFont(13));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Changes only the ink the button is painted with; the state that decides the next click is
    // the strip's m_folderMenuOpen.
    void setOpen(bool open)
    {
        m_open = open;
        update();
    }
    [[nodiscard]] QColor ink() const { return m_open ? Theme::ink : Theme::muted; }

    // Glyph, gap, capped name and 2 spare pixels: a name 60 wide gives 13 + 5 + 60 + 2 = 80, and
    // one 300 wide is capped at 13 + 5 + 180 + 2 = 200.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(int(kMetaFolderGlyph) + kMetaFolderGap
                         + std::min(metrics.horizontalAdvance(text()), kMetaFolderMaxTextWidth) + 2,
                     std::max(metrics.height(), int(kMetaFolderGlyph)) + 4);
    }
    // Short of room, the name shrinks to its "…".
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        // A name narrower than the ellipsis keeps its own width, so the minimum does not exceed
        // what the text needs.
        const int least = std::min(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(QStringLiteral("\u2026")));
        return QSize(int(kMetaFolderGlyph) + kMetaFolderGap + least + 2, sizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = ink();
        paintGlyph(painter, Glyph::folder, QRectF(0, (height() - kMetaFolderGlyph) / 2, kMetaFolderGlyph, kMetaFolderGlyph),
                   color);
        painter.setPen(color);
        painter.setFont(font());
        const int x = int(kMetaFolderGlyph) + kMetaFolderGap;
        // Elides to the width the button really has, which fitFolderLabel() may have cut below the
        // size hint. At the full hint the name has its width plus 2 pixels and stays whole, unless
        // the cap applied.
        const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - x);
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    bool m_open = false;
};

// Creates the parts, lays them out, connects the buttons and fills in the texts last. The model
// may be null: the breadcrumb then gets no folder source and the commands do nothing to the
// library.
ItemMetaStrip::ItemMetaStrip(AppModel *model, const LibraryItem &item, bool isPinned, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item)
    , m_pinned(isPinned)
{
    setObjectName(QStringLiteral("ItemMetaStrip"));
    ItemLocationBreadcrumb::FolderSource source;
    if (model && model->services().api) {
        QPointer<APIClient> api(model->services().api);
        source.itemFolders = [api](QString itemId) { return metaStripItemFolders(api, std::move(itemId)); };
        source.folders = [api] { return metaStripFolderList(api); };
    }
    m_breadcrumb = new ItemLocationBreadcrumb(m_item, this, std::move(source));
    m_meta = new Dateline(QString(), Theme::muted, 11, this);
    m_meta->setObjectName(QStringLiteral("metaText"));
    m_meta->setElides(true);
    m_date = new Dateline(QString(), Theme::muted, 11, this);
    m_date->setObjectName(QStringLiteral("metaDate"));
    auto *pin = new MetaGlyphButton(Glyph::pin, 15, this);
    pin->setObjectName(QStringLiteral("metaPin"));
    // MetaGlyphButton is known only in this file, so the member has the base type and refresh()
    // casts it back. Whatever is stored here must be a MetaGlyphButton.
    m_pin = pin;
    m_folder = new MetaFolderButton(this);
    m_folder->setObjectName(QStringLiteral("metaFolder"));
    m_folder->setToolTip(QStringLiteral("Move to a folder"));
    // Lets eventFilter() see the button's moves and resizes, from which folderAnchorChanged() is
    // emitted.
    m_folder->installEventFilter(this);
    auto *trash = new MetaGlyphButton(Glyph::trash, 15, this);
    trash->setObjectName(QStringLiteral("metaTrash"));
    trash->setToolTip(QStringLiteral("Move to Trash"));
    trash->setAccessibleName(QStringLiteral("Move to Trash"));
    m_trash = trash;

    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(m_breadcrumb);
    left->addWidget(m_meta, 0, Qt::AlignLeft);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // fitFolderLabel() adds up the same spacing by hand, so parts added to or taken from this row
    // must be counted there too.
    row->setSpacing(kMetaSpacing);
    // The path and kind keep their room before the date and buttons.
    row->addLayout(left, 1);
    row->addStretch(0);
    row->addWidget(m_date, 0, Qt::AlignVCenter);
    row->addWidget(m_pin, 0, Qt::AlignVCenter);
    row->addWidget(m_folder, 0, Qt::AlignVCenter);
    row->addWidget(m_trash, 0, Qt::AlignVCenter);

    // The new state is worked out at the moment of the click from the pin state the page last set.
    connect(m_pin, &QAbstractButton::clicked, this,
            [this] { metaStripTogglePin(m_model, m_item, !m_pinned); });
    connect(m_trash, &QAbstractButton::clicked, this, [this] { metaStripTrash(m_model, m_item); });
    connect(m_folder, &QAbstractButton::clicked, this, &ItemMetaStrip::onFolderClicked);
    // Runs last because it writes to all the labels and buttons and measures them.
    refresh();
}

QString ItemMetaStrip::metaText(const LibraryItem &item)
{
    QString text = kindLabel(item);
    if (!item.durationSeconds || !(*item.durationSeconds > 0)) {
        return text;
    }
    // Fractions of a second and of a minute are cut, not rounded: 45 gives "0m", 754 gives "12m",
    // 3599 gives "59m", 3720 gives "1h 2m" and 7200 gives "2h 0m".
    const qint64 s = qint64(*item.durationSeconds);
    text += QStringLiteral(" \u00B7 ");
    if (s < 3600) {
        return text + QString::number(s / 60) + QStringLiteral("m");
    }
    return text + QString::number(s / 3600) + QStringLiteral("h ") + QString::number((s % 3600) / 60) + QStringLiteral("m");
}

QString ItemMetaStrip::dateText(const QDateTime &date, const QDateTime &now)
{
    // Passes no locale, so the application's default QLocale decides the order and the separators.
    return itemMetaDateText(date, now);
}

void ItemMetaStrip::setItem(const LibraryItem &item)
{
    // An equal item changes nothing, which spares the breadcrumb and the layout needless work.
    if (item == m_item) {
        return;
    }
    m_item = item;
    m_breadcrumb->setItem(item);
    refresh();
}

void ItemMetaStrip::setPinned(bool pinned)
{
    m_pinned = pinned;
    refresh();
}

// Emits no signal, so the page can call this in answer to folderMenuOpenChanged() without starting
// a loop.
void ItemMetaStrip::setFolderMenuOpen(bool open)
{
    m_folderMenuOpen = open;
    m_folder->setOpen(open);
}

// Goes through window coordinates, so relativeTo need not be an ancestor of the strip, but both
// must be in the same window. With the button at (340, 64) in the window and relativeTo at (10,
// 50), the result starts at (330, 14).
QRect ItemMetaStrip::folderAnchor(const QWidget *relativeTo) const
{
    const QRect local = m_folder->geometry();
    if (!relativeTo || relativeTo == this) {
        return local;
    }
    return QRect(mapTo(relativeTo->window(), local.topLeft()) - relativeTo->mapTo(relativeTo->window(), QPoint()),
                 local.size());
}

QAbstractButton *ItemMetaStrip::pinButton() const
{
    return m_pin;
}

QAbstractButton *ItemMetaStrip::folderButton() const
{
    return m_folder;
}

QAbstractButton *ItemMetaStrip::trashButton() const
{
    return m_trash;
}

QString ItemMetaStrip::folderLabel() const
{
    return m_item.folderName.value_or(QStringLiteral("Folder"));
}

QString ItemMetaStrip::shownDate() const
{
    // isHidden() tells only whether the label itself was hidden, so the answer is right even
    // before the strip is on screen.
    return m_date->isHidden() ? QString() : m_date->text();
}

QString ItemMetaStrip::shownMeta() const
{
    return m_meta->text();
}

QDateTime ItemMetaStrip::now() const
{
    // A clock supplied by the model's services takes precedence over the shared one.
    Clock *clock = m_model ? m_model->services().clock : nullptr;
    return (clock ? *clock : Clock::shared()).now();
}

// Rewrites every part from the stored item and flags. The date is worded against the clock at this
// moment, so its wording is settled until the next refresh.
void ItemMetaStrip::refresh()
{
    m_meta->setText(metaText(m_item));
    const std::optional<QDateTime> created = m_item.createdDate();
    m_date->setVisible(created.has_value());
    m_date->setText(created ? dateText(*created, now()) : QString());
    static_cast<MetaGlyphButton *>(m_pin)->setGlyph(m_pinned ? Glyph::pinOff : Glyph::pin);
    const QString pinHelp = m_pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin");
    m_pin->setToolTip(pinHelp);
    m_pin->setAccessibleName(pinHelp);
    m_folder->setText(folderLabel());
    m_folder->setAccessibleName(folderLabel());
    m_folder->setOpen(m_folderMenuOpen);
    m_folder->updateGeometry();
    // The room for the folder's name depends on the texts set above, so the fit comes after them.
    fitFolderLabel();
}

void ItemMetaStrip::onFolderClicked()
{
    runFolderClick(this, m_model, m_item.userItemId, m_folderMenuOpen);
}

QCoro::Task<void> ItemMetaStrip::runFolderClick(QPointer<ItemMetaStrip> self, QPointer<AppModel> model, QString itemId,
                                                   bool wasOpen)
{
    // Only opening waits for the commit, since the panel about to open files the item; closing
    // goes straight on.
    if (!wasOpen) {
        QCoro::Task<void> committing = commitBornNote(model, itemId);
        co_await std::move(committing);
    }
    // The strip can be destroyed during the wait.
    if (!self) {
        co_return;
    }
    // Sets the opposite of the state at the click, not of the state now: two clicks during one
    // commit both open the panel instead of the second closing it again.
    self->setFolderMenuOpen(!wasOpen);
    Q_EMIT self->folderMenuOpenChanged(!wasOpen);
    if (model && model->library().folders().isEmpty() && model->services().api) {
        // Started and not awaited, so the panel does not wait for the list. A list that is still
        // empty is asked for again at the next click.
        metaStripFetchFolders(model, model->services().api);
    }
}

QCoro::Task<void> ItemMetaStrip::commitBornNote(QPointer<AppModel> model, QString itemId)
{
    NoteBirth *birth = model ? model->services().noteBirth : nullptr;
    if (!birth || !birth->hasDraft(itemId)) {
        co_return;
    }
    QCoro::Task<std::optional<NoteBirth::Committed>> committing = birth->commitNote(itemId);
    std::optional<NoteBirth::Committed> committed = co_await std::move(committing);
    // Without a committed result nothing enters the library list, and the model may have gone
    // during the wait.
    if (committed && model) {
        model->library().trackNoteBirth(committed->row, std::move(committed->creation), true);
    }
}

void ItemMetaStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitFolderLabel();
}

bool ItemMetaStrip::event(QEvent *event)
{
    // A part's text changed (the path, once its folders are known): its room changed with it.
    if (event->type() == QEvent::LayoutRequest) {
        fitFolderLabel();
    }
    return QWidget::event(event);
}

// Example: a path 200 wide, two buttons of 21 and three gaps of 16 make 290, and a date 50 wide
// with its gap makes 356. A strip of 420 leaves 64, so a folder button that wants 100 is limited
// to 64; a strip of 480 leaves 124 and the limit is lifted.
void ItemMetaStrip::fitFolderLabel()
{
    // Short of room, the folder's name gives way first: the path and kind, the date and the
    // glyph buttons keep theirs while the name can still shrink.
    int others = std::max(m_breadcrumb->sizeHint().width(), m_meta->sizeHint().width()) + m_pin->width() +
                 m_trash->width() + 3 * kMetaSpacing;
    // A hidden date takes neither width nor spacing in the layout.
    if (!m_date->isHidden()) {
        others += m_date->sizeHint().width() + kMetaSpacing;
    }
    const int room = std::max(width() - others, m_folder->minimumSizeHint().width());
    const int limit = room >= m_folder->sizeHint().width() ? QWIDGETSIZE_MAX : room;
    // A new limit makes Qt request another layout, which comes back here through event(); leaving
    // an equal limit alone ends that round.
    if (m_folder->maximumWidth() != limit) {
        m_folder->setMaximumWidth(limit);
    }
}

bool ItemMetaStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_folder && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        Q_EMIT folderAnchorChanged();
    }
    // The event is only watched, not consumed, so the button still handles it.
    return QWidget::eventFilter(watched, event);
}

} // namespace quillary
