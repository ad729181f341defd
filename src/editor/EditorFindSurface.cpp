#include "editor/EditorFindSurface.h"

#include "editor/EditorTextView.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace quillary {

namespace {

// The marks are extra selections: drawn over the text, never part of the document. Only the
// matches near what the window shows are marked (a long note can hold a hundred thousand, and
// every drawn mark costs layout work): a scroll of the view, or of the page it sits in, marks
// the ones it brings near.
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
        if (!ranges.isEmpty()) {
            followScrolling();
        }
        applyMarks(true);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            applyMarks(false);
        }
        return QObject::eventFilter(watched, event);
    }

    // The text positions the window shows of the view, from the top to the bottom of the part
    // no enclosing widget clips away, with as much again above and below when asked; none while
    // it shows nothing.
    std::optional<std::pair<qsizetype, qsizetype>> shownPositions(bool withMargin) const
    {
        QWidget *viewport = m_view->viewport();
        QRect shown = viewport->rect();
        for (QWidget *ancestor = viewport->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            shown &= QRect(viewport->mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
            if (ancestor->isWindow()) {
                break;
            }
        }
        if (shown.isEmpty()) {
            return std::nullopt;
        }
        const int margin = withMargin ? shown.height() : 0;
        const int top = shown.top() - margin;
        const int bottom = shown.bottom() + margin;
        return std::pair{qsizetype(m_view->cursorForPosition(QPoint(0, top)).position()),
                         qsizetype(m_view->cursorForPosition(QPoint(shown.right(), bottom)).position())};
    }

    void applyMarks(bool changed)
    {
        if (m_ranges.isEmpty()) {
            if (changed) {
                m_marked.reset();
                m_view->setExtraSelections({});
            }
            return;
        }
        if (!changed && m_marked) {
            // Still inside what was marked (a page around what was shown): nothing to do.
            const auto shown = shownPositions(false);
            if (!shown || (shown->first >= m_marked->first && shown->second <= m_marked->second)) {
                return;
            }
        }
        const auto around = shownPositions(true);
        m_marked = around;
        QList<QTextEdit::ExtraSelection> selections;
        const qsizetype length = m_view->storage().length();
        if (around) {
            const auto [from, to] = *around;
            const auto first = std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), from, [](const FindRange &r, qsizetype at) {
                return r.location + r.length < at;
            });
            for (auto it = first; it != m_ranges.cend() && it->location <= to; ++it) {
                selections.append(selection(*it, it - m_ranges.cbegin() == m_current, length));
            }
        }
        // The current match is marked wherever it is: it is about to be scrolled to.
        if (m_current >= 0 && m_current < m_ranges.size()
            && (!around || m_ranges.at(m_current).location > around->second
                || m_ranges.at(m_current).location + m_ranges.at(m_current).length < around->first)) {
            selections.append(selection(m_ranges.at(m_current), true, length));
        }
        selections.removeIf([](const QTextEdit::ExtraSelection &s) { return s.cursor.isNull(); });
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
    QTextEdit::ExtraSelection selection(FindRange range, bool current, qsizetype length) const
    {
        // The theme's ink at 0.22 for every match, the accent with white text for the current one.
        static const QColor match(255, 248, 227, qRound(0.22 * 255));
        static const QColor currentMatch(0x1D, 0x4E, 0xD8);
        QTextEdit::ExtraSelection selection;
        if (range.location + range.length > length) {
            // No longer in the text (it changed since the search); the next search marks anew.
            return selection;
        }
        selection.cursor = QTextCursor(m_view->document());
        selection.cursor.setPosition(int(range.location));
        selection.cursor.setPosition(int(range.location + range.length), QTextCursor::KeepAnchor);
        if (current) {
            selection.format.setBackground(currentMatch);
            selection.format.setForeground(Qt::white);
        } else {
            selection.format.setBackground(match);
        }
        return selection;
    }

    // Marks follow the view's own scrolling and that of every scrolling page around it.
    void followScrolling()
    {
        if (m_following) {
            return;
        }
        m_following = true;
        m_view->installEventFilter(this);
        for (QWidget *widget = m_view; widget; widget = widget->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) {
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { applyMarks(false); });
            }
            if (widget->isWindow()) {
                break;
            }
        }
    }

    EditorTextView *m_view;
    QList<FindRange> m_ranges;
    qsizetype m_current = -1;
    bool m_following = false;
    // The positions marked last: a page around what was shown then.
    std::optional<std::pair<qsizetype, qsizetype>> m_marked;
};

// Tells once that one of the watched views left the screen: hidden (alone or with its page)
// or destroyed. A window that is minimised or hidden whole takes nothing off its own screen.
class LeavingWatch : public QObject {
public:
    explicit LeavingWatch(std::function<void()> handler)
        : m_handler(std::move(handler))
    {
    }

    void watch(QWidget *view)
    {
        m_views.append(view);
        view->installEventFilter(this);
        connect(view, &QObject::destroyed, this, [this] { leave(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            auto *view = static_cast<QWidget *>(watched);
            if (!view->isVisibleTo(view->window())) {
                leave();
            }
        }
        return QObject::eventFilter(watched, event);
    }

    ~LeavingWatch() override
    {
        for (const QPointer<QWidget> &view : std::as_const(m_views)) {
            if (view) {
                view->removeEventFilter(this);
            }
        }
    }

private:
    void leave()
    {
        if (m_handler) {
            std::exchange(m_handler, {})();
        }
    }

    std::function<void()> m_handler;
    QList<QPointer<QWidget>> m_views;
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
    surface.observeTargetsLeaving = [](const QList<FindTargetRef> &targets, std::function<void()> handler) -> std::shared_ptr<void> {
        auto *watch = new LeavingWatch(std::move(handler));
        for (const FindTargetRef &ref : targets) {
            // A target lives as a child of its view.
            if (auto *view = ref.owner ? qobject_cast<QWidget *>(ref.owner->parent()) : nullptr) {
                watch->watch(view);
            }
        }
        return std::shared_ptr<void>(watch, [](QObject *object) { delete object; });
    };
    return surface;
}

} // namespace quillary
