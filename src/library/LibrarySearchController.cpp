/*
 * Keeps the text being edited apart from the library model's query and carries changes both ways.
 * Submitting, clearing or emptying the text ends in applyQuery, which hands the query to the model
 * and starts a reload; the model's queryChanged comes back through followModel. m_seenQuery holds
 * the last query taken from the model, so a signal without a real change leaves the text alone.
 * The free functions supply the sort menu's entries and the header's texts.
 */
#include "library/LibrarySearchController.h"

#include "app/model/WindowCommands.h"
#include "platform/NotificationBus.h"

#include <QCoroTask>

namespace quillary {

namespace {


} // namespace

const QList<LibrarySortOption> &librarySortOptions()
{
    // The first entry is also the fallback in librarySortLabel, so putting another one on top
    // changes the label shown for unlisted keys.
    static const QList<LibrarySortOption> options{
        {QStringLiteral("activity"), QStringLiteral("Last edited")},
        {QStringLiteral("created"), QStringLiteral("Date created")},
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("type"), QStringLiteral("Type")},
    };
    return options;
}

QString librarySortLabel(const QString &sort)
{
    for (const LibrarySortOption &option : librarySortOptions()) {
        if (option.value == sort) {
            return option.label;
        }
    }
    return librarySortOptions().first().label;
}

QString librarySortTooltip(const QString &sort, const QString &query)
{
    return query.isEmpty() ? QStringLiteral("Sort: ") + librarySortLabel(sort)
                           : QStringLiteral("Search results are ordered by relevance");
}

QString libraryListTitle(const AppModel::Scope &scope, const QList<Folder> &folders)
{
    switch (scope.kind) {
    case AppModel::Scope::Kind::all:
        return QStringLiteral("Library");
    case AppModel::Scope::Kind::trash:
        return QStringLiteral("Trash");
    case AppModel::Scope::Kind::folder:
        for (const Folder &folder : folders) {
            if (folder.id == scope.folderId) {
                return folder.name;
            }
        }
        return QStringLiteral("Folder");
    }
    // Reached only by a kind outside the three cases; without a default label, compilers can warn
    // when a new kind is not handled.
    return QStringLiteral("Library");
}

LibrarySearchController::LibrarySearchController(AppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(&model)
    , m_text(model.library().query())
    , m_seenQuery(model.library().query())
{
    connect(&model.library(), &LibraryModel::queryChanged, this, &LibrarySearchController::followModel);
    if (NotificationBus *bus = model.services().bus) {
        connect(bus, &NotificationBus::posted, this, [this](const QString &name) {
            if (name == QLatin1String(WindowCommands::kSearchFocus)) {
                focusSearch();
            }
        });
    }
}

void LibrarySearchController::followModel()
{
    // Only a change of the query itself overrides what the user is typing.
    if (!m_model || m_model->library().query() == m_seenQuery) {
        return;
    }
    // With "tax" as the query and "taxes" being typed, a repeated "tax" signal has already
    // returned above. After a submit the text equals the new query, so only m_seenQuery moves and
    // the field gets no signal.
    m_seenQuery = m_model->library().query();
    if (m_text != m_seenQuery) {
        m_text = m_seenQuery;
        Q_EMIT searchTextChanged(m_text);
    }
}

void LibrarySearchController::setSearchText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    // Stored before the signal, so a slot that passes the same text back stops at the comparison
    // above.
    m_text = text;
    Q_EMIT searchTextChanged(m_text);
    // Going from "tax" to "ta" leaves the query alone; going on to "" drops it, and without a
    // query there is nothing to reload.
    if (m_text.isEmpty() && m_model && !m_model->library().query().isEmpty()) {
        applyQuery(QString());
    }
}

void LibrarySearchController::submit()
{
    applyQuery(m_text);
}

void LibrarySearchController::clear()
{
    // Not done through setSearchText, which would apply the empty query itself and so start a
    // second reload.
    if (!m_text.isEmpty()) {
        m_text.clear();
        Q_EMIT searchTextChanged(m_text);
    }
    applyQuery(QString());
}

void LibrarySearchController::applyQuery(QString query)
{
    if (!m_model) {
        return;
    }
    // An empty query falls through, so clearing the search inside the Trash keeps the Trash scope.
    if (!query.isEmpty() && m_model->library().scope().kind == AppModel::Scope::Kind::trash) {
        // The Trash's pages take no search: the library is searched, and what it finds is live.
        QCoro::Task<void> searching = m_model->library().showScope(AppModel::Scope::all(), std::move(query));
        return;
    }
    m_model->library().setQuery(std::move(query));
    // Not kept: the header neither waits for nor cancels its reloads.
    QCoro::Task<void> reloading = m_model->library().reloadQuietly();
}

void LibrarySearchController::chooseSort(const QString &value)
{
    if (!m_model) {
        return;
    }
    m_model->library().setSort(value);
    QCoro::Task<void> reloading = m_model->library().reloadQuietly();
}

void LibrarySearchController::focusSearch()
{
    if (!m_model) {
        return;
    }
    // Navigation comes before the signal, because the field that is to take the focus is on the
    // library page.
    if (m_model->navigation().destination() != AppModel::Destination::library) {
        m_model->navigation().navigate(AppModel::Destination::library);
    }
    Q_EMIT focusRequested();
}

} // namespace quillary
