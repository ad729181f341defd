#pragma once

#include "api/Folder.h"
#include "app/model/AppModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace quillary {

// One entry of the sort menu: the key sent to the service and its label.
struct LibrarySortOption {
    QString value;
    QString label;
};

// "Last edited" (activity), "Date created", "Title", "Type", in menu order.
[[nodiscard]] const QList<LibrarySortOption> &librarySortOptions();
// The label of the sort key; "Last edited" for a key the menu does not list.
[[nodiscard]] QString librarySortLabel(const QString &sort);
// The sort button's tooltip: the current order, or that search results follow relevance.
[[nodiscard]] QString librarySortTooltip(const QString &sort, const QString &query);
// "Library", "Trash", or the folder's name ("Folder" while the folder is not listed).
[[nodiscard]] QString libraryListTitle(const AppModel::Scope &scope, const QList<Folder> &folders);

// The list header's search field and sort menu over the app model. Typing does not search:
// Return makes the text the query, emptying the field or the clear button drops the query;
// each then reloads the list (a failed reload leaves what the list shows). The text follows
// every change of the query made elsewhere. The "Search Library" command brings the library
// page up and asks for the field's focus.
class LibrarySearchController : public QObject {
    Q_OBJECT
public:
    explicit LibrarySearchController(AppModel &model, QObject *parent = nullptr);

    const QString &searchText() const { return m_text; }
    // The field's text as the user edits it.
    void setSearchText(const QString &text);
    // Return in the field: the text exactly as typed becomes the query.
    void submit();
    // The clear button: empties the field and the query, and reloads even without a query.
    void clear();
    // A sort menu entry, also the current one: sets the key and reloads.
    void chooseSort(const QString &value);
    // The "Search Library" command.
    void focusSearch();

Q_SIGNALS:
    void searchTextChanged(const QString &text);
    // The field should take the keyboard focus once the library page is on screen.
    void focusRequested();

private:
    void applyQuery(QString query);
    void followModel();

    QPointer<AppModel> m_model;
    QString m_text;
    QString m_seenQuery;
};

} // namespace quillary
