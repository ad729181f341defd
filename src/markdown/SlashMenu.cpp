/*
 * Holds the fixed list of slash menu commands, filters it by what is typed, and tracks which match
 * is selected. SlashMenuSelection::update refilters on each query and opens or closes the menu by
 * whether anything matched; move and selected work on that filtered list and do nothing useful
 * until an update has succeeded.
 */
#include "markdown/SlashMenu.h"

#include <algorithm>

namespace quillary {

const QList<SlashMenuItem> &slashMenuAllItems()
{
    using C = DocumentEditorCommand;
    // Built once on first use. Keywords have to be lower case, because the filter lowers the query
    // but not them.
    static const QList<SlashMenuItem> items = {
        {QStringLiteral("Text"), QStringLiteral("text paragraph body plain"), C::paragraph},
        {QStringLiteral("Heading 1"), QStringLiteral("h1 title heading"), C::h1},
        {QStringLiteral("Heading 2"), QStringLiteral("h2 section heading"), C::h2},
        {QStringLiteral("Heading 3"), QStringLiteral("h3 subsection heading"), C::h3},
        {QStringLiteral("Bulleted list"), QStringLiteral("bullet ul list"), C::bullet},
        {QStringLiteral("Numbered list"), QStringLiteral("ordered ol numbered list"), C::numbered},
        {QStringLiteral("Checklist"), QStringLiteral("todo task check checklist"), C::todo},
        {QStringLiteral("Quote"), QStringLiteral("quote blockquote"), C::quote},
        {QStringLiteral("Bold"), QStringLiteral("bold strong b"), C::bold},
        {QStringLiteral("Italic"), QStringLiteral("italic em i"), C::italic},
        {QStringLiteral("Underline"), QStringLiteral("underline u"), C::underline},
        {QStringLiteral("Strikethrough"), QStringLiteral("strike strikethrough s del"), C::strike},
        {QStringLiteral("Highlight"), QStringLiteral("highlight mark marker"), C::highlight},
        {QStringLiteral("Code"), QStringLiteral("code inline mono"), C::inlineCode},
        {QStringLiteral("Image"), QStringLiteral("image picture photo attach"), C::insertImage},
    };
    return items;
}

QList<SlashMenuItem> slashMenuFilter(const QString &query)
{
    const QString q = query.toLower();
    if (q.isEmpty()) {
        return slashMenuAllItems();
    }
    QList<SlashMenuItem> out;
    for (const SlashMenuItem &item : slashMenuAllItems()) {
        // The whole query must occur as one piece, anywhere in either text: "list" finds the
        // bulleted list, the numbered list and the checklist.
        if (item.title.toLower().contains(q) || item.keywords.contains(q)) {
            out.append(item);
        }
    }
    return out;
}

bool SlashMenuSelection::update(const QString &query)
{
    m_filtered = slashMenuFilter(query);
    if (m_filtered.isEmpty()) {
        dismiss();
        return false;
    }
    // With position 5 selected and three matches left, the selection moves to 2, the last one.
    m_selected = std::min(m_selected, int(m_filtered.size()) - 1);
    m_active = true;
    return true;
}

void SlashMenuSelection::move(int by)
{
    if (!m_active || m_filtered.isEmpty()) {
        return;
    }
    const int count = int(m_filtered.size());
    // The remainder of a negative number is negative in C++, so count is added before the second
    // remainder: from 0 by -1 with three items gives (-1 + 3) % 3 = 2.
    m_selected = ((m_selected + by) % count + count) % count;
}

void SlashMenuSelection::dismiss()
{
    // The filtered list is left as it is; selected and move check the active flag first.
    m_active = false;
    m_selected = 0;
}

const SlashMenuItem *SlashMenuSelection::selected() const
{
    if (!m_active || m_selected < 0 || m_selected >= m_filtered.size()) {
        return nullptr;
    }
    // Points into the filtered list, so it must not be kept past the next update.
    return &m_filtered.at(m_selected);
}

} // namespace quillary
