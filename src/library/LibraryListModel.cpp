/*
 * Turns the app model's library state into list rows and tells attached views what changed in
 * them. A signal from the library or the Trash record leads to refreshFromModel, which gathers a
 * LibraryListInput; setInput builds fresh rows from it, and applyRows compares them by key with
 * m_rows and reports the difference. The paging row is worked out again after that, and rowsShown
 * uses it to decide when to ask for another page.
 */
#include "library/LibraryListModel.h"

#include "app/model/AppModel.h"
#include "platform/Clock.h"
#include "store/ItemTrash.h"

#include <QCoroTask>

namespace quillary {

namespace {

// Not kept: the model drops a request it does not need, and one for a model that went away
// ends at once.
QCoro::Task<void> libraryListLoadNextPage(QPointer<AppModel> model, LibraryItem row)
{
    if (!model) {
        co_return;
    }
    QCoro::Task<void> loading = model->library().loadNextPage(std::move(row));
    co_await std::move(loading);
}

} // namespace

LibraryListModel::LibraryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

LibraryListModel::LibraryListModel(AppModel &model, QObject *parent)
    : QAbstractListModel(parent)
    , m_model(&model)
{
    // The braced list gives the four signals one deduced type, so a signal with other parameters
    // cannot join this loop.
    for (auto change : {&LibraryModel::rowsChanged, &LibraryModel::scopeChanged, &LibraryModel::sortChanged,
                        &LibraryModel::queryChanged}) {
        connect(&model.library(), change, this, &LibraryListModel::refreshFromModel);
    }
    if (ItemTrash *trash = model.services().trash) {
        connect(trash, &ItemTrash::changed, this, &LibraryListModel::refreshFromModel);
    }
    refreshFromModel();
}

void LibraryListModel::setCalendar(LibraryCalendar calendar)
{
    // Stored before the refresh, because setInput reads m_calendar.
    m_calendar = std::move(calendar);
    if (m_model) {
        refreshFromModel();
    }
}

void LibraryListModel::refreshFromModel()
{
    // Without a model, or once it was destroyed and the QPointer cleared, the last rows stay.
    if (!m_model) {
        return;
    }
    const AppModel &model = *m_model;
    LibraryListInput input;
    input.trashScope = model.library().scope().kind == AppModel::Scope::Kind::trash;
    input.sort = model.library().sort();
    input.query = model.library().query();
    input.pinned = model.library().pinned();
    input.items = model.library().items();
    input.initialLoading = model.library().initialLoading();
    input.loadingMore = model.library().loadingMore();
    if (const ItemTrash *trash = model.services().trash) {
        input.trashNotice = trash->notice();
    }
    const Clock *clock = model.services().clock;
    setInput(input, clock ? clock->now() : QDateTime::currentDateTimeUtc());
}

void LibraryListModel::setInput(const LibraryListInput &input, const QDateTime &now)
{
    applyRows(libraryListRows(input, now, m_calendar));
}

void LibraryListModel::applyRows(QList<LibraryListRow> rows)
{
    // The rows that keep their place at both ends stay; only the middle is replaced, which
    // makes an appended page an insertion and a removed row a removal.
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    // Old keys h a b f and new keys h a b c d f give head 3 and tail 1: nothing is removed, and
    // rows 3 to 4 are inserted.
    qsizetype head = 0;
    while (head < oldCount && head < newCount && m_rows.at(head).key == rows.at(head).key) {
        ++head;
    }
    qsizetype tail = 0;
    // Bounded by what the head left over, so that with repeated keys no row is counted at both
    // ends.
    while (tail < oldCount - head && tail < newCount - head
           && m_rows.at(oldCount - 1 - tail).key == rows.at(newCount - 1 - tail).key) {
        ++tail;
    }

    // The rows kept at both ends that differ only in their texts are reported as changed.
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    for (qsizetype i = 0; i < newCount; ++i) {
        if (i >= head && i < newCount - tail) {
            continue;
        }
        // A tail row has the same distance from the end in both lists: with 4 old and 6 new rows,
        // new row 5 was old row 3.
        const qsizetype old = i < head ? i : i - newCount + oldCount;
        if (!(m_rows.at(old) == rows.at(i))) {
            if (firstChanged < 0) {
                firstChanged = i;
            }
            lastChanged = i;
        }
    }

    if (oldCount - tail > head) {
        // m_rows has to change between the begin and end calls, so that rowCount agrees with what
        // the views are told. After the removal just the head and tail rows are left.
        beginRemoveRows({}, int(head), int(oldCount - tail - 1));
        m_rows.remove(head, oldCount - tail - head);
        endRemoveRows();
    }
    // The new list replaces the old one whole (its kept rows hold the same or newer texts):
    // no row is moved or copied.
    if (newCount - tail > head) {
        beginInsertRows({}, int(head), int(newCount - tail - 1));
        m_rows = std::move(rows);
        endInsertRows();
    } else {
        m_rows = std::move(rows);
    }
    // Both indexes count in the new list, so this waits until it is in place. The span runs from
    // the first to the last changed row and may take in rows that did not change.
    if (firstChanged >= 0) {
        Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    }
    m_pagingRow = libraryListPagingRow(m_rows);
}

int LibraryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const LibraryListRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.item ? displayTitle(*row.item) : row.text;
    case KindRole:
        return int(row.kind);
    case ItemIdRole:
        return row.item ? QVariant(row.item->userItemId) : QVariant();
    case PinnedRole:
        return row.pinned;
    case DetailRole:
        return row.detail;
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(ItemIdRole, "itemId");
    names.insert(PinnedRole, "pinned");
    names.insert(DetailRole, "detail");
    return names;
}

bool LibraryListModel::rowsShown(int first, int last)
{
    if (!m_pagingRow || *m_pagingRow < first || *m_pagingRow > last) {
        return false;
    }
    // A copy, because a slot on the signal below may replace m_rows.
    const LibraryItem item = *m_rows.at(*m_pagingRow).item;
    Q_EMIT nextPageRequested(item.userItemId);
    if (m_model) {
        QCoro::Task<void> loading = libraryListLoadNextPage(m_model, item);
    }
    return true;
}

} // namespace quillary
