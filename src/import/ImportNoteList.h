#pragma once

#include "import/NotesImporter.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

namespace quillary {

// The choose step's list as one flat model: a line per folder header and, under an open
// folder (or any folder while a search is typed), a line per note whose title matches. It
// keeps only the positions; what a line shows is read from the importer when it is drawn, so
// the list holds no state of its own. Rebuilt when the folders, the search or the open
// folders change; a change of the selection only repaints. Main thread only.
class ImportNoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Line {
        int group = 0;
        int row = -1; // -1: the folder's header
        int visible = 0; // for a header: its folder's notes that match the search
    };

    explicit ImportNoteListModel(AppleNotesImporter *importer, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const Line &line(int index) const { return m_lines.at(index); }
    AppleNotesImporter *importer() const { return m_importer; }
    // The search as the list applies it: trimmed of spaces and tabs at both ends.
    static QString trimmedQuery(const QString &query);

    // Clicks of a line's parts.
    void toggleLine(int index);   // a note's or a folder's checkbox
    void openOrClose(int index);  // a folder header

private:
    void importerChanged();
    void rebuild();

    QPointer<AppleNotesImporter> m_importer;
    QVector<Line> m_lines;
    // What the lines were built from.
    const void *m_builtGroups = nullptr;
    qsizetype m_builtGroupCount = -1;
    QString m_builtQuery;
    QSet<QString> m_builtExpanded;
};

// Draws the lines of ImportNoteListModel and turns clicks on a checkbox or a folder header
// into the model's actions.
class ImportNoteDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Horizontal padding of the list inside the card.
    static constexpr int kListPadding = 20;

    explicit ImportNoteDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Where a line's checkbox is drawn within the line's rectangle.
    static QRectF checkboxRect(const QRect &lineRect, bool header);

private:
    void paintHeader(QPainter &painter, const QRect &rect, const ImportNoteListModel &model,
                     const ImportNoteListModel::Line &line) const;
    void paintNote(QPainter &painter, const QRect &rect, const ImportNoteListModel &model,
                   const ImportNoteListModel::Line &line) const;

    int m_headerHeight;
    int m_noteHeight;
};

} // namespace quillary
