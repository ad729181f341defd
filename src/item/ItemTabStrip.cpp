/*
 * Builds the item page's two rows of tab chips. itemTabChips() turns the page's state into a list
 * of values, actions in row 0 and documents with the source in row 1; setChips() replaces the chip
 * widgets when that list changes. Clicks go out as signals carrying the chip or its document id,
 * so the strip itself never changes the page. The chat chip stands outside the sideways scroller,
 * and setChatModel() and setChips() both decide whether row 0 shows.
 */
#include "item/ItemTabStrip.h"

#include "app/ui/Theme.h"
#include "item/ItemPageState.h"
#include "item/ChatChip.h"
#include "item/TabChip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWheelEvent>
#include <QVBoxLayout>

namespace quillary {

// A clip that shows its content row from a sideways offset; the wheel moves it.
class ChipRowScroller : public QWidget {
public:
    using QWidget::QWidget;

    // Must come before the first resize or contentChanged(), since both measure the content.
    void setContent(QWidget *content) { m_content = content; }
    void contentChanged()
    {
        setFixedHeight(m_content->sizeHint().height());
        place();
    }
    [[nodiscard]] int offset() const { return m_offset; }
    void scrollTo(int offset)
    {
        m_offset = offset;
        place();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // Only a sideways turn moves the row; an up or down one scrolls the page around it.
        const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
        const int before = m_offset;
        // Without pixel data a turn of 120 counts as 30 pixels: from offset 50 it moves to 20, and
        // from 10 place() clamps it to 0.
        scrollTo(m_offset - delta.x());
        // No movement, from a vertical turn or at either end, passes the event on to the parent.
        if (m_offset == before) {
            event->ignore();
        }
    }

private:
    void place()
    {
        // A 420-wide row in a 300-wide clip can shift by 0 to 120. A narrower row is stretched to
        // the clip, which forces the offset back to 0.
        const int wide = std::max(width(), m_content->sizeHint().width());
        m_offset = std::clamp(m_offset, 0, wide - width());
        m_content->setGeometry(-m_offset, 0, wide, height());
    }

    QWidget *m_content = nullptr;
    int m_offset = 0;
};

std::optional<QString> itemAdaptChipLabel(const ItemPageState &page)
{
    if (!page.offersAdapt())
        return std::nullopt;
    const bool deferred = page.item().transformSkippedReason == QStringLiteral("deferred_by_user");
    // A deferred item that still needs a transcript gets Adapt+, like an item that was not
    // deferred.
    return deferred && !page.needsTranscript() ? QStringLiteral("Adapt") : QStringLiteral("Adapt+");
}

QList<ItemTabChip> itemTabChips(const ItemPageState &page, bool botAvailable)
{
    QList<ItemTabChip> chips;
    ItemTabChip newNote{QStringLiteral("New tab +"), ItemTabChip::Action::newDraft, {}, {}, false, true, 0};
    // Once the draft has an id, the chip of its own document is the active one instead, set in the
    // loop below.
    newNote.active = page.tab.kind == ItemTab::Kind::draftNote && !page.draftNoteId;
    chips.append(newNote);
    if (const auto adapt = itemAdaptChipLabel(page))
        chips.append(ItemTabChip{*adapt, ItemTabChip::Action::adapt, {}, {}, false, true, 0});
    if (!botAvailable)
        chips.append(ItemTabChip{QStringLiteral("Create +"), ItemTabChip::Action::create, {}, {},
                                 page.tab.kind == ItemTab::Kind::createDoc, true, 0});

    const LibraryItem &item = page.item();
    // Stands in for the summary's own chip, so it is left out as soon as summaryOutput is there.
    const bool pendingSummary = !page.summaryOutput
        && (page.awaitsSummary() || page.adaptRequested
            || (!page.outputsLoaded && item.defaultOutputMd && !item.defaultOutputMd->isEmpty()));
    if (pendingSummary)
        chips.append(ItemTabChip{QStringLiteral("Adaptive summary"), ItemTabChip::Action::open, ItemTab::summary(), {},
                                 page.tab.kind == ItemTab::Kind::summary, false, 1});
    for (const ItemNote &doc : page.documents()) {
        ItemTabChip chip;
        chip.row = 1;
        chip.documentId = doc.id;
        if (doc.kind == QStringLiteral("summary")) {
            chip.label = QStringLiteral("Adaptive summary");
            chip.target = ItemTab::summary();
            chip.active = page.tab.kind == ItemTab::Kind::summary;
        } else {
            chip.label = doc.title.value_or(QStringLiteral("Note"));
            chip.target = ItemTab::note(doc.id);
            chip.active = page.tab == chip.target
                || (page.tab.kind == ItemTab::Kind::draftNote && page.draftNoteId == doc.id);
        }
        chips.append(chip);
    }
    if (page.hasSourceText())
        chips.append(ItemTabChip{QStringLiteral("Source"), ItemTabChip::Action::open, ItemTab::source(), {},
                                 page.tab.kind == ItemTab::Kind::source, false, 1});
    return chips;
}

ItemTabStrip::ItemTabStrip(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(20);
    for (int i = 0; i < 2; ++i) {
        m_rows[i] = new QWidget(this);
        auto *h = new QHBoxLayout(m_rows[i]);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        // Each row of chips scrolls sideways, without scroll bars, when it is wider than the strip.
        auto *scroll = new ChipRowScroller(m_rows[i]);
        m_chipRows[i] = new QWidget(scroll);
        auto *chips = new QHBoxLayout(m_chipRows[i]);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(4);
        scroll->setContent(m_chipRows[i]);
        m_scrolls[i] = scroll;
        h->addWidget(scroll, 1);
        column->addWidget(m_rows[i]);
    }
}

void ItemTabStrip::setChatModel(AppModel *model)
{
    delete m_chatChip;
    m_chatChip = nullptr;
    if (model) {
        m_chatChip = new ChatChip(model, m_rows[0]);
        // Added after the scroller, so it keeps its place at the end while the chips scroll.
        m_rows[0]->layout()->addWidget(m_chatChip);
    }
    // setChips() ends each chip row with a stretch, so a count of 1 means no chips, and 0 means
    // none were set yet.
    m_rows[0]->setVisible(m_chatChip || m_chipRows[0]->layout()->count() > 1);
}

void ItemTabStrip::setChips(const QList<ItemTabChip> &chips)
{
    // The count is 0 only before the first build, so a first empty list still runs through and
    // hides the rows.
    if (chips == m_chips && m_chipRows[0]->layout()->count() > 0)
        return;
    m_chips = chips;
    for (QWidget *row : m_chipRows) {
        while (QLayoutItem *child = row->layout()->takeAt(0)) {
            if (QWidget *w = child->widget())
                w->deleteLater();
            delete child;
        }
    }
    for (const ItemTabChip &chip : m_chips) {
        QWidget *row = m_chipRows[chip.row == 0 ? 0 : 1];
        auto *view = new TabChip(chip.label, chip.active, row);
        if (chip.tinted)
            view->setTint(Theme::accentBright);
        view->setDeletable(!chip.documentId.isEmpty());
        // The chip is captured by value, so the signal's argument stays valid if a handler calls
        // setChips() and replaces m_chips.
        connect(view, &TabChip::clicked, this, [this, chip] { Q_EMIT chipClicked(chip); });
        connect(view, &TabChip::deleteClicked, this, [this, id = chip.documentId] { Q_EMIT deleteClicked(id); });
        row->layout()->addWidget(view);
        // Shown now, not on the layout's next pass: the row's height is measured just below.
        view->show();
    }
    for (int i = 0; i < 2; ++i) {
        static_cast<QHBoxLayout *>(m_chipRows[i]->layout())->addStretch(1);
        m_scrolls[i]->contentChanged();
        const bool hasChips = m_chipRows[i]->layout()->count() > 1;
        m_rows[i]->setVisible(hasChips || (i == 0 && m_chatChip));
    }
}

void ItemTabStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The line lies within the column's bottom margin of 14, where no row covers it.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::lineStrong);
}

} // namespace quillary
