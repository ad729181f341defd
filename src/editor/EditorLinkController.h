#pragma once

#include "editor/LinkPopoverView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace quillary {

class DocumentEditorCoordinator;


// The links of one editor: the link command with its popover, applying and removing a link
// on a range, and opening links. Owned by the editor's coordinator; does nothing once the
// text view is gone.
class EditorLinkController : public QObject {
    Q_OBJECT
public:
    using Range = std::pair<qsizetype, qsizetype>; // start, length

    struct Services {
        // Opens a web address in the desktop's browser.
        std::function<void(const QUrl &)> openURL;
        std::function<void()> beep;
    };

    explicit EditorLinkController(DocumentEditorCoordinator *coordinator, Services services = {});
    void setServices(Services services);

    // The range the link command works on: a non-empty selection, or the link run around the
    // caret; none when the caret sits in plain text.
    [[nodiscard]] std::optional<Range> linkTargetRange() const;
    // The link command: the popover below the target, or a beep when there is none.
    void editLink();
    // Applies the link when text normalises to a web address, else removes any link there.
    void setLink(const std::optional<QString> &text, Range range);
    // Opens the text's address, or beeps when it is no web address.
    void openLink(const QString &text);
    // Opens the link on the character at index; false when there is none there.
    bool openLink(qsizetype index);

    // The last popover the command showed; null once it closed.
    [[nodiscard]] LinkPopoverView *linkPopover() const { return m_linkPopover; }

private:
    QPointer<DocumentEditorCoordinator> m_coordinator;
    Services m_services;
    QPointer<LinkPopoverView> m_linkPopover;
};

} // namespace quillary
