/*
 * Shows one note as a page with a title, rows of chips and an editor for the selected tab, and
 * turns the signals of NoteCanvasModel into widgets. renderFace() switches between loading, failed
 * and surface; the surface is built once, after which renderChips() and renderTab() refresh its
 * parts. User input goes to the model, whose signals then change the view, while the editors' text
 * goes straight to the model's NoteCanvasSaving. finish() should come before destruction, because
 * it flushes the open editor while the model and the saves still exist.
 */
#include "item/NoteCanvas.h"

#include "app/ui/SpotlightAnchors.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "app/ui/Theme.h"
#include "item/FolderMovePanel.h"
#include "item/ItemPageStripPanels.h"
#include "item/ChatChip.h"
#include "item/CreatePaneView.h"
#include "item/EditorRail.h"
#include "item/FolderMovePanelView.h"
#include "item/InlineEditor.h"
#include "item/ItemMetaStrip.h"
#include "item/TabChip.h"
#include "editor/EditorTextView.h"
#include "platform/NotificationBus.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillary {

namespace {

constexpr int kCanvasRailFadeMs = 150;
constexpr int kCanvasTitleSize = 32;
constexpr qreal kCanvasTitleTracking = -0.28;

// The canvas's title: one line in the display face, no frame; Return submits it, losing the
// focus commits it. A title nobody is editing reads from its start: a line edit keeps its caret
// (and so its view) where the last text set or typed left it, at the end. One too long for its
// line ends in an ellipsis then, not in a letter cut at the edge; while it is edited the line
// scrolls as any field's does.
class NoteCanvasTitleField : public QLineEdit {
public:
    NoteCanvasTitleField(NoteCanvasModel *model, QWidget *parent) : QLineEdit(parent), m_model(model)
    {
        connect(this, &QLineEdit::textChanged, this, [this]() {
            if (!hasFocus()) {
                setCursorPosition(0);
            }
        });
        QFont font = Theme::displayFont(kCanvasTitleSize, MDFontWeight::medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, kCanvasTitleTracking);
        setFont(font);
        setFrame(false);
        setPlaceholderText(QStringLiteral("Untitled"));
        setTextMargins(0, 12, 0, 12);
        QPalette pal = palette();
        pal.setColor(QPalette::Text, Theme::ink);
        pal.setColor(QPalette::PlaceholderText, Theme::muted);
        pal.setColor(QPalette::Base, Qt::transparent);
        setPalette(pal);
        setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The key is not passed on to QLineEdit, so Return emits neither returnPressed nor
        // editingFinished; submitTitle() is its only effect.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_model->submitTitle();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        // A menu of the field or another window taking the keyboard for a moment does not end
        // the editing: the caret stays where it was.
        if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
            setCursorPosition(0);
        }
        // Runs for every loss of focus, popups and window switches included, so the title is
        // committed even when the caret keeps its place.
        m_model->commitTitle();
    }
    void paintEvent(QPaintEvent *event) override
    {
        // The line edit's own text room: inside the text margins and its 2-pixel side margin.
        constexpr int kLineEditSideMargin = 2;
        // The text margins are 0 at the sides, so contents 600 wide leave 596 for text. This must
        // match the room QLineEdit uses, or the elided title would shift when editing starts.
        const QRect room =
            contentsRect().marginsRemoved(textMargins()).adjusted(kLineEditSideMargin, 0, -kLineEditSideMargin, 0);
        const QFontMetrics metrics(font());
        // The base class paints whatever needs its caret, selection, scrolling or placeholder.
        // Only an unfocused title wider than the room is drawn here.
        if (hasFocus() || text().isEmpty() || metrics.horizontalAdvance(text()) <= room.width()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(text(), Qt::ElideRight, room.width()));
    }

private:
    NoteCanvasModel *m_model;
};

// The tab area's two rows with the hairline along its bottom edge.
class NoteCanvasTabArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Drawn in the last pixel row, which the 14-pixel bottom margin of the area's layout keeps
        // clear of chips.
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::lineStrong);
    }
};

// QScrollArea fills the widgets it scrolls; they take the page's colour.
void paintCanvasBackground(QWidget *widget)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::canvas);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

// A row of chips that scrolls sideways without indicators when it is wider than its room.
QScrollArea *canvasChipScroller(QWidget *row, QWidget *parent)
{
    auto *scroller = new QScrollArea(parent);
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the row grow to the viewport's width, so its stretch has room to hold the chips at the
    // leading edge. A row whose minimum is wider than the viewport scrolls instead.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(row);
    paintCanvasBackground(scroller);
    paintCanvasBackground(scroller->viewport());
    paintCanvasBackground(row);
    scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // As tall as one chip: the row never scrolls up and down.
    scroller->setFixedHeight(TabChip(QStringLiteral("Note")).sizeHint().height());
    return scroller;
}

} // namespace

// The folder move panel over the whole canvas: an invisible layer whose click closes it, and
// the panel under the meta strip's folder button. It fades in, and out in 0.1 s.
class NoteCanvasFolderOverlay : public QWidget {
public:
    NoteCanvasFolderOverlay(NoteCanvasModel *model, QWidget *parent) : QWidget(parent), m_model(model)
    {
        m_fade = new QGraphicsOpacityEffect(this);
        m_fade->setOpacity(0);
        setGraphicsEffect(m_fade);
        m_animation = new QPropertyAnimation(m_fade, "opacity", this);
        m_animation->setEasingCurve(QEasingCurve::OutQuad);
        // The panel is deleted only once a fade-out has run to its end. If the menu was opened
        // again meanwhile, m_open is true and the panel stays. Deleting the panel takes its state
        // along, so m_panel, not m_state, tells whether there is one.
        connect(m_animation, &QPropertyAnimation::finished, this, [this]() {
            if (!m_open) {
                hide();
                delete m_panel;
                m_panel = nullptr;
            }
        });
        hide();
    }

    void open(const QRect &anchor, const LibraryItem &item, AppModel *appModel, APIClient *api)
    {
        m_open = true;
        // A panel still fading out is taken up again as it is, and the item passed in is then not
        // used. A new panel is built only after the old one has been deleted.
        if (!m_panel) {
            m_state = new FolderMovePanelState(item, appModel, api, this);
            m_state->loadItemFolders();
            m_panel = new FolderMovePanelView(m_state, [model = m_model]() { model->setFolderMenuOpen(false); }, this);
            // The state has to exist before the panel that is built on it, so it starts as the
            // overlay's child and then passes to the panel. From here on the two are deleted
            // together.
            m_state->setParent(m_panel);
        }
        m_anchor = anchor;
        setGeometry(parentWidget()->rect());
        place();
        show();
        raise();
        run(1, itempanel::kFolderMenuCloseMs);
    }

    void close()
    {
        // The model's signal can ask for closing when nothing is open; without this test each such
        // call would start another fade.
        if (!m_open) {
            return;
        }
        m_open = false;
        run(0, itempanel::kFolderMenuCloseMs);
    }

    // The canvas moved or resized: the layer covers it again, the panel follows the button.
    void follow(const QRect &anchor)
    {
        m_anchor = anchor;
        setGeometry(parentWidget()->rect());
        place();
    }

    void place()
    {
        if (m_panel) {
            // The anchor's lower right corner is computed by hand because QRect::right() and
            // bottom() lie one pixel short: x 100 with width 30 gives 130 here, where right()
            // gives 129.
            m_panel->move(noteCanvasFolderPanelOrigin(m_anchor.x() + m_anchor.width(), m_anchor.y() + m_anchor.height(), width()));
        }
    }

    [[nodiscard]] FolderMovePanelView *panel() const { return m_panel; }
    [[nodiscard]] bool isOpen() const { return m_open; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The invisible catch layer: a click beside the panel closes it.
        event->accept();
        // Closing goes through the model, so the strip's button and this layer change together
        // when showFolderMenu() hears of it.
        m_model->setFolderMenuOpen(false);
    }

private:
    void run(qreal to, int ms)
    {
        // stop() does not emit finished, so an interrupted fade never runs the clean-up above. The
        // new fade starts from the opacity reached: closing at 0.6 runs from 0.6 to 0 without a
        // jump.
        m_animation->stop();
        m_animation->setDuration(ms);
        m_animation->setStartValue(m_fade->opacity());
        m_animation->setEndValue(to);
        m_animation->start();
    }

    NoteCanvasModel *m_model;
    QGraphicsOpacityEffect *m_fade;
    QPropertyAnimation *m_animation;
    FolderMovePanelState *m_state = nullptr;
    FolderMovePanelView *m_panel = nullptr;
    QRect m_anchor;
    bool m_open = false;
};

NoteCanvasServices NoteCanvasServices::fromModel(AppModel *model)
{
    NoteCanvasServices services;
    services.canvas.model = model;
    // Without a model the other services stay unset; the NoteCanvas constructor then fills in the
    // buses.
    if (model) {
        services.canvas.api = model->services().api;
        services.canvas.store = model->services().store;
        services.canvas.noteBirth = model->services().noteBirth;
        services.canvas.clock = model->services().clock;
        services.canvas.bus = model->services().bus;
        services.editor.clock = model->services().clock;
        services.editor.bus = model->services().bus;
    }
    return services;
}

NoteCanvas::NoteCanvas(const LibraryItem &item, NoteCanvasServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_model(new NoteCanvasModel(item, m_services.canvas, this))
{
    // The order matters: the canvas's bus is settled first, then the editor's falls back to it, so
    // by default both use the same one and editor focus notices reach onNotification().
    if (!m_services.canvas.bus) {
        m_services.canvas.bus = &NotificationBus::shared();
    }
    if (!m_services.editor.bus) {
        m_services.editor.bus = m_services.canvas.bus;
    }
    if (!m_services.editor.clock) {
        m_services.editor.clock = m_services.canvas.clock;
    }
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::canvas);
    setPalette(pal);

    m_faces = new QStackedLayout(this);
    m_faces->setContentsMargins(0, 0, 0, 0);

    auto *loadingFace = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(loadingFace);
    auto *bar = new QProgressBar(loadingFace);
    // An empty range makes the bar a busy indicator with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    loadingLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_progress = bar;
    m_faces->addWidget(loadingFace);

    m_failed = new QLabel(QStringLiteral("Couldn't load this note."), this);
    m_failed->setAlignment(Qt::AlignCenter);
    m_failed->setFont(Theme::displayFont(14));
    m_failed->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    m_faces->addWidget(m_failed);

    connect(m_model, &NoteCanvasModel::bodyChanged, this, &NoteCanvas::renderFace);
    connect(m_model, &NoteCanvasModel::chipsChanged, this, &NoteCanvas::renderChips);
    connect(m_model, &NoteCanvasModel::tabChanged, this, &NoteCanvas::renderTab);
    connect(m_model, &NoteCanvasModel::editorFocusChanged, this, &NoteCanvas::showRail);
    connect(m_model, &NoteCanvasModel::deleteChildChanged, this, &NoteCanvas::presentDeleteDialog);
    connect(m_model, &NoteCanvasModel::folderMenuChanged, this, &NoteCanvas::showFolderMenu);
    connect(m_model, &NoteCanvasModel::bodyFocusRequested, this, [this](int request) {
        // Only the main tab's editor answers a focus request. When that editor is not built yet,
        // renderTab() hands it the model's bodyFocusRequest() as it is created.
        if (m_editor && m_model->tab().kind == NoteCanvasTab::Kind::main) {
            m_editor->update(m_model->markdown().value_or(QString()), 0, request);
        }
    });
    connect(m_model, &NoteCanvasModel::titleChanged, this, [this](const QString &title) {
        if (m_titleField && m_titleField->text() != title) {
            // setText() emits textChanged. The flag keeps a title that came from the model from
            // going back to it as if it had been typed, and the comparison above leaves the caret
            // alone when the text is already the same.
            m_syncingTitle = true;
            m_titleField->setText(title);
            m_syncingTitle = false;
        }
    });
    connect(m_model, &NoteCanvasModel::listedRowsChanged, this, &NoteCanvas::followListedItem);
    connect(m_model->saving(), &NoteCanvasSaving::noticeLineChanged, this, [this](const QString &line) {
        if (m_notice) {
            m_notice->setText(line);
        }
    });
    connect(m_services.canvas.bus, &NotificationBus::posted, this, &NoteCanvas::onNotification);
    connect(qApp, &QCoreApplication::aboutToQuit, m_model, &NoteCanvasModel::applicationWillTerminate);
    // The signals above report only changes, so the face the model starts with has to be drawn
    // once by hand.
    renderFace();
}

NoteCanvas::~NoteCanvas()
{
    // The editor's focus-out may post while ~QWidget closes the window, after this body. An
    // editor still open here (the canvas was never finished) goes without a final flush.
    disconnect(m_services.canvas.bus, nullptr, this, nullptr);
    disconnect(m_model, nullptr, this, nullptr);
}

void NoteCanvas::finish()
{
    if (m_finished) {
        return;
    }
    // Set before anything else: a later hideEvent() then does not report the disappearance a
    // second time, and renderTab() builds nothing if the calls below change the tab.
    m_finished = true;
    // What hiding the canvas does, for a canvas that ends while on show.
    if (isVisible()) {
        m_model->titleDisappeared();
        m_model->disappear();
    }
    // The model's later changes build nothing more; the open editor's final flush goes now,
    // while the saves and the views that hear of them are all alive.
    disconnect(m_model, nullptr, this, nullptr);
    disconnect(m_model->saving(), nullptr, this, nullptr);
    disconnect(m_services.canvas.bus, nullptr, this, nullptr);
    // Comes last but needs the model alive: dismantling the editor sends its final text through
    // callbacks into the saves, which do not depend on the connections just cut.
    dropTabContent();
}

QWidget *NoteCanvas::folderOverlay() const
{
    return m_folderOverlay;
}

void NoteCanvas::setBody(const std::optional<QString> &markdown, bool loading)
{
    m_model->setBody(markdown, loading);
}

void NoteCanvas::renderFace()
{
    // Going back to loading or failed only changes the visible page. The surface, with its editor
    // and the text in it, stays in memory and is shown again later.
    switch (m_model->face()) {
    case NoteCanvasModel::Face::loading:
        m_faces->setCurrentWidget(m_progress->parentWidget());
        return;
    case NoteCanvasModel::Face::failed:
        m_faces->setCurrentWidget(m_failed);
        return;
    case NoteCanvasModel::Face::surface:
        if (!m_surface) {
            buildSurface();
        }
        m_faces->setCurrentWidget(m_surface);
        renderChips();
        renderTab();
        return;
    }
}

void NoteCanvas::buildSurface()
{
    AppModel *appModel = m_services.canvas.model;
    m_surface = new QWidget(this);
    m_scroll = new QScrollArea(m_surface);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);

    auto *pane = new QWidget;
    pane->setAutoFillBackground(false);
    auto *paneLayout = new QHBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 48, 0);
    auto *column = new QWidget(pane);
    column->setMaximumWidth(kColumnMaxWidth);
    paneLayout->addStretch(1);
    // The column takes 100 of 102 parts up to its maximum width: of 1020 pixels it gets 1000 and
    // each side 10, if the maximum allows. Beyond the maximum the two equal stretches share the
    // rest and centre it.
    paneLayout->addWidget(column, 100);
    paneLayout->addStretch(1);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(24, 52, 24, 80);
    stack->setSpacing(16);

    // The title column: meta strip, title field, tab area.
    auto *titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(16);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    m_metaStrip = new ItemMetaStrip(appModel, m_model->listedItem(), m_model->isPinned(), column);
    // The strip only reports the wish to open the menu. The model holds the state, and
    // showFolderMenu() brings it back to the strip and the overlay.
    connect(m_metaStrip, &ItemMetaStrip::folderMenuOpenChanged, m_model, &NoteCanvasModel::setFolderMenuOpen);
    titleColumn->addWidget(m_metaStrip);
    titleColumn->addSpacing(36);
    m_titleField = new NoteCanvasTitleField(m_model, column);
    // Set before textChanged is connected, so filling in the first title does not count as an
    // edit.
    m_titleField->setText(m_model->title());
    connect(m_titleField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_syncingTitle) {
            m_model->setTitle(text);
        }
    });
    titleColumn->addWidget(m_titleField);
    SpotlightAnchors::mark(m_titleField, SpotlightTarget::itemTitle);

    auto *tabArea = new NoteCanvasTabArea(column);
    auto *tabRows = new QVBoxLayout(tabArea);
    tabRows->setContentsMargins(0, 0, 0, 14);
    tabRows->setSpacing(20);
    auto *actionLine = new QHBoxLayout;
    actionLine->setSpacing(4);
    auto *actions = new QWidget;
    m_actionRow = new QHBoxLayout(actions);
    m_actionRow->setContentsMargins(0, 0, 0, 0);
    m_actionRow->setSpacing(4);
    // renderChips() inserts chips in front of this stretch, so they stay packed at the leading
    // edge.
    m_actionRow->addStretch(1);
    QScrollArea *actionScroller = canvasChipScroller(actions, tabArea);
    SpotlightAnchors::mark(actionScroller, SpotlightTarget::itemAdd);
    actionLine->addWidget(actionScroller, 1);
    // Placed beside the scroller, not in it, so it stays in view while the actions scroll. It is
    // not part of m_chips either, so rebuilding the chips leaves it alone.
    m_chatChip = new ChatChip(appModel, tabArea);
    SpotlightAnchors::mark(m_chatChip, SpotlightTarget::itemChat);
    actionLine->addWidget(m_chatChip, 0);
    tabRows->addLayout(actionLine);
    auto *tabs = new QWidget;
    m_tabRow = new QHBoxLayout(tabs);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(4);
    m_notice = new QLabel(m_model->saving()->noticeLine(), tabs);
    m_notice->setFont(Theme::textFont(11));
    m_notice->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    // The stretch and the notice stay behind the inserted chips, which keeps the notice at the
    // trailing end of the row.
    m_tabRow->addStretch(1);
    m_tabRow->addWidget(m_notice);
    QScrollArea *tabScroller = canvasChipScroller(tabs, tabArea);
    SpotlightAnchors::mark(tabScroller, SpotlightTarget::itemTabs);
    tabRows->addWidget(tabScroller);
    titleColumn->addWidget(tabArea);
    stack->addLayout(titleColumn);

    // The content column: the selected tab's editor.
    auto *content = new QWidget(column);
    SpotlightAnchors::mark(content, SpotlightTarget::itemBody);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    m_content->setAlignment(Qt::AlignTop);
    stack->addWidget(content, 1);
    m_scroll->setWidget(pane);
    paintCanvasBackground(pane);

    // A child of the surface, not of the scrolled pane, so the rail keeps its place while the note
    // scrolls. It starts hidden at opacity 0, from where showRail() fades it in.
    m_rail = new EditorRail(EditorRail::formattingGroups(), m_surface, m_services.canvas.bus);
    auto *railFade = new QGraphicsOpacityEffect(m_rail);
    railFade->setOpacity(0);
    m_rail->setGraphicsEffect(railFade);
    m_rail->hide();

    m_faces->addWidget(m_surface);
    // placeOverlays() works from the surface's own size, which the stacked layout sets. The filter
    // catches changes of that size which come without a resize of the canvas, such as its first
    // layout. The scroll area has no layout around it and depends on these calls.
    m_surface->installEventFilter(this);
    placeOverlays();
}

void NoteCanvas::renderChips()
{
    if (!m_surface) {
        return;
    }
    const QList<NoteCanvasChip> chips = m_model->chips();
    // Chips are few: the rows are rebuilt whenever one of them changes.
    for (TabChip *chip : std::as_const(m_chips)) {
        // A press on one of these chips can be what led to the rebuild, so the chip must outlive
        // its own signal; deleteLater() waits for the event loop. Hiding takes it out of the row's
        // layout at once, so old and new chips do not stand side by side.
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    // Each row counts its own position. Chips of rows 0, 1, 0 go to action 0, tab 0 and action 1,
    // in the model's order and ahead of each row's stretch.
    int actionAt = 0;
    int tabAt = 0;
    for (const NoteCanvasChip &chip : chips) {
        QWidget *rowWidget = chip.row == 0 ? m_actionRow->parentWidget() : m_tabRow->parentWidget();
        auto *widget = new TabChip(chip.label, chip.active, rowWidget);
        if (chip.tinted) {
            widget->setTint(Theme::accentBright);
        }
        widget->setDeletable(chip.deletable);
        // The chip is captured by value, because the list it comes from ends with this method
        // while the widget lives on.
        connect(widget, &TabChip::clicked, m_model, [model = m_model, chip]() { model->pressChip(chip); });
        if (chip.deletable) {
            connect(widget, &TabChip::deleteClicked, m_model, [model = m_model, id = chip.noteId]() { model->requestDelete(id); });
        }
        if (chip.row == 0) {
            m_actionRow->insertWidget(actionAt++, widget);
        } else {
            m_tabRow->insertWidget(tabAt++, widget);
        }
        m_chips.append(widget);
    }
}

void NoteCanvas::dropTabContent()
{
    if (m_editor) {
        // Dismantled first, while the editor still has its callbacks, so that unsaved text can be
        // flushed. The deletion is deferred, since a change of tab may start inside one of the
        // editor's own signals.
        m_editor->dismantle();
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (m_createView) {
        m_createView->hide();
        m_createView->deleteLater();
        m_createView = nullptr;
    }
    // m_editorKey keeps its old value, so this flag is what makes the next renderTab() build again
    // even for the same key.
    m_tabBuilt = false;
}

void NoteCanvas::renderTab()
{
    if (!m_surface || m_finished) {
        return;
    }
    const QString key = m_model->editorKey();
    // The same key means the same document, so the editor stays, with its caret and typed text.
    // Without this test each tabChanged or repeated face change would rebuild it in the middle of
    // typing.
    if (m_tabBuilt && key == m_editorKey) {
        return;
    }
    dropTabContent();
    m_editorKey = key;
    if (key.isEmpty()) {
        // A child tab whose note is not (or no longer) listed shows nothing.
        return;
    }
    m_tabBuilt = true;
    // The callbacks capture the saves and not the canvas, so an editor's last flush does not pass
    // through a widget that is being torn down.
    QPointer<NoteCanvasSaving> saving(m_model->saving());
    DocumentEditor::Inputs inputs;
    inputs.maxContentWidth = 832;
    inputs.editable = true;
    inputs.callbackContext = saving.data();
    const NoteCanvasTab &tab = m_model->tab();
    switch (tab.kind) {
    case NoteCanvasTab::Kind::createDoc: {
        m_createView = new CreatePaneView(m_model->createPane(), m_content->parentWidget());
        // This tab has a pane of its own and returns before an editor is made, so the inputs
        // prepared above go unused and m_editor stays null.
        m_createView->setContentsMargins(0, 0, 0, 60);
        m_content->addWidget(m_createView);
        return;
    }
    case NoteCanvasTab::Kind::main: {
        const QString body = m_model->markdown().value_or(QString());
        inputs.initial = body;
        // Only an empty note takes the keyboard on opening; one with text waits for a click or a
        // focus request.
        inputs.autoFocus = body.isEmpty();
        inputs.focusRequest = m_model->bodyFocusRequest();
        inputs.docId = key;
        inputs.onLocalChange = [saving](const QString &text) { saving->mainLocalChange(text); };
        // Set for the main tab alone. It turns the editor's report into the matching refusal: a
        // merge of both texts becomes combined(), any other replacement changedElsewhere().
        inputs.onServerReplaced = [saving](DocumentReplacement replacement) {
            saving->mainServerReplaced(replacement == DocumentReplacement::combined ? SyncRefusal::combined()
                                                                                    : SyncRefusal::changedElsewhere());
        };
        inputs.onSave = [saving](const QString &text) { saving->mainSave(text); };
        inputs.onFlush = [saving](const QString &text, bool changed) { saving->mainFlush(text, changed); };
        break;
    }
    case NoteCanvasTab::Kind::draft: {
        // The editor's final save comes after "New tab +" started the next tab: it names its own.
        const int generation = m_model->draftGeneration();
        // A draft gets neither a docId nor an initial text, so its saves are told apart by the
        // captured generation alone.
        inputs.autoFocus = true;
        inputs.onSave = [saving, generation](const QString &text) { saving->draftSave(text, generation); };
        inputs.onFlush = [saving, generation](const QString &text, bool changed) { saving->draftFlush(text, changed, generation); };
        break;
    }
    case NoteCanvasTab::Kind::child: {
        // The dereference relies on editorKey() being empty for a child that is not listed; that
        // case has already returned above.
        const ItemNote note = *m_model->shownChild();
        const QString id = note.id;
        inputs.initial = m_model->childInitialText(note);
        inputs.docId = id;
        // The id is captured by value, so a late save still names the note it was typed in, even
        // after another tab has been selected.
        inputs.onLocalChange = [saving, id](const QString &text) { saving->childLocalChange(id, text); };
        inputs.onSave = [saving, id](const QString &text) { saving->childSave(id, text); };
        inputs.onFlush = [saving, id](const QString &text, bool changed) { saving->childFlush(id, text, changed); };
        break;
    }
    }
    m_editor = new InlineEditor(std::move(inputs), m_content->parentWidget(), m_services.editor);
    m_content->addWidget(m_editor);
}

void NoteCanvas::showRail(bool shown)
{
    if (!m_rail) {
        return;
    }
    // The cast relies on buildSurface() having given the rail an opacity effect; putting another
    // kind of effect on the rail would break it.
    auto *fade = static_cast<QGraphicsOpacityEffect *>(m_rail->graphicsEffect());
    auto *animation = new QPropertyAnimation(fade, "opacity", m_rail);
    animation->setDuration(kCanvasRailFadeMs);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setStartValue(fade->opacity());
    animation->setEndValue(shown ? 1.0 : 0.0);
    if (shown) {
        m_rail->show();
        m_rail->raise();
    } else {
        connect(animation, &QPropertyAnimation::finished, m_rail, [this]() {
            // Focus can come back while the rail fades out, so the model is asked again at the end
            // and the rail is hidden only if no editor has the focus.
            if (!m_model->editorFocused()) {
                m_rail->hide();
            }
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NoteCanvas::presentDeleteDialog()
{
    // The model's deleteChild() decides both ways: once it is cleared, an open question closes;
    // while it is set, one dialog at most is shown.
    if (!m_model->deleteChild()) {
        if (m_deleteDialog) {
            m_deleteDialog->close();
        }
        return;
    }
    if (m_deleteDialog) {
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this note?"), QStringLiteral("Delete this note?"),
                                QMessageBox::NoButton, this);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, m_model, [model = m_model, remove](QAbstractButton *clicked) {
        if (clicked == static_cast<QAbstractButton *>(remove)) {
            model->confirmDelete();
        } else {
            model->cancelDelete();
        }
    });
    // Dismissed in any other way: nothing is deleted.
    connect(box, &QDialog::finished, m_model, &NoteCanvasModel::cancelDelete);
    m_deleteDialog = box;
    // open() returns at once, so the answer arrives through the connections above and no nested
    // event loop runs here.
    box->open();
}

void NoteCanvas::showFolderMenu(bool open)
{
    if (m_metaStrip) {
        // Done for both directions and before the early returns, so the button matches the model
        // even when no panel can be shown.
        m_metaStrip->setFolderMenuOpen(open);
    }
    if (!open) {
        if (m_folderOverlay) {
            m_folderOverlay->close();
        }
        return;
    }
    if (!m_metaStrip || !m_services.canvas.model) {
        return;
    }
    if (!m_folderOverlay) {
        // Made on first use and then kept; between uses it is only hidden, and open() gives it a
        // new panel.
        m_folderOverlay = new NoteCanvasFolderOverlay(m_model, this);
    }
    // The item as the strip shows it: the folder it was last moved to is the one marked.
    m_folderOverlay->open(m_metaStrip->folderAnchor(this), m_metaStrip->item(), m_services.canvas.model, m_services.canvas.api);
}

void NoteCanvas::followListedItem()
{
    // The strip's folder path and button, and its pin, follow the library's row (a folder move
    // from the strip's own panel reloads the list).
    if (m_metaStrip) {
        m_metaStrip->setItem(m_model->listedItem());
        m_metaStrip->setPinned(m_model->isPinned());
    }
}

void NoteCanvas::placeOverlays()
{
    if (m_surface) {
        m_scroll->setGeometry(m_surface->rect());
        if (m_rail) {
            m_rail->adjustSize();
            const QSize size = m_rail->sizeHint();
            // The rail sits 10 pixels from the right edge, centred in height. On a surface of
            // 1000x700 a rail of 40x300 goes to x = 950, y = 200.
            m_rail->setGeometry(m_surface->width() - 10 - size.width(), (m_surface->height() - size.height()) / 2, size.width(),
                                size.height());
        }
    }
    if (m_folderOverlay && m_folderOverlay->isVisible() && m_metaStrip) {
        // Only a visible overlay has to follow; a hidden one gets its geometry from open().
        m_folderOverlay->follow(m_metaStrip->folderAnchor(this));
    }
}

void NoteCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool NoteCanvas::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_surface && event->type() == QEvent::Resize) {
        placeOverlays();
    }
    return QWidget::eventFilter(watched, event);
}

void NoteCanvas::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. The note did not appear anew then, so the model is not told; hideEvent() makes the
    // same distinction.
    if (event->spontaneous()) {
        return;
    }
    m_model->appear();
    placeOverlays();
}

void NoteCanvas::hideEvent(QHideEvent *event)
{
    // After finish() the model has already heard both calls, so hiding a finished canvas reports
    // nothing more.
    if (!event->spontaneous() && !m_finished) {
        m_model->titleDisappeared();
        m_model->disappear();
    }
    QWidget::hideEvent(event);
}

void NoteCanvas::mousePressEvent(QMouseEvent *event)
{
    // A click that no control took ends editing, which also hides the rail.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        // The title field commits its text in its focus-out handler, so this click also commits a
        // title being edited.
        focused->clearFocus();
    }
    event->accept();
}

void NoteCanvas::onNotification(const QString &name, const QVariantMap &info)
{
    const QVariant object = info.value(QStringLiteral("object"));
    if (name == QLatin1String(kEditorFocusNotification)) {
        // Only a real bool counts. A missing object, or a string such as "true" that toBool()
        // would accept, is taken as not focused.
        m_model->setEditorFocused(object.typeId() == QMetaType::Bool && object.toBool());
    } else if (name == QLatin1String(Notifications::kBotChangedLibrary)) {
        m_model->botChangedLibrary(object);
    }
}

} // namespace quillary
