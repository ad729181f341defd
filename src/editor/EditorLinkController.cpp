/*
 * Edits, removes and opens the links of one editor. The edit command picks a range and shows a
 * popover at it, whose actions call back into setLink with the range fixed at opening, or into
 * openLink with the typed text. A click on a link goes to the other openLink by its text position.
 * The callbacks hold the controller weakly, because the coordinator, view and popover keep them
 * and may outlast it.
 */
#include "editor/EditorLinkController.h"

#include "editor/PopoverPlacement.h"

#include "editor/EditorLinks.h"
#include "editor/DocumentEditorCoordinator.h"
#include "editor/EditorTextView.h"
#include "editor/LinkPopoverView.h"
#include "markdown/MarkdownDocument.h"
#include "platform/DesktopLinks.h"

#include <QApplication>
#include <QTextCursor>

namespace quillary {

namespace {

constexpr int kLinkPopoverMargin = 8;

// The run of characters around pos that carry the same link as pos.
EditorLinkController::Range linkRunAround(const MDAttributedString &text, qsizetype pos)
{
    // A link can span several runs when other attributes change inside it. With unlinked text at 0
    // to 3, a bold linked run at 3 to 5 and a regular run with the same link at 5 to 7, position 5
    // gives start 3 and length 4. Neighbouring links with different addresses stay apart.
    const std::optional<QString> link = text.attributesAt(pos).linkURL;
    qsizetype first = text.runIndexAt(pos);
    qsizetype last = first;
    while (first > 0 && text.runAttributes(first - 1).linkURL == link) {
        --first;
    }
    while (last + 1 < text.runCount() && text.runAttributes(last + 1).linkURL == link) {
        ++last;
    }
    return {text.runStart(first), text.runEnd(last) - text.runStart(first)};
}

} // namespace

EditorLinkController::EditorLinkController(DocumentEditorCoordinator *coordinator, Services services)
    : QObject(coordinator)
    , m_coordinator(coordinator)
{
    setServices(std::move(services));
    QPointer<EditorLinkController> self(this);
    coordinator->onEditLink = [self] {
        if (self) {
            self->editLink();
        }
    };
    if (EditorTextView *view = coordinator->textView()) {
        view->onCommandClickLink = [self](qsizetype index) { return self && self->openLink(index); };
    }
}

void EditorLinkController::setServices(Services services)
{
    m_services = std::move(services);
    if (!m_services.openURL) {
        m_services.openURL = [](const QUrl &url) { DesktopLinks::open(url); };
    }
    if (!m_services.beep) {
        m_services.beep = [] { QApplication::beep(); };
    }
}

// A selection wins, linked or not; without one the caret must stand before a linked character. At
// the end of the text there is no such character, so the result is none.
std::optional<EditorLinkController::Range> EditorLinkController::linkTargetRange() const
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    if (!view) {
        return std::nullopt;
    }
    if (view->selectionLength() > 0) {
        return Range{view->selectionStart(), view->selectionLength()};
    }
    const qsizetype caret = view->selectionStart();
    const MDAttributedString &text = view->storage().text();
    if (caret < 0 || caret >= text.length() || !text.attributesAt(caret).linkURL) {
        return std::nullopt;
    }
    return linkRunAround(text, caret);
}

void EditorLinkController::editLink()
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    const std::optional<Range> target = linkTargetRange();
    if (!view || !target || view->isReadOnly()) {
        m_services.beep();
        return;
    }
    if (!view->isVisible()) {
        return;
    }
    // Read at the range's first character alone: a selection that begins in plain text and runs
    // into a link opens with an empty address.
    const std::optional<QString> existing = view->storage().attributesAt(target->first).linkURL;

    QPointer<EditorLinkController> self(this);
    // The popover deletes itself when it closes; its actions reach it only while it exists.
    auto *popover = new LinkPopoverView(existing.value_or(QString()), existing.has_value(), {}, view);
    // The actions need this weak pointer to the popover, so they are set after it is built.
    QPointer<LinkPopoverView> weakPopover(popover);
    const Range range = *target;
    LinkPopoverView::Actions actions;
    actions.apply = [self, weakPopover, range](const QString &text) {
        if (self) {
            self->setLink(text, range);
        }
        if (weakPopover) {
            weakPopover->close();
        }
    };
    actions.remove = [self, weakPopover, range] {
        if (self) {
            self->setLink(std::nullopt, range);
        }
        if (weakPopover) {
            weakPopover->close();
        }
    };
    actions.open = [self](const QString &text) {
        if (self) {
            self->openLink(text);
        }
    };
    popover->setActions(std::move(actions));
    popover->setWindowFlags(Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);

    // Below the range's first line, at its start; above it when the window ends below.
    QTextCursor cursor(view->document());
    cursor.setPosition(int(range.first));
    const QRect caretRect = view->cursorRect(cursor);
    // The size must be settled before the frame is computed from it. The position is in screen
    // coordinates because a popup is a window of its own.
    popover->adjustSize();
    const QRect line(view->viewport()->mapToGlobal(caretRect.topLeft()), caretRect.size());
    popover->move(popoverFrame(line, popover->size(), popoverArea(view), 0, kLinkPopoverMargin).topLeft());
    popover->show();
    m_linkPopover = popover;
}

// An absent text and one that normalizedLinkText rejects both remove the link. The range was taken
// when the popover opened, so it is checked against the present length before anything changes.
void EditorLinkController::setLink(const std::optional<QString> &text, Range range)
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    if (!view || view->isReadOnly() || range.first < 0 || range.second < 0
        || range.first + range.second > view->storage().length()) {
        return;
    }
    // Comes after the checks, so a refused call leaves no undo step.
    m_coordinator->pushUndoSnapshot(true);
    EditorTextStorage &storage = view->storage();
    const std::optional<QString> link = text ? normalizedLinkText(*text) : std::nullopt;
    if (link) {
        storage.modifyAttributes(range.first, range.second, [&link](MDAttributes &a) {
            a.linkURL = *link;
            a.foreground = MarkdownDocument::linkColor();
            a.underline = 1;
        });
    } else {
        // Setting a link overwrote the text colour, so removing it must write one back; the block
        // at the range's start decides it for the whole range.
        const QColor plain = m_coordinator->blockType(range.first) == MDBlockType::quote ? MarkdownDocument::mutedColor()
                                                                                         : MarkdownDocument::inkColor();
        storage.modifyAttributes(range.first, range.second, [&plain](MDAttributes &a) {
            a.linkURL.reset();
            a.underline = 0;
            a.foreground = plain;
        });
    }
    view->setFocus(Qt::OtherFocusReason);
    m_coordinator->didEdit();
}

void EditorLinkController::openLink(const QString &text)
{
    if (const std::optional<QUrl> url = normalizedLinkURL(text)) {
        m_services.openURL(*url);
    } else {
        m_services.beep();
    }
}

// Passes on the answer of openLinkAt, or false when the view is gone, and does not beep itself.
bool EditorLinkController::openLink(qsizetype index)
{
    EditorTextView *view = m_coordinator ? m_coordinator->textView() : nullptr;
    return view && openLinkAt(view->storage(), index, m_services.openURL);
}

} // namespace quillary
