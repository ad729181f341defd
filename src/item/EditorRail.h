#pragma once

#include "app/ui/Glyph.h"
#include "markdown/DocumentEditorCommand.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace quillary {

class NotificationBus;

// One button of the rail: its glyph, the command it posts and its tooltip (which is also its
// identity within its group).
struct RailEntry {
    Glyph icon;
    DocumentEditorCommand command;
    QString help;
    bool operator==(const RailEntry &) const = default;
};

// The narrow column of formatting buttons beside an editor. A button touches no editor: it
// posts "quillary.mac.editor.command" with the command's raw name, as the Format menu does,
// and the focused editor applies it. The host shows the rail while "quillary.mac.editor.focus"
// says an editor has the keyboard focus.
//
//   EditorRail(groups = formattingGroups(), parent, bus = NotificationBus::shared())
//   static formattingGroups(): the one table the pages pass (4 groups, 15 entries)
class EditorRail : public QWidget {
    Q_OBJECT
public:
    using Groups = QList<QList<RailEntry>>;

    explicit EditorRail(Groups groups = formattingGroups(), QWidget *parent = nullptr, NotificationBus *bus = nullptr);

    [[nodiscard]] static const Groups &formattingGroups();
    [[nodiscard]] const Groups &groups() const { return m_groups; }

private:
    void post(DocumentEditorCommand command);

    Groups m_groups;
    QPointer<NotificationBus> m_bus;
};

} // namespace quillary
