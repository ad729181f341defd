#include "library/TrashedPlainText.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

// How long one batch of measuring may hold the window.
constexpr qint64 kTrashedMeasureBatchMs = 8;
// The most units of one line a piece holds: laying a piece out is one pass of the window's.
constexpr qsizetype kTrashedLinePart = 4000;

// One piece on the page: lays its text out once per width it is asked about (QLabel lays its
// whole text out again at each question); its hints ask for none.
class TrashedTextPiece : public QLabel {
public:
    explicit TrashedTextPiece(QWidget *parent)
        : QLabel(parent)
    {
    }
    int heightForWidth(int width) const override
    {
        if (const auto known = m_heights.constFind(width); known != m_heights.cend()) {
            return *known;
        }
        if (m_heights.size() >= 8) {
            m_heights.clear();
        }
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }
    QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 80, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth(), fontMetrics().height()}; }

private:
    mutable QHash<int, int> m_heights;
};

void trashedStyleTextLabel(QLabel *label, const QFont &font, const QColor &color)
{
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace

TrashedPlainTextView::TrashedPlainTextView(const QList<QString> &pieces, const QFont &font, const QColor &color,
                                           QAbstractScrollArea *scroller, QWidget *parent)
    : QWidget(parent)
    , m_font(font)
    , m_color(color)
    , m_scroller(scroller)
{
    for (const QString &piece : pieces) {
        // A long line is cut after a space where it has one, so that it breaks where a wrap might.
        qsizetype start = 0;
        while (piece.size() - start > kTrashedLinePart) {
            qsizetype cut = piece.lastIndexOf(QLatin1Char(' '), start + kTrashedLinePart - 1) + 1;
            if (cut <= start) {
                cut = start + kTrashedLinePart;
                if (piece.at(cut - 1).isHighSurrogate()) {
                    --cut;
                }
            }
            m_startsLine.push_back(start == 0);
            m_pieces.append(piece.mid(start, cut - start));
            start = cut;
        }
        m_startsLine.push_back(start == 0);
        m_pieces.append(start == 0 ? piece : piece.mid(start));
    }
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Measures the pieces not made, laid out exactly as a made one is.
    m_measurer = new QLabel(this);
    trashedStyleTextLabel(m_measurer, m_font, m_color);
    m_measurer->hide();
    m_measurer->setText(QStringLiteral("x"));
    m_lineHeight = std::max(1, m_measurer->heightForWidth(10000));
    m_measurer->clear();

    const QString sample = m_pieces.isEmpty() ? QString() : m_pieces.first().left(4000);
    m_advance = sample.isEmpty() ? QFontMetricsF(m_font).averageCharWidth()
                                 : QFontMetricsF(m_font).horizontalAdvance(sample) / double(sample.size());
    m_lineLengths.reserve(m_pieces.size());
    for (const QString &piece : m_pieces) {
        std::vector<int> lengths;
        qsizetype start = 0;
        while (true) {
            const qsizetype end = piece.indexOf(QLatin1Char('\n'), start);
            lengths.push_back(int((end < 0 ? piece.size() : end) - start));
            if (end < 0) {
                break;
            }
            start = end + 1;
        }
        m_lineLengths.push_back(std::move(lengths));
    }
    m_heights.assign(m_pieces.size(), 0);
    m_exact.assign(m_pieces.size(), 0);
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        m_heights[i] = estimatedHeight(i, -1);
    }
    takeOffsets();

    m_batches.setSingleShot(true);
    m_batches.setInterval(0);
    connect(&m_batches, &QTimer::timeout, this, &TrashedPlainTextView::measureBatch);
    if (m_scroller) {
        QScrollBar *bar = m_scroller->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!m_adjusting) {
                noteAnchor();
                placeShown();
            }
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this] {
            if (!m_adjusting) {
                keepAnchor();
                scheduleShown();
            }
        });
    }
}

QString TrashedPlainTextView::text() const
{
    QString text;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        if (i > 0 && m_startsLine[i]) {
            text += QLatin1Char('\n');
        }
        text += m_pieces.at(i);
    }
    return text;
}

QLabel *TrashedPlainTextView::makePiece(int index, QWidget *parent) const
{
    auto *label = new TrashedTextPiece(parent);
    trashedStyleTextLabel(label, m_font, m_color);
    label->setText(m_pieces.at(index));
    return label;
}

int TrashedPlainTextView::estimatedHeight(int index, int width) const
{
    qint64 lines = 0;
    for (const int length : m_lineLengths[index]) {
        lines += width > 0 ? std::max<qint64>(1, qint64(std::ceil(length * m_advance / width))) : 1;
    }
    return int(std::min<qint64>(lines * m_lineHeight, 1 << 24));
}

int TrashedPlainTextView::heightForWidth(int width) const
{
    if (width == m_width) {
        return m_offsets.back();
    }
    qint64 total = 0;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        total += estimatedHeight(i, width);
    }
    return int(std::min<qint64>(total, QWIDGETSIZE_MAX));
}

QSize TrashedPlainTextView::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * 80, fontMetrics().height()};
}

QSize TrashedPlainTextView::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth(), fontMetrics().height()};
}

void TrashedPlainTextView::resizeEvent(QResizeEvent *)
{
    if (width() != m_width) {
        remeasure();
    } else {
        keepAnchor();
    }
    placeShown();
}

void TrashedPlainTextView::moveEvent(QMoveEvent *)
{
    scheduleShown();
}

void TrashedPlainTextView::showEvent(QShowEvent *)
{
    placeShown();
}

void TrashedPlainTextView::remeasure()
{
    m_width = width();
    for (int i = 0; i < int(m_pieces.size()); ++i) {
        m_heights[i] = estimatedHeight(i, m_width);
        m_exact[i] = 0;
    }
    m_exactCount = 0;
    m_measureFrom = 0;
    takeOffsets();
    updateGeometry();
    if (!m_pieces.isEmpty()) {
        m_batches.start();
    }
}

QRect TrashedPlainTextView::shownRect() const
{
    if (!m_scroller || !isVisible()) {
        return {};
    }
    QWidget *viewport = m_scroller->viewport();
    if (!viewport->isAncestorOf(this)) {
        return {};
    }
    return {mapFrom(viewport, QPoint(0, 0)), viewport->size()};
}

int TrashedPlainTextView::pieceAt(int y) const
{
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return std::clamp(int(after - m_offsets.begin()) - 1, 0, std::max(0, int(m_pieces.size()) - 1));
}

void TrashedPlainTextView::placeShown()
{
    m_shownQueued = false;
    if (m_pieces.isEmpty() || width() <= 0) {
        return;
    }
    if (width() != m_width) {
        remeasure();
    }
    QRect shown = shownRect();
    if (shown.isEmpty()) {
        return;
    }
    // Made pieces give their exact heights, which move those below them (and, above the shown
    // part, the page's scroll with them); a few rounds settle which pieces the shown part needs.
    for (int round = 0; round < 8; ++round) {
        const int margin = shown.height();
        const int first = pieceAt(shown.top() - margin);
        const int last = pieceAt(shown.bottom() + margin);
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            auto made = m_shown.find(i);
            if (made == m_shown.end()) {
                made = m_shown.emplace(i, makePiece(i, this)).first;
            }
            if (!m_exact[i]) {
                changed = setHeight(i, made->second->heightForWidth(m_width)) || changed;
            }
        }
        if (!changed) {
            break;
        }
        takeOffsets();
        updateGeometry();
        keepAnchor();
        shown = shownRect();
    }
    const int margin = shown.height();
    const int keepFirst = pieceAt(shown.top() - 3 * margin);
    const int keepLast = pieceAt(shown.bottom() + 3 * margin);
    for (auto made = m_shown.begin(); made != m_shown.end();) {
        if (made->first < keepFirst || made->first > keepLast) {
            made->second->hide();
            made->second->deleteLater();
            made = m_shown.erase(made);
        } else {
            made->second->setGeometry(0, m_offsets[made->first], m_width, m_heights[made->first]);
            made->second->show();
            ++made;
        }
    }
}

void TrashedPlainTextView::scheduleShown()
{
    if (m_shownQueued) {
        return;
    }
    m_shownQueued = true;
    QMetaObject::invokeMethod(this, &TrashedPlainTextView::placeShown, Qt::QueuedConnection);
}

void TrashedPlainTextView::measureBatch()
{
    if (m_width < 0 || measured()) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    bool changed = false;
    while (m_measureFrom < int(m_pieces.size()) && timer.elapsed() < kTrashedMeasureBatchMs) {
        const int i = m_measureFrom++;
        if (m_exact[i]) {
            continue;
        }
        int height = 0;
        if (const auto made = m_shown.find(i); made != m_shown.end()) {
            height = made->second->heightForWidth(m_width);
        } else {
            m_measurer->setText(m_pieces.at(i));
            height = m_measurer->heightForWidth(m_width);
        }
        changed = setHeight(i, height) || changed;
    }
    if (changed) {
        takeOffsets();
        updateGeometry();
        keepAnchor();
        placeShown();
    }
    if (measured()) {
        m_measurer->clear();
    } else {
        m_batches.start();
    }
}

bool TrashedPlainTextView::setHeight(int index, int height)
{
    if (!m_exact[index]) {
        m_exact[index] = 1;
        ++m_exactCount;
    }
    if (m_heights[index] == height) {
        return false;
    }
    m_heights[index] = height;
    return true;
}

void TrashedPlainTextView::takeOffsets()
{
    m_offsets.resize(m_heights.size() + 1);
    m_offsets[0] = 0;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        m_offsets[i + 1] = m_offsets[i] + m_heights[i];
    }
}

void TrashedPlainTextView::noteAnchor()
{
    const QRect shown = shownRect();
    if (shown.isEmpty() || shown.top() <= 0) {
        m_anchorPiece = -1;
        return;
    }
    m_anchorPiece = shown.top() >= m_offsets.back() ? int(m_pieces.size()) : pieceAt(shown.top());
    m_anchorOffset = shown.top() - m_offsets[m_anchorPiece];
}

void TrashedPlainTextView::keepAnchor()
{
    if (m_anchorPiece < 0 || !m_scroller) {
        return;
    }
    const QRect shown = shownRect();
    if (shown.isEmpty()) {
        return;
    }
    const int delta = m_offsets[m_anchorPiece] + m_anchorOffset - shown.top();
    if (delta == 0) {
        return;
    }
    // Until the page has taken the new height the scroll may stop short; the range's change
    // brings it here again.
    QScrollBar *bar = m_scroller->verticalScrollBar();
    m_adjusting = true;
    bar->setValue(bar->value() + delta);
    m_adjusting = false;
}

} // namespace quillary
