#pragma once

#include "api/LibraryItem.h"
#include "api/LibraryItemDisplay.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QTimer>

#include <memory>

#include <optional>
#include <vector>

namespace quillary {

class LibraryListModel;
class AppModel;
struct LibraryListRow;

// The scrolling part of the library list: every row painted from the list model (no widget
// per item), section headers that stay at the top while their section scrolls under them,
// a click that selects, the row's context menu, and the next page asked for when the last
// unpinned row comes into view (after a scroll, rows inserted or a resize).
class LibraryListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // model may be null (a list from given rows only): rows then select and act on nothing.
    LibraryListView(LibraryListModel *rows, AppModel *model, QWidget *parent = nullptr);

    LibraryListModel *rows() const;
    // The row at a point of the viewport; -1 for none. Sticky headers do not count.
    int rowAt(const QPoint &viewportPoint) const;
    // The row's rectangle in viewport coordinates as laid out (scrolled).
    QRect rowRect(int row) const;
    // The rows that lie at least partly in the viewport; empty when none.
    std::optional<std::pair<int, int>> visibleRows() const;
    // The section header drawn over the top of the viewport, if any (the row it repeats).
    std::optional<int> stickyHeaderRow() const;
    int hoveredRow() const { return m_hovered; }
    int contentHeight() const;

    // Row heights: fixed ones, and the parts that make up an item row.
    static constexpr int kItemOuterX = 8;
    static constexpr int kItemOuterY = 3;
    static constexpr int kItemInnerX = 20;
    static constexpr int kItemInnerY = 14;
    static constexpr int kPinnedSpacer = 18;

Q_SIGNALS:
    // The user chose an entry of a row's menu; tests and the page watch these.
    void contextMenuShown(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct ItemMeasure {
        // The fields the measure was taken of (title, excerpt, folder); an item whose fields
        // are unchanged is not measured again, whatever else of it changed.
        QString itemTitle;
        std::optional<QString> customTitle;
        std::optional<QString> defaultOutputTitle;
        std::optional<QString> defaultOutputTldr;
        std::optional<QString> sourceSnippet;
        std::optional<QString> defaultOutputMd;
        std::optional<QString> folderName;
        bool measures(const LibraryItem &item) const;

        QString title;
        std::optional<QString> excerpt;
        qreal titleAdvance = 0;
        qreal excerptAdvance = 0;
        bool folderLine = false;
        bool dot = false;

        // What a paint draws, shaped once: the title's and the excerpt's lines for the width
        // they were cut at, and the last meta texts and folder name drawn.
        struct Lines {
            int width = -1;
            QStaticText first;
            QStaticText second;
            bool two = false;
        };
        struct Text {
            QString text;
            int width = -1;
            QStaticText shaped;
            qreal advance = 0;
        };
        struct Shaped {
            Lines titleLines;
            Lines excerptLines;
            Text kind;
            Text time;
            Text folder;
        };
        // Made when the row is first painted: a layout measures every row, and each shaped
        // text is an allocation of its own even while empty.
        std::shared_ptr<Shaped> shaped;
    };

    void relayout();
    // Model changes come in bursts (a new order is a removal and an insertion): the rows are
    // laid out again once, when next asked or after the burst.
    void scheduleRelayout();
    void ensureLaidOut() const;
    void reportShownRows();
    int rowHeight(int row, int width);
    ItemMeasure &measure(const LibraryListRow &row) const;
    int itemContentWidth() const;
    // What every item row of one paint shares: the time and the user's calendar.
    struct PaintContext {
        QDateTime now;
        LibraryCalendar calendar;
    };
    void paintRow(QPainter &painter, int row, const QRect &rect, const PaintContext &context) const;
    void paintItem(QPainter &painter, const LibraryListRow &row, const QRect &rect, bool selected, bool hovered,
                   const PaintContext &context) const;
    // A new order, scope or search is a new list: it starts at its top.
    void followListIdentity();
    void openRowMenu(int row, const QPoint &globalPos);
    void confirmPurge(const LibraryListRow &row);
    bool isSelected(const LibraryListRow &row) const;

    QPointer<LibraryListModel> m_rows;
    QPointer<AppModel> m_model;
    std::vector<int> m_offsets; // m_offsets[i] = top of row i; last entry = total height
    // A cache of the rows' measures and shaped texts, filled while laying out and painting.
    mutable QHash<QString, ItemMeasure> m_measures;
    int m_hovered = -1;
    int m_layoutWidth = -1;
    bool m_layoutDirty = false;
    bool m_flushPosted = false;
    // The paging row's key when it was last seen on screen; asks again only after it left
    // the view or another row became the paging row.
    QString m_pagingSeen;
    // The sort, scope and query the rows were last shown for.
    QString m_listIdentity;
    QTimer m_spinner;
    int m_spinnerPhase = 0;
};

} // namespace quillary
