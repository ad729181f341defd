#pragma once

#include "library/LibraryListRows.h"

#include <QAbstractListModel>
#include <QPointer>

namespace quillary {

class AppModel;

// The rows of the library list for a view, kept in step with the app model: every change of
// the library's rows, scope, sort or search, or of its Trash record, recomputes the rows and
// hands the view only what changed (rows appended by a page, a row removed, texts updated), so
// scrolling and selection survive paging.
class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        ItemIdRole,
        PinnedRole,
        DetailRole,
    };

    explicit LibraryListModel(AppModel &model, QObject *parent = nullptr);
    // Rows from the given state alone, without a model; nothing asks for pages.
    explicit LibraryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const LibraryListRow &rowAt(int row) const { return m_rows.at(row); }
    std::optional<qsizetype> pagingRow() const { return m_pagingRow; }

    // The calendar that dates are put in sections with; the user's by default.
    void setCalendar(LibraryCalendar calendar);
    // Replaces the rows with those of the state, as of now.
    void setInput(const LibraryListInput &input, const QDateTime &now);

    // The view reports the rows on screen after a scroll, an insertion or a resize; when the
    // last unpinned item is among them, the model is asked for the next page (it ignores the
    // request while a page loads or when no further page exists). True when it asked.
    bool rowsShown(int first, int last);

Q_SIGNALS:
    // The next page was asked for, after the row of this item came into view.
    void nextPageRequested(const QString &itemId);

private:
    void refreshFromModel();
    void applyRows(QList<LibraryListRow> rows);

    QPointer<AppModel> m_model;
    LibraryCalendar m_calendar = LibraryCalendar::current();
    QList<LibraryListRow> m_rows;
    std::optional<qsizetype> m_pagingRow;
};

} // namespace quillary
