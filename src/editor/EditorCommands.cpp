// The editor's commands: which editor a posted command reaches, the inline toggles, the block
// command and its line re-typing, indenting, the to-do toggle with its delayed reorder, the key
// commands that are not typing, and the slash menu's tracking.

#include "editor/DocumentEditorCoordinator.h"

#include "editor/EditorTextStorage.h"
#include "editor/EditorTypingRules.h"
#include "editor/EditorTextView.h"
#include "editor/SlashMenuController.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/TodoOrdering.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTextCursor>

#include <algorithm>

namespace quillary {

namespace {

using namespace MarkdownDocument;

// Editors with an attached text view, for choosing the one a posted command is for.
QList<DocumentEditorCoordinator *> &commandTargetEditors()
{
    // A function-local static is built on the first call, so an editor can register at any moment,
    // whatever the start-up order of other statics.
    static QList<DocumentEditorCoordinator *> editors;
    return editors;
}

// One counter for all editors. Each FocusIn stores the incremented value in its editor's
// m_focusSerial, so a larger serial means a more recent focus. The first value handed out is 1,
// which is why isCommandTarget reads only serials above 0 as "has had the focus".
quint64 &editorFocusCounter()
{
    static quint64 counter = 0;
    return counter;
}

// Stands in where a character or the typing attributes carry no font, so that the trait toggles
// have something to derive from.
MDFont commandDefaultFont()
{
    return satoshiFont(16, MDFontWeight::regular);
}

// The value 2 asks for bold and every other value for italic; perform passes 2 and 1.
bool fontHasTrait(const MDFont &font, int trait)
{
    return trait == 2 ? font.isBold() : font.isItalic();
}

// An empty optional compares unequal to any int, so a character without a block value is not a
// to-do.
bool isTodoBlockValue(const std::optional<int> &block)
{
    return block == int(MDBlockType::todo) || block == int(MDBlockType::todoDone);
}

// The run of "quillary.mdPrefix" characters from start, within [start, end).
qsizetype lineBlockPrefixRun(const EditorTextStorage &storage, qsizetype start, qsizetype end)
{
    // Counting stops at the first character without the mark, so a marked character further along
    // the line is not included.
    qsizetype n = 0;
    while (start + n < end && storage.attributesAt(start + n).prefix) {
        ++n;
    }
    return n;
}

// The block a block command makes ("paragraph" makes body text).
MDBlockType commandBlockType(DocumentEditorCommand command)
{
    using C = DocumentEditorCommand;
    // Commands that are not in the table fall through to body text. perform relies on this lookup
    // for everything its own switch does not name, so a new command that is not a block command
    // needs its own case there.
    static const std::pair<C, MDBlockType> table[] = {
        {C::h1, MDBlockType::h1},         {C::h2, MDBlockType::h2},     {C::h3, MDBlockType::h3},
        {C::bullet, MDBlockType::bullet}, {C::numbered, MDBlockType::numbered}, {C::todo, MDBlockType::todo},
        {C::quote, MDBlockType::quote},   {C::paragraph, MDBlockType::body},
    };
    for (const auto &[c, type] : table) {
        if (c == command) {
            return type;
        }
    }
    return MDBlockType::body;
}

// A slash opens the menu only after one of these, so "and/or" stays plain text. The newline covers
// the start of a line; the start of the document has no character before it and is tested by the
// caller.
bool opensSlashAfter(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// The sequences the Format menu owns; the text view leaves them to the menu.
const QList<QKeySequence> &formatShortcuts()
{
    // Built once from the command list. Commands without a shortcut are left out, and PortableText
    // parses the strings the same way in every interface language.
    static const QList<QKeySequence> sequences = [] {
        QList<QKeySequence> out;
        for (DocumentEditorCommand command : allEditorCommands()) {
            const QString keys = editorCommandShortcut(command);
            if (!keys.isEmpty()) {
                out.append(QKeySequence(keys, QKeySequence::PortableText));
            }
        }
        return out;
    }();
    return sequences;
}

bool isFormatShortcut(const QKeyEvent *event)
{
    // Plain or shifted typing is turned away here, before any sequence is compared. Shift alone
    // does not count as a shortcut modifier.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return false;
    }
    const QKeySequence pressed(event->keyCombination());
    return std::any_of(formatShortcuts().begin(), formatShortcuts().end(),
                       [&](const QKeySequence &s) { return s.matches(pressed) == QKeySequence::ExactMatch; });
}

std::optional<DocumentEditorCoordinator::KeyCommand> keyCommandOf(const QKeyEvent *event)
{
    using K = DocumentEditorCoordinator::KeyCommand;
    // Keypad arrows and the keypad Enter carry KeypadModifier; without removing it they would fail
    // the no-modifier test below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods == Qt::ShiftModifier;
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift. It has to be recognised before
    // the modifier test, which would reject it because Shift is held.
    if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && shift)) {
        return K::insertBacktab;
    }
    // Combinations such as Shift+Left or Ctrl+Return are no command and stay with the text view.
    if (mods != Qt::NoModifier) {
        return std::nullopt;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        return K::moveLeft;
    case Qt::Key_Right:
        return K::moveRight;
    case Qt::Key_Up:
        return K::moveUp;
    case Qt::Key_Down:
        return K::moveDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return K::insertNewline;
    case Qt::Key_Tab:
        return K::insertTab;
    case Qt::Key_Escape:
        return K::cancel;
    default:
        return std::nullopt;
    }
}

} // namespace

void DocumentEditorCoordinator::registerCommandEditor(bool live)
{
    // Removing first keeps each editor in the list at most once, and is all that happens when live
    // is false. The list holds plain pointers that isCommandTarget dereferences, so an editor must
    // be unregistered before it is destroyed.
    commandTargetEditors().removeAll(this);
    if (live) {
        commandTargetEditors().append(this);
    }
}

// ---- Which editor performs a posted command -------------------------------------------------

bool DocumentEditorCoordinator::isCommandTarget() const
{
    if (!m_textView || !m_textView->isVisible()) {
        return false;
    }
    QWidget *window = m_textView->window();
    if (window != QApplication::activeWindow()) {
        return false;
    }
    // Each editor that receives the command runs this same search over the same list and compares
    // the result with itself, so at most one of them acts.
    const DocumentEditorCoordinator *chosen = nullptr;
    const DocumentEditorCoordinator *onlyEditable = nullptr;
    int editable = 0;
    for (const DocumentEditorCoordinator *editor : std::as_const(commandTargetEditors())) {
        const EditorTextView *view = editor->m_textView;
        if (!view || !view->isVisible() || view->window() != window) {
            continue;
        }
        // Actual focus beats any serial and ends the search. Otherwise the most recently focused
        // visible editor of this window wins: of serials 0, 4 and 7 it is the one with 7.
        if (view->hasFocus()) {
            chosen = editor;
            break;
        }
        if (editor->m_focusSerial > 0 && (!chosen || editor->m_focusSerial > chosen->m_focusSerial)) {
            chosen = editor;
        }
        if (!view->isReadOnly()) {
            ++editable;
            onlyEditable = editor;
        }
    }
    // A window whose editors were never focused: its one editable editor, if it has one.
    if (!chosen && editable == 1) {
        chosen = onlyEditable;
    }
    // A read-only editor that has (or last had) the focus takes the command and ignores it.
    return chosen == this && !m_textView->isReadOnly();
}

void DocumentEditorCoordinator::handleCommandNotification(const QVariantMap &userInfo)
{
    const std::optional<DocumentEditorCommand> command = editorCommandFromNotification(userInfo);
    if (!command || !isCommandTarget()) {
        return;
    }
    // perform takes no undo snapshot of its own, so it has to be taken here, before the text
    // changes.
    pushUndoSnapshot(true);
    perform(*command);
}

void DocumentEditorCoordinator::perform(DocumentEditorCommand command)
{
    if (!m_textView || m_textView->isReadOnly()) {
        return;
    }
    // The focus may be elsewhere when the command arrives. Taking it back also sends a FocusIn
    // through eventFilter, which makes this editor the most recently focused one.
    if (!m_textView->hasFocus()) {
        m_textView->setFocus(Qt::OtherFocusReason);
    }
    using C = DocumentEditorCommand;
    // Link and image commands are carried out by whoever set the hook; with no hook set, a beep is
    // the only response.
    const auto handOver = [](const std::function<void()> &hook) {
        if (hook) {
            hook();
        } else {
            QApplication::beep();
        }
    };
    switch (command) {
    case C::bold:
        toggleFontTrait(2);
        break;
    case C::italic:
        toggleFontTrait(1);
        break;
    case C::strike:
        toggleStrikethrough();
        break;
    case C::inlineCode:
        toggleInlineCode();
        break;
    case C::underline:
        toggleUnderline();
        break;
    case C::highlight:
        toggleHighlight();
        break;
    case C::link:
        handOver(onEditLink);
        break;
    case C::indent:
        changeIndent(+1);
        break;
    case C::outdent:
        changeIndent(-1);
        break;
    case C::insertImage:
        handOver(onInsertImage);
        break;
    // The remaining commands set the type of whole lines.
    default:
        applyBlockCommand(commandBlockType(command));
        break;
    }
}

void DocumentEditorCoordinator::applySlashCommand(DocumentEditorCommand command)
{
    // Taken while the "/" and the query are still in the text, so the snapshot holds the line as
    // it was typed.
    pushUndoSnapshot(true);
    if (!m_textView || !m_slashStart) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype s = *m_slashStart;
    const qsizetype c = m_textView->selectionStart();
    // If the caret is no longer behind the slash, or lies past the end of the text, nothing is
    // deleted and the command still runs.
    if (s < c && c <= storage.length()) {
        // The "/" and the query go before the command runs on the line.
        storage.replace(s, c - s, MDAttributedString());
        m_textView->setSelectedRange(s, 0);
    }
    // The offset points at a character that has just been removed, so tracking ends before perform
    // changes the text further.
    m_slashStart.reset();
    perform(command);
    // Some commands only call a hook or change typing attributes and report no edit, so the
    // removal of the query is reported here.
    didEdit();
}

// ---- Inline toggles ---------------------------------------------------------------------------

void DocumentEditorCoordinator::toggleFontTrait(int trait)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype start = m_textView->selectionStart();
    const qsizetype length = m_textView->selectionLength();
    // With no selection only the typing attributes change: the text stays as it is and no edit is
    // reported. When fontWithTrait yields no font, the current one is kept.
    if (length == 0) {
        MDAttributes typing = m_textView->typingAttributes();
        const MDFont font = typing.font.value_or(commandDefaultFont());
        typing.font = fontWithTrait(trait, !fontHasTrait(font, trait), font).value_or(font);
        m_textView->setTypingAttributes(typing);
        return;
    }
    // The first character decides for the whole selection; every run keeps its size and its
    // other trait.
    const bool on = !fontHasTrait(storage.attributesAt(start).font.value_or(commandDefaultFont()), trait);
    // A separate copy, so its runs stay put while the storage is modified in the loop.
    const MDAttributedString selected = storage.read(start, length);
    for (qsizetype r = 0; r < selected.runCount(); ++r) {
        const MDFont font = selected.runAttributes(r).font.value_or(commandDefaultFont());
        const MDFont changed = fontWithTrait(trait, on, font).value_or(font);
        // Run bounds count from the start of the selection: with start 10, a run from 3 to 7
        // changes 4 characters from 13 on.
        storage.modifyAttributes(start + selected.runStart(r), selected.runEnd(r) - selected.runStart(r),
                                 [&changed](MDAttributes &a) { a.font = changed; });
    }
    // Typing goes on in the look just applied. The index is clamped into the text before it is
    // read.
    const qsizetype probe = std::max<qsizetype>(0, std::min(storage.length() - 1, start));
    if (const std::optional<MDFont> font = storage.attributesAt(probe).font) {
        MDAttributes typing = m_textView->typingAttributes();
        typing.font = font;
        m_textView->setTypingAttributes(typing);
    }
    didEdit();
}

void DocumentEditorCoordinator::toggleStrikethrough()
{
    toggleLineMark(&MDAttributes::strikethrough, false);
}

void DocumentEditorCoordinator::toggleUnderline()
{
    // Links keep their own underline.
    toggleLineMark(&MDAttributes::underline, true);
}

// The member pointer picks the attribute, so underline and strikethrough share one body. The first
// selected character decides the new value for the whole selection.
void DocumentEditorCoordinator::toggleLineMark(int MDAttributes::*style, bool notOnLinks)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype start = m_textView->selectionStart();
    const qsizetype length = m_textView->selectionLength();
    if (length == 0) {
        MDAttributes typing = m_textView->typingAttributes();
        // Any non-zero style counts as on; switching on stores 1.
        typing.*style = typing.*style != 0 ? 0 : 1;
        m_textView->setTypingAttributes(typing);
        return;
    }
    const MDAttributes first = storage.attributesAt(start);
    // When the mark is not meant for links, a selection that begins on a link is left as it is.
    if (notOnLinks && first.linkURL) {
        return;
    }
    const int value = first.*style != 0 ? 0 : 1;
    storage.modifyAttributes(start, length, [style, value](MDAttributes &a) { a.*style = value; });
    didEdit();
}

void DocumentEditorCoordinator::toggleHighlight()
{
    if (!m_textView) {
        return;
    }
    // The flag and both colours change together. Switching off restores the ink colour, not
    // whatever colour the text had before it was highlighted.
    const auto mark = [](MDAttributes &a, bool on) {
        a.highlight = on;
        if (on) {
            a.background = highlightBackgroundColor();
            a.foreground = highlightTextColor();
        } else {
            a.background.reset();
            a.foreground = inkColor();
        }
    };
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype start = m_textView->selectionStart();
    const qsizetype length = m_textView->selectionLength();
    if (length == 0) {
        MDAttributes typing = m_textView->typingAttributes();
        mark(typing, !typing.highlight);
        m_textView->setTypingAttributes(typing);
        return;
    }
    const bool on = !storage.attributesAt(start).highlight;
    storage.modifyAttributes(start, length, [&](MDAttributes &a) { mark(a, on); });
    didEdit();
}

void DocumentEditorCoordinator::toggleInlineCode()
{
    // Unlike the other inline toggles this one needs a selection; it never changes the typing
    // attributes.
    if (!m_textView || m_textView->selectionLength() == 0) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype start = m_textView->selectionStart();
    const qsizetype length = m_textView->selectionLength();
    // Both directions start from the font of the line where the selection begins. Code is set two
    // sizes smaller than that, for example 14 on a line of 16, and removing code puts the line's
    // font back on every selected character.
    const MDFont lineFont = blockFont(blockType(start));
    if (storage.attributesAt(start).inlineCode) {
        storage.modifyAttributes(start, length, [&](MDAttributes &a) {
            a.inlineCode = false;
            a.background.reset();
            a.font = lineFont;
        });
    } else {
        const MDFont code = MDFont::monospacedSystem(lineFont.size - 2, MDFontWeight::regular);
        storage.modifyAttributes(start, length, [&](MDAttributes &a) {
            a.inlineCode = true;
            a.background = codeBackgroundColor();
            a.font = code;
        });
    }
    didEdit();
}

// ---- Block command, line re-typing and indenting ----------------------------------------------

void DocumentEditorCoordinator::applyBlockCommand(MDBlockType target)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    // The selection is held as two separate offsets because each can move by a different amount as
    // prefixes come and go.
    qsizetype s = m_textView->selectionStart();
    qsizetype e = s + m_textView->selectionLength();
    // An empty last line has no character to hold its block: it is of the type typed next (a
    // heading goes on after Return), and the same command turns that back into body text.
    if (s == e && storage.lineRange(std::min(s, storage.length())).second == 0 && typingBlockType(s) == target) {
        target = MDBlockType::body;
        m_chosenTyping.reset();
    }
    const std::vector<BlockCommandStep> steps = blockCommandSteps(storage.text(), s, e - s, target);
    if (steps.empty()) {
        return;
    }
    // From the last line up, so the ranges of the lines above stay valid.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // The new depth is part of the step. The two lengths returned say how far the text behind
        // the prefix has moved.
        const auto [removed, inserted] = setLineBlock({step->lineStart, step->lineLength}, step->target,
                                                      step->indent, false);
        // Carries an offset across one prefix change. With a line at 10, 2 characters removed and
        // 3 inserted, offset 15 becomes 16, offset 11 inside the old prefix becomes 13, just
        // behind the new one, and offset 5 stays.
        const auto shift = [&, lineStart = step->lineStart](qsizetype &pos) {
            if (pos >= lineStart + removed) {
                pos += inserted - removed;
            } else if (pos >= lineStart) {
                pos = lineStart + inserted;
            }
        };
        shift(s);
        shift(e);
    }
    // Renumbering can change the length of a number, as from 9 to 10, so plain offsets would
    // drift. Both ends are kept as anchors and turned back into offsets once the lists are final.
    const auto anchorS = caretAnchor(s, storage.text());
    const auto anchorE = caretAnchor(e, storage.text());
    // The lists are named by line number and the offset is looked up in the current text on each
    // round, since renumbering one list can move the lines below it. A line that is not found is
    // skipped.
    for (const int n : renumberStartLines(steps)) {
        if (const std::optional<qsizetype> lineStart = lineStartOffset(n, storage.text().string())) {
            renumberList(*lineStart);
        }
    }
    const qsizetype a = caretLocation(anchorS.first, anchorS.second, storage.text());
    const qsizetype b = caretLocation(anchorE.first, anchorE.second, storage.text());
    // The length is kept from going negative should the two ends come back in reverse order.
    m_textView->setSelectedRange(a, std::max<qsizetype>(b - a, 0));
    refreshTypingAttributes();
    didEdit();
}

// Changes one line to a block type in place and returns the lengths of the prefix removed and the
// prefix inserted. The old prefix goes first, then the content is restyled, then the new prefix is
// added, and finally the whole line gets its block values. Numbers are not brought up to date
// here; that is left to the caller.
std::pair<qsizetype, qsizetype> DocumentEditorCoordinator::setLineBlock(std::pair<qsizetype, qsizetype> line,
                                                                           MDBlockType type, int indent,
                                                                           bool keepIndent)
{
    if (!m_textView) {
        return {0, 0};
    }
    EditorTextStorage &storage = m_textView->storage();
    auto [cStart, cLength] = contentRange(line, *m_textView);
    qsizetype removed = 0;
    // Removing the old prefix first keeps the line from ending up with two, and keeps the
    // restyling below off it.
    if (cLength > 0 && storage.attributesAt(cStart).prefix) {
        removed = lineBlockPrefixRun(storage, cStart, cStart + cLength);
        storage.replace(cStart, removed, MDAttributedString());
        cLength -= removed;
    }
    // With keepIndent the characters keep their stored indent, while the paragraph style and the
    // prefix are made for depth 0.
    const int look = keepIndent ? 0 : indent;
    MDAttributes a = blockAttributes(type, look);
    // These attributes may become the typing attributes below; text typed with the mark set would
    // be taken for part of the prefix.
    a.prefix = false;
    const bool textFont = retypingSetsFont(type);
    if (cLength > 0) {
        storage.modifyAttributes(cStart, cLength, [&](MDAttributes &x) {
            x.block = int(type);
            x.paragraphStyle = a.paragraphStyle;
            if (!keepIndent) {
                x.indent = indent;
            }
            // For types that do not set a font, the characters keep their own, and so their bold,
            // italic or code look.
            if (textFont) {
                x.font = a.font;
            }
            // Colour and strikethrough are overwritten on all of the content, so the look of the
            // previous type, such as a finished to-do, does not linger.
            x.foreground = a.foreground.value_or(inkColor());
            x.strikethrough = a.strikethrough;
        });
    }
    qsizetype inserted = 0;
    // A numbered line always starts out as 1; applyBlockCommand renumbers the list afterwards.
    // Types without a prefix insert nothing, and inserted stays 0.
    if (const std::optional<MDAttributedString> prefix = prefixString(type, 1, look)) {
        storage.replace(cStart, 0, *prefix);
        inserted = prefix->length();
    }
    // A line without content has no text to carry the style, so it goes to whatever is typed next.
    if (cLength == 0) {
        m_textView->setTypingAttributes(a);
    }
    // A second pass over the full line, so that the new prefix and the line break carry the same
    // block, paragraph style and indent as the content. An empty last line starts at the end of
    // the text and has nothing to modify.
    const qsizetype p = line.first;
    if (p < storage.length()) {
        const auto whole = storage.lineRange(p);
        if (whole.first == p && whole.second > 0) {
            storage.modifyAttributes(p, whole.second, [&](MDAttributes &x) {
                x.block = int(type);
                x.paragraphStyle = a.paragraphStyle;
                if (!keepIndent) {
                    x.indent = indent;
                }
            });
        }
    }
    return {removed, inserted};
}

void DocumentEditorCoordinator::changeIndent(int delta)
{
    if (!m_textView) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype selectionLength = m_textView->selectionLength();
    // The edit is worked out for the line at the start of the selection. No edit means the depth
    // cannot or need not change, and then nothing is touched.
    const std::optional<EditorEdit> edit = indentEdit(storage, m_textView->selectionStart(), delta);
    if (!edit) {
        return;
    }
    storage.replace(edit->start, edit->length, *edit->attributed);
    // The selection keeps its length. Its start is the caret the edit suggests, or else the start
    // of the replaced text.
    m_textView->setSelectedRange(edit->caretAfter.value_or(edit->start), selectionLength);
    // A changed depth can alter which numbers the list items should show.
    renumberList(edit->start);
    didEdit();
}

// ---- To-dos -------------------------------------------------------------------------------------

bool DocumentEditorCoordinator::toggleTodo(qsizetype index)
{
    // A read-only note shows its boxes; it does not change them.
    if (!m_textView || m_textView->isReadOnly()) {
        return false;
    }
    pushUndoSnapshot(true);
    EditorTextStorage &storage = m_textView->storage();
    // Only a prefix character can be the box, so an index in the item's text changes nothing.
    if (index < 0 || index >= storage.length() || !storage.attributesAt(index).prefix) {
        return false;
    }
    const MDBlockType type = blockType(index);
    const auto line = lineRange(index);
    if ((type != MDBlockType::todo && type != MDBlockType::todoDone) || !line) {
        return false;
    }
    // setLineBlock removes and inserts the prefix, which can move the selection, so the same
    // offsets are set again afterwards.
    const qsizetype selectionStart = m_textView->selectionStart();
    const qsizetype selectionLength = m_textView->selectionLength();
    // The item keeps its depth, in its value and in its look.
    const int depth = storage.attributesAt(line->first).indent.value_or(0);
    setLineBlock(*line, type == MDBlockType::todo ? MDBlockType::todoDone : MDBlockType::todo, depth, false);
    m_textView->setSelectedRange(selectionStart, selectionLength);
    didEdit();
    scheduleHeightReport();

    // Read after setLineBlock, so this is the box of the newly made prefix. The weak pointer does
    // not keep a deleted box alive; if it stays empty, the delayed step ends without doing
    // anything.
    std::weak_ptr<const MDAttachment> box;
    if (const auto attachment = storage.attributesAt(line->first).attachment;
        attachment && attachment->kind == MDAttachment::Kind::todoBox) {
        box = attachment;
    }
    // The coordinator may be gone by the time the delay ends; the QPointer is then null and the
    // callback returns.
    QPointer<DocumentEditorCoordinator> self(this);
    m_clock->schedule(kTodoReorderDelayMs, [self, box] {
        const std::shared_ptr<const MDAttachment> target = box.lock();
        if (!self || !target || !self->m_textView) {
            return;
        }
        // The very box that was clicked: when its line went meanwhile, nothing moves.
        const MDAttributedString &text = self->m_textView->storage().text();
        for (qsizetype r = 0; r < text.runCount(); ++r) {
            // Compared by identity, not by position, because typing during the delay can shift the
            // line. A second click gives the line a new box, so the first timer finds no match and
            // only the later one reorders.
            if (text.runAttributes(r).attachment.get() == target.get()) {
                self->reorderTodoRun(text.runStart(r));
                self->scheduleHeightReport();
                return;
            }
        }
    });
    return true;
}

// Reorders the unbroken run of to-do lines around index after one of them changed state. The run
// is found first, then the new order is computed, and the lines are rebuilt as one replacement so
// that their attributes travel with them.
void DocumentEditorCoordinator::reorderTodoRun(qsizetype index)
{
    if (!m_textView || m_textView->storage().length() == 0) {
        return;
    }
    EditorTextStorage &storage = m_textView->storage();
    const qsizetype length = storage.length();
    const auto todoLineAt = [&](qsizetype pos) { return pos < length && isTodoBlockValue(storage.attributesAt(pos).block); };
    // An index at or past the end is taken as the last character.
    const auto moved = storage.lineRange(std::min(length - 1, index));
    if (!todoLineAt(moved.first)) {
        return;
    }
    // Walks up and then down, a whole line at a time, until a line that is not a to-do or the edge
    // of the text.
    qsizetype runStart = moved.first;
    while (runStart > 0) {
        const auto previous = storage.lineRange(runStart - 1);
        if (!todoLineAt(previous.first)) {
            break;
        }
        runStart = previous.first;
    }
    qsizetype runEnd = moved.first + moved.second;
    while (runEnd < length && todoLineAt(runEnd)) {
        const auto next = storage.lineRange(runEnd);
        runEnd = next.first + next.second;
    }
    struct Record {
        qsizetype start;
        qsizetype length;
    };
    QList<Record> records;
    QList<bool> done;
    int position = -1;
    for (qsizetype pos = runStart; pos < runEnd;) {
        const auto current = storage.lineRange(pos);
        if (current.first == moved.first) {
            position = int(records.size());
        }
        records.append({current.first, current.second});
        done.append(storage.attributesAt(current.first).block == int(MDBlockType::todoDone));
        pos = current.first + current.second;
    }
    if (position < 0 || records.size() < 2) {
        return;
    }
    // Each entry names the old place of the line that goes there: an order of 1, 2, 0 puts the
    // first line last.
    const QList<int> order = todoRunOrder(done, position);
    bool same = true;
    for (int i = 0; i < order.size(); ++i) {
        same = same && order.at(i) == i;
    }
    // An order that changes nothing returns before the undo snapshot, so undo gets no empty step.
    if (same) {
        return;
    }
    const qsizetype selectionStart = m_textView->selectionStart();
    const bool caretFollows = m_textView->selectionLength() == 0 && selectionStart >= moved.first
                              && selectionStart <= moved.first + moved.second;
    const qsizetype caretOffset = selectionStart - moved.first;
    // The last line of the document may have no line break. The rebuilt run must end the way the
    // old one did, so that the text behind it is neither joined nor pushed down.
    const bool runEndsWithBreak = storage.characterAt(runEnd - 1) == u'\n';

    MDAttributedString rebuilt;
    qsizetype movedStart = 0;
    for (int k = 0; k < order.size(); ++k) {
        const Record &record = records.at(order.at(k));
        MDAttributedString line = storage.read(record.start, record.length);
        if (order.at(k) == position) {
            movedStart = rebuilt.length();
        }
        const bool hasBreak = !line.isEmpty() && line.string().back() == u'\n';
        const bool last = k == order.size() - 1;
        // A line without a break that moves up needs one, or it would run into the next line. For
        // "a\nb" in the order 1, 0, "b" gains a break here and "a" loses its own below, which
        // gives "b\na" at the same length.
        if (!hasBreak && !last) {
            MDAttributes end;
            if (!line.isEmpty()) {
                end = line.attributesAt(line.length() - 1);
                // The break takes the look of the line's last character but must not count as
                // prefix or stand for a second box.
                end.prefix = false;
                end.attachment.reset();
            }
            line.append(u"\n", end);
        } else if (hasBreak && last && !runEndsWithBreak) {
            line = line.mid(0, line.length() - 1);
        }
        rebuilt.append(line);
    }
    pushUndoSnapshot(true);
    storage.replace(runStart, runEnd - runStart, rebuilt);
    // A caret in the moved line travels with it: run start 20, new place 12 within the run and
    // offset 3 give 35. Any other caret keeps its offset, and a selection collapses to its start.
    const qsizetype caret = caretFollows ? runStart + movedStart + caretOffset : selectionStart;
    m_textView->setSelectedRange(std::clamp<qsizetype>(caret, 0, storage.length()), 0);
    didEdit();
}

// ---- Key commands and the slash menu ----------------------------------------------------------

bool DocumentEditorCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_textView || !m_textView) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::FocusIn:
        m_focusSerial = ++editorFocusCounter();
        break;
    case QEvent::ShortcutOverride:
        // Qt's own meaning of a key the Format menu owns (Ctrl+K, Ctrl+U...) gives way, so the
        // menu's shortcut fires.
        if (isFormatShortcut(static_cast<QKeyEvent *>(event))) {
            // An accepted override would reach the text view as an ordinary key press. Leaving it
            // ignored, and returning true so that the view never sees it, lets Qt go on to the
            // shortcuts.
            event->ignore();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // In a read-only note the keys go straight to the text view.
        if (m_textView->isReadOnly()) {
            break;
        }
        if (isFormatShortcut(key)) {
            // No menu took it (a window without one): the key does nothing rather than Qt's
            // own meaning.
            key->accept();
            return true;
        }
        // The key is consumed only when doCommand says it used it; otherwise the text view handles
        // it as usual.
        if (const std::optional<KeyCommand> command = keyCommandOf(key); command && doCommand(*command)) {
            key->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// Returns true when the key has been used up. An open slash menu gets first choice of the keys;
// what it leaves goes on to the second switch.
bool DocumentEditorCoordinator::doCommand(KeyCommand command)
{
    if (m_slashMenu->isActive()) {
        switch (command) {
        case KeyCommand::moveRight:
        case KeyCommand::moveDown:
            m_slashMenu->move(1);
            return true;
        case KeyCommand::moveLeft:
        case KeyCommand::moveUp:
            m_slashMenu->move(-1);
            return true;
        case KeyCommand::insertNewline:
        case KeyCommand::insertTab:
            m_slashMenu->applySelection();
            return true;
        case KeyCommand::cancel:
            // The start has to be cleared along with the menu, or the next updateSlashMenu would
            // still be tracking the query and show it again.
            m_slashStart.reset();
            m_slashMenu->dismiss();
            return true;
        case KeyCommand::insertBacktab:
            // Shift+Tab means nothing to the menu and goes on to the outdent below.
            break;
        }
    }
    switch (command) {
    case KeyCommand::cancel:
        if (m_textView) {
            m_textView->clearFocus();
        }
        return true;
    case KeyCommand::insertBacktab:
        // Only list lines are outdented, with an undo snapshot first; on other lines the key is
        // swallowed without an edit.
        if (m_textView && isListBlock(blockType(m_textView->selectionStart()))) {
            pushUndoSnapshot(true);
            changeIndent(-1);
        }
        // Shift+Tab never types anything nor moves the focus out of the note.
        return true;
    default:
        // Tab and Return are typing: the edit gate's rules take them.
        return false;
    }
}

// Starts, continues or ends the tracking of a slash query from the text before the caret.
// m_slashStart holds the offset of the "/" for as long as a query is being followed.
void DocumentEditorCoordinator::updateSlashMenu()
{
    if (!m_textView) {
        return;
    }
    const EditorTextStorage &storage = m_textView->storage();
    const qsizetype c = m_textView->selectionStart();
    if (!m_slashStart) {
        // Tracking starts only with the caret right behind a slash that opens the text or follows
        // white space. In "a /" with the caret at 3, the slash is at 2 and the space at 1, so the
        // start becomes 2.
        if (c < 1 || c > storage.length() || storage.characterAt(c - 1) != u'/'
            || (c - 1 != 0 && !opensSlashAfter(storage.characterAt(c - 2)))) {
            return;
        }
        m_slashStart = c - 1;
    }
    const qsizetype s = *m_slashStart;
    // The slash must still be there with the caret behind it. The limit of 25 includes the slash,
    // so a query has at most 24 characters.
    if (s < storage.length() && storage.characterAt(s) == u'/' && s < c && c - s <= 25) {
        const QString query = storage.text(s + 1, c - s - 1);
        if (!query.contains(u' ') && !query.contains(u'\n')) {
            // While the view is hidden the tracking goes on, but the menu is not updated.
            if (m_textView->isVisible()) {
                QTextCursor at(m_textView->document());
                at.setPosition(int(s));
                const QRect slash = m_textView->cursorRect(at);
                at.setPosition(int(s + 1));
                // The width of the slash is the distance between the cursor before and after it.
                // If the second position lies further left, as on a wrapped line, the width
                // becomes 1.
                const int width = std::max(1, m_textView->cursorRect(at).left() - slash.left());
                // cursorRect works in viewport coordinates, and the menu is given its anchor in
                // screen coordinates.
                const QRect anchor(m_textView->viewport()->mapToGlobal(slash.topLeft()), QSize(width, slash.height()));
                m_slashMenu->update(query, m_textView->window(), anchor);
            }
            return;
        }
    }
    // Reached when any condition for an ongoing query fails: slash gone, caret in front of it,
    // query too long, or a space or line break in it.
    m_slashStart.reset();
    m_slashMenu->dismiss();
}

void DocumentEditorCoordinator::dismissSlashOnSelectionChange()
{
    if (!m_slashStart || !m_textView) {
        return;
    }
    const qsizetype s = *m_slashStart;
    const qsizetype c = m_textView->selectionStart();
    // With the slash at 10, a caret from 11 to 36 keeps the menu, while 10 or 37 closes it. Only
    // the distance is checked here; the query text is left to updateSlashMenu.
    if (!(s < c && c <= s + 26)) {
        m_slashStart.reset();
        m_slashMenu->dismiss();
    }
}

} // namespace quillary
