/*
 * Turns the inline Markdown of one block into a flat list of styled runs, and decides which
 * addresses count as web addresses. parseInline first scans the text into nodes: finished runs for
 * text, code and links, and delimiter nodes for "*", "_" and "~". It then pairs closing delimiters
 * with earlier opening ones, styling the nodes between them, and finally flattens the nodes,
 * printing unused delimiters as text. Link labels go through the same parser recursively.
 */
#include "markdown/StyledInline.h"

#include <QUrl>

#include <vector>

namespace quillary {

namespace {

bool isWhite(QChar c)
{
    return c.isSpace();
}

// Symbols such as "$" and "+" count as punctuation too, within ASCII and beyond it.
bool isPunctuation(QChar c)
{
    if (c.unicode() < 128) {
        return std::ispunct(int(c.unicode())) != 0;
    }
    return c.isPunct() || c.isSymbol();
}

// A piece of the scanned text, kept in text order. Pairing changes nodes in place and never moves
// them, so the final pass can simply read them from first to last.
struct Node {
    // Text nodes hold runs; delimiter nodes hold a run of "*", "_" or "~".
    QList<StyledRun> runs;
    bool delimiter = false;
    QChar ch;
    // Characters not yet used by a pair; what remains at the end is printed as text. The scanned
    // length stays in original for the multiple-of-three rule.
    int count = 0;
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    // Cleared once a pair closes around this delimiter, so that pairs can't cross.
    bool active = true;
    // Styles applied to a delimiter that ends up as text inside a span.
    StyledRun style;
};

StyledRun textRun(const QString &text)
{
    StyledRun run;
    run.text = text;
    return run;
}

// Only ever sets flags, so nested pairs add up: a run inside both strong and emphasis carries
// both.
void applyStyle(StyledRun &run, QChar ch, int use)
{
    if (ch == u'~') {
        run.strikethrough = true;
    } else if (use == 2) {
        run.strong = true;
    } else {
        run.emphasis = true;
    }
}

void appendRun(QList<StyledRun> &runs, const StyledRun &run)
{
    if (run.text.isEmpty()) {
        return;
    }
    if (!runs.isEmpty()) {
        StyledRun &last = runs.back();
        // Giving the copy the last run's text makes the comparison depend on style and link alone.
        StyledRun probe = run;
        probe.text = last.text;
        if (probe == last) {
            last.text += run.text;
            return;
        }
    }
    runs << run;
}

QList<StyledRun> parseInline(QStringView text);

// Longest link text and target looked for: a stray "[" must not make every later one scan the
// rest of a long paragraph.
constexpr qsizetype kMaxLinkPart = 2000;

// "[text](target)" starting at a "[" at pos; returns the end position or -1.
qsizetype matchLink(QStringView text, qsizetype pos, QStringView &label, QString &target)
{
    int depth = 0;
    qsizetype i = pos;
    const qsizetype labelLimit = std::min(text.size(), pos + kMaxLinkPart);
    for (; i < labelLimit; ++i) {
        const QChar c = text[i];
        // An escaped bracket doesn't count towards the nesting.
        if (c == u'\\' && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            // Nested brackets belong to the label: "[a [b] c](x)" has the label "a [b] c".
            if (--depth == 0) {
                break;
            }
        }
    }
    if (i >= labelLimit || i + 1 >= text.size() || text[i + 1] != u'(') {
        return -1;
    }
    // A view into the caller's text, set even if the target then fails; the target is written only
    // on success.
    label = text.mid(pos + 1, i - pos - 1);
    qsizetype j = i + 2;
    int parens = 0;
    QString dest;
    const qsizetype targetLimit = std::min(text.size(), j + kMaxLinkPart);
    for (; j < targetLimit; ++j) {
        const QChar c = text[j];
        if (c == u'\\' && j + 1 < text.size() && isPunctuation(text[j + 1])) {
            dest += text[j + 1];
            ++j;
            continue;
        }
        // White space ends the attempt, so a link with a title after its target stays plain text.
        if (isWhite(c)) {
            return -1;
        }
        if (c == u'(') {
            ++parens;
        } else if (c == u')') {
            // Balanced parentheses are part of the target: "(a(b)c)" gives "a(b)c".
            if (parens == 0) {
                break;
            }
            --parens;
        }
        dest += c;
    }
    if (j >= targetLimit) {
        return -1;
    }
    target = dest;
    return j + 1;
}

QList<StyledRun> parseInline(QStringView text)
{
    std::vector<Node> nodes;
    QString pending;
    // Has to run before any other node is added, or the text gathered so far would come out after
    // it.
    auto flushText = [&]() {
        if (!pending.isEmpty()) {
            Node node;
            node.runs << textRun(pending);
            nodes.push_back(node);
            pending.clear();
        }
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        // The escaped character goes straight into the pending text, so it can't start a code
        // span, link or delimiter. A backslash before anything else stays as text.
        if (c == u'\\' && i + 1 < n && text[i + 1].unicode() < 128 && isPunctuation(text[i + 1])) {
            pending += text[i + 1];
            i += 2;
            continue;
        }
        // Code spans are taken whole during the scan, so delimiters and brackets inside them
        // remain text.
        if (c == u'`') {
            qsizetype run = i;
            while (run < n && text[run] == u'`') {
                ++run;
            }
            const qsizetype width = run - i;
            qsizetype search = run;
            qsizetype close = -1;
            while (search < n) {
                const qsizetype at = text.indexOf(u'`', search);
                if (at < 0) {
                    break;
                }
                qsizetype end = at;
                while (end < n && text[end] == u'`') {
                    ++end;
                }
                // Only a run of the same length closes the span: in "``a`b``" the single backtick
                // is skipped and the content is "a`b".
                if (end - at == width) {
                    close = at;
                    break;
                }
                search = end;
            }
            if (close < 0) {
                // The whole unmatched run becomes text at once; stepping one character at a time
                // would let its tail be tried as a shorter opener.
                pending += text.mid(i, width);
                i = run;
                continue;
            }
            QString content = text.mid(run, close - run).toString();
            content.replace(u'\n', u' ');
            // One space is dropped from each side, which lets content begin or end with a
            // backtick; content made only of spaces is kept.
            if (content.size() >= 2 && content.startsWith(u' ') && content.endsWith(u' ')
                && content.count(u' ') != content.size()) {
                content = content.mid(1, content.size() - 2);
            }
            flushText();
            Node node;
            StyledRun code = textRun(content);
            code.code = true;
            node.runs << code;
            nodes.push_back(node);
            i = close + width;
            continue;
        }
        if (c == u'[' || (c == u'!' && i + 1 < n && text[i + 1] == u'[')) {
            const bool image = c == u'!';
            QStringView label;
            QString target;
            const qsizetype end = matchLink(text, image ? i + 1 : i, label, target);
            if (end > 0) {
                flushText();
                Node node;
                node.runs = parseInline(label);
                // An image is shown as its styled description without a link to its target. In a
                // link, every run gets the outer target, replacing one from a link nested in the
                // label.
                if (!image) {
                    for (StyledRun &run : node.runs) {
                        run.link = target;
                    }
                }
                nodes.push_back(node);
                i = end;
                continue;
            }
        }
        // An address in angle brackets serves as both text and link. It needs a scheme of 2 to 32
        // characters before the colon, so "<tel:123>" is a link while "<b>" falls through and
        // stays text.
        if (c == u'<') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            if (close > i + 1) {
                const QStringView inner = text.mid(i + 1, close - i - 1);
                const qsizetype colon = inner.indexOf(u':');
                bool autolink = colon >= 2 && colon <= 32 && inner[0].isLetter();
                for (QChar x : inner) {
                    if (isWhite(x) || x == u'<') {
                        autolink = false;
                    }
                }
                // The first character was only checked to be a letter of some script; this loop
                // limits the whole scheme to ASCII.
                for (qsizetype k = 0; autolink && k < colon; ++k) {
                    const QChar x = inner[k];
                    autolink = x.unicode() < 128 && (x.isLetterOrNumber() || x == u'+' || x == u'.' || x == u'-');
                }
                if (autolink) {
                    flushText();
                    Node node;
                    StyledRun run = textRun(inner.toString());
                    run.link = inner.toString();
                    node.runs << run;
                    nodes.push_back(node);
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == u'*' || c == u'_' || c == u'~') {
            qsizetype end = i;
            while (end < n && text[end] == c) {
                ++end;
            }
            // The ends of the text count as white space, so a delimiter there can still open or
            // close.
            const QChar before = i > 0 ? text[i - 1] : QChar(u' ');
            const QChar after = end < n ? text[end] : QChar(u' ');
            // A run can open when text follows it and close when text precedes it, with
            // punctuation accepted only next to white space or other punctuation. In "a * b" the
            // star does neither.
            const bool left = !isWhite(after) && (!isPunctuation(after) || isWhite(before) || isPunctuation(before));
            const bool right = !isWhite(before) && (!isPunctuation(before) || isWhite(after) || isPunctuation(after));
            flushText();
            Node node;
            node.delimiter = true;
            node.ch = c;
            node.count = node.original = int(end - i);
            // Underscores inside a word do nothing: in "snake_case" the run could both open and
            // close, with no punctuation beside it, so both flags end up false. A star there keeps
            // both.
            if (c == u'_') {
                node.canOpen = left && (!right || isPunctuation(before));
                node.canClose = right && (!left || isPunctuation(after));
            } else {
                node.canOpen = left;
                node.canClose = right;
            }
            // Only a run of exactly two tildes is a strikethrough; "~" and "~~~" stay text.
            if (c == u'~' && node.count != 2) {
                node.canOpen = node.canClose = false;
            }
            nodes.push_back(node);
            i = end;
            continue;
        }
        pending += c;
        ++i;
    }
    flushText();

    // Pair closers with the nearest matching openers, innermost first. Once a closer finds no
    // opener, later closers of the same character do not search below it again.
    size_t bottom[3] = {0, 0, 0};
    auto bottomOf = [&bottom](QChar ch) -> size_t & { return bottom[ch == u'*' ? 0 : ch == u'_' ? 1 : 2]; };
    for (size_t closer = 0; closer < nodes.size(); ++closer) {
        // One closer may pair several times: in "***a***" the first round uses two characters for
        // strong and the second the remaining one for emphasis.
        while (nodes[closer].delimiter && nodes[closer].active && nodes[closer].canClose && nodes[closer].count > 0) {
            Node &close = nodes[closer];
            std::optional<size_t> opener;
            // The decrement happens in the test, so the search runs from closer - 1 down to the
            // bottom itself and stops correctly at 0 with an unsigned index.
            for (size_t o = closer; o-- > bottomOf(close.ch);) {
                const Node &open = nodes[o];
                if (!open.delimiter || !open.active || !open.canOpen || open.count == 0 || open.ch != close.ch) {
                    continue;
                }
                if (close.ch == u'~' && open.count < 2) {
                    continue;
                }
                // When either side could both open and close, lengths adding up to a multiple of
                // three don't pair unless both are multiples themselves: 1 and 2 are refused, 3
                // and 3 are allowed.
                const bool ruleOfThree = (open.canClose || close.canOpen) && (open.original + close.original) % 3 == 0
                                         && !(open.original % 3 == 0 && close.original % 3 == 0);
                if (ruleOfThree) {
                    continue;
                }
                opener = o;
                break;
            }
            if (!opener) {
                bottomOf(close.ch) = closer;
                break;
            }
            Node &open = nodes[*opener];
            const int use = close.ch == u'~' ? 2 : (close.count >= 2 && open.count >= 2 ? 2 : 1);
            for (size_t k = *opener + 1; k < closer; ++k) {
                Node &inner = nodes[k];
                if (inner.delimiter) {
                    // A delimiter enclosed by this pair can no longer match anything outside it.
                    // Its leftover characters still print, so they take the style as well.
                    inner.active = false;
                    applyStyle(inner.style, close.ch, use);
                }
                for (StyledRun &run : inner.runs) {
                    applyStyle(run, close.ch, use);
                }
            }
            // A surplus stays as text: "**a*" uses one star from each side, leaving "*" before an
            // emphasized "a".
            open.count -= use;
            close.count -= use;
        }
    }

    QList<StyledRun> result;
    for (const Node &node : nodes) {
        if (node.delimiter) {
            StyledRun literal = node.style;
            // A fully used delimiter gives an empty text here, which appendRun drops, so the runs
            // on either side can merge.
            literal.text = QString(node.count, node.ch);
            appendRun(result, literal);
        } else {
            for (const StyledRun &run : node.runs) {
                appendRun(result, run);
            }
        }
    }
    return result;
}

} // namespace

QList<StyledRun> styledInlineRuns(QStringView text)
{
    return parseInline(text);
}

bool isWebAddress(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // Requiring a host turns away relative addresses and forms such as "mailto:", which have none,
    // before the scheme is looked at.
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

} // namespace quillary
