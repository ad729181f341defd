/*
 * Lists the places an item can be moved to and turns a click on one into a call on the panel state
 * followed by the close callback. No row is kept between changes: whenever the state signals a
 * change, the row widgets are thrown away and built again from what the state then holds, and the
 * panel's height is set to fit. While the panel is visible, a filter on the whole application also
 * lets Escape and presses elsewhere in the window end in that same callback.
 */
#include "FolderMovePanelView.h"

#include "FolderMovePanel.h"
#include "ItemPageStripPanels.h"

#include "app/ui/PanelRowButton.h"
#include "app/ui/Theme.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QString kFolderCheck = QStringLiteral("\u2713");

} // namespace

FolderMovePanelView::FolderMovePanelView(FolderMovePanelState *state, std::function<void()> close, QWidget *parent)
    : QWidget(parent), m_state(state), m_close(std::move(close))
{
    setFixedWidth(FolderMovePanelState::kWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Everything inside lets the panel's own frame show through, wherever the panel is hosted.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#qt_scrollarea_viewport, QWidget#folderMoveRows "
                                         "{ background: transparent; }"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("folderMoveRows"));
    content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 8, 0, 8);
    m_rows->setSpacing(0);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    outer->addWidget(scroll);
    applyItemPanelShadow(this);
    connect(m_state, &FolderMovePanelState::changed, this, &FolderMovePanelView::rebuild);
    // The first fill is done by hand, as the signal above tells of later changes only.
    rebuild();
    // The filter sits on the application object, so events for widgets outside this panel pass
    // through it too. Qt drops it by itself when this object is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
}

bool FolderMovePanelView::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_close || !isVisible()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *target = qobject_cast<QWidget *>(watched);
        // Escape with a modifier held is left alone, and so is a key meant for another window or
        // for an object that is not a widget.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || !target || target->window() != window()) {
            return false;
        }
        // Escape is the panel's while it is open: no shortcut of the window acts on it.
        event->accept();
        // One stroke arrives as ShortcutOverride and then as KeyPress. Both are taken, but closing
        // on the second alone calls m_close once.
        if (event->type() == QEvent::KeyPress) {
            m_close();
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && target->window() == window() && target != this && !isAncestorOf(target)) {
            // The press goes on to what it was meant for; only the panel goes.
            m_close();
        }
        return false;
    }
    default:
        return false;
    }
}

void FolderMovePanelView::rebuild()
{
    // takeAt() hands over the layout item but not its widget, so the two are freed apart. Spacings
    // and the stretch have no widget.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of sight at once: the press that rebuilt the rows may still be on the stack.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<FolderTreeRow> rows = m_state->rows();
    // An empty tree is shown as still loading, while the Library row below can be chosen already.
    if (rows.isEmpty()) {
        auto *loading = new QLabel(QStringLiteral("Loading folders\u2026"), this);
        loading->setFont(Theme::displayFont(13));
        loading->setStyleSheet(QStringLiteral("color:#9A9485;padding:10px 18px;"));
        m_rows->addWidget(loading);
    }
    auto *library = new PanelRowButton(QStringLiteral("Library"), this);
    library->setHighlighted(m_state->libraryMarked());
    library->setTrailing(m_state->libraryMarked() ? kFolderCheck : QString());
    connect(library, &QAbstractButton::clicked, this, [this]() {
        m_state->pressLibrary();
        if (m_close) {
            m_close();
        }
    });
    m_rows->addWidget(library);
    auto *rule = new QFrame(this);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:#232017;"));
    m_rows->addSpacing(4);
    m_rows->addWidget(rule);
    m_rows->addSpacing(4);
    for (const FolderTreeRow &row : rows) {
        auto *button = new PanelRowButton(row.folder.name, this);
        const bool marked = m_state->isMarked(row.folder);
        // The indent has two steps only: depths 1 and 3 are drawn alike.
        button->setIndent(row.depth > 0);
        button->setHighlighted(marked);
        button->setTrailing(marked ? kFolderCheck : QString());
        // Copied for the handler, because row points into a list that is gone by the time of a
        // click.
        const Folder folder = row.folder;
        connect(button, &QAbstractButton::clicked, this, [this, folder]() {
            // The choice is handed over before closing, since the owner may let go of the state
            // when the panel closes.
            m_state->pressFolder(folder);
            if (m_close) {
                m_close();
            }
        });
        m_rows->addWidget(button);
    }
    m_rows->addStretch(1);
    setFixedHeight(folderMovePanelHeight(rows));
}

void FolderMovePanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintItemPanelFrame(painter, rect());
}

} // namespace quillary
