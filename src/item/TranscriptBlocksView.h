#pragma once

#include "api/TranscriptBlock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QWidget>

#include <vector>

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

// The list of turns, as tall as its rows at its width: it scrolls with the page around it
// rather than in a box of its own. Rows are measured once per width and only those in the
// exposed area are painted; a 2-point rule runs down its leading edge.
class TranscriptBlocksView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptBlocksView(QWidget *parent = nullptr);
    void setBlocks(const QList<TranscriptBlock> &blocks);
    void setPlainText(const QString &text);
    TranscriptRowsModel *rows() const { return m_model; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Measures every row at the present width and takes their total height.
    void fitRows();

    TranscriptRowsModel *m_model;
    // m_offsets[i] = top of row i at m_measuredWidth; the last entry is the total height.
    std::vector<int> m_offsets;
    int m_measuredWidth = -1;
};

} // namespace quillary
