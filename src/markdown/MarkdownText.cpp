/*
 * Renders parsed Markdown as a stack of child widgets, one per block, and reports where the
 * headings stand. Setting content parses it and builds each block through one static factory,
 * which other callers can use without an instance; inline text is turned into HTML for the labels
 * on the way. The list of parsed blocks and the list of their widgets run in parallel by index,
 * and the heading positions rely on that pairing. Activated links come back through a callback and
 * a web-address check before the opener sees them. Content, size, show and image-state changes all
 * ask for the same deferred report, which emits only when the heading positions differ from the
 * last ones sent.
 */
#include "markdown/MarkdownText.h"
#include "markdown/MDColors.h"

#include "markdown/MDFont.h"
#include "markdown/MDTableView.h"
#include "markdown/NoteImageView.h"
#include "markdown/SelectableText.h"
#include "markdown/StyledInline.h"
#include "platform/DesktopLinks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace {

using mdstyle::kInk;
using mdstyle::kMuted;
const QColor &kQuoteBar = mdstyle::kRule;
using mdstyle::kHairline;
const QColor &kCodeSurface = mdstyle::kSurface;
const QColor kLink(0x6A, 0x9B, 0xFF);

// Hands out the slot itself, so callers can read or assign it. Being a QPointer it owns nothing
// and turns null when the manager is destroyed, after which the image case of blockView makes a
// new one.
QPointer<QNetworkAccessManager> &defaultManager()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

QString css(const MDFont &font)
{
    const QFont f = font.toQFont();
    // The four values go in with one arg call, which fills the places in a single pass, so a
    // percent sign inside a family name is not taken for a place. The result ends in a semicolon,
    // which lets styledInline append further declarations.
    return QStringLiteral("font-family:'%1'; font-size:%2px; font-weight:%3; font-style:%4;")
        .arg(f.families().value(0), QString::number(f.pixelSize()), QString::number(int(f.weight())),
             f.italic() ? QStringLiteral("italic") : QStringLiteral("normal"));
}

// Changes only the two text roles of a copy of the widget's palette; the other roles, such as the
// link and highlight colours, stay as they were.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// A filled rounded rectangle behind its children.
class Surface : public QWidget {
public:
    Surface(const QColor &color, qreal radius)
        : m_color(color)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, m_color);
    }

private:
    QColor m_color;
    qreal m_radius;
};

// A wrapping label whose height follows its width. QLabel's own minimum size assumes a narrow
// width and so reserves lines that a wide block never uses.
class BlockLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Reports at most 40 pixels of width and no height, so the layout may narrow the label freely.
    // The real height comes from the height-for-width policy that blockView sets on it.
    QSize minimumSizeHint() const override
    {
        return {std::min(QLabel::minimumSizeHint().width(), 40), 0};
    }
};

// The mark before a list's item: its number, a bullet, or a to-do's check box (a ring, or a
// filled disc with a check when done, as the editor draws it), in a column as wide as the
// list's widest mark so that the items' texts line up.
class ListMark : public QWidget {
public:
    // An empty done means a text mark; a set one means a check box, and then the text is not
    // drawn. The height is one line of the given font, so a mark aligned to the top of its row
    // sits beside the item's first line.
    ListMark(const QString &text, std::optional<bool> done, const QFont &font, int width)
        : m_text(text)
        , m_done(done)
    {
        setFont(font);
        setFixedWidth(width);
        setFixedHeight(QFontMetrics(font).height());
        setAccessibleName(done ? (*done ? QStringLiteral("done") : QStringLiteral("to do")) : text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!m_done) {
            p.setPen(kMuted);
            p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
            return;
        }
        constexpr qreal side = 15;
        // Centres the box vertically and moves it one pixel down, then trims a pixel from each
        // side. With a height of 21 the top is (21 - 15) / 2 + 1 = 4, and the trimmed box spans 1
        // to 14 across and 5 to 18 down. The check's points are fractions of this box, so they
        // scale with it.
        const QRectF box = QRectF(0, (height() - side) / 2 + 1, side, side).adjusted(1, 1, -1, -1);
        if (*m_done) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1D, 0x4E, 0xD8));
            p.drawEllipse(box);
            QPainterPath check;
            check.moveTo(box.left() + 0.26 * box.width(), box.top() + 0.53 * box.height());
            check.lineTo(box.left() + 0.44 * box.width(), box.top() + 0.70 * box.height());
            check.lineTo(box.left() + 0.74 * box.width(), box.top() + 0.32 * box.height());
            QPen pen(mdstyle::kPage, 1.4);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(check);
        } else {
            QColor ring = kMuted;
            ring.setAlphaF(0.85f);
            p.setPen(QPen(ring, 1.5));
            p.setBrush(Qt::NoBrush);
            // The pen is centred on the outline, so the ring is drawn slightly inside the box to
            // keep its outer edge within the size of the filled disc.
            p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    QString m_text;
    std::optional<bool> m_done;
};

// A block text as it is copied: its inline marks gone, its line breaks kept.
QString plainInline(const QString &text)
{
    QString plain;
    for (const StyledRun &run : styledInlineRuns(text)) {
        plain += run.text;
    }
    return plain;
}

} // namespace

MarkdownText::MarkdownText(QWidget *parent)
    : QWidget(parent)
    , m_opener([](const QUrl &url) { DesktopLinks::open(url); })
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kBlockSpacing);
    // Extra height goes below the last block, never between blocks.
    m_layout->addStretch(1);
}

// Keeps a guarded pointer and takes no ownership; the caller must keep the manager alive for as
// long as images load through it.
void MarkdownText::setDefaultNetworkAccessManager(QNetworkAccessManager *manager)
{
    defaultManager() = manager;
}

// Does not rebuild: the manager is passed on when blocks are made, so it takes effect with the
// next content that differs. While it is null, blockView falls back to the default manager.
void MarkdownText::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

void MarkdownText::setScrollCoordinateSpace(QWidget *space)
{
    m_space = space;
    scheduleMarks();
}

// Takes effect at once for blocks already shown, because their link callbacks go through
// activateLink, which reads the opener at the time of the click.
void MarkdownText::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    m_opener = std::move(opener);
}

void MarkdownText::setContent(const QString &markdown, qreal baseSize, bool headingScrollIds)
{
    // The built flag lets the first call through even when its arguments equal the members'
    // initial values, such as empty text at size 15 with no heading ids.
    if (m_built && markdown == m_markdown && baseSize == m_baseSize && headingScrollIds == m_headingScrollIds) {
        return;
    }
    m_markdown = markdown;
    m_baseSize = baseSize;
    m_headingScrollIds = headingScrollIds;
    rebuild();
}

QWidget *MarkdownText::blockWidget(int index) const
{
    return index >= 0 && index < m_blockWidgets.size() ? m_blockWidgets[index] : nullptr;
}

// Builds one span per run inside an outer span. Code takes precedence over bold and italic, while
// strikethrough is added to whichever style was chosen. A plain run gets no span of its own and so
// takes the label's font.
QString MarkdownText::styledInline(const QString &text, qreal baseSize)
{
    // HTML would otherwise collapse repeated spaces and line breaks; pre-wrap keeps them and still
    // lets lines wrap.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap;\">");
    for (const StyledRun &run : styledInlineRuns(text)) {
        QString style;
        if (run.code) {
            style = css(MDFont::named(QStringLiteral("JetBrainsMono-Regular"), baseSize * 0.85));
        } else if (run.strong) {
            style = css(MDFont::named(run.emphasis ? QStringLiteral("Satoshi-BoldItalic") : QStringLiteral("Satoshi-Bold"),
                                      baseSize));
        } else if (run.emphasis) {
            style = css(MDFont::named(QStringLiteral("Satoshi-LightItalic"), baseSize));
        }
        if (run.strikethrough) {
            style += QStringLiteral("text-decoration:line-through;");
        }
        // Escaped before any tag is put around it, so that characters such as < in the note show
        // as typed instead of being read as markup.
        QString piece = run.text.toHtmlEscaped();
        if (!style.isEmpty()) {
            piece = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, piece);
        }
        // Only web links become anchors; any other target is shown as its text.
        if (run.link && isWebAddress(*run.link)) {
            // The address is escaped as well, since a quotation mark in it would otherwise end the
            // href attribute early.
            piece = QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%3</a>")
                        .arg(run.link->toHtmlEscaped(), kLink.name(), piece);
        }
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

void MarkdownText::activateLink(const QString &address)
{
    openLink(m_opener, address);
}

void MarkdownText::openLink(const std::function<void(const QUrl &)> &opener, const QString &address)
{
    // An empty std::function throws when called, so a missing opener is treated like an address
    // that is not a web one: nothing happens.
    if (!isWebAddress(address) || !opener) {
        return;
    }
    opener(QUrl(address.trimmed()));
}

void MarkdownText::rebuild()
{
    m_built = true;
    for (QWidget *w : std::as_const(m_blockWidgets)) {
        m_layout->removeWidget(w);
        // Deletion waits for the event loop, so a rebuild set off from within one of these
        // widgets' own signals does not destroy the sender while it is still running. Until then
        // the old widgets are out of the layout but still children of this view.
        w->deleteLater();
    }
    m_blockWidgets.clear();
    m_blocks = parseMarkdownBlocks(m_markdown);
    for (int i = 0; i < m_blocks.size(); ++i) {
        QWidget *w = makeBlock(m_blocks[i], i);
        // The stretch added in the constructor is the layout's last item, so each block goes in
        // just before it: the first at index 0 when the count is 1, the second at index 1 when it
        // is 2.
        m_layout->insertWidget(m_layout->count() - 1, w);
        m_blockWidgets << w;
    }
    updateGeometry();
    scheduleMarks();
}

// Wraps the static factory with this view's settings. This view is also the context of the link
// callback, which captures it and must not run after it is gone.
QWidget *MarkdownText::makeBlock(const MDBlock &block, int index)
{
    QWidget *view = blockView(block, index, m_baseSize, m_headingScrollIds, font(), m_manager, this,
                              [this](const QString &address) { activateLink(address); });
    if (auto *image = qobject_cast<NoteImageView *>(view)) {
        // A state change may alter the image's height and so move the headings below it.
        connect(image, &NoteImageView::stateChanged, this, &MarkdownText::scheduleMarks);
    }
    return view;
}

// Must follow the order in which blockView lays out its texts: list items from top to bottom, a
// table's header before its rows, row by row. Code is returned untouched, since its characters are
// not inline marks. Images and rules have no text and give an empty list.
QStringList MarkdownText::blockTexts(const MDBlock &block)
{
    switch (block.kind) {
    case MDBlock::Kind::heading:
    case MDBlock::Kind::paragraph:
    case MDBlock::Kind::quote:
        return {plainInline(block.text)};
    case MDBlock::Kind::bullets:
    case MDBlock::Kind::ordered: {
        QStringList texts;
        for (const MDListItem &item : block.items) {
            texts << plainInline(item.text);
        }
        return texts;
    }
    case MDBlock::Kind::code:
        return {block.text};
    case MDBlock::Kind::table: {
        QStringList texts;
        for (const QString &cell : block.header) {
            texts << plainInline(cell);
        }
        for (const QStringList &row : block.rows) {
            for (const QString &cell : row) {
                texts << plainInline(cell);
            }
        }
        return texts;
    }
    case MDBlock::Kind::image:
    case MDBlock::Kind::rule:
        return {};
    }
    return {};
}

// Returns a widget without a parent, so the caller must place it in a layout or delete it. Needs
// no instance: all that varies comes in as arguments, and the image case alone touches shared
// state, the default manager.
QWidget *MarkdownText::blockView(const MDBlock &block, int index, qreal baseSize, bool headingScrollIds, const QFont &font,
                                 QNetworkAccessManager *manager, QObject *context,
                                 const std::function<void(const QString &)> &onLink, bool selectableRuns)
{
    // Makes one inline text view in either form. A line spacing of 0 leaves the HTML as it is; a
    // positive one wraps it in a paragraph with that many pixels between lines. The number is
    // filled in before the HTML, so that percent signs in the note's text are never searched for
    // places.
    auto label = [&](const QString &html, const MDFont &font, const QColor &color, int lineSpacing) -> QWidget * {
        const QString spaced = lineSpacing > 0
                                   ? QStringLiteral("<p style=\"margin:0; -qt-line-height-type:line-distance; line-height:%1px;\">%2</p>")
                                         .arg(lineSpacing)
                                         .arg(html)
                                   : html;
        if (selectableRuns) {
            auto *t = new SelectableText;
            t->setFont(font.toQFont());
            t->setRichText(spaced);
            t->setTextColor(color);
            // The handler is a plain function, not a signal connection that Qt would drop along
            // with the context, so it checks for itself that the context still exists. A null
            // context therefore means that links do nothing.
            QPointer<QObject> alive(context);
            t->setLinkHandler([alive, onLink](const QString &address) {
                if (alive) {
                    onLink(address);
                }
            });
            return t;
        }
        auto *l = new BlockLabel;
        l->setTextFormat(Qt::RichText);
        l->setText(spaced);
        l->setWordWrap(true);
        l->setFont(font.toQFont());
        l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        // Keeps QLabel from opening addresses by itself, so that each click arrives as
        // linkActivated and goes through onLink.
        l->setOpenExternalLinks(false);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Makes the layout ask for the height of the wrapped text at the actual width;
        // BlockLabel's minimum height of 0 relies on this.
        policy.setHeightForWidth(true);
        l->setSizePolicy(policy);
        setTextColor(l, color);
        QObject::connect(l, &QLabel::linkActivated, context, onLink);
        return l;
    };
    const qreal base = baseSize;
    switch (block.kind) {
    case MDBlock::Kind::heading: {
        // At a base size of 15, level 1 gives 22.5, level 2 gives 18.75 and every other level
        // 16.875.
        const qreal factor = block.level == 1 ? 1.5 : block.level == 2 ? 1.25 : 1.125;
        QWidget *l = label(styledInline(block.text, base), displayFont(base * factor, MDFontWeight::semibold), kInk, 0);
        // The space above is a margin inside the label rather than layout spacing, so a heading
        // mark's position includes it.
        l->setContentsMargins(0, block.level == 1 ? 10 : 6, 0, 0);
        if (headingScrollIds) {
            l->setObjectName(QStringLiteral("md-heading-%1").arg(index));
        }
        return l;
    }
    case MDBlock::Kind::paragraph:
        return label(styledInline(block.text, base), MDFont::named(QStringLiteral("Satoshi-Regular"), base), kInk, 5);
    case MDBlock::Kind::bullets:
    case MDBlock::Kind::ordered: {
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(kListItemSpacing);
        const bool ordered = block.kind == MDBlock::Kind::ordered;
        const QList<qint64> numbers = ordered ? orderedDisplayNumbers(block.items) : QList<qint64>{};
        const QFont markFont = ordered ? MDFont::named(QStringLiteral("Satoshi-Regular"), base).toQFont() : font;
        const QFontMetrics markMetrics(markFont);
        // The number list is empty for bullets, so it may be indexed only when the list is
        // ordered.
        const auto markText = [&](int k) { return ordered ? QStringLiteral("%1.").arg(numbers[k]) : QStringLiteral("\u2022"); };
        // The marks' column: as wide as the widest mark of the list, so that texts line up.
        int markWidth = 15;
        for (int k = 0; k < block.items.size(); ++k) {
            if (!block.items[k].done) {
                markWidth = std::max(markWidth, markMetrics.horizontalAdvance(markText(k)));
            }
        }
        for (int k = 0; k < block.items.size(); ++k) {
            const MDListItem &item = block.items[k];
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            // Each level indents by 18 pixels up to the third: depth 2 gives 36, depth 5 gives 54
            // like depth 3, and a negative depth gives 0.
            h->setContentsMargins(std::clamp(item.depth, 0, 3) * 18, 0, 0, 0);
            h->setSpacing(10);
            auto *marker = new ListMark(markText(k), ordered ? std::nullopt : item.done, markFont, markWidth);
            h->addWidget(marker, 0, Qt::AlignTop);
            const bool done = !ordered && item.done.value_or(false);
            // A done to-do reads struck through and muted, as in the editor.
            const QString html = done ? QStringLiteral("<s>%1</s>").arg(styledInline(item.text, base)) : styledInline(item.text, base);
            h->addWidget(label(html, MDFont::named(QStringLiteral("Satoshi-Regular"), base), done ? kMuted : kInk, 4), 1);
            rows->addWidget(row);
        }
        return list;
    }
    case MDBlock::Kind::quote: {
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto *bar = new Surface(kQuoteBar, 2);
        bar->setFixedWidth(3);
        h->addWidget(bar);
        h->addWidget(label(styledInline(block.text, base), MDFont::named(QStringLiteral("Satoshi-Regular"), base), kMuted, 4), 1);
        return row;
    }
    case MDBlock::Kind::code: {
        auto *surface = new Surface(kCodeSurface, 10);
        auto *v = new QVBoxLayout(surface);
        v->setContentsMargins(0, 0, 0, 0);
        const QFont codeFont = MDFont::named(QStringLiteral("JetBrainsMono-Regular"), base * 0.72).toQFont();
        // This form has no scroll area: the text view sits directly on the surface and is one of
        // the views a selection can run across.
        if (selectableRuns) {
            auto *text = new SelectableText;
            text->setFont(codeFont);
            text->setPlainText(block.text);
            text->setTextColor(kInk);
            text->setContentsMargins(12, 12, 12, 12);
            v->addWidget(text);
            return surface;
        }
        // Without word wrap long code lines stay whole and can be wider than the block, so the
        // label sits in a scroll area with both bars hidden.
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setAutoFillBackground(false);
        auto *text = new QLabel(block.text);
        // Stops QLabel from detecting markup, so code that looks like HTML is shown as written.
        text->setTextFormat(Qt::PlainText);
        text->setFont(codeFont);
        text->setContentsMargins(12, 12, 12, 12);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setAutoFillBackground(false);
        setTextColor(text, kInk);
        scroll->setWidget(text);
        // The scroll area makes its widget paint a background; the surface behind shows instead.
        text->setAutoFillBackground(false);
        // With the bars hidden, the area is exactly as tall as the whole text with its margins, so
        // nothing is cut off below. Font and margins must be set before this, since the size hint
        // depends on them.
        scroll->setFixedHeight(text->sizeHint().height());
        v->addWidget(scroll);
        return surface;
    }
    case MDBlock::Kind::table: {
        auto *table = new MDTableView(block.header, block.rows,
                                      [base](const QString &cell) { return styledInline(cell, base); });
        // Reaches only the labels that exist once the constructor has returned; a cell label made
        // later would need its own connection.
        for (QLabel *cell : table->findChildren<QLabel *>()) {
            QObject::connect(cell, &QLabel::linkActivated, context, onLink);
        }
        return table;
    }
    case MDBlock::Kind::image: {
        // The caller's manager comes first, then the installed default, and only when both are
        // missing is one created. That one belongs to the application object and serves later
        // images too.
        if (!manager) {
            if (!defaultManager()) {
                defaultManager() = new QNetworkAccessManager(qApp);
            }
            manager = defaultManager();
        }
        return new NoteImageView(block.url, block.width, manager);
    }
    case MDBlock::Kind::rule: {
        auto *holder = new QWidget;
        auto *v = new QVBoxLayout(holder);
        v->setContentsMargins(0, 4, 0, 4);
        auto *line = new Surface(kHairline, 0);
        line->setFixedHeight(1);
        v->addWidget(line);
        return holder;
    }
    }
    // A kind outside the cases still yields a widget, so the caller never gets null and the lists
    // of blocks and widgets stay in step.
    return new QWidget;
}

// Computes the positions afresh on each call, in document order, and gives an empty list when
// heading ids are off.
QList<MDHeadingMark> MarkdownText::headingMarks() const
{
    QList<MDHeadingMark> marks;
    if (!m_headingScrollIds) {
        return marks;
    }
    const QWidget *space = m_space ? m_space.data() : this;
    for (int i = 0; i < m_blocks.size() && i < m_blockWidgets.size(); ++i) {
        if (m_blocks[i].kind != MDBlock::Kind::heading) {
            continue;
        }
        const QWidget *w = m_blockWidgets[i];
        // Going through global coordinates works even when the space is not an ancestor of this
        // view, which mapTo would require. A heading at global height 300 in a space whose top is
        // at 100 gives 200; one scrolled above that top gives a negative value.
        const QPoint top = space->mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
        marks << MDHeadingMark{i, m_blocks[i].text, qreal(top.y())};
    }
    return marks;
}

// Folds many requests into one report: while one is pending, further calls do nothing. The zero
// timer runs from the event loop, giving the layout a chance to place new widgets first, and it is
// dropped if this view is destroyed.
void MarkdownText::scheduleMarks()
{
    if (m_marksScheduled || !m_headingScrollIds) {
        return;
    }
    m_marksScheduled = true;
    QTimer::singleShot(0, this, &MarkdownText::reportMarks);
}

void MarkdownText::reportMarks()
{
    // Cleared before the signal goes out, so a receiver that changes the content or size can
    // schedule another report. The last marks are stored first for the same reason.
    m_marksScheduled = false;
    const QList<MDHeadingMark> marks = headingMarks();
    if (marks != m_lastMarks) {
        m_lastMarks = marks;
        Q_EMIT headingMarksChanged(marks);
    }
}

// A new width can wrap texts differently and so move the headings below them.
void MarkdownText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleMarks();
}

// Widgets may not have their final places until the view is shown, so marks taken earlier can be
// out of date.
void MarkdownText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scheduleMarks();
}

} // namespace quillary
