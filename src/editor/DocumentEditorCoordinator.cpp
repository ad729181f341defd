/*
 * Stands between one text view and its host: edits are vetted, recorded for undo and tidied, then
 * leave as Markdown through callbacks. attach() wires the view's hooks once its text is loaded; a
 * keystroke then passes shouldChangeText(), which takes the undo snapshot before the text changes,
 * and textDidChange(), which reports it, restarts the save pause and mends the lines around the
 * caret. Whether there is anything to save is judged against a baseline written on a worker thread
 * and settled by the first markdown() call. Saves and undo bursts are timed by the clock, while
 * height reports and image layout are gathered into one event-loop turn.
 */
#include "editor/DocumentEditorCoordinator.h"

#include "editor/EditorAttachmentRenderer.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorDocumentStore.h"
#include "editor/EditorTypingRules.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "editor/SlashMenuController.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <map>

namespace quillary {

namespace {

const QString kParagraphSeparatorText = QStringLiteral("\n");

// The Markdown of a text and the write cache that wrote it, made from a copy of the text on
// a worker thread: the dialect's conversions touch no widget and no shared state.
std::pair<QString, std::shared_ptr<MarkdownWriteCache>> writeLoadedText(const MDAttributedString &text)
{
    auto cache = std::make_shared<MarkdownWriteCache>();
    QString markdown = cache->write(text);
    return {std::move(markdown), std::move(cache)};
}

bool isStringValue(const QVariant &value)
{
    // QVariant would also convert a number to text, so the type itself is checked: a payload value
    // counts only when it was posted as a string.
    return value.isValid() && value.typeId() == QMetaType::QString;
}

// Adds the values that added sets to target; keys added leaves unset stay as they are.
void addAttributes(MDAttributes &target, const MDAttributes &added)
{
    if (added.font) target.font = added.font;
    if (added.foreground) target.foreground = added.foreground;
    if (added.background) target.background = added.background;
    if (added.paragraphStyle) target.paragraphStyle = added.paragraphStyle;
    if (added.strikethrough != 0) target.strikethrough = added.strikethrough;
    if (added.underline != 0) target.underline = added.underline;
    if (added.block) target.block = added.block;
    if (added.indent) target.indent = added.indent;
    if (added.codeLang) target.codeLang = added.codeLang;
    if (added.startNumber) target.startNumber = added.startNumber;
    // The marks are plain flags, so they can be switched on here but not off. Prefix, link and
    // attachment are not carried over; the target keeps its own.
    if (added.inlineCode) target.inlineCode = true;
    if (added.highlight) target.highlight = true;
}

// The length of the longest common start of a and b, attributes included (from the end when
// fromEnd); at most limit.
qsizetype commonRun(const MDAttributedString &a, const MDAttributedString &b, qsizetype limit, bool fromEnd)
{
    // limit must not exceed either length: the comparison below is bounded in a only and walks b
    // unchecked. Both callers pass the smaller length, less what a first search from the start
    // already matched.
    const QString &sa = a.string();
    const QString &sb = b.string();
    const qsizetype la = sa.size();
    const qsizetype lb = sb.size();
    qsizetype n = 0;
    if (fromEnd) {
        const auto first = std::make_reverse_iterator(sa.cend());
        const auto other = std::make_reverse_iterator(sb.cend());
        n = std::mismatch(first, first + limit, other).first - first;
    } else {
        n = std::mismatch(sa.cbegin(), sa.cbegin() + limit, sb.cbegin()).first - sa.cbegin();
    }
    // This also covers empty texts, which have no run to look up at position 0 or -1.
    if (n == 0) {
        return 0;
    }
    // Shorten it to where the attributes agree, run by run. Each step ends at the nearer run
    // end, so the run indexes only ever move to the neighbouring run: one search each.
    const qsizetype step = fromEnd ? -1 : 1;
    qsizetype ra = a.runIndexAt(fromEnd ? la - 1 : 0);
    qsizetype rb = b.runIndexAt(fromEnd ? lb - 1 : 0);
    qsizetype done = 0;
    while (done < n) {
        // Counted from the end, the two positions differ whenever the lengths do: with lengths 10
        // and 8 and 3 characters done, the next pair is 6 in a and 4 in b.
        const qsizetype pa = fromEnd ? la - 1 - done : done;
        const qsizetype pb = fromEnd ? lb - 1 - done : done;
        const MDAttributes &va = a.runAttributes(ra);
        const MDAttributes &vb = b.runAttributes(rb);
        // Copies of one text share their attribute values.
        if (&va != &vb && !(va == vb)) {
            return done;
        }
        // Both runs hold to the nearer of their ends.
        const qsizetype spanA = fromEnd ? pa - a.runStart(ra) + 1 : a.runEnd(ra) - pa;
        const qsizetype spanB = fromEnd ? pb - b.runStart(rb) + 1 : b.runEnd(rb) - pb;
        // If a's run goes on for 3 more characters and b's for 7, 3 are settled and only a moves
        // to its next run; when both end together, both move. An index may step past the last run
        // only when its text is used up, and then the loop is over.
        const qsizetype span = std::min(spanA, spanB);
        done += span;
        if (span == spanA) {
            ra += step;
        }
        if (span == spanB) {
            rb += step;
        }
    }
    // The last span can reach beyond the characters that matched, so the result is n and not done.
    return n;
}

// Both the character and the block type must agree, so an attachment character within an ordinary
// paragraph does not count. The length test keeps the empty last line, which has no character,
// from being read.
bool isAttachmentLine(const EditorTextStorage &storage, std::pair<qsizetype, qsizetype> line)
{
    return line.second > 0 && storage.characterAt(line.first) == QChar(kAttachmentCharacter)
           && isAttachmentBlock(storage.lineBlockType(line.first));
}

// The height an inline frame gives the text, without laying all of it out at once: a long text
// is laid out over later event-loop steps, from the top. The part laid out so far counts as it
// is; the rest is taken at the same height per character, and each later report refines it.
qreal inlineTextHeight(const EditorDocumentLayout &layout)
{
    // A finished layout gives the exact height; the estimate below serves only while blocks are
    // still waiting.
    if (layout.isComplete()) {
        return layout.documentSize().height();
    }
    const int laid = layout.laidOutBlocks();
    // With nothing laid out there is no height to scale up; reportHeight() then falls back on its
    // minimum.
    if (laid == 0) {
        return 0;
    }
    const QTextBlock edge = layout.document()->findBlockByNumber(laid - 1);
    const qreal top = layout.blockBoundingRect(edge).bottom();
    // The share is all characters over those laid out: if the first 10,000 of 40,000 characters
    // take 3000 pixels, the estimate is 3000 * 4 = 12000. The lower bound of 1 keeps the division
    // defined.
    const qreal share = qreal(layout.document()->characterCount()) / qreal(std::max(edge.position() + edge.length(), 1));
    return top * share;
}

} // namespace

// A null clock or bus means the process's shared one. There is no text view until attach(), so the
// methods reachable before then have to test for it.
DocumentEditorCoordinator::DocumentEditorCoordinator(std::function<void(const QString &)> onSave,
                                                           std::function<void(const QString &, bool)> onFlush,
                                                           std::function<void(const QString &)> onLocalChange,
                                                           Clock *clock, NotificationBus *bus,
                                                           std::shared_ptr<EditorDocumentStore> store, QObject *parent)
    : QObject(parent)
    , m_onLocalChange(std::move(onLocalChange))
    , m_onSave(std::move(onSave))
    , m_onFlush(std::move(onFlush))
    , m_clock(clock ? clock : &Clock::shared())
    , m_bus(bus ? bus : &NotificationBus::shared())
    , m_store(std::move(store))
    , m_slashMenu(std::make_unique<SlashMenuController>())
{
    // Attributes that a typing rule picks are also kept in m_chosenTyping. In an empty text there
    // is no character to hold them, and the next refreshTypingAttributes() would otherwise put
    // plain body attributes back.
    installTypingRules(m_gate, [this](const MDAttributes &attributes) {
        if (m_textView) {
            m_textView->setTypingAttributes(attributes);
            m_chosenTyping = attributes;
        }
    });
    // This connection stays out of m_observers: tearDown() leaves it in place, and the destructor
    // ends it.
    m_replacedObserver = connect(m_bus, &NotificationBus::posted, this,
                                 [this](const QString &name, const QVariantMap &userInfo) {
                                     if (name == QLatin1String(Notifications::kDocumentReplacedByServer)) {
                                         handleServerReplacement(userInfo);
                                     }
                                 });
}

// Nothing is saved here; a waiting save is dropped. tearDown() may have run already, in which case
// its list of observers is simply empty.
DocumentEditorCoordinator::~DocumentEditorCoordinator()
{
    cancelSave();
    if (m_burstCloser != 0) {
        m_clock->cancel(m_burstCloser);
    }
    tearDown();
    disconnect(m_replacedObserver);
}

void DocumentEditorCoordinator::setCallbackContext(QObject *context)
{
    m_context = context;
    // The flag is held apart from the pointer so that a host that gave no context can be told from
    // one whose context has since gone.
    m_hasContext = context != nullptr;
}

// Although const, this may wait for the worker and replace the write cache. Settling has to come
// before the write, because it installs the cache of the loaded text, from which the write then
// starts. Without a view the result is an empty string.
QString DocumentEditorCoordinator::markdown() const
{
    if (!m_textView) {
        return {};
    }
    settleBaseline();
    return m_writeCache.write(m_textView->storage().text());
}

void DocumentEditorCoordinator::attach(EditorTextView *textView)
{
    m_textView = textView;
    // The view's hooks hold a guarded pointer, so a view that outlives the coordinator calls into
    // nothing: edits are then refused and undo is reported as unavailable.
    QPointer<DocumentEditorCoordinator> self(this);
    textView->shouldChangeText = [self](EditorEdit &edit) { return self && self->shouldChangeText(edit); };
    textView->textDidChange = [self] {
        if (self) self->textDidChange();
    };
    textView->didChangeSelection = [self] {
        if (self) self->textViewDidChangeSelection();
    };
    textView->onUndo = [self] {
        if (self) self->undo();
    };
    textView->onRedo = [self] {
        if (self) self->redo();
    };
    textView->canUndo = [self] { return self && !self->m_undoStack.empty(); };
    textView->canRedo = [self] { return self && !self->m_redoStack.empty(); };
    // A table edit is an undo step of its own: the snapshot is pushed with the burst closed, so
    // typing just before or after does not merge with it.
    textView->onTableEditBegan = [self] {
        if (self) self->pushUndoSnapshot(true);
    };
    textView->onTableChanged = [self] {
        if (self) self->didEdit();
    };
    textView->onPrefixClick = [self](qsizetype index) { return self && self->toggleTodo(index); };
    m_slashMenu->onApply = [self](const SlashMenuItem &item) {
        if (self) self->applySlashCommand(item.command);
    };
    textView->installEventFilter(this);
    registerCommandEditor(true);
    // The view's text must be loaded by now, because this copy of it becomes what later saves and
    // the flush are compared with.
    startBaseline();
    m_everDirty = false;
    m_attached = true;
    // What is typed first follows the line the caret starts on (a heading at the text start).
    refreshTypingAttributes();
    // These connections go into m_observers, so tearDown() ends them together and a dismantled
    // editor answers no more commands or image notices.
    m_observers << connect(m_bus, &NotificationBus::posted, this, [this](const QString &name, const QVariantMap &info) {
        if (name == QLatin1String(kEditorCommandNotification)) {
            handleCommandNotification(info);
        } else if (name == QLatin1String(kNoteImageLoadedNotification)) {
            relayoutImage(info.value(QStringLiteral("object")).value<QObject *>());
        }
    });
    // Quitting may come without the host dismantling the editor first, so the final flush is also
    // tied to the application's own signal.
    m_observers << connect(qApp, &QCoreApplication::aboutToQuit, this,
                           &DocumentEditorCoordinator::applicationWillTerminate);
}

void DocumentEditorCoordinator::startBaseline()
{
    // A text that is never saved or flushed (a read-only answer) is compared with nothing.
    if (!m_onSave && !m_onFlush) {
        m_pendingBaseline = {};
        return;
    }
    // The worker gets its own copy, so edits made meanwhile do not reach the baseline. Assigning
    // over a run that was not settled drops its result: only the text loaded last counts.
    m_pendingBaseline = QtConcurrent::run(longTextThread(), writeLoadedText, m_textView->storage().text());
}

// Brings in the worker's result once; later calls find no run and return. It must happen before
// m_lastSaved or m_baseline is read or set, since it overwrites both.
void DocumentEditorCoordinator::settleBaseline() const
{
    if (!m_pendingBaseline.isValid()) {
        return;
    }
    // This blocks until the worker is done, so an edit made right after a long text was loaded
    // waits here for the rest of its conversion.
    const auto [markdown, cache] = m_pendingBaseline.result();
    m_pendingBaseline = {};
    m_lastSaved = m_baseline = markdown;
    // The next write starts from the text as loaded and rewrites only what was edited since.
    m_writeCache = *cache;
}

// Sends nothing and leaves a waiting save alone: a caller that wants the final flush calls
// save(true) first, as DocumentEditor::dismantle() does. A second call finds no observers left.
void DocumentEditorCoordinator::tearDown()
{
    m_slashStart.reset();
    m_slashMenu->dismiss();
    registerCommandEditor(false);
    for (const auto &observer : std::as_const(m_observers)) {
        disconnect(observer);
    }
    m_observers.clear();
}

// ---- Save protocol, replacement and undo --------------------------------------------------

void DocumentEditorCoordinator::cancelSave()
{
    // Zero stands for no scheduled task, here and for the burst closer.
    if (m_saveTask != 0) {
        m_clock->cancel(m_saveTask);
        m_saveTask = 0;
    }
}

// Every change ends up here, whether typed, undone, made in a table or by leaving a code block.
// m_everDirty stays set until the document is replaced, so text typed and then deleted again still
// flushes as changed.
void DocumentEditorCoordinator::didEdit()
{
    scheduleHeightReport();
    m_everDirty = true;
    // An edit made after the flush on quitting needs a flush of its own, so the mark is taken
    // back.
    m_flushedAtQuit = false;
    if (m_textView && m_onLocalChange && hostAlive()) {
        m_onLocalChange(markdown());
    }
    scheduleSave();
}

// Each edit cancels the waiting save and starts the pause over: with a pause of 1.0 s, edits at 0,
// 0.4 and 0.8 s give one save at 1.8 s.
void DocumentEditorCoordinator::scheduleSave()
{
    cancelSave();
    QPointer<DocumentEditorCoordinator> self(this);
    m_saveTask = m_clock->schedule(kSavePauseMs, [self] {
        if (self) {
            self->m_saveTask = 0;
            self->save(false);
        }
    });
}

// The two modes differ in what they hold back. A paused save calls the host only when the text
// differs from the last one sent; a flush calls it even when nothing changed and leaves the
// decision to the changed flag.
void DocumentEditorCoordinator::save(bool flush)
{
    if (!m_textView) {
        return;
    }
    cancelSave();
    // markdown() settles the baseline, so it has to run before the comparisons below.
    const QString text = markdown();
    if (!flush) {
        if (text == m_lastSaved) {
            return;
        }
        // Set before the callback, so a save that the host sets off from within it finds nothing
        // new to send.
        m_lastSaved = text;
        if (m_onSave && hostAlive()) {
            m_onSave(text);
        }
        return;
    }
    m_lastSaved = text;
    // Either test is enough: an edit that was later undone leaves the text equal to the baseline
    // but m_everDirty set, and still counts as changed.
    const bool changed = m_everDirty || text != m_baseline;
    if (m_onFlush && hostAlive()) {
        m_onFlush(text, changed);
    }
}

void DocumentEditorCoordinator::applicationWillTerminate()
{
    if (m_flushedAtQuit) {
        return;
    }
    save(true);
    // DocumentEditor::dismantle() reads this mark and skips its own flush, so the host does not
    // hear the same final text twice.
    m_flushedAtQuit = true;
}

bool DocumentEditorCoordinator::flushedAtQuit() const
{
    return m_flushedAtQuit;
}

void DocumentEditorCoordinator::captureEditBase(const QString &markdown)
{
    if (!docId || !m_store) {
        return;
    }
    try {
        m_store->captureEditBase(*docId, markdown);
    } catch (...) {
        // The edit base is a help for merging later; the editor works on without it.
    }
}

// Loads a new text as a fresh start: undo does not reach back across it, and it counts as
// unedited. A save still waiting does no harm, because it finds the text equal to the new baseline
// and sends nothing.
void DocumentEditorCoordinator::replaceDocument(const QString &markdown)
{
    if (!m_textView) {
        return;
    }
    m_undoStack.clear();
    m_redoStack.clear();
    m_burstOpen = false;
    m_chosenTyping.reset();
    m_textView->storage().load(MarkdownDocument::markdownToAttributed(markdown));
    refreshTypingAttributes();
    // What the flush compares with is the text as this editor writes it: a replacement that
    // does not round-trip byte for byte is not a change of the user's.
    startBaseline();
    m_everDirty = false;
    m_flushedAtQuit = false;
    // The base is the Markdown as it was handed in, while the baseline above is the form this
    // editor writes.
    captureEditBase(markdown);
    scheduleHeightReport();
}

// There are three outcomes. A quiet replacement is dropped if the user has edited or a draft is
// pending, and otherwise replaces the text without telling the host. A loud one replaces the text
// when everything was saved. If keystrokes are still unsaved, the text stays and only the base
// moves. Both loud cases notify the host.
void DocumentEditorCoordinator::handleServerReplacement(const QVariantMap &userInfo)
{
    if (!docId) {
        return;
    }
    const QVariant id = userInfo.value(QStringLiteral("docId"));
    const QVariant text = userInfo.value(QStringLiteral("markdown"));
    // The bus carries the replacements of all documents, so a payload with another id, or with
    // values of the wrong type, is ignored.
    if (!isStringValue(id) || !isStringValue(text) || id.toString() != *docId) {
        return;
    }
    const QVariant quietValue = userInfo.value(QStringLiteral("quiet"));
    // A missing or non-boolean value counts as not quiet, so the user's host is told by default.
    const bool quiet = quietValue.typeId() == QMetaType::Bool && quietValue.toBool();
    const QVariant notice = userInfo.value(QStringLiteral("notice"));
    const bool combined = isStringValue(notice) && notice.toString() == u"combined";
    const QString markdown = text.toString();
    if (quiet) {
        if (m_everDirty) {
            return;
        }
        if (m_store) {
            try {
                if (m_store->hasPendingDraft(*docId)) {
                    return;
                }
            } catch (...) {
                // A failing read counts as no draft.
            }
        }
    }
    if (!quiet && m_textView && this->markdown() != m_lastSaved) {
        // Keystrokes newer than the last save are not thrown away: the text stays, the
        // server's text becomes the base it is compared and saved against, and the pause
        // starts again so that it is saved on that base.
        m_lastSaved = m_baseline = MarkdownDocument::attributedToMarkdown(MarkdownDocument::markdownToAttributed(markdown));
        captureEditBase(markdown);
        scheduleSave();
    } else {
        cancelSave();
        replaceDocument(markdown);
    }
    if (!quiet && onServerReplaced && hostAlive()) {
        onServerReplaced(combined ? DocumentReplacement::combined : DocumentReplacement::changedElsewhere);
    }
}

// Holds the whole text with the selection. The view is not tested here, so callers must have done
// so.
DocumentEditorCoordinator::Snapshot DocumentEditorCoordinator::snapshot() const
{
    Snapshot s;
    s.doc = m_textView->storage().text();
    s.caretStart = m_textView->selectionStart();
    s.caretLength = m_textView->selectionLength();
    return s;
}

// Keeps the rule both stacks live by: only the top snapshot holds a whole text. Each one below
// holds just the piece that differs, to be put in place of length characters from start in the
// text directly above it.
void DocumentEditorCoordinator::pushSnapshot(std::deque<Snapshot> &stack, Snapshot snapshot)
{
    if (!stack.empty() && stack.back().whole) {
        Snapshot &below = stack.back();
        const MDAttributedString &above = snapshot.doc;
        const qsizetype limit = std::min(below.doc.length(), above.length());
        // Take "abXc" below and "abYYc" above: the head is 2 and the tail 1, so the lower one
        // keeps "X" with start 2 and length 2.
        const qsizetype head = commonRun(below.doc, above, limit, false);
        // The tail may only use what the head left over. For "aa" below "aaa" the head takes both
        // characters; without the reduced limit the tail would claim them again and the lengths
        // would turn negative.
        const qsizetype tail = commonRun(below.doc, above, limit - head, true);
        below.doc = below.doc.mid(head, below.doc.length() - head - tail);
        below.whole = false;
        below.start = head;
        below.length = above.length() - head - tail;
    }
    stack.push_back(std::move(snapshot));
}

// Must be called before the text changes. The first keystroke of a burst takes the snapshot, and
// the following ones only put off its end. With closeBurst the step stands alone: a snapshot is
// taken in any case, and the next edit takes another.
void DocumentEditorCoordinator::pushUndoSnapshot(bool closeBurst)
{
    if (!m_textView) {
        return;
    }
    if (closeBurst) {
        m_burstOpen = false;
    }
    if (!m_burstOpen) {
        pushSnapshot(m_undoStack, snapshot());
        // The oldest can go without touching the others, since a reduced snapshot depends on the
        // one above it and not on the one below.
        while (m_undoStack.size() > size_t(kUndoLimit)) {
            m_undoStack.pop_front();
        }
        // A new edit ends the redo path. Within an open burst it is empty already, because
        // stepHistory() closes the burst.
        m_redoStack.clear();
        m_burstOpen = !closeBurst;
    }
    scheduleBurstClose();
}

// Restarted by each edit, so a burst lasts as long as the gaps between keystrokes stay shorter
// than the pause.
void DocumentEditorCoordinator::scheduleBurstClose()
{
    if (m_burstCloser != 0) {
        m_clock->cancel(m_burstCloser);
    }
    QPointer<DocumentEditorCoordinator> self(this);
    m_burstCloser = m_clock->schedule(kBurstPauseMs, [self] {
        if (self) {
            self->m_burstCloser = 0;
            self->m_burstOpen = false;
        }
    });
}

// Undo and redo are the same move with the stacks swapped: the current text goes onto the target
// stack, and the top of the source stack becomes the text. Both stacks must end with a whole text
// on top again.
void DocumentEditorCoordinator::stepHistory(std::deque<Snapshot> &from, std::deque<Snapshot> &to)
{
    if (!m_textView || from.empty()) {
        return;
    }
    Snapshot step = std::move(from.back());
    from.pop_back();
    // Typing after an undo must take a snapshot of its own and not count into the burst from
    // before it.
    m_burstOpen = false;
    pushSnapshot(to, snapshot());
    EditorTextStorage &storage = m_textView->storage();
    if (step.whole) {
        // Only what differs is rewritten, so the attachments around it stay as they are.
        const MDAttributedString &current = storage.text();
        // The whole text is cut down to the same kind of piece that lies deeper in the stack:
        // going from "abYYc" back to "abXc" puts "X" in place of 2 characters at 2.
        const qsizetype limit = std::min(step.doc.length(), current.length());
        const qsizetype head = commonRun(step.doc, current, limit, false);
        const qsizetype tail = commonRun(step.doc, current, limit - head, true);
        step.start = head;
        step.length = current.length() - head - tail;
        step.doc = step.doc.mid(head, step.doc.length() - head - tail);
    }
    // The step above it in the source stack now reads against the restored text.
    storage.replace(step.start, step.length, step.doc);
    if (!from.empty() && !from.back().whole) {
        Snapshot &next = from.back();
        // The next snapshot was reduced against the text just restored, so it can be made whole
        // only after the replacement above and before any further edit.
        MDAttributedString whole = storage.text();
        whole.replace(next.start, next.length, next.doc);
        next.doc = whole;
        next.whole = true;
    }
    m_chosenTyping.reset();
    // Only the start of the old selection comes back, held within the restored text; its length is
    // not restored.
    m_textView->setSelectedRange(std::min(step.caretStart, storage.length()), 0);
    // Undone from the menu as from the keys: the restored caret shows.
    m_textView->revealCaret();
    refreshTypingAttributes();
    // The restored text is news to the host like any edit, so it is reported and saved. No
    // snapshot is pushed for it.
    didEdit();
}

void DocumentEditorCoordinator::undo()
{
    stepHistory(m_undoStack, m_redoStack);
}

void DocumentEditorCoordinator::redo()
{
    stepHistory(m_redoStack, m_undoStack);
}

// ---- The text view's delegate ---------------------------------------------------------------

bool DocumentEditorCoordinator::keepAttachmentsWhole(EditorEdit &edit)
{
    // An image, divider or table is a paragraph of its own: no edit may leave its character in
    // one paragraph with other text. Text typed against one gets a body paragraph of its own;
    // joining a paragraph with one, by Backspace or Delete, moves the caret instead.
    const EditorTextStorage &storage = m_textView->storage();
    // The edit is judged by what it would leave: the part of the first line before it is the head,
    // the part of the last line after it is the tail, and the inserted text joins them unless it
    // contains a line break.
    const qsizetype start = edit.start;
    const qsizetype end = edit.start + edit.length;
    const auto first = storage.lineRange(start);
    const auto last = storage.lineRange(end);
    const QString inserted = edit.insertedText();
    const qsizetype firstBreak = inserted.indexOf(u'\n');
    const qsizetype lastBreak = inserted.lastIndexOf(u'\n');

    const bool headHoldsAttachment = start > first.first && isAttachmentLine(storage, first);
    qsizetype lastContentEnd = last.first + last.second;
    if (last.second > 0 && storage.characterAt(lastContentEnd - 1) == u'\n') {
        --lastContentEnd;
    }
    const bool tailHoldsAttachment = end == last.first && isAttachmentLine(storage, last);
    // The paragraph the head ends up in, and the one the tail ends up in.
    const bool firstPieceHasText = (firstBreak < 0 ? !inserted.isEmpty() || end < lastContentEnd : firstBreak > 0);
    const bool lastPieceHasText = lastBreak < 0 ? !inserted.isEmpty() || start > first.first : lastBreak + 1 < inserted.size();

    const bool splitAfterHead = headHoldsAttachment && firstPieceHasText;
    const bool splitBeforeTail = tailHoldsAttachment && lastPieceHasText;
    if (!splitAfterHead && !splitBeforeTail) {
        return true;
    }
    // Removing a single paragraph end that would join: the caret moves across it instead.
    if (inserted.isEmpty() && edit.length == 1 && storage.characterAt(start) == u'\n') {
        m_textView->setSelectedRange(edit.backward ? start : end, 0);
        return false;
    }
    MDAttributedString text = edit.attributed ? *edit.attributed
                                              : MDAttributedString(edit.replacement, m_textView->typingAttributes());
    const MDAttributes body = MarkdownDocument::blockAttributes(MDBlockType::body, 0);
    // Typing "x" right after an image at 0 inserts a line break and "x" from 1, so the caret goes
    // from 2 to 3. A break added before the tail lies behind the caret and does not move it.
    qsizetype caret = edit.caretAfter.value_or(start + text.length());
    if (splitAfterHead) {
        MDAttributedString withBreak(kParagraphSeparatorText, body);
        withBreak.append(text);
        text = withBreak;
        caret += 1;
    }
    if (splitBeforeTail) {
        text.append(kParagraphSeparatorText, body);
    }
    edit.attributed = text;
    edit.replacement.clear();
    edit.caretAfter = caret;
    return true;
}

// The order matters: the attachment check may rewrite the edit and the rules must see the result,
// while the snapshot comes last so that a refused edit leaves no empty undo step.
bool DocumentEditorCoordinator::shouldChangeText(EditorEdit &edit)
{
    if (!m_textView) {
        return false;
    }
    if (!keepAttachmentsWhole(edit)) {
        return false;
    }
    // Every Return starts an undo step of its own, whatever the rules make of it.
    const bool lineBreak = edit.insertedText() == kParagraphSeparatorText;
    if (lineBreak && edit.length == 0 && leaveCodeBlock(edit.start)) {
        return false;
    }
    const EditorEditGate::Context context{m_textView->storage(), m_textView->selectionStart(),
                                          m_textView->selectionLength()};
    // Cleared before the rules run, because a rule may set it again through the callback given to
    // the gate in the constructor.
    m_chosenTyping.reset();
    if (m_gate.vet(edit, context) == EditorEditVerdict::veto) {
        return false;
    }
    // Keystrokes within the burst pause make one undo step; a line break starts a new one.
    pushUndoSnapshot(lineBreak);
    return true;
}

// Return on an empty code line turns that line into body text instead of adding another. True
// means the work is done here, so the caller refuses the original edit, and this method must take
// the snapshot and call didEdit() itself.
bool DocumentEditorCoordinator::leaveCodeBlock(qsizetype caret)
{
    EditorTextStorage &storage = m_textView->storage();
    const auto line = storage.lineRange(std::min(caret, storage.length()));
    if (contentRange(line, *m_textView).second != 0) {
        return false;
    }
    // An empty last line has no character of its own: what is typed next tells its type.
    const std::optional<int> block = line.second == 0 ? m_textView->typingAttributes().block
                                                      : storage.attributesAt(line.first).block;
    if (block != int(MDBlockType::code)) {
        return false;
    }
    // Taken before the line's attributes change, so that undo brings the code line back.
    pushUndoSnapshot(true);
    MDAttributes body = MarkdownDocument::blockAttributes(MDBlockType::body, 0);
    body.prefix = false;
    if (line.second > 0) {
        storage.modifyAttributes(line.first, line.second, [&body](MDAttributes &a) { a = body; });
    }
    m_textView->setTypingAttributes(body);
    // The code line above is now the last of its block and needs that line's spacing. On the very
    // first line the index is held at 0.
    spaceCodeBlock(std::max<qsizetype>(line.first - 1, 0));
    didEdit();
    return true;
}

void DocumentEditorCoordinator::textDidChange()
{
    if (!m_textView) {
        return;
    }
    didEdit();
    // Once the last character is gone no line tells the type any more, so typing falls back to the
    // attributes a rule chose, or to body.
    if (m_textView->storage().length() == 0) {
        refreshTypingAttributes();
    }
    updateSlashMenu();
    // The repair goes first, since numbering and code spacing both read the block type it fills
    // in. The caret is asked for anew each time because renumbering can move it.
    repairLineAttributes(m_textView->selectionStart());
    renumberList(m_textView->selectionStart());
    spaceCodeBlock(m_textView->selectionStart());
    scheduleHeightReport();
}

void DocumentEditorCoordinator::textViewDidChangeSelection()
{
    refreshTypingAttributes();
    dismissSlashOnSelectionChange();
}

// ---- Text upkeep ------------------------------------------------------------------------------

std::optional<std::pair<qsizetype, qsizetype>> DocumentEditorCoordinator::lineRange(qsizetype index) const
{
    if (!m_textView) {
        return std::nullopt;
    }
    const EditorTextStorage &storage = m_textView->storage();
    return storage.lineRange(std::min(index, storage.length()));
}

// Leaves out the line end: a line "abc" with its break at 10 is (10, 4) and becomes (10, 3). A
// last line without a break is returned as it is.
std::pair<qsizetype, qsizetype> DocumentEditorCoordinator::contentRange(std::pair<qsizetype, qsizetype> line,
                                                                          const EditorTextView &textView)
{
    if (line.second > 0 && textView.storage().characterAt(line.first + line.second - 1) == u'\n') {
        return {line.first, line.second - 1};
    }
    return line;
}

// An empty text and an empty last line count as body, since neither has a character that could
// carry a type.
MDBlockType DocumentEditorCoordinator::blockType(qsizetype index) const
{
    if (!m_textView || m_textView->storage().length() == 0) {
        return MDBlockType::body;
    }
    const EditorTextStorage &storage = m_textView->storage();
    const auto line = storage.lineRange(std::min(index, storage.length()));
    if (line.second > 0 && line.first < storage.length()) {
        return storage.lineBlockType(line.first);
    }
    return MDBlockType::body;
}

// On a line without content the typing attributes decide, so an empty last line can already be a
// list item or code. An image type there is passed over, because text is not typed into an image.
MDBlockType DocumentEditorCoordinator::typingBlockType(qsizetype index) const
{
    if (!m_textView) {
        return MDBlockType::body;
    }
    const auto line = lineRange(index);
    if (line && contentRange(*line, *m_textView).second == 0) {
        const auto typed = m_textView->typingAttributes().block;
        if (const auto type = typed ? mdBlockTypeFromRaw(*typed) : std::nullopt; type && *type != MDBlockType::image) {
            return *type;
        }
    }
    return blockType(index);
}

bool DocumentEditorCoordinator::isCodeLine(qsizetype index) const
{
    if (!m_textView) {
        return false;
    }
    const EditorTextStorage &storage = m_textView->storage();
    return index >= 0 && index < storage.length()
           && storage.attributesAt(index).block == static_cast<int>(MDBlockType::code);
}

// Builds the attributes for the next typed character afresh from the type of the caret's line,
// then takes over the marks that were in force. Starting afresh keeps a heading's look from
// following the caret into a body line.
void DocumentEditorCoordinator::refreshTypingAttributes()
{
    if (!m_textView) {
        return;
    }
    using namespace MarkdownDocument;
    if (m_textView->storage().length() == 0) {
        MDAttributes body = blockAttributes(MDBlockType::body, 0);
        body.prefix = false;
        m_textView->setTypingAttributes(m_chosenTyping.value_or(body));
        if (m_textView->selectionStart() != 0) {
            m_textView->setSelectedRange(0, 0);
        }
        return;
    }
    MDBlockType type = typingBlockType(m_textView->selectionStart());
    if (type == MDBlockType::image) {
        type = MDBlockType::body;
    }
    MDAttributes next = blockAttributes(type, 0);
    // Typed text must not carry the prefix flag, or renumberList() would count it as part of the
    // list label and replace it.
    next.prefix = false;
    const MDAttributes current = m_textView->typingAttributes();
    if (current.font && next.font) {
        if (current.font->isBold()) {
            // A font without a matching variant stays as the block gives it.
            next.font = fontWithTrait(2, true, *next.font).value_or(*next.font);
        }
        if (current.font->isItalic()) {
            next.font = fontWithTrait(1, true, *next.font).value_or(*next.font);
        }
    }
    // In a finished to-do the block's own strikethrough value stands; elsewhere a strike in force
    // goes on.
    if (type != MDBlockType::todoDone && current.strikethrough != 0) {
        next.strikethrough = current.strikethrough;
    }
    // A link's underline is the link's look, not a mark of the user's: text typed after a link
    // is neither linked nor underlined.
    if (current.underline != 0 && !current.linkURL) {
        next.underline = current.underline;
    }
    if (current.highlight) {
        next.highlight = true;
        next.background = highlightBackgroundColor();
        next.foreground = highlightTextColor();
    }
    // Inline code goes on only from a character of the caret's own line: a line break ends it.
    const auto caretLine = lineRange(m_textView->selectionStart());
    const bool lineHasText = caretLine && contentRange(*caretLine, *m_textView).second > 0;
    if (current.inlineCode && lineHasText) {
        next.inlineCode = true;
        next.font = current.font;
        if (current.background) {
            next.background = current.background;
        }
    }
    m_textView->setTypingAttributes(next);
}

// Gives text that arrived without a block type the type of its line, so one line does not mix
// typed and untyped runs. The first run with a known type decides for the line; if none has one,
// it becomes body.
void DocumentEditorCoordinator::repairLineAttributes(qsizetype index)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    if (storage.length() == 0) {
        return;
    }
    const auto line = storage.lineRange(std::min(index, storage.length()));
    if (line.second == 0) {
        return;
    }
    ++m_upkeepLines;
    // This is a copy, so its run positions hold while the storage is being changed below.
    const MDAttributedString text = storage.read(line.first, line.second);
    MDBlockType type = MDBlockType::body;
    int indent = 0;
    for (qsizetype r = 0; r < text.runCount(); ++r) {
        const MDAttributes &a = text.runAttributes(r);
        if (const auto t = a.block ? mdBlockTypeFromRaw(*a.block) : std::nullopt) {
            type = *t;
            indent = a.indent.value_or(0);
            break;
        }
    }
    // Types from raw upwards in the enum's order are left exactly as they are.
    if (type >= MDBlockType::raw) {
        return;
    }
    MDAttributes attributes = MarkdownDocument::blockAttributes(type, indent);
    attributes.prefix = false;
    for (qsizetype r = 0; r < text.runCount(); ++r) {
        // Runs that already have a block type are not touched, even if it differs from the line's.
        if (!text.runAttributes(r).block) {
            storage.modifyAttributes(line.first + text.runStart(r), text.runEnd(r) - text.runStart(r),
                                     [&](MDAttributes &a) { addAttributes(a, attributes); });
        }
    }
}

// Rewrites the labels of the whole list around index, and touches the text only where a label is
// wrong. The caret is followed by hand, because each label that grows or shrinks shifts the text
// behind it.
void DocumentEditorCoordinator::renumberList(qsizetype index)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype length = storage.length();
    if (length == 0) {
        return;
    }
    const auto numbered = [&](qsizetype lineStart) {
        return lineStart < storage.length()
               && storage.attributesAt(lineStart).block == static_cast<int>(MDBlockType::numbered);
    };
    // A caret at the very end counts to the line holding the last character.
    auto line = storage.lineRange(std::min(index, length - 1));
    ++m_upkeepLines;
    // Beside a list, as after a line in its middle became body text, both neighbours may need new
    // numbers. The one below goes first: its changes lie behind this line, so the positions used
    // for the one above still hold.
    if (!numbered(line.first)) {
        const qsizetype next = line.first + line.second;
        if (next < length && numbered(next)) {
            renumberList(next);
        }
        if (line.first == 0) {
            return;
        }
        const auto previous = storage.lineRange(line.first - 1);
        ++m_upkeepLines;
        if (!numbered(previous.first)) {
            return;
        }
        line = previous;
    }
    while (line.first > 0) {
        const auto previous = storage.lineRange(line.first - 1);
        ++m_upkeepLines;
        if (!numbered(previous.first)) {
            break;
        }
        line = previous;
    }
    std::map<int, int> counters;
    const qsizetype selectionStart = m_textView->selectionStart();
    const qsizetype selectionLength = m_textView->selectionLength();
    qsizetype caret = selectionStart;
    bool seenTopLevel = false;
    qsizetype pos = line.first;
    for (;;) {
        auto current = storage.lineRange(pos);
        if (!numbered(current.first)) {
            break;
        }
        ++m_upkeepLines;
        const MDAttributes first = storage.attributesAt(current.first);
        const int indent = first.indent.value_or(0);
        // Only the first top-level item sets the start: with a start number of 5 the counter
        // begins at 4 and the item gets 5. A start number of 1, or none, leaves the count to begin
        // at 1.
        if (indent == 0 && !seenTopLevel) {
            if (first.startNumber && *first.startNumber >= 2) {
                counters[0] = *first.startNumber - 1;
            }
            seenTopLevel = true;
        }
        // A shallower item ends the deeper counts, so indents 0, 1, 1, 0, 1 are numbered 1, 1, 2,
        // 2, 1.
        for (auto &[level, count] : counters) {
            if (level > indent) {
                count = 0;
            }
        }
        const int number = ++counters[indent];
        const QString label = QString::number(number) + QStringLiteral(".\t");
        qsizetype prefixLength = 0;
        // The old label is measured by its prefix flag and not by its text, so digits the user
        // typed are not taken for it.
        while (prefixLength < current.second && storage.attributesAt(current.first + prefixLength).prefix) {
            ++prefixLength;
        }
        if (prefixLength > 0) {
            if (storage.text(current.first, prefixLength) != label) {
                storage.replace(current.first, prefixLength, MDAttributedString(label, first));
                // When "9." with its tab becomes "10." with its tab, a caret behind the line's
                // start moves on by 1. A caret exactly at the start stays.
                if (current.first < caret) {
                    caret += label.size() - prefixLength;
                }
            }
        } else {
            MDAttributes attributes = MarkdownDocument::blockAttributes(MDBlockType::numbered, indent);
            attributes.foreground = MarkdownDocument::inkColor();
            attributes.prefix = true;
            storage.replace(current.first, 0, MDAttributedString(label, attributes));
            // Here a caret at the line's start moves as well, so that it ends up behind the new
            // label, where the text goes.
            if (caret >= current.first) {
                caret += label.size();
            }
        }
        // The label may have changed the line's length, so the line is measured again before
        // stepping to the next.
        current = storage.lineRange(current.first);
        if (current.second == 0 || current.first + current.second >= storage.length()) {
            break;
        }
        pos = current.first + current.second;
    }
    if (caret != m_textView->selectionStart() || selectionLength != m_textView->selectionLength()) {
        m_textView->setSelectedRange(caret, selectionLength);
    }
}

// Sets the paragraph spacing of a code block's lines by their place in it. If index is not on a
// code line, the block ending just above is taken, which is how a block whose last line was turned
// into body gets its new end.
void DocumentEditorCoordinator::spaceCodeBlock(qsizetype index)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype length = storage.length();
    if (length == 0) {
        return;
    }
    auto line = storage.lineRange(std::min(index, length));
    ++m_upkeepLines;
    if (line.second == 0 || !isCodeLine(line.first)) {
        if (line.first == 0) {
            return;
        }
        const auto previous = storage.lineRange(line.first - 1);
        ++m_upkeepLines;
        if (previous.second == 0 || !isCodeLine(previous.first)) {
            return;
        }
        line = previous;
    }
    while (line.first > 0) {
        const auto previous = storage.lineRange(line.first - 1);
        if (previous.first >= length || !isCodeLine(previous.first)) {
            break;
        }
        ++m_upkeepLines;
        line = previous;
    }
    // The lines are gathered first because the last one can only be known at the block's end. Only
    // attributes change afterwards, so the ranges stay right.
    std::vector<std::pair<qsizetype, qsizetype>> lines;
    for (qsizetype pos = line.first;;) {
        const auto current = storage.lineRange(pos);
        if (current.second == 0 || !isCodeLine(current.first)) {
            break;
        }
        ++m_upkeepLines;
        lines.push_back(current);
        pos = current.first + current.second;
        if (pos >= storage.length()) {
            break;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // A block of one line is both first and last.
        const MDParagraphStyle style = MarkdownDocument::codeLineParagraphStyle(i == 0, i + 1 == lines.size());
        // Lines that already have the right style are not written, which spares them a new layout.
        if (storage.attributesAt(lines[i].first).paragraphStyle != style) {
            storage.modifyAttributes(lines[i].first, lines[i].second, [&](MDAttributes &a) { a.paragraphStyle = style; });
        }
    }
}

EditorTextView *DocumentEditorCoordinator::textView() const
{
    return m_textView;
}

// ---- Height, headings, focus and layout -----------------------------------------------------

void DocumentEditorCoordinator::scheduleHeightReport()
{
    if (!onHeight || m_heightReportPending) {
        return;
    }
    m_heightReportPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the report, so a layout change that the host makes in answer can queue
        // another. Until then further requests join the one waiting.
        m_heightReportPending = false;
        reportHeight();
    });
}

void DocumentEditorCoordinator::reportHeight()
{
    if (!m_textView || !onHeight) {
        return;
    }
    const qreal text = m_textView->inlineMode() ? inlineTextHeight(m_textView->textLayout()) : m_textView->contentHeight();
    const qreal content = text + 4;
    if (hostAlive()) {
        // Inline, the view's own height is the frame the host gave it from the last report; taking
        // it into account would keep the frame from ever shrinking.
        const qreal floor = m_textView->inlineMode() ? 40.0 : std::max(qreal(m_textView->height()), 40.0);
        onHeight(std::max(content, floor));
    }
    reportHeadings();
}

void DocumentEditorCoordinator::reportHeadings()
{
    if (!m_textView || !onHeadings || !hostAlive()) {
        return;
    }
    QList<DocumentEditorHeading> headings;
    QTextDocument *document = m_textView->document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The type is read from the block's first piece of text; an empty block has none and is
        // skipped.
        const auto it = block.begin();
        if (it.atEnd()) {
            continue;
        }
        const auto type = MarkdownTextDocumentBridge::attributes(it.fragment().charFormat()).block;
        if (type != int(MDBlockType::h1) && type != int(MDBlockType::h2) && type != int(MDBlockType::h3)) {
            continue;
        }
        const QString title = block.text().trimmed();
        if (title.isEmpty()) {
            continue;
        }
        headings.append({title, layout->blockBoundingRect(block).top()});
    }
    // An empty list is sent too, so the host learns when the last heading is gone.
    onHeadings(headings);
}

void DocumentEditorCoordinator::scheduleFocus()
{
    // Waits for the next event-loop turn, so a focus request made while the host is still
    // arranging its widgets is carried out afterwards.
    QTimer::singleShot(0, this, &DocumentEditorCoordinator::focusTextView);
}

void DocumentEditorCoordinator::focusTextView()
{
    // A read-only text does not take the keyboard when asked to.
    if (!m_textView || m_textView->isReadOnly()) {
        return;
    }
    m_textView->setFocus(Qt::OtherFocusReason);
    m_textView->ensureCursorVisible();
}

void DocumentEditorCoordinator::relayoutImage(QObject *image)
{
    // Only the paragraphs showing an image that came in are laid out again: a long note holds
    // hundreds of them. Images finishing together are laid out in one pass.
    m_loadedImages << QPointer<QObject>(image);
    if (m_relayoutPending) {
        return;
    }
    m_relayoutPending = true;
    QTimer::singleShot(0, this, [this] {
        m_relayoutPending = false;
        QStringList addresses;
        // The list is emptied as it is read, so images arriving later start a new pass. An image
        // destroyed while waiting has become null and is skipped by the cast.
        for (const QPointer<QObject> &loaded : std::exchange(m_loadedImages, {})) {
            // A failed fetch keeps the box's size: its paragraph needs drawing, not laying out.
            const auto *attachment = qobject_cast<const NoteImageAttachment *>(loaded.data());
            if (attachment && !attachment->failed()) {
                addresses << attachment->urlString();
            }
        }
        if (!m_textView) {
            return;
        }
        // Drawing is renewed even when no image needs a new layout, since a failed one still has
        // to show its changed state.
        m_textView->viewport()->update();
        if (addresses.isEmpty()) {
            return;
        }
        // The image characters carry their address; one written twice fetches twice, and either
        // paragraph laid out again shows its own picture's size.
        QTextDocument *document = m_textView->document();
        const MDAttributedString &text = m_textView->storage().text();
        for (qsizetype i = 0; i < text.runCount(); ++i) {
            const MDAttachment *held = text.runAttributes(i).attachment.get();
            if (held && held->kind == MDAttachment::Kind::image && addresses.contains(held->url)) {
                const QTextBlock block = document->findBlock(int(text.runStart(i)));
                // A run's start in the storage is used directly as a position in the text
                // document, so the two must keep the same character positions.
                document->markContentsDirty(block.position(), block.length());
            }
        }
    });
}

} // namespace quillary
