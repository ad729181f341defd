/*
 * Runs a Qt text edit whose changes go through a delegate. Keys, input methods, paste, cut and
 * drops are turned into an EditorEdit and handed to proposeEdit, which asks shouldChangeText,
 * writes through m_storage, places the caret and reports textDidChange. What is left to QTextEdit
 * runs inside passToBase, so that a change made there is reported too. In inline mode the view is
 * as tall as its text and the scroll area around it does the scrolling, so caret reveal, page keys
 * and drag selection work on that area, and InlineEditorHost keeps the view's size.
 */
#include "editor/EditorTextView.h"

#include "editor/EditorAttachmentRenderer.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTableOverlays.h"
#include "markdown/ScrollTopAnchor.h"
#include "markdown/MDColors.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "platform/NotificationBus.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <QUuid>

namespace quillary {

namespace {

// The entry under this type holds only the token, not the text, so another process that reads it
// gains nothing from it and has to use the plain text beside it.
constexpr auto kEditorTextMime = "application/x-quillary-editor-text";

// Editor text copied in this process, found again by the token its clipboard entry carries,
// so that attachments and marks survive cut and paste between editors.
struct CopiedEditorText {
    // Empty until the first copy in this process; insertMimeData tests for that before it compares
    // tokens.
    QString token;
    MDAttributedString text;
};

// One slot for the whole process, overwritten by each copy. A clipboard entry from an earlier copy
// no longer matches the token and is pasted as plain text.
CopiedEditorText &copiedEditorText()
{
    static CopiedEditorText copied;
    return copied;
}

// The suffix comes without its dot and in any case: "PNG" is lowered to "png" and found.
bool isImageExtension(const QString &suffix)
{
    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                           QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic")};
    return extensions.contains(suffix.toLower());
}

// Tells keys that type characters from keys that command. Control and Meta rule a key out, Shift
// and Alt do not; Tab is the one unprintable character let through. One unprintable character in
// the event's text rejects the whole key, which then goes to the stock view.
bool typesText(const QKeyEvent *event)
{
    if (event->text().isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        return false;
    }
    for (QChar c : event->text()) {
        if (!c.isPrint() && c != u'\t') {
            return false;
        }
    }
    return true;
}

QString normalizedLineEnds(QString text)
{
    // The pair has to go first: were the lone "\r" replaced before it, "a\r\nb" would become
    // "a\n\nb", with an empty paragraph in between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

} // namespace

// The storage is built on the document QTextEdit has already made, and the layout is replaced
// before the attachment handler is registered, because handlers belong to a layout and not to the
// document.
EditorTextView::EditorTextView(std::shared_ptr<NoteImageSource> images, NotificationBus *bus, QWidget *parent)
    : QTextEdit(parent)
    , m_storage(document())
    , m_renderer(new EditorAttachmentRenderer(std::move(images), this))
    , m_tableOverlays(std::make_unique<EditorTableOverlays>(this))
    , m_bus(bus ? bus : &NotificationBus::shared())
{
    // Undo and redo are the onUndo and onRedo callbacks; the document keeps no history of its own.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    m_layout = new EditorDocumentLayout(document());
    document()->setDocumentLayout(m_layout);
    document()->documentLayout()->registerHandler(MarkdownTextDocumentBridge::kAttachmentObjectType, m_renderer);
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setTopMargin(kVerticalInset);
    frame.setBottomMargin(kVerticalInset);
    m_storage.setRootFrameFormat(frame);
    setAcceptRichText(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, mdstyle::kPage);
    p.setColor(QPalette::Text, QColor(0xFF, 0xF8, 0xE3));
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    // Both signals lead to the same slot, so one user action may run it twice; it only derives
    // state from the current caret, which makes a second run harmless to that state.
    connect(this, &QTextEdit::cursorPositionChanged, this, &EditorTextView::selectionMoved);
    connect(this, &QTextEdit::selectionChanged, this, &EditorTextView::selectionMoved);
    // Only notes that something changed while the stock view was at work. passToBase reports it
    // once, after the handler has returned, and not in the middle of the document's own change.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (m_inBase > 0) {
            m_changedInBase = true;
        }
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &size) {
        if (m_inline) {
            // Rounded up, so that a text 420.3 high gets 421 pixels and its last line is not cut.
            // With a host as parent the host decides the size; otherwise the view resizes itself,
            // and only on a difference.
            const int needed = int(std::ceil(size.height()));
            if (auto *host = qobject_cast<InlineEditorHost *>(parentWidget())) {
                host->fit();
            } else if (height() != needed) {
                resize(width(), needed);
            }
        }
        if (onLayoutChanged) {
            onLayoutChanged();
        }
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            &EditorTextView::scheduleTableRefresh);
    // Gives the first typed character body attributes in an empty note, where selectionMoved finds
    // no character to copy from.
    m_typingAttributes = MarkdownDocument::blockAttributes(MDBlockType::body, 0);
}

EditorTextView::~EditorTextView()
{
    // The layout may ask the renderer while the document goes; it must not outlive it.
    document()->documentLayout()->unregisterHandler(MarkdownTextDocumentBridge::kAttachmentObjectType, m_renderer);
}

// The flag is cleared first, so a direct call also cancels a refresh still waiting in the event
// loop: its timer finds the flag down and does nothing.
void EditorTextView::refreshTableOverlays()
{
    m_tableRefreshScheduled = false;
    m_tableOverlays->refresh();
}

// Joins the many layout updates of one event loop turn into a single refresh, run when control
// returns to the loop.
void EditorTextView::scheduleTableRefresh()
{
    if (m_tableRefreshScheduled) {
        return;
    }
    m_tableRefreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_tableRefreshScheduled) {
            refreshTableOverlays();
        }
    });
}

// Refreshes at once instead of scheduling, so the overlays move together with the scrolled text.
void EditorTextView::scrollContentsBy(int dx, int dy)
{
    QTextEdit::scrollContentsBy(dx, dy);
    refreshTableOverlays();
}

qsizetype EditorTextView::selectionStart() const
{
    return textCursor().selectionStart();
}

qsizetype EditorTextView::selectionLength() const
{
    const QTextCursor c = textCursor();
    return c.selectionEnd() - c.selectionStart();
}

// Out-of-range input is clamped, not refused: in a text of 10 characters, start 8 with length 5
// selects the last 2. The caret ends up at the end of the range, the anchor at its start.
void EditorTextView::setSelectedRange(qsizetype start, qsizetype length)
{
    const qsizetype total = m_storage.length();
    start = std::clamp<qsizetype>(start, 0, total);
    length = std::clamp<qsizetype>(length, 0, total - start);
    QTextCursor c(document());
    c.setPosition(int(start));
    if (length > 0) {
        c.setPosition(int(start + length), QTextCursor::KeepAnchor);
    }
    // Keeps the signals of setTextCursor from reaching selectionMoved, so a selection set by code
    // neither changes the typing attributes nor calls didChangeSelection. A caller that wants both
    // calls selectionMoved itself.
    ++m_applying;
    setTextCursor(c);
    --m_applying;
}

// The one place where this view writes text to the storage. Returns false, with nothing changed,
// when the view is read-only or the delegate refuses; a delegate may also refuse because it has
// made a different edit itself.
bool EditorTextView::proposeEdit(EditorEdit edit)
{
    if (isReadOnly()) {
        return false;
    }
    const qsizetype total = m_storage.length();
    // Clamped before the delegate sees the edit, so shouldChangeText gets a range that lies within
    // the text.
    edit.start = std::clamp<qsizetype>(edit.start, 0, total);
    edit.length = std::clamp<qsizetype>(edit.length, 0, total - edit.start);
    if (shouldChangeText && !shouldChangeText(edit)) {
        return false;
    }
    // Held from here until textDidChange has returned: the cursor signals of the replacement, and
    // of selections the delegate sets, would otherwise run selectionMoved on a half-finished edit.
    ++m_applying;
    // Attributed text keeps its own look; a plain replacement takes m_typingAttributes as they
    // stand after shouldChangeText, so the delegate can still adjust them there.
    const MDAttributedString inserted = edit.attributed ? *edit.attributed
                                                        : MDAttributedString(edit.replacement, m_typingAttributes);
    m_storage.replace(edit.start, edit.length, inserted);
    // Without a wish from the edit the caret goes behind the inserted text: 3 characters put in at
    // 5 leave it at 8, and a pure deletion leaves it at its start.
    setSelectedRange(edit.caretAfter.value_or(edit.start + inserted.length()), 0);
    if (textDidChange) {
        textDidChange();
    }
    --m_applying;
    // Makes up for the signals held back above, once the counter is down. In an edit proposed from
    // within another the counter is still up and this does nothing; the outer call reports the
    // selection.
    selectionMoved();
    revealCaret();
    return true;
}

// Scrolls the caret into view after an edit or a key. The top anchor is dropped first, since the
// place it holds belongs to the page as it was before this move.
void EditorTextView::revealCaret()
{
    if (m_topAnchor) {
        m_topAnchor->forget();
    }
    if (!m_inline) {
        ensureCursorVisible();
        return;
    }
    // A change made while the user works elsewhere does not move the page under them.
    if (!hasFocus()) {
        return;
    }
    // Stays set until the caret has been shown, or until a click or wheel turn says the user wants
    // another place. The deferred attempt and eventFilter both test it, so whichever comes first
    // settles the matter.
    m_revealPending = true;
    if (!revealCaretInPage()) {
        // The layout and the frame around the view follow within this turn of the event loop.
        QTimer::singleShot(0, this, [this] { revealCaretInPage(); });
    }
}

// Finds the scroll area around an inline view and keeps the event filter and the top anchor tied
// to it. It is cheap to call again while the area stays the same, and callers use it both to look
// the area up and to follow a change of parents. Returns null when the view is not inline or has
// no such area.
QScrollArea *EditorTextView::watchPage()
{
    if (!m_inline) {
        return nullptr;
    }
    QScrollArea *found = nullptr;
    for (QWidget *w = parentWidget(); w != nullptr && found == nullptr; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        // The view must sit inside the area's content widget; an ancestor that merely happens to
        // be a scroll area does not count.
        if (area && area->widget() && area->widget()->isAncestorOf(this)) {
            found = area;
        }
    }
    if (found == m_page) {
        return found;
    }
    // The old page is let go before the new one is taken: a filter left on it would go on
    // delivering its events, and the old anchor is bound to the old area.
    if (m_page && m_page->widget()) {
        m_page->widget()->removeEventFilter(this);
    }
    delete m_topAnchor;
    m_topAnchor = nullptr;
    m_page = found;
    if (!found) {
        return nullptr;
    }
    found->widget()->installEventFilter(this);
    // What the page shows at its top, as the first character of a line of the text and how far
    // below that line's top; only where the text reaches the page's top.
    auto placeAt = [this](int y) -> std::optional<ScrollTopAnchor::Place> {
        if (!m_page || !m_page->widget()) {
            return std::nullopt;
        }
        // From the page content's coordinates to the text's: with the view 80 below the top of the
        // content, y 200 is 120 in the text.
        const qreal textY = y - mapTo(m_page->widget(), QPoint(0, 0)).y();
        if (textY < 0 || textY >= height()) {
            return std::nullopt;
        }
        // One pixel inside the column's left edge, so the hit falls at the beginning of a line and
        // not in the margin.
        const int position = document()->documentLayout()->hitTest(QPointF(m_inset + 1, textY), Qt::FuzzyHit);
        const QTextBlock block = document()->findBlock(std::max(position, 0));
        if (!block.isValid() || !block.layout()) {
            return std::nullopt;
        }
        // Called for the layout work it does, not for its result: the lines asked for next exist
        // only once the block has been laid out.
        m_layout->blockBoundingRect(block);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        const int start = block.position() + (line.isValid() ? line.textStart() : 0);
        const qreal lineTop = block.layout()->position().y() + (line.isValid() ? line.y() : 0);
        // The offset keeps a partly scrolled line where it was: a line whose top is at 100, seen
        // at textY 107, gives 7.
        return ScrollTopAnchor::Place{start, int(std::lround(textY - lineTop))};
    };
    auto topOf = [this](qint64 key) -> std::optional<int> {
        // characterCount includes the final paragraph end, so a key at the very end of the text is
        // still valid. A key that a deletion has left past the end yields nothing.
        if (!m_page || !m_page->widget() || key < 0 || key >= document()->characterCount()) {
            return std::nullopt;
        }
        const QTextBlock block = document()->findBlock(int(key));
        // Lays the text out down to the line, at the width it has now.
        m_layout->blockBoundingRect(block);
        if (!block.layout()) {
            return std::nullopt;
        }
        const QTextLine line = block.layout()->lineForTextPosition(int(key) - block.position());
        const qreal lineTop = block.layout()->position().y() + (line.isValid() ? line.y() : 0);
        // The reverse of the way taken in placeAt: the line's top within the text plus the view's
        // own offset within the page content.
        return mapTo(m_page->widget(), QPoint(0, 0)).y() + int(std::lround(lineTop));
    };
    m_topAnchor = new ScrollTopAnchor(found, std::move(placeAt), std::move(topOf), this);
    return found;
}

// Returns false only when the page is still too short and the reveal has to be tried again; true
// means nothing is left to wait for, also when no reveal was pending or no page was found.
bool EditorTextView::revealCaretInPage()
{
    if (!m_revealPending) {
        return true;
    }
    QScrollArea *page = watchPage();
    if (page == nullptr) {
        m_revealPending = false;
        return true;
    }
    QWidget *content = page->widget();
    const QRect caret = cursorRect();
    // cursorRect is in viewport coordinates, while ensureVisible expects those of the content
    // widget.
    const QRect line(viewport()->mapTo(content, caret.topLeft()), caret.size());
    if (line.bottom() >= content->height()) {
        // The page has not grown to hold the line yet: once it has (eventFilter).
        return false;
    }
    constexpr int kCaretMargin = 24;
    page->ensureVisible(line.center().x(), line.center().y(), 0, line.height() / 2 + kCaretMargin);
    m_revealPending = false;
    return true;
}

// Watches the page's content widget for the growth a pending reveal waits for. The event is only
// observed, and still goes on to its widget through the base class.
bool EditorTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_revealPending && event->type() == QEvent::Resize && m_page && watched == m_page->widget()) {
        // The scroll area takes the new size into its scroll bars after this filter has run.
        QTimer::singleShot(0, this, [this] { revealCaretInPage(); });
    }
    return QTextEdit::eventFilter(watched, event);
}

// The part of the view the user can see, in viewport coordinates. Both origins are taken through
// the window because the scroll area's viewport is an ancestor and not a child; with a page
// scrolled 300 into a view that starts at its top, the result begins at y 300.
QRect EditorTextView::shownPart() const
{
    if (!m_page) {
        return viewport()->rect();
    }
    const QWidget *shown = m_page->viewport();
    return QRect(shown->mapTo(window(), QPoint(0, 0)) - viewport()->mapTo(window(), QPoint(0, 0)), shown->size());
}

// Handles the page keys for an inline view, whose own scroll bars have no range to move. False
// means the key was not taken and the caller goes on with it.
bool EditorTextView::movePageKey(QKeyEvent *event)
{
    const bool next = event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::SelectNextPage);
    const bool previous =
        event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::SelectPreviousPage);
    if (!m_inline || (!next && !previous)) {
        return false;
    }
    QScrollArea *area = watchPage();
    if (area == nullptr) {
        return false;
    }
    QScrollBar *bar = area->verticalScrollBar();
    event->accept();
    // With no caret to move by keyboard, the page itself scrolls by one step.
    if (isReadOnly() && !(textInteractionFlags() & Qt::TextSelectableByKeyboard)) {
        bar->triggerAction(next ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        return true;
    }
    // What the page shows is one page, as in a view with its own scroll bars: the caret goes
    // that far down or up, keeping its column, and the page scrolls with it.
    const int step = area->viewport()->height();
    const bool select = event->matches(QKeySequence::SelectNextPage) || event->matches(QKeySequence::SelectPreviousPage);
    QTextCursor cursor = textCursor();
    const QRect before = cursorRect(cursor);
    // A column remembered from earlier vertical moves wins over the caret's present place, so
    // paging across short lines returns to the column it started from. A negative value means none
    // is remembered.
    const int column = cursor.verticalMovementX() >= 0 ? cursor.verticalMovementX() : before.left();
    const qreal target = before.center().y() + (next ? step : -step);
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (target < kVerticalInset) {
        cursor.movePosition(QTextCursor::Start, mode);
    } else {
        // Past the last line this is the end of the text. The layout is made down to the target
        // only: a long text's rest is not laid out for it.
        cursor.setPosition(m_layout->hitTest(QPointF(column, target), Qt::FuzzyHit), mode);
    }
    // Moving the cursor forgets the remembered column, so it is set again after the move and
    // before the cursor is handed to the view.
    cursor.setVerticalMovementX(column);
    setTextCursor(cursor);
    const QRect after = cursorRect(cursor);
    // The page moves by as much as the caret did, which keeps the caret at the same height on
    // screen: from top 300 to top 900 the bar goes 600 further. Near the ends of the text the
    // caret moves less, and so does the page.
    bar->setValue(bar->value() + after.top() - before.top());
    return true;
}

// Runs after a selection the user made, and by explicit call after one made by code. While
// m_applying is up it does nothing.
void EditorTextView::selectionMoved()
{
    if (m_applying > 0) {
        return;
    }
    // As the stock text system does, the next character first takes the look of the one
    // before the caret (at a paragraph start, the one after it); the delegate then adjusts it.
    const qsizetype caret = selectionStart();
    // In "ab\ncd" a caret at 2 looks at "b", while a caret at 3, just after the line end, looks at
    // "c". In an empty paragraph the character found is its own "\n".
    qsizetype probe = caret > 0 && m_storage.characterAt(caret - 1) != u'\n' ? caret - 1 : caret;
    // Fails in an empty text and in an empty last paragraph, where no character follows the caret;
    // the earlier typing attributes then stay.
    if (probe < m_storage.length()) {
        MDAttributes a = m_storage.attributesAt(probe);
        // These belong to one particular character. Typed text that kept them would count as an
        // attachment, an image or part of a list marker.
        a.attachment.reset();
        a.imageMarkdown.reset();
        a.prefix = false;
        m_typingAttributes = a;
    }
    if (didChangeSelection) {
        didChangeSelection();
    }
}

// Runs a stock handler and reports the text changes it made as one textDidChange. Calls may nest:
// only the outermost reports, and the flag is cleared before the callback so that a change made
// from there starts afresh.
template <typename F>
void EditorTextView::passToBase(F &&handler)
{
    ++m_inBase;
    handler();
    --m_inBase;
    if (m_inBase == 0 && m_changedInBase) {
        m_changedInBase = false;
        if (textDidChange) {
            textDidChange();
        }
    }
}

// Turns a cursor movement into a deletion. An existing selection is deleted as it is and the
// movement ignored; otherwise the movement, made with the anchor kept, marks what goes.
void EditorTextView::deleteWith(QTextCursor::MoveOperation move, bool backward)
{
    QTextCursor c = textCursor();
    if (!c.hasSelection()) {
        c.movePosition(move, QTextCursor::KeepAnchor);
    }
    // The movement had nowhere to go, as with Backspace at the start of the text: no edit is
    // proposed.
    if (!c.hasSelection()) {
        return;
    }
    EditorEdit edit;
    edit.start = c.selectionStart();
    edit.length = c.selectionEnd() - c.selectionStart();
    edit.source = EditorEditSource::deletion;
    // Asks the view's cursor, not c, which by now always has a selection. The flag is thus set
    // only for a backward delete from a bare caret.
    edit.backward = backward && !textCursor().hasSelection();
    proposeEdit(edit);
}

// Wraps handleKeyPress with what must follow any key: the caret is moved off a list marker, and it
// is revealed if the key did something.
void EditorTextView::keyPressEvent(QKeyEvent *event)
{
    if (m_topAnchor) {
        m_topAnchor->forget();
    }
    const QTextCursor before = textCursor();
    const int revision = document()->revision();
    handleKeyPress(event);
    // A position is passed only when there was no selection, since only then can the key have been
    // a step left from the start of an item's text. With -1 no such step is assumed.
    keepCaretOffPrefix(before.hasSelection() ? -1 : before.position());
    const QTextCursor after = textCursor();
    // A key that changes neither text nor selection, such as a bare modifier, leaves the page
    // where it is.
    if (document()->revision() != revision || after.position() != before.position()
        || after.anchor() != before.anchor()) {
        revealCaret();
    }
}

// Tries the cases in order, and the order matters: undo and redo come before the read-only branch,
// so their callbacks are asked there as well, and keys that change text come before the stock
// view, which would edit the document without asking the delegate.
void EditorTextView::handleKeyPress(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Undo)) {
        if (onUndo) {
            onUndo();
        }
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        if (onRedo) {
            onRedo();
        }
        event->accept();
        return;
    }
    if (movePageKey(event)) {
        return;
    }
    if (isReadOnly()) {
        passToBase([&] { QTextEdit::keyPressEvent(event); });
        return;
    }
    event->accept();
    if (event->matches(QKeySequence::Cut)) {
        cutSelection();
    } else if (event->matches(QKeySequence::Paste)) {
        // Backspace with Control is left to the DeleteStartOfWord case further down.
        pasteClipboard();
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & Qt::ControlModifier)) {
        deleteWith(QTextCursor::PreviousCharacter, true);
    } else if (event->matches(QKeySequence::Delete)) {
        deleteWith(QTextCursor::NextCharacter, false);
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteWith(QTextCursor::StartOfWord, true);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteWith(QTextCursor::EndOfWord, false);
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        deleteWith(QTextCursor::EndOfBlock, false);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key's own text is a carriage return, which typesText would reject, so the line end
        // is spelled out here.
        proposeEdit({.start = selectionStart(), .length = selectionLength(), .replacement = QStringLiteral("\n")});
    } else if (event->key() == Qt::Key_Backtab) {
        // Outdenting is a typing rule; nothing is typed.
    } else if (typesText(event)) {
        // Start and length come from the selection, so typing replaces it; with a bare caret the
        // length is 0 and this is an insertion.
        proposeEdit({.start = selectionStart(), .length = selectionLength(), .replacement = event->text()});
    } else {
        passToBase([&] { QTextEdit::keyPressEvent(event); });
    }
}

// An event that commits nothing and replaces nothing only updates the composition, and the stock
// view shows it. Committed text goes through proposeEdit like typed text.
void EditorTextView::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly() || (event->commitString().isEmpty() && event->replacementLength() == 0)) {
        passToBase([&] { QTextEdit::inputMethodEvent(event); });
        return;
    }
    EditorEdit edit;
    edit.source = EditorEditSource::inputMethod;
    edit.replacement = normalizedLineEnds(event->commitString());
    if (selectionLength() > 0) {
        edit.start = selectionStart();
        edit.length = selectionLength();
    } else {
        // replacementStart is relative to the caret and may be negative: with the caret at 10,
        // start -3 and length 3 replace the characters from 7 up to 10.
        edit.start = selectionStart() + event->replacementStart();
        edit.length = event->replacementLength();
    }
    proposeEdit(edit);
    // The composition still under way is shown by the stock view; it is not text yet.
    if (!event->preeditString().isEmpty()) {
        // Rebuilt without the commit string, which has already been proposed; handing on the
        // original event would insert it a second time.
        QInputMethodEvent preedit(event->preeditString(), event->attributes());
        QTextEdit::inputMethodEvent(&preedit);
    }
    event->accept();
}

// Looks at the first URL only and goes by its file extension, not by its content. Nothing is
// returned for a remote URL, another kind of file or a file that cannot be opened.
std::optional<QByteArray> EditorTextView::imageFileData(const QMimeData *data)
{
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        return std::nullopt;
    }
    const QString path = urls.front().toLocalFile();
    if (!isImageExtension(QFileInfo(path).suffix())) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// Tries the richest form first: image data, an image file, text copied from an editor in this
// process, then plain text. The first that fits ends the search, and with none of them the call
// does nothing.
void EditorTextView::insertMimeData(const QMimeData *source, EditorEditSource origin)
{
    if (source == nullptr || isReadOnly()) {
        return;
    }
    // Images are handed to the callback, which has to insert them itself; without a callback the
    // data is treated as text.
    if (onPasteImage) {
        for (const char *type : {"image/png", "image/tiff"}) {
            if (source->hasFormat(QString::fromLatin1(type))) {
                onPasteImage(source->data(QString::fromLatin1(type)));
                return;
            }
        }
        if (const auto bytes = imageFileData(source)) {
            onPasteImage(*bytes);
            return;
        }
    }
    EditorEdit edit;
    edit.start = selectionStart();
    edit.length = selectionLength();
    edit.source = origin;
    const CopiedEditorText &copied = copiedEditorText();
    // The token has to match the latest copy. Another process of this program offers the same type
    // with a token unknown here, and its text is then taken from the plain form.
    if (source->hasFormat(QString::fromLatin1(kEditorTextMime)) && !copied.token.isEmpty()
        && QString::fromUtf8(source->data(QString::fromLatin1(kEditorTextMime))) == copied.token) {
        edit.attributed = copied.text;
    } else if (source->hasText()) {
        // Styled text from elsewhere never brings its fonts or colours into a note.
        edit.replacement = normalizedLineEnds(source->text());
    } else {
        return;
    }
    // Empty text over a selection still goes on, as it replaces the selection with nothing.
    if (edit.insertedLength() == 0 && edit.length == 0) {
        return;
    }
    proposeEdit(edit);
}

void EditorTextView::insertFromMimeData(const QMimeData *source)
{
    insertMimeData(source, EditorEditSource::paste);
}

// Also accepts image files, but only when somebody is there to take them.
bool EditorTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return QTextEdit::canInsertFromMimeData(source) || (onPasteImage && imageFileData(source));
}

// Serves copy, cut and drag alike. Each call makes a new token and replaces the kept text, so a
// drag also ends the styled form of an earlier copy. Other programs get the selection as Markdown.
// The caller owns the result.
QMimeData *EditorTextView::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    const MDAttributedString selected = m_storage.read(selectionStart(), selectionLength());
    CopiedEditorText &copied = copiedEditorText();
    copied.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    copied.text = selected;
    data->setData(QString::fromLatin1(kEditorTextMime), copied.token.toUtf8());
    data->setText(MarkdownDocument::attributedToMarkdown(selected));
    return data;
}

void EditorTextView::cutSelection()
{
    if (selectionLength() == 0 || isReadOnly()) {
        return;
    }
    // Copied before the removal is proposed, while the selection still holds the text. If the
    // delegate refuses the removal, the clipboard keeps the copy.
    QApplication::clipboard()->setMimeData(createMimeDataFromSelection());
    proposeEdit({.start = selectionStart(), .length = selectionLength(), .source = EditorEditSource::cut});
}

void EditorTextView::pasteClipboard()
{
    insertMimeData(QApplication::clipboard()->mimeData(), EditorEditSource::paste);
}

// Forces a copy action, so that the program the file is dragged from is not told to move it.
// Returns false with the event untouched when the stock handling should decide.
bool EditorTextView::acceptImageFileDrag(QDropEvent *event) const
{
    if (isReadOnly() || !imageFileData(event->mimeData())) {
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void EditorTextView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptImageFileDrag(event)) {
        QTextEdit::dragEnterEvent(event);
    }
}

void EditorTextView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptImageFileDrag(event)) {
        QTextEdit::dragMoveEvent(event);
    }
}

void EditorTextView::dropEvent(QDropEvent *event)
{
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    if (onPasteImage) {
        if (const auto bytes = imageFileData(event->mimeData())) {
            onPasteImage(*bytes);
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
    }
    // The drag may name the view or its viewport as its source. Only a move that began here
    // removes the selection; text from elsewhere and copies are just inserted.
    const bool fromHere = event->source() == this || event->source() == viewport();
    if (!dropMimeData(cursorForPosition(event->position().toPoint()).position(), event->mimeData(),
                      fromHere && event->dropAction() == Qt::MoveAction)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

// Inserts dropped data at the given position, after removing the selection when it is being moved.
// False means that the view is read-only, that a move ended on its own text, or that the removal
// was refused; then nothing has been inserted.
bool EditorTextView::dropMimeData(qsizetype at, const QMimeData *data, bool moveSelection)
{
    if (isReadOnly()) {
        return false;
    }
    if (moveSelection && selectionLength() > 0) {
        const qsizetype start = selectionStart();
        const qsizetype end = start + selectionLength();
        // Both edges count as the selection itself: dropping it right before or right after itself
        // would leave the text as it was.
        if (at >= start && at <= end) {
            return false;
        }
        // A move is the removal of the dragged text and its insertion where it was dropped.
        if (!proposeEdit({.start = start, .length = end - start, .source = EditorEditSource::drop})) {
            return false;
        }
        // The removal has shifted what came after it: moving 2 to 7 to position 12 inserts at 7. A
        // target before the selection stays as it is.
        if (at > end) {
            at -= end - start;
        }
    }
    setSelectedRange(at, 0);
    insertMimeData(data, EditorEditSource::drop);
    return true;
}

// Adds the scroll offsets, since the layout counts from the top of the document. The fuzzy hit
// gives the nearest character for a point beside the text.
qsizetype EditorTextView::characterIndexAt(const QPoint &viewportPoint) const
{
    const QPointF documentPoint(viewportPoint.x() + horizontalScrollBar()->value(),
                                viewportPoint.y() + verticalScrollBar()->value());
    return document()->documentLayout()->hitTest(documentPoint, Qt::FuzzyHit);
}

void EditorTextView::mousePressEvent(QMouseEvent *event)
{
    // A click shows that the user is looking here, so a reveal still waiting must not move the
    // page away.
    m_revealPending = false;
    if (m_topAnchor) {
        m_topAnchor->forget();
    }
    if (event->button() == Qt::LeftButton) {
        const qsizetype index = characterIndexAt(event->position().toPoint());
        const bool command = event->modifiers() & Qt::ControlModifier;
        // An editable view follows a link only with Control held, a read-only one on a plain
        // click. A callback that returns false lets the click go on as usual.
        if ((command || isReadOnly()) && onCommandClickLink && index >= 0 && onCommandClickLink(index)) {
            event->accept();
            return;
        }
        if (onPrefixClick && index >= 0 && index < m_storage.length() && onPrefixClick(index)) {
            event->accept();
            return;
        }
    }
    passToBase([&] { QTextEdit::mousePressEvent(event); });
    // Without an earlier position, so a click on a marker ends at the start of the item's text and
    // not on the line above.
    keepCaretOffPrefix(-1);
    // Set only for a left-button drag on a page that scrolls; mouseMoveEvent leaves the others to
    // the stock view.
    m_mouseSelecting = m_inline && event->button() == Qt::LeftButton && watchPage() != nullptr;
    m_selectGlobal = event->globalPosition().toPoint();
}

// Extends the selection to the pointer by feeding the stock view a move event held within the
// shown part. The timer passes no event; the left button is then taken as down and the modifiers
// are read from the keyboard.
void EditorTextView::selectTo(const QMouseEvent *event, const QPoint &globalPosition)
{
    const QRect shown = shownPart();
    const QPoint at = viewport()->mapFromGlobal(globalPosition);
    // Sideways too: a point outside the view would start the stock view's own scrolling, which
    // has nothing to scroll here.
    const QPoint clamped(std::clamp(at.x(), 0, std::max(0, viewport()->width() - 1)),
                         std::clamp(at.y(), shown.top(), std::max(shown.top(), shown.bottom())));
    QMouseEvent move(QEvent::MouseMove, QPointF(clamped), QPointF(viewport()->mapToGlobal(clamped)), Qt::NoButton,
                     event ? event->buttons() : Qt::MouseButtons(Qt::LeftButton),
                     event ? event->modifiers() : QGuiApplication::keyboardModifiers());
    QTextEdit::mouseMoveEvent(&move);
}

void EditorTextView::mouseMoveEvent(QMouseEvent *event)
{
    // Also ends a drag whose release never arrived: a move without the left button stops the timer
    // and goes to the stock view.
    if (!m_mouseSelecting || !(event->buttons() & Qt::LeftButton) || !m_page) {
        m_mouseSelecting = false;
        m_pageScrollTimer.stop();
        QTextEdit::mouseMoveEvent(event);
        return;
    }
    // The view is as tall as its text: its own scrolling never starts, and a pointer past the
    // page's edge would select text the page does not show. The selection goes to the edge,
    // and while the pointer is past it the page scrolls (timerEvent).
    m_selectGlobal = event->globalPosition().toPoint();
    selectTo(event, m_selectGlobal);
    const QRect shown = shownPart();
    const int y = viewport()->mapFromGlobal(m_selectGlobal).y();
    if (y >= shown.top() && y <= shown.bottom()) {
        m_pageScrollTimer.stop();
    } else if (!m_pageScrollTimer.isActive()) {
        // Not restarted while active, as each pointer move would otherwise push the next scroll
        // step further away.
        m_pageScrollTimer.start(100, this);
    }
}

void EditorTextView::mouseReleaseEvent(QMouseEvent *event)
{
    m_mouseSelecting = false;
    m_pageScrollTimer.stop();
    QTextEdit::mouseReleaseEvent(event);
}

// Each tick scrolls the page one step and then selects again, so a pointer held still past the
// edge goes on selecting. Timers of the base class are passed on.
void EditorTextView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pageScrollTimer.timerId()) {
        QTextEdit::timerEvent(event);
        return;
    }
    if (!m_mouseSelecting || !m_page) {
        m_mouseSelecting = false;
        m_pageScrollTimer.stop();
        return;
    }
    const QRect shown = shownPart();
    const int y = viewport()->mapFromGlobal(m_selectGlobal).y();
    const int past = y < shown.top() ? shown.top() - y : y - shown.bottom();
    if (past <= 0) {
        m_pageScrollTimer.stop();
        return;
    }
    // As the stock views do: the farther past the edge, the faster.
    const int distance = std::max(past, 7);
    // Up to 7 pixels past the edge the wait is 100 ms, at 14 it is 25 and at 70 it is 1; from 71
    // on the integer division gives 0, which fires on every turn of the event loop. Starting it
    // anew replaces the running interval.
    m_pageScrollTimer.start(4900 / (distance * distance), this);
    m_page->verticalScrollBar()->triggerAction(y < shown.top() ? QAbstractSlider::SliderSingleStepSub
                                                               : QAbstractSlider::SliderSingleStepAdd);
    // The pointer has not moved on screen, but the text under it has: the stored global position
    // now maps to another place in the view.
    selectTo(nullptr, m_selectGlobal);
}

// By now the view has its place among its parents, so the page can be found even if no resize came
// after it was put there.
void EditorTextView::showEvent(QShowEvent *event)
{
    QTextEdit::showEvent(event);
    watchPage();
}

void EditorTextView::keepCaretOffPrefix(qsizetype before)
{
    // The keys and clicks that put a caret at a line's start (Home, Up, Down, a click on the
    // bullet or left of it) would leave it before a list item's marker, where nothing can be
    // typed: such a caret goes to the start of the item's text, as the user sees it. Left from
    // there goes on to the line above instead of coming back.
    const QTextCursor c = textCursor();
    if (isReadOnly() || c.hasSelection()) {
        return;
    }
    const qsizetype caret = c.position();
    if (caret >= m_storage.length()) {
        return;
    }
    const auto [start, length] = m_storage.lineRange(caret);
    qsizetype textStart = start;
    // Steps over the marker's characters and stops at the line end, so an item without text gives
    // the position just before its "\n".
    while (textStart < start + length && m_storage.characterAt(textStart) != u'\n' && m_storage.attributesAt(textStart).prefix) {
        ++textStart;
    }
    if (caret >= textStart) {
        return;
    }
    // With a line starting at 10 and a marker of 2 characters, a caret put at 10 goes to 12. Left
    // from 12 arrives at 11 with before equal to 12, and goes to 9, the end of the line above. On
    // the first line there is nothing above, so it returns to the text's start.
    setSelectedRange(before == textStart && start > 0 ? start - 1 : textStart, 0);
    // setSelectedRange kept its signals back, so the typing attributes and the delegate still know
    // the old position.
    selectionMoved();
}

void EditorTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // Our own menu: the stock one edits the text behind the delegate's back.
    QMenu menu(this);
    const bool editable = !isReadOnly();
    const bool selected = selectionLength() > 0;
    menu.addAction(tr("Undo"), this, [this] { if (onUndo) onUndo(); })->setEnabled(editable);
    menu.addAction(tr("Redo"), this, [this] { if (onRedo) onRedo(); })->setEnabled(editable);
    menu.addSeparator();
    menu.addAction(tr("Cut"), this, &EditorTextView::cutSelection)->setEnabled(editable && selected);
    menu.addAction(tr("Copy"), this, &QTextEdit::copy)->setEnabled(selected);
    menu.addAction(tr("Paste"), this, &EditorTextView::pasteClipboard)->setEnabled(editable);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &QTextEdit::selectAll);
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(event->globalPos());
}

void EditorTextView::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    m_bus->post(QString::fromLatin1(kEditorFocusNotification), {{QStringLiteral("object"), true}});
}

void EditorTextView::focusOutEvent(QFocusEvent *event)
{
    // A selection the window lost the mouse to in between ends here.
    m_mouseSelecting = false;
    m_pageScrollTimer.stop();
    QTextEdit::focusOutEvent(event);
    m_bus->post(QString::fromLatin1(kEditorFocusNotification), {{QStringLiteral("object"), false}});
}

// Centres the text in a column of limited width. With maxContentWidth at 700, a viewport of 1000
// gives a column of 700 and insets of 150. At a width of 150 the column stays 200 wide with no
// inset and the lines are wrapped at that fixed width.
void EditorTextView::fitColumn()
{
    const qreal w = viewport()->width();
    if (w <= 0) {
        return;
    }
    const qreal column = std::min(maxContentWidth, std::max(w, 200.0));
    const qreal inset = std::max((w - column) / 2, 0.0);
    // Differences of half a pixel or less are left alone, so a layout pass never starts another.
    if (std::abs(column - m_columnWidth) <= 0.5 && std::abs(inset - m_inset) <= 0.5) {
        return;
    }
    // Stored before the calls below, which lay the text out again and can lead back here through a
    // resize; that call then finds no difference and returns.
    m_columnWidth = column;
    m_inset = inset;
    if (w < column) {
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(int(column));
    } else if (lineWrapMode() != QTextEdit::WidgetWidth) {
        setLineWrapMode(QTextEdit::WidgetWidth);
    }
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setLeftMargin(inset);
    // The right margin takes what the column and left inset leave over, and is 0 when the column
    // is wider than the viewport, where the difference would be negative.
    frame.setRightMargin(w < column ? 0 : w - column - inset);
    m_storage.setRootFrameFormat(frame);
}

void EditorTextView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    watchPage();
    fitColumn();
    scheduleTableRefresh();
}

void EditorTextView::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QTextEdit opens its own on the same viewport,
        // as a widget takes one active painter at a time. Painted first, the backgrounds lie
        // beneath the text.
        QPainter painter(viewport());
        const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
        painter.translate(-scroll);
        // The exposed area in document coordinates, so only blocks that cross it need their
        // backgrounds painted.
        const QRectF visible = QRectF(event->rect()).translated(scroll);
        // Before the first fitColumn no column is known, and the viewport's full width stands in
        // for it.
        EditorAttachmentRenderer::paintBlockBackgrounds(painter, document(), visible.top(), visible.bottom(), m_inset,
                                                        m_columnWidth > 0 ? m_columnWidth : viewport()->width());
    }
    QTextEdit::paintEvent(event);
}

void EditorTextView::wheelEvent(QWheelEvent *event)
{
    if (m_inline) {
        // The page around an inline editor scrolls, and where the user scrolls it stays.
        m_revealPending = false;
        // An ignored wheel event goes on to the parent widget, and so reaches the scroll area.
        event->ignore();
        return;
    }
    QTextEdit::wheelEvent(event);
}

// Both scroll bars go away in inline mode, because the view grows with its text and a bar would
// take width from the column.
void EditorTextView::setInlineMode(bool inlineMode)
{
    m_inline = inlineMode;
    // Grown to its text, the view keeps what it showed where it was: only the part a growth
    // uncovers is painted (what the text changed is painted through the layout's updates).
    setAttribute(Qt::WA_StaticContents, inlineMode);
    viewport()->setAttribute(Qt::WA_StaticContents, inlineMode);
    const auto policy = inlineMode ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setVerticalScrollBarPolicy(policy);
    setHorizontalScrollBarPolicy(inlineMode ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

qreal EditorTextView::contentHeight() const
{
    return document()->documentLayout()->documentSize().height();
}

InlineEditorHost::InlineEditorHost(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StaticContents);
}

// Takes the view in as a child and makes it inline before the first fit. Null only makes the host
// forget its view; the widget itself is neither deleted nor given another parent.
void InlineEditorHost::setTextView(EditorTextView *textView)
{
    m_textView = textView;
    if (textView) {
        textView->setParent(this);
        textView->setInlineMode(true);
        fit();
    }
}

// Gives the view the host's width and the larger of text height and host height: a text 420.3 high
// in a host of 300 gets 421, a text 100 high gets 300 and fills the host, so clicks below it still
// hit the view.
void InlineEditorHost::fit()
{
    if (!m_textView) {
        return;
    }
    const int w = width();
    const int h = std::max(int(std::ceil(m_textView->contentHeight())), height());
    // Setting the geometry lays the text out again, and the size change that follows calls fit
    // once more; comparing first is what brings this to an end.
    if (m_textView->geometry() != QRect(0, 0, w, h)) {
        m_textView->setGeometry(0, 0, w, h);
    }
    m_textView->setMinimumHeight(height());
}

void InlineEditorHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fit();
}

void InlineEditorHost::mousePressEvent(QMouseEvent *event)
{
    // A click below short text still lands in the text view.
    if (m_textView) {
        // Only the focus is passed on; the caret stays where it was.
        m_textView->setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace quillary
