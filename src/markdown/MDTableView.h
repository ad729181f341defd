#pragma once

#include <QList>
#include <QScrollArea>
#include <QStringList>

#include <functional>

class QLabel;

namespace quillary {

// A table block of the read-only renderer: a bordered grid that fills the available width and
// scrolls sideways when it is wider. Every row shows exactly as many cells as the header has
// (at least one); missing cells are empty, extra cells are not shown.
class MDTableView : public QScrollArea {
    Q_OBJECT
public:
    // cell turns one cell's text into the label's rich text.
    MDTableView(const QStringList &header, const QList<QStringList> &rows,
                const std::function<QString(const QString &)> &cell, QWidget *parent = nullptr);

    [[nodiscard]] int columnCount() const { return m_columns; }
    // The label of a cell, row 0 being the header.
    [[nodiscard]] QLabel *cellLabel(int row, int column) const;
    [[nodiscard]] qreal containerWidth() const { return m_containerWidth; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask();

    int m_columns = 1;
    qreal m_containerWidth = 0;
    QList<QList<QLabel *>> m_cells;
    QWidget *m_grid = nullptr;
};

} // namespace quillary
