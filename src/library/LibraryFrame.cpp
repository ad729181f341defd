/*
 * Puts the library page together from the folders panel, the list or its collapsed strip, the
 * resize handle, the detail page and the creation button, and places them by hand without a Qt
 * layout. Signals from navigation, the library and the trash lead to sync, which closes the
 * folders panel when the item chat opens, has syncDetail choose the detail page and then calls
 * layoutParts. The list's width and collapsed state live in the user defaults, or in local members
 * when there are none. finish lets the detail page end first and only then stops listening.
 */
#include "library/LibraryFrame.h"
#include "app/ui/FinishingPage.h"

#include "app/ui/SpotlightAnchors.h"

#include "api/LibraryItemDisplay.h"
#include "app/model/AppModel.h"
#include "app/ui/Theme.h"
#include "library/LibraryFrameLayout.h"
#include "library/LibraryGlyphButton.h"
#include "library/LibraryListHeader.h"
#include "library/FoldersPanel.h"
#include "library/LibraryList.h"
#include "library/TrashedItemPage.h"
#include "platform/UserDefaults.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace quillary {

namespace {

// Both keys are read by listWidth and listCollapsed and written through setDefault, which tells
// them apart by name.
constexpr auto kListWidthKey = "libraryListWidth";
constexpr auto kListCollapsedKey = "libraryListCollapsed";

QCoro::Task<ItemTrash::RestoreOutcome> libraryFrameRestore(QPointer<AppModel> model, LibraryItem item)
{
    if (!model) {
        // With the model gone the waiting page still gets an outcome, a failure with its text.
        co_return ItemTrash::RestoreOutcome{false, QString::fromLatin1(ItemTrash::kRestoreFailedText)};
    }
    QCoro::Task<ItemTrash::RestoreOutcome> restoring = model->actions().restoreItem(std::move(item));
    co_return co_await std::move(restoring);
}

QCoro::Task<void> libraryFramePurge(QPointer<AppModel> model, LibraryItem item)
{
    if (model) {
        co_await model->actions().deleteItem(std::move(item), true);
    }
}

QCoro::Task<void> libraryFrameCreateNote(QPointer<AppModel> model)
{
    if (model) {
        co_await model->actions().createNote();
    }
}

// Nothing selected: "Select an item", or the Trash's own words while the list shows it.
class LibraryEmptyDetail : public QWidget {
public:
    LibraryEmptyDetail(LibraryEmptyDetailText text, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text))
    {
        setObjectName(QStringLiteral("LibraryEmptyDetail"));
    }
    const LibraryEmptyDetailText &text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas);
        const QFont titleFont = Theme::displayFont(18, MDFontWeight::semibold);
        const QFont subtitleFont = Theme::displayFont(13);
        const int titleHeight = QFontMetrics(titleFont).height();
        const int subtitleHeight = QFontMetrics(subtitleFont).height();
        // Centers the two lines as one block. In a height of 600 with lines of 24 and 16 the block
        // is 46 high and starts at 277, which leaves 277 below it.
        const int top = (height() - titleHeight - 6 - subtitleHeight) / 2;
        painter.setFont(titleFont);
        painter.setPen(Theme::ink);
        painter.drawText(QRect(0, top, width(), titleHeight), Qt::AlignCenter, m_text.title);
        painter.setFont(subtitleFont);
        painter.setPen(Theme::muted);
        painter.drawText(QRect(0, top + titleHeight + 6, width(), subtitleHeight), Qt::AlignCenter, m_text.subtitle);
    }

private:
    LibraryEmptyDetailText m_text;
};

// The selected item until its own page exists here: its title and its kind.
class LibraryItemSummary : public QWidget {
public:
    LibraryItemSummary(const LibraryItem &item, QWidget *parent)
        : QWidget(parent)
        , m_title(displayTitle(item))
        , m_kind(kindLabel(item))
    {
        setObjectName(QStringLiteral("LibraryItemSummary"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas);
        const QRect column = rect().adjusted(40, 44, -40, 0);
        const QFont titleFont = Theme::displayFont(32, MDFontWeight::medium);
        painter.setFont(titleFont);
        painter.setPen(Theme::ink);
        // Measures the wrapped title so that the kind goes right below it: a title 80 high puts
        // the kind at 44 + 80 + 8 = 132.
        const QRect title = painter.boundingRect(column, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_title);
        painter.drawText(column, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_title);
        painter.setFont(Theme::displayFont(13));
        painter.setPen(Theme::muted);
        painter.drawText(column.adjusted(0, title.height() + 8, 0, 0), Qt::AlignLeft | Qt::AlignTop, m_kind);
    }

private:
    QString m_title;
    QString m_kind;
};

// The 9-point strip right of the list: a 1-point rule; dragging it resizes the list.
class LibraryResizeHandle : public QWidget {
public:
    explicit LibraryResizeHandle(LibraryFrame *frame)
        : QWidget(frame)
        , m_frame(frame)
    {
        setObjectName(QStringLiteral("LibraryResizeHandle"));
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(0, 0, 1, height()), Theme::line); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Global coordinates are needed because the handle moves along with the drag, and a
        // position relative to it would shift under the pointer. dragHandle gets the whole
        // distance since the press, not the step since the last move.
        m_pressX = event->globalPosition().x();
        m_dragging = true;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragging) {
            m_frame->dragHandle(event->globalPosition().x() - m_pressX);
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_dragging = false;
        // Drops the base width, so that the next drag starts from the width then on show.
        m_frame->endHandleDrag();
    }

private:
    LibraryFrame *m_frame;
    qreal m_pressX = 0;
    bool m_dragging = false;
};

// The collapsed list: "Show list" near the top, a rule at the trailing edge.
class LibraryCollapsedStrip : public QWidget {
public:
    LibraryCollapsedStrip(LibraryFrame *frame)
        : QWidget(frame)
    {
        setObjectName(QStringLiteral("LibraryCollapsedStrip"));
        auto *button = new LibraryGlyphButton(Glyph::panel, 15, 28, this);
        button->setObjectName(QStringLiteral("LibraryShowListButton"));
        button->setToolTip(QStringLiteral("Show list"));
        button->move(4, 46);
        QObject::connect(button, &QAbstractButton::clicked, frame, &LibraryFrame::showList);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), Theme::line);
    }
};

// The round accent button with a plus.
class LibraryCreationButton : public QAbstractButton {
public:
    explicit LibraryCreationButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("LibraryCreationButton"));
        setFixedSize(48, 48);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("New note or save"));
        setAccessibleName(QStringLiteral("New note or save"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent);
        painter.drawEllipse(rect());
        paintGlyph(painter, Glyph::plus, QRectF(14, 14, 20, 20), Qt::white);
    }
    bool hitButton(const QPoint &pos) const override
    {
        // Only the circle takes clicks, not the corners of its square. At 48 wide the radius is
        // 24: the point (2, 2) lies about 31 from the center and misses, while (24, 1) lies 23
        // away and hits.
        return QLineF(pos, QRectF(rect()).center()).length() <= width() / 2.0;
    }
};

} // namespace

LibraryFrame::LibraryFrame(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("LibraryFrame"));
    m_list = new LibraryList(*model, [this] { toggleFolders(); }, [this] { collapseList(); }, this);
    SpotlightAnchors::mark(m_list, SpotlightTarget::libraryList);
    m_handle = new LibraryResizeHandle(this);
    m_strip = new LibraryCollapsedStrip(this);
    auto *create = new LibraryCreationButton(this);
    m_create = create;
    connect(create, &QAbstractButton::clicked, this, &LibraryFrame::openCreationMenu);
    // Remembers the last known state, which lets sync tell an opening chat from one that was open
    // already.
    m_itemChatOpen = model->navigation().itemChatOpen();
    connect(&model->navigation(), &Navigation::itemChatOpenChanged, this, &LibraryFrame::sync);
    // The selected item and its rows decide the detail.
    connect(&model->library(), &LibraryModel::selectionChanged, this, &LibraryFrame::sync);
    connect(&model->library(), &LibraryModel::rowsChanged, this, &LibraryFrame::sync);
    connect(&model->library(), &LibraryModel::scopeChanged, this, &LibraryFrame::sync);
    if (ItemTrash *trash = model->services().trash) {
        connect(trash, &ItemTrash::changed, this, &LibraryFrame::sync);
    }
    // Has to come last: layoutParts uses the list, handle, strip and button without testing them.
    // This call also makes the first detail page.
    sync();
}

LibraryFrame::~LibraryFrame()
{
    // Must happen before the base destructor deletes the child widgets. Qt drops the connections
    // by itself only later, and a signal in between would call sync on a frame that is partly
    // gone.
    stopListening();
}

void LibraryFrame::finish()
{
    if (m_finished) {
        return;
    }
    // The page finishes while the frame still listens, so changes from its last saves are still
    // taken in. After that m_finished makes sync return early, and a second finish does nothing.
    finishPage(m_detail);
    m_finished = true;
    stopListening();
}

void LibraryFrame::stopListening()
{
    // Navigation and library are reached through the model, so without it there is nothing to
    // disconnect. Only connections with this frame as receiver are cut; those of its children
    // stay. Calling it twice, from finish and again from the destructor, does no harm.
    if (m_model) {
        disconnect(&m_model->navigation(), nullptr, this, nullptr);
        disconnect(&m_model->library(), nullptr, this, nullptr);
        if (ItemTrash *trash = m_model->services().trash) {
            disconnect(trash, nullptr, this, nullptr);
        }
    }
}

double LibraryFrame::listWidth() const
{
    const UserDefaults *defaults = m_model ? m_model->services().defaults : nullptr;
    const std::optional<double> stored = defaults ? defaults->number(QString::fromLatin1(kListWidthKey)) : std::nullopt;
    // This is the width the user asked for, not always the one on show: layoutParts passes it
    // through libraryShownListWidth first. The local member counts only when there are no user
    // defaults.
    return defaults ? stored.value_or(kLibraryListDefaultWidth) : m_localWidth;
}

bool LibraryFrame::listCollapsed() const
{
    const UserDefaults *defaults = m_model ? m_model->services().defaults : nullptr;
    return defaults ? defaults->boolean(QString::fromLatin1(kListCollapsedKey)).value_or(false) : m_localCollapsed;
}

bool LibraryFrame::listShown() const
{
    // Before the first layout the frame counts as 1,200 points wide.
    const double available = testAttribute(Qt::WA_Resized) || isVisible() ? width() : 1200.0;
    return libraryListShown(listCollapsed(), m_model && m_model->navigation().itemChatOpen(), available, listWidth());
}

void LibraryFrame::setDefault(const QString &key, const QVariant &value)
{
    if (UserDefaults *defaults = m_model ? m_model->services().defaults : nullptr) {
        defaults->setValue(key, value);
    } else if (key == QLatin1String(kListWidthKey)) {
        m_localWidth = value.toDouble();
    } else {
        // Takes whatever key is not the width, so a third setting would need a branch of its own.
        m_localCollapsed = value.toBool();
    }
}

void LibraryFrame::toggleFolders()
{
    if (m_folders) {
        // The call may come from the panel's own close button or Escape handler, so the panel is
        // hidden now but deleted later. Clearing the pointer at once makes layoutParts give its
        // room back.
        m_folders->hide();
        m_folders->deleteLater();
        m_folders = nullptr;
    } else if (m_model) {
        // A new panel at each opening, which is why its collapsed folders start afresh and its
        // list is loaded again.
        m_folders = new FoldersPanel(*m_model, [this] { toggleFolders(); }, this);
        m_folders->show();
        // So that Escape reaches it.
        m_folders->setFocus();
        // The other half of the exclusion kept in sync. There an opening chat closes the panel;
        // here an opening panel closes the chat.
        m_model->navigation().setItemChatOpen(false);
    }
    layoutParts();
    // The rule beside the panel is painted by the frame itself, so the frame has to repaint when
    // the panel comes or goes.
    update();
}

void LibraryFrame::collapseList()
{
    setDefault(QString::fromLatin1(kListCollapsedKey), true);
    layoutParts();
}

void LibraryFrame::showList()
{
    setDefault(QString::fromLatin1(kListCollapsedKey), false);
    if (m_model) {
        // listShown weighs the item chat as well as the stored flag, so clearing the flag alone
        // might not bring the list back.
        m_model->navigation().setItemChatOpen(false);
    }
    layoutParts();
}

void LibraryFrame::focusSearch()
{
    m_list->header()->focusSearchField();
}

void LibraryFrame::dragHandle(double translation)
{
    // Fixed at the first move and kept until endHandleDrag, because the translation counts from
    // the press. With a base of 300, moves of 40 and then 55 are both applied to 300; adding them
    // to the latest width would make the list run ahead of the pointer.
    if (!m_dragBaseWidth) {
        // From the width on show, which is narrower than the stored one while the detail pane
        // keeps its room: the handle follows the pointer from where it is.
        m_dragBaseWidth = m_list->isVisible() ? std::min(listWidth(), double(m_list->width())) : listWidth();
    }
    setDefault(QString::fromLatin1(kListWidthKey), libraryDraggedListWidth(*m_dragBaseWidth, translation));
    layoutParts();
}

void LibraryFrame::endHandleDrag()
{
    m_dragBaseWidth.reset();
}

void LibraryFrame::openCreationMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LibraryCreationMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(Theme::displayFont(15));
    menu->setMinimumWidth(180);
    // The actions hold a guarded copy of the model and do not use the frame, so a note being
    // created does not depend on this page staying open.
    const QPointer<AppModel> model = m_model;
    connect(menu->addAction(QStringLiteral("New note")), &QAction::triggered, this,
            [model] { QCoro::Task<void> creating = libraryFrameCreateNote(model); });
    connect(menu->addAction(QStringLiteral("Save")), &QAction::triggered, this, [model] {
        if (model) {
            // Requested before navigating, so the request already stands when the destination
            // changes.
            model->navigation().setSaveBarFocusRequested(true);
            model->navigation().navigate(AppModel::Destination::home);
        }
    });
    // Lines up the right edges: for a button 48 wide the offset is 48 - 180 = -132. The menu opens
    // upward with a gap of 8, so a button at y = 700 and a menu 90 high give a top of 602. The 180
    // must match the minimum width above.
    const QPoint anchor = m_create->mapToGlobal(QPoint(m_create->width() - 180, 0));
    menu->popup(QPoint(anchor.x(), anchor.y() - menu->sizeHint().height() - 8));
}

void LibraryFrame::sync()
{
    if (!m_model || m_finished) {
        return;
    }
    const bool chatOpen = m_model->navigation().itemChatOpen();
    // Acts only on the change from closed to open, for which m_itemChatOpen must still hold the
    // old value; it is updated just below.
    if (chatOpen && !m_itemChatOpen && m_folders) {
        // The item chat and the folders panel exclude each other.
        toggleFolders();
    }
    m_itemChatOpen = chatOpen;
    m_create->setVisible(!chatOpen);
    // The detail goes first, because a new page gets its place and size only from layoutParts.
    syncDetail();
    layoutParts();
}

LibraryFrame::ItemPageFactory &libraryItemPageFactory()
{
    // One factory shared by the frames and made at first use. While it is empty, syncDetail falls
    // back to LibraryItemSummary.
    static LibraryFrame::ItemPageFactory factory;
    return factory;
}

void LibraryFrame::setItemPageFactory(ItemPageFactory factory)
{
    // Takes effect for pages made from now on; a page already on show is kept.
    libraryItemPageFactory() = std::move(factory);
}

void LibraryFrame::syncDetail()
{
    const AppModel &model = *m_model;
    const std::optional<LibraryItem> item = model.library().lookupSelectedItem();
    const bool trashScope = model.library().scope().kind == AppModel::Scope::Kind::trash;
    const bool inTrash = item && model.library().isInTrash(*item);
    const LibraryDetailKind kind = libraryDetailKind(item.has_value(), inTrash);
    // The key names the page that is wanted. An item with id a1 gives "a1", and "trash:a1" once it
    // is in the trash, so moving it there swaps the page although the selection stays the same.
    // Likewise the two empty keys make the wording follow the scope.
    QString key;
    switch (kind) {
    case LibraryDetailKind::empty:
        key = trashScope ? QStringLiteral("empty:trash") : QStringLiteral("empty");
        break;
    case LibraryDetailKind::trashedItem:
        // Here and in the next case item is dereferenced untested, which relies on
        // libraryDetailKind naming these kinds only when an item is present.
        key = QStringLiteral("trash:") + item->userItemId;
        break;
    case LibraryDetailKind::item:
        key = item->userItemId;
        break;
    }
    if (key == m_detailKey && m_detail) {
        return;
    }
    m_detailKey = key;
    if (m_detail) {
        // The old page finishes while this frame is whole: its final saves change the list,
        // and the sync they cause finds the new key already taken and keeps this page.
        // Deleted later: an action of the old page (its confirmation's button) may still be running.
        QWidget *old = m_detail;
        old->hide();
        finishPage(old);
        old->deleteLater();
        if (m_detail != old) {
            // A sync during the finish already put the page that is wanted now in its place.
            return;
        }
    }
    switch (kind) {
    case LibraryDetailKind::empty:
        m_detail = new LibraryEmptyDetail(libraryEmptyDetailText(trashScope), this);
        break;
    case LibraryDetailKind::trashedItem: {
        // The page calls back long after this function has returned, so the callbacks own a
        // guarded model pointer and a copy of the item.
        const QPointer<AppModel> model = m_model;
        const LibraryItem shown = *item;
        TrashedItemPage::Services services;
        services.trash = model->services().trash;
        // The store comes from a function that may itself be unset; the page then gets a null
        // pointer.
        services.store = model->services().store ? model->services().store() : nullptr;
        services.api = model->services().api;
        m_detail = new TrashedItemPage(
            shown, [model, shown] { return libraryFrameRestore(model, shown); },
            [model, shown] { return libraryFramePurge(model, shown); }, 32, 16, services, this);
        break;
    }
    case LibraryDetailKind::item:
        if (const auto &makePage = libraryItemPageFactory())
            m_detail = makePage(*item, m_model, this);
        else
            m_detail = new LibraryItemSummary(*item, this);
        break;
    }
    // A child added to a parent already on screen stays hidden until it is shown. It also lies
    // above its older siblings, so the creation button is raised again.
    m_detail->show();
    m_create->raise();
}

void LibraryFrame::layoutParts()
{
    // x is the left edge of the next part. With the folders panel open it starts at 241; a list
    // 300 wide and a handle of 9 bring it to 550, which leaves 650 for the detail in a frame 1200
    // wide.
    int x = 0;
    const int h = height();
    if (m_folders) {
        m_folders->setGeometry(0, 0, FoldersPanel::kWidth, h);
        x = FoldersPanel::kWidth + 1;
    }
    const bool shown = listShown();
    m_list->setVisible(shown);
    m_handle->setVisible(shown);
    m_strip->setVisible(!shown);
    if (shown) {
        // The local width hides the member function of that name, hence this->width(). The folders
        // panel's share is taken off first, so the list is fitted to the room that is left.
        const int width = int(std::lround(libraryShownListWidth(listWidth(), this->width() - x, kHandleWidth)));
        m_list->setGeometry(x, 0, width, h);
        m_handle->setGeometry(x + width, 0, kHandleWidth, h);
        x += width + kHandleWidth;
    } else {
        m_strip->setGeometry(x, 0, kStripWidth, h);
        x += kStripWidth;
    }
    if (m_detail) {
        // A frame too narrow for the parts on the left gives the detail no width, not a negative
        // one.
        m_detail->setGeometry(x, 0, std::max(0, width() - x), h);
    }
    m_list->raise();
    // Keeps 28 points from the right and bottom edges: in a frame of 1200 by 800 the 48-point
    // button lands at (1124, 724).
    m_create->move(width() - 28 - m_create->width(), h - 28 - m_create->height());
    m_create->raise();
}

void LibraryFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void LibraryFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
    if (m_folders) {
        // Fills the one-point gap that layoutParts leaves between the panel and the part next to
        // it.
        painter.fillRect(QRect(FoldersPanel::kWidth, 0, 1, height()), Theme::line);
    }
}

} // namespace quillary
