/*
 * Builds the list's title, sort and search controls and keeps them in step with the library model.
 * Typed text goes to the search controller, which reports text changes back to the field, while
 * the model's change signals all lead to syncFromModel, which rewrites the title, the sort
 * button's state and the marks in the menu. The sort menu exists only while open: setSortOpen
 * builds it, places it and attaches a dismissal watcher, and takes both down on closing. A focus
 * request made while the header is hidden waits for the next show event.
 */
#include "library/LibraryListHeader.h"

#include "app/ui/SpotlightAnchors.h"

#include "app/model/AppModel.h"
#include "app/ui/PanelRowButton.h"
#include "app/ui/Theme.h"
#include "library/LibraryGlyphButton.h"
#include "library/LibraryRoundedPanel.h"
#include "library/LibrarySearchController.h"
#include "library/SortMenuDismissal.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The scope's name after the panel glyph; the whole label takes clicks.
class LibraryTitleButton : public QAbstractButton {
public:
    explicit LibraryTitleButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Folders"));
        setObjectName(QStringLiteral("LibraryTitleButton"));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(Theme::displayFont(21, MDFontWeight::medium));
        // The 13-wide glyph, a gap of 6, the text and 2 spare. The painter below starts the text
        // at 19, the sum of the first two, so these numbers must change together.
        return {13 + 6 + metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }
    // Lets the layout squeeze a long title down to 60 wide; the text is then elided instead of
    // pushing the buttons out of the row.
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, Glyph::panel, QRectF(0, (height() - 13) / 2.0, 13, 13), Theme::muted);
        painter.setFont(Theme::displayFont(21, MDFontWeight::medium));
        painter.setPen(Theme::ink);
        const QRect area = rect().adjusted(19, 0, 0, 0);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// Three lines of falling length in a 14-point frame, centred in 28 points.
class LibrarySortButton : public QAbstractButton {
public:
    explicit LibrarySortButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("LibrarySortButton"));
        setAccessibleName(QStringLiteral("Sort library"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        // Centres the 14-point frame: (28 - 14) / 2 = 7 on each side. The lines below are
        // symmetric about x = 7 within it.
        painter.translate(7, 7);
        QPen pen(Theme::ink, 7.0 / 6.0, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawLine(QPointF(7.0 / 6, 35.0 / 12), QPointF(77.0 / 6, 35.0 / 12));
        painter.drawLine(QPointF(3.5, 7), QPointF(10.5, 7));
        painter.drawLine(QPointF(5.25, 133.0 / 12), QPointF(8.75, 133.0 / 12));
    }
};

} // namespace

LibraryListHeader::LibraryListHeader(AppModel &model, QWidget *menuOverlay, std::function<void()> onOpenFolders,
                                     std::function<void()> onCollapse, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_overlay(menuOverlay)
    , m_controller(new LibrarySearchController(model, this))
{
    setObjectName(QStringLiteral("LibraryListHeader"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 44, 20, 16);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto *title = new LibraryTitleButton(this);
    m_title = title;
    // The scope's name opens the folders, so the tour points there for them.
    SpotlightAnchors::mark(title, SpotlightTarget::folders);
    connect(title, &QAbstractButton::clicked, this, [open = std::move(onOpenFolders)] {
        if (open) {
            open();
        }
    });
    titleRow->addWidget(title, 1);
    auto *sort = new LibrarySortButton(this);
    m_sort = sort;
    connect(sort, &QAbstractButton::clicked, this, [this] { setSortOpen(!sortOpen()); });
    titleRow->addWidget(sort);
    // Without a callback no button is made and hideButton() returns null, so callers must check
    // it. The test also keeps an empty function from being connected, which would throw when
    // called.
    if (onCollapse) {
        m_hide = new LibraryGlyphButton(Glyph::panel, 13, 20, this);
        m_hide->setObjectName(QStringLiteral("LibraryHideListButton"));
        m_hide->setToolTip(QStringLiteral("Hide list"));
        connect(m_hide, &QAbstractButton::clicked, this, std::move(onCollapse));
        titleRow->addWidget(m_hide);
    }
    column->addLayout(titleRow);

    auto *box = new LibraryRoundedPanel(10, Theme::surface, Theme::faint, this);
    box->setObjectName(QStringLiteral("LibrarySearchBox"));
    m_searchBox = box;
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 7, 10, 7);
    boxRow->setSpacing(8);
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("LibrarySearchField"));
    m_field->setFrame(false);
    m_field->setFont(Theme::displayFont(13));
    m_field->setPlaceholderText(QString::fromUtf8("Search your library\u2026"));
    m_field->setAccessibleName(QStringLiteral("Search your library"));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::ink);
    palette.setColor(QPalette::PlaceholderText, Theme::muted);
    m_field->setPalette(palette);
    m_field->setText(m_controller->searchText());
    m_field->installEventFilter(this);
    boxRow->addWidget(m_field, 1);
    m_clear = new LibraryGlyphButton(Glyph::close, 11, 20, box);
    m_clear->setObjectName(QStringLiteral("LibraryClearSearchButton"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    boxRow->addWidget(m_clear);
    column->addWidget(box);

    // textEdited fires for the user's edits but not for setText, so text written into the field
    // from the controller doesn't come back here as a new edit.
    connect(m_field, &QLineEdit::textEdited, m_controller, &LibrarySearchController::setSearchText);
    connect(m_field, &QLineEdit::returnPressed, m_controller, &LibrarySearchController::submit);
    connect(m_clear, &QAbstractButton::clicked, m_controller, &LibrarySearchController::clear);
    connect(m_controller, &LibrarySearchController::searchTextChanged, this, [this](const QString &text) {
        // While the user types, the field already holds this text. Setting it again would move the
        // cursor to the end and clear the undo history.
        if (m_field->text() != text) {
            m_field->setText(text);
        }
        m_clear->setVisible(!text.isEmpty());
    });
    connect(m_controller, &LibrarySearchController::focusRequested, this, &LibraryListHeader::focusSearchField);
    for (auto change : {&LibraryModel::scopeChanged, &LibraryModel::foldersChanged, &LibraryModel::queryChanged,
                        &LibraryModel::sortChanged}) {
        connect(&model.library(), change, this, &LibraryListHeader::syncFromModel);
    }
    // The connection above reports later changes only, so the starting state is set by hand.
    m_clear->setVisible(!m_controller->searchText().isEmpty());
    syncFromModel();
}

LibraryListHeader::~LibraryListHeader()
{
    // The watcher goes first, as its callback points to this header. The panel needs its own
    // delete because its parent is normally the overlay, not the header; if the overlay has
    // already destroyed it, the QPointer is null and the delete does nothing.
    delete m_dismissal;
    delete m_sortPanel;
}

QAbstractButton *LibraryListHeader::titleButton() const
{
    // The cast holds because the constructor stores a LibraryTitleButton here and nothing replaces
    // it.
    return static_cast<QAbstractButton *>(m_title);
}

QAbstractButton *LibraryListHeader::sortButton() const
{
    return static_cast<QAbstractButton *>(m_sort);
}

QString LibraryListHeader::titleText() const
{
    return titleButton()->text();
}

void LibraryListHeader::syncFromModel()
{
    if (!m_model) {
        return;
    }
    const AppModel &model = *m_model;
    const QString title = libraryListTitle(model.library().scope(), model.library().folders());
    if (titleButton()->text() != title) {
        titleButton()->setText(title);
        titleButton()->updateGeometry();
        titleButton()->update();
    }
    // Sorting is disabled while the model holds a query. This reads the model's query, not the
    // text in the field.
    const bool searching = !model.library().query().isEmpty();
    sortButton()->setEnabled(!searching);
    sortButton()->setToolTip(librarySortTooltip(model.library().sort(), model.library().query()));
    sortButton()->setAccessibleDescription(librarySortLabel(model.library().sort()));
    const QList<LibrarySortOption> &options = librarySortOptions();
    const QList<PanelRowButton *> rows = sortRows();
    // Rows and options pair up by index, which relies on setSortOpen adding the rows in option
    // order. If the second option is the current sort, the second row gets the bullet and the
    // others an empty string. With the menu closed there are no rows and the loop does nothing.
    for (qsizetype i = 0; i < rows.size() && i < options.size(); ++i) {
        rows[i]->setTrailing(options[i].value == model.library().sort() ? QString::fromUtf8("\u2022") : QString());
    }
}

QList<PanelRowButton *> LibraryListHeader::sortRows() const
{
    return m_sortPanel ? m_sortPanel->findChildren<PanelRowButton *>(QString(), Qt::FindDirectChildrenOnly)
                       : QList<PanelRowButton *>();
}

void LibraryListHeader::setSortOpen(bool open)
{
    // Makes repeated calls harmless: a second request to close returns before it reaches the null
    // panel below.
    if (open == sortOpen()) {
        return;
    }
    if (!open) {
        if (m_dismissal) {
            // Watching must end now, because the object itself lives on until the event loop
            // deletes it.
            m_dismissal->stopWatching();
            // Later: this may run inside the watcher's own event filter.
            m_dismissal->deleteLater();
            m_dismissal = nullptr;
        }
        m_sortPanel->hide();
        // Deleted later because a row's click can lead here, and that row is a child of the panel
        // still emitting its signal. Clearing the pointer makes sortOpen() false at once.
        m_sortPanel->deleteLater();
        m_sortPanel = nullptr;
        return;
    }
    // The overlay must be an ancestor of the header, since placeSortPanel maps the button's
    // position into it. If it is gone, the header itself serves.
    QWidget *overlay = m_overlay ? m_overlay.data() : this;
    auto *panel = new LibraryRoundedPanel(10, Theme::canvas, Theme::lineStrong, overlay);
    panel->setObjectName(QStringLiteral("LibrarySortMenu"));
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    for (const LibrarySortOption &option : librarySortOptions()) {
        auto *row = new PanelRowButton(option.label, panel);
        row->setObjectName(QStringLiteral("sort:") + option.value);
        connect(row, &QAbstractButton::clicked, this, [this, value = option.value] {
            setSortOpen(false);
            m_controller->chooseSort(value);
        });
        rows->addWidget(row);
    }
    // The width is fixed before adjustSize, which then settles the height for that width.
    panel->setFixedWidth(kSortMenuWidth);
    panel->adjustSize();
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    panel->setGraphicsEffect(shadow);
    // Must be set before the next two calls: both find the panel through this member, so the rows
    // would get no bullet and the panel no position.
    m_sortPanel = panel;
    syncFromModel();
    placeSortPanel();
    panel->show();
    panel->raise();
    m_dismissal = new SortMenuDismissal(panel, [this] { setSortOpen(false); });
}

void LibraryListHeader::placeSortPanel()
{
    if (!m_sortPanel) {
        return;
    }
    QWidget *overlay = m_sortPanel->parentWidget();
    // Right edges line up, with the menu 4 below the button. For a 28 by 28 button at (200, 44), x
    // is 200 + 28 - 140 = 88 and y is 44 + 28 + 4 = 76.
    const QRect button(sortButton()->mapTo(overlay, QPoint(0, 0)), sortButton()->size());
    m_sortPanel->move(button.x() + button.width() - kSortMenuWidth, button.y() + button.height() + 4);
}

void LibraryListHeader::focusSearchField()
{
    // A header inside a hidden page counts as not visible too, so the request is kept for
    // showEvent.
    if (isVisible()) {
        m_focusPending = false;
        m_field->setFocus(Qt::ShortcutFocusReason);
    } else {
        m_focusPending = true;
    }
}

void LibraryListHeader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Catches up with the controller's text before the field can take the focus.
    if (m_controller->searchText() != m_field->text()) {
        m_field->setText(m_controller->searchText());
    }
    // Qt marks the widget visible before it sends the show event, so this call sets the focus and
    // clears the flag instead of storing the request again.
    if (m_focusPending) {
        focusSearchField();
    }
}

bool LibraryListHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The border is brighter while the field has the focus.
        m_searchBox->setBorder(m_field->hasFocus() ? Theme::muted : Theme::faint);
    }
    // The focus events are only observed; passing them on lets the field handle them as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace quillary
