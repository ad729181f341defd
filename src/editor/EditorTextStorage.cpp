/*
 * Keeps a QTextDocument and an attributed string of the same text in step. The document is what
 * gets edited; m_text is a copy that text() reads back when it has gone stale. load(), replace()
 * and modifyAttributes() raise m_ownChanges while they work, so the change handler passes over
 * their edits, and they bring the copy up to date themselves; edits from elsewhere mark it stale.
 * A paragraph's "\n" has no character format of its own here, so its attributes are kept in the
 * block format and handled apart from the fragments. After an edit, syncBlocks() derives the
 * paragraph formats again from the characters.
 */
#include "editor/EditorTextStorage.h"

#include "markdown/MarkdownTextDocumentBridge.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

namespace quillary {

namespace Bridge = MarkdownTextDocumentBridge;

namespace {

// The attributes of the "\n" that ends the block, or default ones when the block format carries
// none.
MDAttributes separatorAttributes(const QTextBlock &block)
{
    const QVariant value = Bridge::separatorAttributes(block.blockFormat());
    return value.isValid() ? value.value<MDAttributes>() : MDAttributes{};
}

// Setting a block format replaces all of it, so the present one is read, changed in this one
// respect and written back. Callers have m_ownChanges raised, or the edit would mark the copy
// stale.
void setSeparatorAttributes(QTextDocument *document, const QTextBlock &block, const QVariant &value)
{
    QTextBlockFormat format = block.blockFormat();
    Bridge::setSeparatorAttributes(format, value);
    QTextCursor cursor(document);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
}

// A character that makes a paragraph of automatic direction read right to left, as the
// text layout decides it. Every such letter lies at or above U+0590, so the units below it,
// nearly all of a note, are passed over without decoding.
bool hasRightToLeft(QStringView text)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (units[i] < 0x0590) {
            continue;
        }
        char32_t c = units[i];
        // Letters beyond U+FFFF take two units and are judged as one character; a surrogate
        // without its partner is judged as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
            c = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        }
        // Arabic digits have a direction class of their own and do not count by themselves.
        const QChar::Direction direction = QChar::direction(c);
        if (direction == QChar::DirR || direction == QChar::DirAL) {
            return true;
        }
    }
    return false;
}

// How many characters from the start two texts share, attributes included.
qsizetype sameLeadingCharacters(const MDAttributedString &a, const MDAttributedString &b)
{
    // The characters are compared first, and the runs then only as far as the characters agree.
    const QString &x = a.string();
    const QString &y = b.string();
    const qsizetype limit = std::min(x.size(), y.size());
    qsizetype same = 0;
    while (same < limit && x[same] == y[same]) {
        ++same;
    }
    // Then the runs, up to the first whose attributes differ.
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype at = 0;
    while (at < same && i < a.runCount() && j < b.runCount()) {
        if (a.runAttributes(i) != b.runAttributes(j)) {
            return at;
        }
        const qsizetype endA = a.runEnd(i);
        const qsizetype endB = b.runEnd(j);
        // With runs ending at 5 and 8, the comparison moves to 5 and only the first text steps to
        // its next run, which is then held against the same run of the second. If those differ, 5
        // is the answer.
        at = std::min(endA, endB);
        if (endA == at) {
            ++i;
        }
        if (endB == at) {
            ++j;
        }
    }
    return same;
}

} // namespace

// The connection lasts as long as the document and uses this, so the storage has to stay until the
// document goes.
EditorTextStorage::EditorTextStorage(QTextDocument *document)
    : m_document(document)
{
    QObject::connect(document, &QTextDocument::contentsChange, document, [this](int from, int removed, int added) {
        // A raised counter means one of the methods below is at work and will update the copy
        // itself.
        if (m_ownChanges == 0 && (removed != 0 || added != 0)) {
            m_textStale = true;
            // This is an optional: the test asks whether a direction has been decided at all, not
            // whether it is left to right.
            if (added > 0 && m_leftToRight) {
                QTextCursor cursor(m_document);
                cursor.setPosition(from);
                cursor.setPosition(from + added, QTextCursor::KeepAnchor);
                followDirectionOf(cursor.selectedText());
            }
        }
    });
}

// The answer moves one way. Undecided plus "abc" gives left to right, a Hebrew letter added later
// turns that off, and more "abc" does not turn it on again; that takes a full load, which clears
// the decision.
void EditorTextStorage::followDirectionOf(QStringView added)
{
    // Text without right-to-left letters lays out left to right: saying so spares the layout
    // a look at every paragraph's letters after each edit. The first such letter gives each
    // paragraph its own direction again.
    const bool leftToRight = !m_leftToRight.has_value() ? !hasRightToLeft(added)
                                                        : *m_leftToRight && !hasRightToLeft(added);
    // An undecided value equals neither true nor false, so the first call gets past this.
    if (m_leftToRight == leftToRight) {
        return;
    }
    m_leftToRight = leftToRight;
    QTextOption option = m_document->defaultTextOption();
    const Qt::LayoutDirection direction = leftToRight ? Qt::LeftToRight : Qt::LayoutDirectionAuto;
    // Setting the option lays out the whole text again, even when it is the same.
    if (option.textDirection() == direction) {
        return;
    }
    option.setTextDirection(direction);
    m_document->setDefaultTextOption(option);
}

// The reference is to the cached copy, so what it shows changes with the next edit.
const MDAttributedString &EditorTextStorage::text() const
{
    if (m_textStale) {
        m_text = Bridge::read(m_document);
        m_textStale = false;
    }
    return m_text;
}

// Called once the document has its new content: the removed characters of the copy are replaced by
// what the document now holds there. A stale copy is left alone, since the next text() reads
// everything anyway.
void EditorTextStorage::mirror(qsizetype start, qsizetype removed, qsizetype added)
{
    if (!m_textStale) {
        // Read from the document itself, because read() would answer from the very copy being
        // updated.
        m_text.replace(start, removed, readDocument(start, added));
    }
}

qsizetype EditorTextStorage::length() const
{
    // The document counts a closing separator that is no part of the text: an empty one reports 1
    // character and has length 0.
    return m_document->characterCount() - 1;
}

QChar EditorTextStorage::characterAt(qsizetype pos) const
{
    if (pos < 0 || pos >= length()) {
        return QChar();
    }
    const QChar c = m_document->characterAt(int(pos));
    // The document marks paragraph ends with U+2029, while the rest of the editor expects "\n".
    return c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
}

QString EditorTextStorage::text(qsizetype start, qsizetype length) const
{
    return read(start, length).string();
}

MDAttributes EditorTextStorage::attributesAt(qsizetype pos) const
{
    if (pos < 0 || pos >= length()) {
        return {};
    }
    // During one of the storage's own edits the copy still shows the text from before it, so the
    // document is asked. syncBlockFormat() depends on this.
    if (!m_textStale && m_ownChanges == 0) {
        return m_text.attributesAt(pos);
    }
    const QTextBlock block = m_document->findBlock(int(pos));
    // The last position of a block is its separator, which belongs to no fragment.
    if (pos == block.position() + block.length() - 1) {
        return separatorAttributes(block);
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && pos >= fragment.position() && pos < fragment.position() + fragment.length()) {
            return Bridge::attributes(fragment.charFormat());
        }
    }
    return {};
}

// An end past the text is cut off, so 10 characters from 8 in a text of 12 give 8 to 12. A
// negative start gives an empty result and is not moved to 0.
MDAttributedString EditorTextStorage::read(qsizetype start, qsizetype length) const
{
    if (!m_textStale) {
        const qsizetype end = std::min(start + length, m_text.length());
        return start >= 0 && start < end ? m_text.mid(start, end - start) : MDAttributedString();
    }
    return readDocument(start, length);
}

MDAttributedString EditorTextStorage::readDocument(qsizetype start, qsizetype length) const
{
    MDAttributedString result;
    const qsizetype end = std::min(start + length, this->length());
    if (start < 0 || start >= end) {
        return result;
    }
    for (QTextBlock block = m_document->findBlock(int(start)); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) {
                continue;
            }
            // A fragment may begin before the range or end after it, so only the overlapping part
            // is copied.
            const qsizetype from = std::max<qsizetype>(start, fragment.position());
            const qsizetype to = std::min<qsizetype>(end, fragment.position() + fragment.length());
            if (from < to) {
                result.append(QStringView(fragment.text()).mid(from - fragment.position(), to - from),
                              Bridge::attributes(fragment.charFormat()));
            }
        }
        const qsizetype separator = block.position() + block.length() - 1;
        // The last block's separator is not part of the text and is left out.
        if (block.next().isValid() && separator >= start && separator < end) {
            result.append(u"\n", separatorAttributes(block));
        }
    }
    return result;
}

// Afterwards document and copy hold the given text with its attributes. When whole leading
// paragraphs are unchanged, only the rest is rebuilt; otherwise the document is loaded from
// scratch.
void EditorTextStorage::load(const MDAttributedString &text)
{
    if (!m_document->isEmpty()) {
        // The paragraphs the text shares from its start with what is shown stay, laid out and
        // painted: a growing text only builds its last paragraph and what follows.
        const MDAttributedString &shown = this->text();
        const qsizetype same = sameLeadingCharacters(shown, text);
        // Same characters and same attributes throughout: the document is not touched.
        if (same == shown.length() && same == text.length()) {
            return;
        }
        // Going from "ab\ncd" to "ab\ncdef", 5 characters are shared, the last "\n" among them is
        // at 2, and rebuilding starts at 3. Zero is handled apart because a search from -1 would
        // begin at the end of the text. Without a shared "\n" the result is 0 and the full load
        // follows.
        const qsizetype from = same == 0 ? 0 : text.string().lastIndexOf(u'\n', same - 1) + 1;
        if (from > 0) {
            ++m_ownChanges;
            Bridge::loadFrom(text, from, m_document);
            --m_ownChanges;
            // The kept paragraphs were taken into account when they came in, so only the rebuilt
            // part is looked at.
            followDirectionOf(QStringView(text.string()).mid(from));
            m_text = text;
            m_textStale = false;
            return;
        }
    }
    // Clearing the document resets its frame; the view's column and insets live there.
    const QTextFrameFormat frame = m_document->rootFrame()->frameFormat();
    const qreal margin = m_document->documentMargin();
    ++m_ownChanges;
    Bridge::load(text, m_document);
    m_document->rootFrame()->setFrameFormat(frame);
    m_document->setDocumentMargin(margin);
    --m_ownChanges;
    // The former text no longer matters, so the direction is decided afresh from the new one; this
    // has to come before the call below.
    m_leftToRight.reset();
    followDirectionOf(text.string());
    // The document reads back exactly as it was loaded.
    m_text = text;
    m_textStale = false;
}

// Counted as an own change so that the copy stays valid: a frame format alters no text and needs
// no mirroring.
void EditorTextStorage::setRootFrameFormat(const QTextFrameFormat &format)
{
    ++m_ownChanges;
    m_document->rootFrame()->setFrameFormat(format);
    --m_ownChanges;
}

// Positions outside the text are pulled in: start 50 and length 10 in a text of 40 remove nothing
// and insert at 40.
void EditorTextStorage::replace(qsizetype start, qsizetype length, const MDAttributedString &with)
{
    start = std::clamp<qsizetype>(start, 0, this->length());
    length = std::clamp<qsizetype>(length, 0, this->length() - start);
    // Settled before the edit, so the new paragraphs are laid out with the right direction from
    // the start.
    followDirectionOf(with.string());
    ++m_ownChanges;
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    if (length > 0) {
        const QTextBlock first = m_document->findBlock(int(start));
        // Looked up before the removal merges the paragraphs. Taking "b\n" out of "ab\ncd" leaves
        // "acd", which has to end with the separator of "cd", not that of "ab".
        const QTextBlock last = m_document->findBlock(int(start + length));
        // The joined paragraph ends with the "\n" that ended the last paragraph of the range.
        const QVariant lastSeparator = Bridge::separatorAttributes(last.blockFormat());
        const bool joins = first != last;
        cursor.setPosition(int(start));
        cursor.setPosition(int(start + length), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (joins) {
            setSeparatorAttributes(m_document, m_document->findBlock(int(start)), lastSeparator);
        }
    }
    cursor.setPosition(int(start));
    const QString &s = with.string();
    for (qsizetype r = 0; r < with.runCount(); ++r) {
        const MDAttributes &a = with.runAttributes(r);
        const QTextCharFormat format = Bridge::charFormat(a);
        qsizetype from = with.runStart(r);
        const qsizetype to = with.runEnd(r);
        // The run is cut at its line breaks, as these become blocks and not characters: "ab\ncd"
        // goes in as "ab", a new block, then "cd".
        while (from < to) {
            const qsizetype nl = s.indexOf(u'\n', from);
            const qsizetype pieceEnd = nl < 0 || nl >= to ? to : nl;
            if (pieceEnd > from) {
                cursor.insertText(s.mid(from, pieceEnd - from), format);
            }
            if (pieceEnd < to) {
                // The new "\n" ends the paragraph before it; the one after keeps the old end.
                cursor.insertBlock(cursor.blockFormat(), cursor.blockCharFormat());
                setSeparatorAttributes(m_document, cursor.block().previous(), QVariant::fromValue(a));
                from = pieceEnd + 1;
            } else {
                from = pieceEnd;
            }
        }
    }
    // Done inside the edit block, so the paragraph formats are undone together with the text. The
    // range reaches the paragraph the inserted text ends in.
    syncBlocks(start, start + with.length());
    // The document reports its changes when the edit block closes, so the counter may drop only
    // after this; lowered earlier, the handler would mark the copy stale.
    cursor.endEditBlock();
    --m_ownChanges;
    mirror(start, length, with.length());
}

// The change runs once for every stretch of equal format in a paragraph and once for each "\n" in
// the range, so it should not count on a single call. The characters stay as they are.
void EditorTextStorage::modifyAttributes(qsizetype start, qsizetype length,
                                         const std::function<void(MDAttributes &)> &change)
{
    const qsizetype end = std::min(start + length, this->length());
    if (start < 0 || start >= end) {
        return;
    }
    ++m_ownChanges;
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    for (QTextBlock block = m_document->findBlock(int(start)); block.isValid() && block.position() < end;
         block = block.next()) {
        struct Piece {
            qsizetype from, to;
            MDAttributes attributes;
        };
        // Collected before anything is written, because setting a format can split or join the
        // fragments being walked.
        std::vector<Piece> pieces;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment from 10 to 20 with a range from 15 to 30 is changed from 15 to 20 only.
            const qsizetype from = std::max<qsizetype>(start, fragment.position());
            const qsizetype to = std::min<qsizetype>(end, fragment.position() + fragment.length());
            if (fragment.isValid() && from < to) {
                pieces.push_back({from, to, Bridge::attributes(fragment.charFormat())});
            }
        }
        for (Piece &piece : pieces) {
            change(piece.attributes);
            cursor.setPosition(int(piece.from));
            cursor.setPosition(int(piece.to), QTextCursor::KeepAnchor);
            cursor.setCharFormat(Bridge::charFormat(piece.attributes));
        }
        const qsizetype separator = block.position() + block.length() - 1;
        // The "\n" changes only when the range covers it; the last paragraph has none.
        if (block.next().isValid() && separator >= start && separator < end) {
            MDAttributes a = separatorAttributes(block);
            change(a);
            setSeparatorAttributes(m_document, block, QVariant::fromValue(a));
        }
    }
    // Comes after the characters are done, since the paragraph format is derived from them.
    syncBlocks(start, end);
    cursor.endEditBlock();
    --m_ownChanges;
    mirror(start, end - start, end - start);
}

// The length takes in the closing "\n" where there is one: in "ab\ncd", position 1 gives start 0
// and length 3, and position 4 gives start 3 and length 2. Positions outside the text are moved to
// its nearest end.
std::pair<qsizetype, qsizetype> EditorTextStorage::lineRange(qsizetype pos) const
{
    const qsizetype total = length();
    const QTextBlock block = m_document->findBlock(int(std::clamp<qsizetype>(pos, 0, total)));
    if (!block.isValid()) {
        return {total, 0};
    }
    qsizetype len = block.length();
    if (!block.next().isValid()) {
        len -= 1;
    }
    return {block.position(), len};
}

// Goes by the line's first character, which in an empty line is its "\n". An empty last line has
// neither and is judged by default attributes.
MDBlockType EditorTextStorage::lineBlockType(qsizetype lineStart) const
{
    return mdBlockTypeOrBody(attributesAt(lineStart).block);
}

// Derives the paragraph format from the first character, or from the "\n" of an empty paragraph.
// An empty last paragraph has neither and gets a plain format.
void EditorTextStorage::syncBlockFormat(const QTextBlock &block)
{
    ++m_blocksTouched;
    MDAttributes probe;
    if (block.length() > 1) {
        probe = attributesAt(block.position());
    } else if (block.next().isValid()) {
        probe = separatorAttributes(block);
    }
    // Built from nothing so that settings of an earlier style fall away. That would also lose the
    // separator's attributes, which is why they are copied over below.
    QTextBlockFormat format = probe.paragraphStyle ? Bridge::blockFormat(*probe.paragraphStyle) : QTextBlockFormat();
    const QTextBlockFormat old = block.blockFormat();
    // The separator's value and its key go together.
    for (const int property : {int(Bridge::kSeparatorAttributes), int(Bridge::kSeparatorKey)}) {
        if (old.hasProperty(property)) {
            format.setProperty(property, old.property(property));
        }
    }
    // An unchanged format is not written, which spares the document a needless edit.
    if (format != old) {
        QTextCursor cursor(m_document);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}

// Covers the blocks from the one holding from to the one holding to, both included. In "ab\ncd"
// with 0 and 3, the first block ends at 3, which is not past to, so "cd" is synced as well: text
// inserted up to a "\n" also touches the paragraph after it.
void EditorTextStorage::syncBlocks(qsizetype from, qsizetype to)
{
    QTextBlock block = m_document->findBlock(int(std::clamp<qsizetype>(from, 0, length())));
    while (block.isValid()) {
        syncBlockFormat(block);
        if (block.position() + block.length() > to) {
            break;
        }
        block = block.next();
    }
}

} // namespace quillary
