#include "editor/EditorFindSurface.h"

#include "editor/EditorTextView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

namespace quillary {

namespace {

// The marks are extra selections: drawn over the text, never part of the document.
class EditorFindTarget : public QObject, public FindTextTarget {
public:
    explicit EditorFindTarget(EditorTextView *view)
        : QObject(view)
        , m_view(view)
    {
        setObjectName(QStringLiteral("quillary.findTarget"));
    }

    QString findText() const override { return m_view->storage().text().string(); }

    void setFindMarks(const QList<FindRange> &ranges, qsizetype current) override
    {
        m_ranges = ranges;
        m_current = current;
        if (!m_scrollHooked) {
            // A scrolling view only draws the marks near what it shows: a long note can hold
            // thousands of matches, and each drawn mark costs layout work on every change.
            m_scrollHooked = true;
            connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { applyMarks(); });
        }
        applyMarks();
    }

    void applyMarks()
    {
        // The theme's ink at 0.22 for every match, the accent with white text for the current one.
        static const QColor match(255, 248, 227, qRound(0.22 * 255));
        static const QColor currentMatch(0x1D, 0x4E, 0xD8);
        QList<QTextEdit::ExtraSelection> selections;
        const qsizetype length = m_view->storage().length();
        qsizetype from = 0;
        qsizetype to = length;
        if (!m_view->inlineMode() && !m_ranges.isEmpty()) {
            const QRect shown = m_view->viewport()->rect();
            const int page = shown.height();
            from = m_view->cursorForPosition(QPoint(0, shown.top() - page)).position();
            to = m_view->cursorForPosition(QPoint(shown.right(), shown.bottom() + page)).position();
        }
        const auto first = std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), from, [](const FindRange &r, qsizetype at) {
            return r.location + r.length < at;
        });
        for (auto it = first; it != m_ranges.cend() && it->location <= to; ++it) {
            const FindRange range = *it;
            if (range.location + range.length > length) {
                continue;
            }
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(m_view->document());
            selection.cursor.setPosition(int(range.location));
            selection.cursor.setPosition(int(range.location + range.length), QTextCursor::KeepAnchor);
            if (it - m_ranges.cbegin() == m_current) {
                selection.format.setBackground(currentMatch);
                selection.format.setForeground(Qt::white);
            } else {
                selection.format.setBackground(match);
            }
            selections.append(selection);
        }
        m_view->setExtraSelections(selections);
    }

    void scrollToFindRange(FindRange range) override
    {
        QTextCursor cursor(m_view->document());
        cursor.setPosition(int(std::min<qsizetype>(range.location, m_view->storage().length())));
        const QRect caret = m_view->cursorRect(cursor);
        const int room = 120;
        // The view's own scrolling first, then every scroll area it sits in (inline editors).
        if (QScrollBar *bar = m_view->verticalScrollBar(); bar && bar->maximum() > 0) {
            const int viewport = m_view->viewport()->height();
            if (caret.top() - room < 0) {
                bar->setValue(bar->value() + caret.top() - room);
            } else if (caret.bottom() + room > viewport) {
                bar->setValue(bar->value() + caret.bottom() + room - viewport);
            }
        }
        const QRect moved = m_view->cursorRect(cursor);
        for (QWidget *parent = m_view->parentWidget(); parent; parent = parent->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(parent);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(m_view)) {
                continue;
            }
            const QPoint centre = m_view->viewport()->mapTo(area->widget(), moved.center());
            area->ensureVisible(centre.x(), centre.y(), 0, moved.height() / 2 + room);
        }
    }

    bool findEditable() const override { return !m_view->isReadOnly(); }

    void selectFindRange(FindRange range) override
    {
        m_view->setFocus(Qt::OtherFocusReason);
        const qsizetype length = m_view->storage().length();
        const qsizetype start = std::min(range.location, length);
        m_view->setSelectedRange(start, std::min(range.length, length - start));
    }

private:
    EditorTextView *m_view;
    QList<FindRange> m_ranges;
    qsizetype m_current = -1;
    bool m_scrollHooked = false;
};

QWidget *frontWindow()
{
    if (QWidget *active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

QList<EditorTextView *> visibleEditorTextViews(QWidget *window)
{
    QList<EditorTextView *> found;
    if (!window) {
        return found;
    }
    // Depth first, the last child taken first, as a stack walk meets them.
    QList<QWidget *> stack{window};
    while (!stack.isEmpty()) {
        QWidget *widget = stack.takeLast();
        if (auto *view = qobject_cast<EditorTextView *>(widget); view && view->isVisibleTo(window)) {
            found.append(view);
        }
        for (QObject *child : widget->children()) {
            auto *childWidget = qobject_cast<QWidget *>(child);
            // Child windows are not part of this window's page.
            if (childWidget && !childWidget->isWindow()) {
                stack.append(childWidget);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [window](EditorTextView *a, EditorTextView *b) {
        return a->mapTo(window, QPoint(0, 0)).y() < b->mapTo(window, QPoint(0, 0)).y();
    });
    return found;
}

FindTargetRef editorFindTarget(EditorTextView *view)
{
    auto *target = view->findChild<EditorFindTarget *>(QStringLiteral("quillary.findTarget"), Qt::FindDirectChildrenOnly);
    if (!target) {
        target = new EditorFindTarget(view);
    }
    return FindTargetRef{QPointer<QObject>(target), target};
}

FindSurface editorFindSurface()
{
    FindSurface surface;
    surface.visibleTargets = [] {
        QList<FindTargetRef> targets;
        for (EditorTextView *view : visibleEditorTextViews(frontWindow())) {
            targets.append(editorFindTarget(view));
        }
        return targets;
    };
    surface.selectedText = []() -> std::optional<QString> {
        // Only the key window's focused text seeds the query.
        QWidget *active = QApplication::activeWindow();
        auto *text = active ? qobject_cast<QTextEdit *>(QApplication::focusWidget()) : nullptr;
        if (!text || text->window() != active || !text->textCursor().hasSelection()) {
            return std::nullopt;
        }
        return text->textCursor().selectedText();
    };
    surface.observeTextChanges = [](std::function<void()> handler) -> std::shared_ptr<void> {
        // Every editor text view, wherever it is, as a text-did-change from any object would.
        auto *relay = new QObject;
        auto shared = std::make_shared<std::function<void()>>(std::move(handler));
        auto hook = [relay, shared](EditorTextView *view) {
            // Queued: the change is announced before the view's kept copy of its text is current.
            QObject::connect(view, &QTextEdit::textChanged, relay, [shared] { (*shared)(); }, Qt::QueuedConnection);
        };
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *view = qobject_cast<EditorTextView *>(widget)) {
                hook(view);
            }
        }
        return std::shared_ptr<void>(relay, [](QObject *object) { delete object; });
    };
    return surface;
}

} // namespace quillary
