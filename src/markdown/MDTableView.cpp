/*
 * Shows a table as a grid of labels inside a scroll area with a rounded outline on top. The
 * constructor builds everything once: the header, a rule, then the rows with hairlines between
 * them. Labels are also recorded by table row, leaving the rules out, so a row number in cellLabel
 * differs from the grid's own row. Each resize then refits the grid, the fixed height, the outline
 * and the corner mask.
 */
#include "markdown/MDTableView.h"
#include "markdown/MDColors.h"

#include "markdown/MDFont.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

namespace quillary {

namespace {

using mdstyle::kInk;
using mdstyle::kRadius;
const QColor &kHeaderBand = mdstyle::kSurface;
const QColor &kHeaderRule = mdstyle::kRule;
const QColor &kRowRule = mdstyle::kHairline;

// The rounded outline drawn over the table, inside its edge.
class BorderOverlay : public QWidget {
public:
    explicit BorderOverlay(QWidget *parent)
        : QWidget(parent)
    {
        // The overlay covers the whole view, so without this it would take the clicks meant for
        // selecting text and opening links.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kRowRule, 1));
        p.setBrush(Qt::NoBrush);
        // A pen one pixel wide is centred on its path, so the half-pixel inset keeps the line
        // inside the widget and on whole pixels along the straight edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
};

QFrame *rule(const QColor &color)
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    // The colour is set as the Window role, which is painted only when the widget fills its
    // background.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

QLabel *makeCellLabel(const QString &html, bool header, const QColor &background)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    // Without wrapping, a label's height does not depend on its width, which lets the view fix its
    // height from the grid's size hint.
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    label->setFont(displayFont(13, header ? MDFontWeight::medium : MDFontWeight::regular).toQFont());
    label->setContentsMargins(12, 8, 12, 8);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(header);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kInk);
    palette.setColor(QPalette::Text, kInk);
    if (header) {
        palette.setColor(QPalette::Window, background);
    }
    label->setPalette(palette);
    return label;
}

} // namespace

// The cell function is called once for each cell shown, with an empty string where the input has
// none, so it must be callable and accept empty text.
MDTableView::MDTableView(const QStringList &header, const QList<QStringList> &rows,
                         const std::function<QString(const QString &)> &cell, QWidget *parent)
    : QScrollArea(parent)
    , m_columns(std::max<int>(int(header.size()), 1))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);

    m_grid = new QWidget;
    m_grid->setAutoFillBackground(false);
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    int gridRow = 0;
    QList<QLabel *> headerCells;
    for (int c = 0; c < m_columns; ++c) {
        auto *label = makeCellLabel(cell(header.value(c)), true, kHeaderBand);
        grid->addWidget(label, gridRow, c);
        headerCells << label;
    }
    m_cells << headerCells;
    ++gridRow;
    // Each rule takes a grid row of its own across all columns. With two body rows the grid holds
    // the header at 0, this rule at 1, the rows at 2 and 4 and a hairline at 3.
    grid->addWidget(rule(kHeaderRule), gridRow++, 0, 1, m_columns);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QList<QLabel *> rowCells;
        for (int c = 0; c < m_columns; ++c) {
            // value() gives an empty string past the end of a short row, and cells beyond the
            // column count are never read.
            auto *label = makeCellLabel(cell(rows[r].value(c)), false, {});
            grid->addWidget(label, gridRow, c);
            rowCells << label;
        }
        m_cells << rowCells;
        ++gridRow;
        // The last row gets no hairline, since the outline already closes the table there.
        if (r + 1 < rows.size()) {
            grid->addWidget(rule(kRowRule), gridRow++, 0, 1, m_columns);
        }
    }
    for (int c = 0; c < m_columns; ++c) {
        grid->setColumnStretch(c, 1);
    }
    // The scroll area takes ownership of the grid, and Qt wants the layout in place before this
    // call.
    setWidget(m_grid);
    // Its parent is the view and not the grid, so the outline stays in place when the table
    // scrolls sideways.
    auto *overlay = new BorderOverlay(this);
    overlay->setObjectName(QStringLiteral("md-table-border"));
    overlay->raise();
}

QLabel *MDTableView::cellLabel(int row, int column) const
{
    if (row < 0 || row >= m_cells.size() || column < 0 || column >= m_cells[row].size()) {
        return nullptr;
    }
    return m_cells[row][column];
}

QSize MDTableView::sizeHint() const
{
    const QSize grid = m_grid->sizeHint();
    return {grid.width(), grid.height()};
}

QSize MDTableView::minimumSizeHint() const
{
    // A width of 0 lets a surrounding layout make the view narrower than its table, while the
    // height still covers every row.
    return {0, m_grid->sizeHint().height()};
}

void MDTableView::resizeEvent(QResizeEvent *event)
{
    // The grid is at least as wide as the view: a narrow table spreads over the whole width and
    // a wide one scrolls.
    m_containerWidth = event->size().width();
    m_grid->setMinimumWidth(int(m_containerWidth));
    // This may trigger another resize from within this one; it settles because the same height is
    // then set again and changes nothing.
    setFixedHeight(m_grid->sizeHint().height());
    QScrollArea::resizeEvent(event);
    for (QObject *child : children()) {
        // No layout manages the overlay, so it is fitted by hand. It is found by name, which must
        // match the one set in the constructor.
        if (child->objectName() == u"md-table-border") {
            static_cast<QWidget *>(child)->setGeometry(rect());
        }
    }
    updateMask();
}

void MDTableView::updateMask()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The mask also clips the child widgets, so cell backgrounds cannot show outside the rounded
    // corners. It depends on the current size and has to be rebuilt after each resize.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace quillary
