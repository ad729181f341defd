#include "editor/EditorTypingRules.h"

#include "editor/EditorTextStorage.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/TypingShortcuts.h"

#include <algorithm>

namespace quillary {

namespace {

using namespace MarkdownDocument;

constexpr char16_t kLineEnd = u'\n';

struct TypingLine {
    qsizetype start = 0;
    qsizetype length = 0;  // "\n" included
    qsizetype content = 0; // "\n" excluded
    qsizetype prefix = 0;  // the generated prefix run at its start
};

TypingLine typingLineAt(const EditorTextStorage &storage, qsizetype pos)
{
    const auto [start, length] = storage.lineRange(std::min(pos, storage.length()));
    TypingLine line{start, length, length, 0};
    if (length > 0 && storage.characterAt(start + length - 1) == kLineEnd) {
        line.content = length - 1;
    }
    while (line.prefix < line.content && storage.attributesAt(start + line.prefix).prefix) {
        ++line.prefix;
    }
    return line;
}

MDBlockType typingBlockAt(const EditorTextStorage &storage, const TypingLine &line)
{
    if (line.start >= storage.length()) {
        return MDBlockType::body;
    }
    return mdBlockTypeOrBody(storage.attributesAt(line.start).block);
}

// The line again as a block of type, with the first `drop` characters after its prefix gone:
// the old prefix goes, the new one (if any) leads, the text keeps its inline marks. The line's
// indentation value is kept, as the line-start rules want.
MDAttributedString retypedLine(const EditorTextStorage &storage, const TypingLine &line, MDBlockType type,
                               int number, qsizetype drop)
{
    const MDAttributes block = blockAttributes(type, 0);
    const bool textFont = retypingSetsFont(type);
    MDAttributedString rest = storage.read(line.start + line.prefix + drop, line.length - line.prefix - drop);
    rest.modifyAttributes(0, rest.length(), [&](MDAttributes &a) {
        a.block = int(type);
        a.paragraphStyle = block.paragraphStyle;
        if (textFont) {
            a.font = block.font;
        }
        a.foreground = block.foreground ? block.foreground : std::optional<QColor>(inkColor());
        a.strikethrough = block.strikethrough;
        a.startNumber.reset();
    });
    MDAttributedString out;
    if (std::optional<MDAttributedString> prefix = prefixString(type, number, 0)) {
        out = *prefix;
        if (type == MDBlockType::numbered && number != 1) {
            out.modifyAttributes(0, out.length(), [number](MDAttributes &a) { a.startNumber = number; });
        }
    }
    if (rest.isEmpty() && out.isEmpty()) {
        return rest;
    }
    out.append(rest);
    return out;
}

EditorEditVerdict rewrite(EditorEdit &edit, const TypingLine &line, MDAttributedString text, qsizetype caret)
{
    edit.start = line.start;
    edit.length = line.length;
    edit.attributed = std::move(text);
    edit.replacement.clear();
    edit.caretAfter = caret;
    return EditorEditVerdict::allow;
}

// "# " and friends at the start of a body line.
EditorEditVerdict spaceShortcut(EditorEdit &edit, const EditorEditGate::Context &context,
                                const std::function<void(const MDAttributes &)> &setTypingAttributes)
{
    if (edit.insertedText() != QStringLiteral(" ") || edit.length != 0) {
        return EditorEditVerdict::allow;
    }
    const EditorTextStorage &storage = context.storage;
    const TypingLine line = typingLineAt(storage, edit.start);
    const std::optional<TypingShortcut> shortcut = typingShortcut(storage.text(line.start, edit.start - line.start));
    // The marker itself was typed with whatever attributes the caret had; the rest of the line
    // (or its end) tells what the line is.
    const MDBlockType rest = edit.start < storage.length() ? mdBlockTypeOrBody(storage.attributesAt(edit.start).block)
                                                           : MDBlockType::body;
    if (!shortcut || typingBlockAt(storage, line) != MDBlockType::body || rest != MDBlockType::body || line.prefix > 0) {
        return EditorEditVerdict::allow;
    }
    MDAttributedString text = retypedLine(storage, line, shortcut->type, shortcut->startNumber, edit.start - line.start);
    const qsizetype prefixLength = prefixString(shortcut->type, shortcut->startNumber, 0)
                                       .value_or(MDAttributedString())
                                       .length();
    if (line.content == line.length && text.isEmpty()) {
        // A heading or quote begun on the last line (or in an empty note) leaves no character
        // to carry its block: the marker goes, and the block is what is typed next.
        if (!setTypingAttributes) {
            return EditorEditVerdict::allow;
        }
        MDAttributes typing = blockAttributes(shortcut->type, 0);
        typing.prefix = false;
        setTypingAttributes(typing);
    }
    return rewrite(edit, line, std::move(text), line.start + prefixLength);
}

// Return in a list item: a new item, or out of the list from an empty one at depth 0.
EditorEditVerdict listReturn(EditorEdit &edit, const EditorEditGate::Context &context,
                             const std::function<void(const MDAttributes &)> &setTypingAttributes)
{
    if (edit.insertedText() != QString(kLineEnd) || edit.length != 0) {
        return EditorEditVerdict::allow;
    }
    const EditorTextStorage &storage = context.storage;
    const TypingLine line = typingLineAt(storage, edit.start);
    const MDBlockType type = typingBlockAt(storage, line);
    if (!isListBlock(type) || edit.start < line.start + line.prefix) {
        return EditorEditVerdict::allow;
    }
    const QString item = storage.text(line.start + line.prefix, line.content - line.prefix);
    const int depth = storage.attributesAt(line.start).indent.value_or(0);
    if (!trimmedLine(item).isEmpty()) {
        const MDBlockType next = type == MDBlockType::todoDone ? MDBlockType::todo : type;
        MDAttributedString inserted(QString(kLineEnd), blockAttributes(next, depth));
        if (std::optional<MDAttributedString> prefix = prefixString(next, 1, depth)) {
            inserted.append(*prefix);
        }
        edit.attributed = inserted;
        edit.replacement.clear();
        edit.caretAfter = edit.start + inserted.length();
        return EditorEditVerdict::allow;
    }
    if (depth > 0) {
        // An empty indented item moves one level out; no line break is typed.
        if (std::optional<EditorEdit> outdented = indentEdit(storage, edit.start, -1)) {
            edit = *std::move(outdented);
            return EditorEditVerdict::allow;
        }
        return EditorEditVerdict::veto;
    }
    // The empty item becomes an empty body line; no new line is made. Typed next is body text,
    // also on a last line that keeps no character of its own.
    MDAttributedString text = retypedLine(storage, line, MDBlockType::body, 1, line.content - line.prefix);
    if (setTypingAttributes) {
        MDAttributes body = blockAttributes(MDBlockType::body, 0);
        body.prefix = false;
        setTypingAttributes(body);
    }
    return rewrite(edit, line, std::move(text), line.start);
}

// Plain text of several lines, inserted in one piece (paste, drop), is read as Markdown; the line
// it lands in is split around it.
EditorEditVerdict multiLineInsertion(EditorEdit &edit, const EditorEditGate::Context &context)
{
    if (edit.attributed || !edit.replacement.contains(kLineEnd) || edit.replacement == QString(kLineEnd)) {
        return EditorEditVerdict::allow;
    }
    const EditorTextStorage &storage = context.storage;
    const qsizetype end = edit.start + edit.length;
    const bool atStart = edit.start == 0 || storage.characterAt(edit.start - 1) == kLineEnd;
    const bool atEnd = end >= storage.length() || storage.characterAt(end) == kLineEnd;
    std::optional<MDAttributedString> fragment = markdownFragment(edit.replacement, atStart, atEnd);
    if (!fragment) {
        return EditorEditVerdict::allow;
    }
    edit.caretAfter = edit.start + fragment->length();
    edit.attributed = *std::move(fragment);
    edit.replacement.clear();
    return EditorEditVerdict::allow;
}

// Nothing is typed into a prefix or before it.
EditorEditVerdict protectedPrefix(EditorEdit &edit, const EditorEditGate::Context &context)
{
    if (edit.insertedLength() == 0 || edit.start >= context.storage.length()) {
        return EditorEditVerdict::allow;
    }
    const TypingLine line = typingLineAt(context.storage, edit.start);
    if (line.prefix > 0 && edit.start < line.start + line.prefix) {
        return EditorEditVerdict::veto;
    }
    return EditorEditVerdict::allow;
}

// Backspace inside or right after a list prefix turns the item into body text.
EditorEditVerdict prefixBackspace(EditorEdit &edit, const EditorEditGate::Context &context)
{
    if (edit.source != EditorEditSource::deletion || !edit.backward || context.selectionLength != 0
        || edit.insertedLength() != 0) {
        return EditorEditVerdict::allow;
    }
    const qsizetype caret = context.selectionStart;
    const TypingLine line = typingLineAt(context.storage, caret);
    if (line.prefix == 0 || caret <= line.start || caret > line.start + line.prefix) {
        return EditorEditVerdict::allow;
    }
    MDAttributedString text = retypedLine(context.storage, line, MDBlockType::body, 1, 0);
    return rewrite(edit, line, std::move(text), line.start);
}

// Tab in a list item indents it one level, at most three; elsewhere a tab is typed.
EditorEditVerdict listTab(EditorEdit &edit, const EditorEditGate::Context &context)
{
    if (edit.insertedText() != QStringLiteral("\t") || edit.length != 0 || edit.source != EditorEditSource::typing) {
        return EditorEditVerdict::allow;
    }
    const TypingLine line = typingLineAt(context.storage, edit.start);
    if (!isListBlock(typingBlockAt(context.storage, line)) || line.content == 0) {
        return EditorEditVerdict::allow;
    }
    std::optional<EditorEdit> indented = indentEdit(context.storage, edit.start, +1);
    if (!indented) {
        // The deepest level: nothing further, and no tab is typed into the item.
        return EditorEditVerdict::veto;
    }
    edit = *std::move(indented);
    return EditorEditVerdict::allow;
}

} // namespace

std::optional<EditorEdit> indentEdit(const EditorTextStorage &storage, qsizetype caret, int delta)
{
    const TypingLine line = typingLineAt(storage, caret);
    const MDBlockType type = typingBlockAt(storage, line);
    if (!isListBlock(type) || line.content == 0) {
        return std::nullopt;
    }
    const int depth = storage.attributesAt(line.start).indent.value_or(0);
    const int next = std::clamp(depth + delta, 0, kMaxListDepth);
    if (next == depth) {
        return std::nullopt;
    }
    const MDParagraphStyle style = paragraphStyle(type, next);
    MDAttributedString rest = storage.read(line.start + line.prefix, line.length - line.prefix);
    rest.modifyAttributes(0, rest.length(), [&](MDAttributes &a) {
        a.indent = next;
        a.paragraphStyle = style;
    });
    MDAttributedString text = prefixString(type, 1, next).value_or(MDAttributedString());
    const qsizetype prefixLength = text.length();
    text.append(rest);
    EditorEdit edit;
    edit.start = line.start;
    edit.length = line.length;
    edit.attributed = std::move(text);
    edit.caretAfter = line.start + prefixLength + std::max<qsizetype>(0, caret - line.start - line.prefix);
    return edit;
}

void installTypingRules(EditorEditGate &gate, std::function<void(const MDAttributes &)> setTypingAttributes)
{
    // First, on the edit as it was proposed: the rules below rewrite whole lines, prefix included.
    gate.addRule(protectedPrefix);
    gate.addRule(multiLineInsertion);
    gate.addRule(prefixBackspace);
    gate.addRule([setTypingAttributes](EditorEdit &edit, const EditorEditGate::Context &context) {
        return listReturn(edit, context, setTypingAttributes);
    });
    gate.addRule(listTab);
    gate.addRule([setTypingAttributes = std::move(setTypingAttributes)](EditorEdit &edit,
                                                                        const EditorEditGate::Context &context) {
        return spaceShortcut(edit, context, setTypingAttributes);
    });
}

} // namespace quillary
