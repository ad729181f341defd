#pragma once

#include "markdown/DocumentEditorCommand.h"

#include <QList>
#include <QString>

namespace quillary {

// One chip of the slash menu: the command it runs, found by its title or its keywords.
struct SlashMenuItem {
    QString title;
    QString keywords;
    DocumentEditorCommand command;
    bool operator==(const SlashMenuItem &) const = default;
};

// The fifteen chips in strip order. Link, indent and outdent are menu-only.
[[nodiscard]] const QList<SlashMenuItem> &slashMenuAllItems();

// The items whose lower-cased title or keywords contain the query (ignoring case), in strip
// order; all of them for an empty query.
[[nodiscard]] QList<SlashMenuItem> slashMenuFilter(const QString &query);

// The selection logic of the strip, apart from its window: filtering keeps the selected
// position (pulled back into range, never reset), arrows wrap, and closing forgets it.
class SlashMenuSelection {
public:
    // Filters; false (and closed) when nothing matches.
    bool update(const QString &query);
    void move(int by);
    void dismiss();

    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] const QList<SlashMenuItem> &filtered() const { return m_filtered; }
    [[nodiscard]] int selectedIndex() const { return m_selected; }
    // The selected item; none while closed.
    [[nodiscard]] const SlashMenuItem *selected() const;

private:
    bool m_active = false;
    QList<SlashMenuItem> m_filtered;
    int m_selected = 0;
};

} // namespace quillary
