#pragma once

#include "editor/EditorEdit.h"
#include "editor/EditorTextStorage.h"

#include <QBasicTimer>
#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class EditorAttachmentRenderer;
class EditorDocumentLayout;
class EditorTableOverlays;
class NotificationBus;
class ScrollTopAnchor;
struct NoteImageSource;

inline constexpr auto kEditorFocusNotification = "quillary.mac.editor.focus";

// The text view every note is edited in. It knows nothing of Markdown: it shows the editor
// text in a centred column of limited width with its drawn attachments, code shading and quote
// bars, and hands every change of the text to its delegate before making it (shouldChangeText,
// the one gate of the editor) and after (textDidChange). Undo and redo are the delegate's own;
// clicks on prefixes and links, and pasted or dropped images, go to callbacks.
class EditorTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit EditorTextView(std::shared_ptr<NoteImageSource> images, NotificationBus *bus = nullptr,
                               QWidget *parent = nullptr);
    ~EditorTextView() override;

    // Callbacks, as the coordinator installs them.
    std::function<void()> onLayoutChanged;
    qreal maxContentWidth = 832;
    std::function<void()> onTableEditBegan;
    std::function<void()> onTableChanged;
    std::function<bool(qsizetype)> onPrefixClick;
    std::function<void(const QByteArray &)> onPasteImage;
    std::function<bool(qsizetype)> onCommandClickLink;
    std::function<void()> onUndo;
    std::function<void()> onRedo;
    // Whether onUndo and onRedo have a step to take (the window's Edit menu greys them).
    std::function<bool()> canUndo;
    std::function<bool()> canRedo;
    // The delegate: vets (and may rewrite) a change before it is made; told after each change
    // and each selection change.
    std::function<bool(EditorEdit &)> shouldChangeText;
    std::function<void()> textDidChange;
    std::function<void()> didChangeSelection;

    [[nodiscard]] EditorTextStorage &storage() { return m_storage; }
    [[nodiscard]] const EditorTextStorage &storage() const { return m_storage; }
    [[nodiscard]] EditorAttachmentRenderer *renderer() const { return m_renderer; }
    // The document's layout, the editor's own.
    [[nodiscard]] EditorDocumentLayout &textLayout() const { return *m_layout; }
    // The grid editors (or wide pictures) laid over the tables; kept in place after every
    // layout pass, text change, scroll and resize.
    [[nodiscard]] EditorTableOverlays &tableOverlays() const { return *m_tableOverlays; }
    void refreshTableOverlays();
    // Once the current layout pass is over.
    void scheduleTableRefresh();

    // What the next typed character looks like.
    [[nodiscard]] const MDAttributes &typingAttributes() const { return m_typingAttributes; }
    void setTypingAttributes(const MDAttributes &attributes) { m_typingAttributes = attributes; }

    [[nodiscard]] qsizetype selectionStart() const;
    [[nodiscard]] qsizetype selectionLength() const;
    // Selects without telling the delegate (the caller is the delegate).
    void setSelectedRange(qsizetype start, qsizetype length);

    // Offers a change to the delegate and makes it when allowed; true when made.
    bool proposeEdit(EditorEdit edit);
    void cutSelection();
    void pasteClipboard();
    // What a drop does once its place is known; a drag of the selection inside the view moves
    // it (false when refused: onto itself, or the delegate said no).
    bool dropMimeData(qsizetype at, const QMimeData *data, bool moveSelection);

    // Brings the caret's line into view after an edit or a move: with the view's own scroll
    // bars, or inline, by scrolling the page around the view (only while the view has the
    // focus). Inline, the page may grow to hold the line only after a layout pass or two; the
    // line is brought into view once it has.
    void revealCaret();

    // Inline: no scroll bars, the view grows to its content and wheel events go to the page.
    // The page's part is then the view's: Page Up and Page Down move by what the page shows, a
    // drag past the page's edge scrolls it, and the line at the page's top stays there while
    // the page changes width.
    void setInlineMode(bool inlineMode);
    [[nodiscard]] bool inlineMode() const { return m_inline; }
    // Inline: the scroll area whose content holds the view (none until shown in one).
    [[nodiscard]] QScrollArea *page() const { return m_page; }
    // The height of the text laid out so far, insets included: a long text is laid out over
    // later event-loop steps (all of it once the layout is done).
    [[nodiscard]] qreal contentHeight() const;
    [[nodiscard]] qreal columnWidth() const { return m_columnWidth; }
    [[nodiscard]] qreal horizontalInset() const { return m_inset; }
    static constexpr qreal kVerticalInset = 8;

    // Image files taken from a paste or a drop: the first file address with an image
    // extension, read; none otherwise.
    [[nodiscard]] static std::optional<QByteArray> imageFileData(const QMimeData *data);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    [[nodiscard]] bool canInsertFromMimeData(const QMimeData *source) const override;
    [[nodiscard]] QMimeData *createMimeDataFromSelection() const override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleKeyPress(QKeyEvent *event);
    // Scrolls the page to the caret's line once the page holds it; true when done.
    bool revealCaretInPage();
    // Inline: finds the page the view sits in and follows it.
    QScrollArea *watchPage();
    // Inline: Page Up or Page Down (with Shift, selecting) by what the page shows; false when
    // the key is not one of them or there is no page.
    bool movePageKey(QKeyEvent *event);
    // Inline: the part of the view that the page shows, in the viewport's coordinates.
    [[nodiscard]] QRect shownPart() const;
    // Inline, while the mouse selects: a selection reaches only as far as the page shows.
    void selectTo(const QMouseEvent *event, const QPoint &globalPosition);
    void fitColumn();
    // A drag of an image file is taken as a copy; false for anything else.
    bool acceptImageFileDrag(QDropEvent *event) const;
    void selectionMoved();
    // Moves a caret the user put before or inside a list item's marker to the start of the
    // item's text (or, going left from there, to the line above). `before`: the caret before the
    // move, or -1.
    void keepCaretOffPrefix(qsizetype before);
    void deleteWith(QTextCursor::MoveOperation move, bool backward);
    void insertMimeData(const QMimeData *source, EditorEditSource origin);
    [[nodiscard]] qsizetype characterIndexAt(const QPoint &viewportPoint) const;
    // Runs a stock handler; a change it made anyway still reaches the delegate.
    template <typename F>
    void passToBase(F &&handler);

    EditorTextStorage m_storage;
    EditorAttachmentRenderer *m_renderer;
    std::unique_ptr<EditorTableOverlays> m_tableOverlays;
    bool m_tableRefreshScheduled = false;
    NotificationBus *m_bus;
    MDAttributes m_typingAttributes;
    int m_applying = 0;
    int m_inBase = 0;
    bool m_changedInBase = false;
    bool m_inline = false;
    EditorDocumentLayout *m_layout = nullptr;
    qreal m_columnWidth = 0;
    qreal m_inset = 0;
    bool m_revealPending = false;
    QPointer<QScrollArea> m_page;
    ScrollTopAnchor *m_topAnchor = nullptr;
    // A mouse selection under way, where the pointer last was, and the steps that scroll the
    // page while it is past the page's edge.
    bool m_mouseSelecting = false;
    QPoint m_selectGlobal;
    QBasicTimer m_pageScrollTimer;
};

// The plain widget an inline editor sits in: keeps the text view as wide as itself and never
// shorter, so a click below short text still reaches it.
class InlineEditorHost : public QWidget {
    Q_OBJECT
public:
    explicit InlineEditorHost(QWidget *parent = nullptr);

    void setTextView(EditorTextView *textView);
    [[nodiscard]] EditorTextView *textView() const { return m_textView; }
    void fit();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<EditorTextView> m_textView;
};

} // namespace quillary
