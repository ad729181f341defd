#pragma once

#include "editor/EditorEdit.h"
#include "markdown/MDAttributedString.h"
#include "markdown/MDBlockType.h"
#include "markdown/DocumentEditorCommand.h"
#include "markdown/MarkdownWriteCache.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillary {

class Clock;
class EditorDocumentStore;
class EditorTextView;
class SlashMenuController;
class NotificationBus;

// How the service's text took the place of the editor's: it changed on another device (the
// editor's version was kept apart), or the two were combined.
enum class DocumentReplacement {
    changedElsewhere,
    combined,
};

// One heading of the document and where it sits in the text view.
struct DocumentEditorHeading {
    QString title;
    qreal y = 0;
    bool operator==(const DocumentEditorHeading &) const = default;
};

// The object that lives as long as an editor: the text view's delegate, the save protocol
// (onLocalChange at once, onSave after 1.0 s of quiet, onFlush when the editor goes or the
// application quits), server replacements, the editor's own undo history, and the upkeep of
// the text around the caret after each edit. Everything runs on the main thread; the timers
// go through the injected clock and die with the coordinator.
class DocumentEditorCoordinator : public QObject {
    Q_OBJECT
public:
    // A recorded state of the text. The newest one of a stack holds the whole text (shared
    // with the live text until that changes); older ones keep only what differs from the one
    // above them: doc then replaces [start, start + length) of that state. So the history of
    // a long note costs about one copy of it, and a step rewrites only what it changes.
    struct Snapshot {
        MDAttributedString doc;
        bool whole = true;
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype caretStart = 0;
        qsizetype caretLength = 0;
    };

    static constexpr qint64 kSavePauseMs = 1000;
    static constexpr qint64 kBurstPauseMs = 700;
    static constexpr int kUndoLimit = 200;

    DocumentEditorCoordinator(std::function<void(const QString &)> onSave,
                                 std::function<void(const QString &, bool)> onFlush,
                                 std::function<void(const QString &)> onLocalChange, Clock *clock = nullptr,
                                 NotificationBus *bus = nullptr, std::shared_ptr<EditorDocumentStore> store = nullptr,
                                 QObject *parent = nullptr);
    ~DocumentEditorCoordinator() override;

    // Taken from the inputs when the editor is made.
    std::optional<QString> docId;
    std::function<void(DocumentReplacement)> onServerReplaced;
    std::function<void(qreal)> onHeight;
    std::function<void(const QList<DocumentEditorHeading> &)> onHeadings;
    int lastFocusRequest = 0;
    int lastRevision = 0;
    // Callbacks are not called once this object is gone (a host that went away).
    void setCallbackContext(QObject *context);

    void attach(EditorTextView *textView);
    void tearDown();
    [[nodiscard]] EditorTextView *textView() const;
    [[nodiscard]] EditorEditGate &gate() { return m_gate; }

    // Save protocol, replacement and undo.
    void didEdit();
    void save(bool flush);
    void replaceDocument(const QString &markdown);
    void handleServerReplacement(const QVariantMap &userInfo);
    void pushUndoSnapshot(bool closeBurst);
    void undo();
    void redo();
    void applicationWillTerminate();
    // The last flush was the one made when the application quit, and nothing changed since.
    [[nodiscard]] bool flushedAtQuit() const;

    // Text upkeep and line helpers.
    void refreshTypingAttributes();
    void repairLineAttributes(qsizetype index);
    void renumberList(qsizetype index);
    void spaceCodeBlock(qsizetype index);
    [[nodiscard]] std::optional<std::pair<qsizetype, qsizetype>> lineRange(qsizetype index) const;
    [[nodiscard]] static std::pair<qsizetype, qsizetype> contentRange(std::pair<qsizetype, qsizetype> line,
                                                                      const EditorTextView &textView);
    [[nodiscard]] MDBlockType blockType(qsizetype index) const;
    [[nodiscard]] MDBlockType typingBlockType(qsizetype index) const;
    [[nodiscard]] bool isCodeLine(qsizetype index) const;

    // Text view delegate.
    bool shouldChangeText(EditorEdit &edit);
    void textDidChange();
    void textViewDidChangeSelection();

    void scheduleHeightReport();
    void reportHeight();
    void scheduleFocus();
    // Lays out again the paragraphs showing image (an image attachment whose fetch ended).
    void relayoutImage(QObject *image);

    // Formatting commands. A posted command is performed by one editor only: the focused
    // editor of the active window, else the editor of that window focused last; never a
    // read-only one. perform() runs a command on this editor whoever asks.
    [[nodiscard]] bool isCommandTarget() const;
    void perform(DocumentEditorCommand command);
    void applySlashCommand(DocumentEditorCommand command);
    // Trait 2 is bold, 1 italic.
    void toggleFontTrait(int trait);
    void toggleStrikethrough();
    void toggleUnderline();
    void toggleHighlight();
    void toggleInlineCode();
    void applyBlockCommand(MDBlockType target);
    // Re-types the line (start, length): its prefix goes, the new one (if any) leads. With
    // keepIndent the line's indent value stays and the look is that of depth 0. Answers the
    // lengths of the prefix removed and inserted.
    std::pair<qsizetype, qsizetype> setLineBlock(std::pair<qsizetype, qsizetype> line, MDBlockType type, int indent,
                                                 bool keepIndent);
    // Indents (+1) or outdents (-1) the list item at the caret, depths 0 to 3.
    void changeIndent(int delta);
    // The link and image commands are handed to these (the link popover; the file dialog and
    // upload); without them the command only beeps.
    std::function<void()> onEditLink;
    std::function<void()> onInsertImage;

    // To-dos: a click on a box flips it at once; 0.38 s later the item moves within its run so
    // that checked items follow unchecked ones.
    static constexpr qint64 kTodoReorderDelayMs = 380;
    bool toggleTodo(qsizetype index);
    void reorderTodoRun(qsizetype index);

    // The key commands that are not typing: the slash menu's keys, Shift+Tab, Escape.
    enum class KeyCommand { moveLeft, moveRight, moveUp, moveDown, insertNewline, insertTab, insertBacktab, cancel };
    bool doCommand(KeyCommand command);

    // Slash menu tracking: the "/" typed after whitespace or at the text start opens it.
    void updateSlashMenu();
    [[nodiscard]] std::optional<qsizetype> slashStart() const { return m_slashStart; }
    [[nodiscard]] SlashMenuController &slashMenu() const { return *m_slashMenu; }

    // The whole text as Markdown; empty without a text view.
    [[nodiscard]] QString markdown() const;

    // State, for the host's tests and the benchmarks.
    [[nodiscard]] const QString &lastSaved() const
    {
        settleBaseline();
        return m_lastSaved;
    }
    [[nodiscard]] const QString &baseline() const
    {
        settleBaseline();
        return m_baseline;
    }
    [[nodiscard]] bool everDirty() const { return m_everDirty; }
    [[nodiscard]] bool burstOpen() const { return m_burstOpen; }
    [[nodiscard]] int undoDepth() const { return int(m_undoStack.size()); }
    [[nodiscard]] int redoDepth() const { return int(m_redoStack.size()); }
    // Lines the upkeep looked at since the counter was reset.
    [[nodiscard]] int upkeepLines() const { return m_upkeepLines; }
    void resetUpkeepLines() { m_upkeepLines = 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void registerCommandEditor(bool live);
    // Strikethrough or underline: on (1) unless the first selected character has it.
    void toggleLineMark(int MDAttributes::*style, bool notOnLinks);
    // Return on an empty code line makes it an empty body line; true when it did.
    bool leaveCodeBlock(qsizetype caret);
    void handleCommandNotification(const QVariantMap &userInfo);
    void dismissSlashOnSelectionChange();
    void stepHistory(std::deque<Snapshot> &from, std::deque<Snapshot> &to);
    // Pushes a whole snapshot, turning the one below it into its difference from it.
    static void pushSnapshot(std::deque<Snapshot> &stack, Snapshot snapshot);
    void scheduleBurstClose();
    void cancelSave();
    // (Re)starts the pause after which the text is saved.
    void scheduleSave();
    [[nodiscard]] bool hostAlive() const { return !m_hasContext || m_context; }
    [[nodiscard]] Snapshot snapshot() const;
    bool keepAttachmentsWhole(EditorEdit &edit);
    void captureEditBase(const QString &markdown);
    // Writing a long note as Markdown takes a while: a worker writes the text as loaded while
    // the editor shows it, and whatever needs the baseline first waits for it.
    void startBaseline();
    void settleBaseline() const;
    void reportHeadings();
    void focusTextView();

    std::function<void(const QString &)> m_onLocalChange;
    std::function<void(const QString &)> m_onSave;
    std::function<void(const QString &, bool)> m_onFlush;
    Clock *m_clock;
    NotificationBus *m_bus;
    std::shared_ptr<EditorDocumentStore> m_store;
    QPointer<EditorTextView> m_textView;
    QPointer<QObject> m_context;
    bool m_hasContext = false;
    EditorEditGate m_gate;

    int m_saveTask = 0;
    mutable QString m_lastSaved;
    mutable QString m_baseline;
    mutable QFuture<std::pair<QString, std::shared_ptr<MarkdownWriteCache>>> m_pendingBaseline;
    bool m_everDirty = false;
    // The last flush came from the application quitting and nothing changed since.
    bool m_flushedAtQuit = false;
    std::deque<Snapshot> m_undoStack;
    std::deque<Snapshot> m_redoStack;
    bool m_burstOpen = false;
    int m_burstCloser = 0;
    bool m_heightReportPending = false;
    bool m_relayoutPending = false;
    QList<QPointer<QObject>> m_loadedImages;
    bool m_attached = false;
    QList<QMetaObject::Connection> m_observers;
    QMetaObject::Connection m_replacedObserver;
    int m_upkeepLines = 0;
    // When this editor last took the keyboard focus (a process-wide count); 0: never.
    quint64 m_focusSerial = 0;
    std::unique_ptr<SlashMenuController> m_slashMenu;
    std::optional<qsizetype> m_slashStart;
    // What a typing rule chose to type next on the line it emptied ("# " in an empty note): an
    // empty text keeps it until the next edit, where it would otherwise start as body text.
    std::optional<MDAttributes> m_chosenTyping;
    // The host hears of every keystroke: only the lines an edit reaches are written again.
    mutable MarkdownWriteCache m_writeCache;
};

} // namespace quillary
