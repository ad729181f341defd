#pragma once

#include "api/TranscriptBlock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QListView>

namespace quillary {

// The rows of a transcript: one per block (heading and text), or one per paragraph of a plain
// transcript without blocks.
class TranscriptRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HeadingRole = Qt::UserRole + 1 };
    explicit TranscriptRowsModel(QObject *parent = nullptr);
    void setBlocks(const QList<TranscriptBlock> &blocks);
    void setPlainText(const QString &text);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Row {
        QString heading;
        QString text;
    };
    QList<Row> m_rows;
};

// The list of turns. Rows are measured and painted only as they come into view (the list lays
// them out in batches), so a transcript of many turns opens at once; a 2-point rule runs down
// its leading edge.
class TranscriptBlocksView : public QListView {
    Q_OBJECT
public:
    explicit TranscriptBlocksView(QWidget *parent = nullptr);
    void setBlocks(const QList<TranscriptBlock> &blocks);
    void setPlainText(const QString &text);
    TranscriptRowsModel *rows() const { return m_model; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TranscriptRowsModel *m_model;
};

} // namespace quillary
