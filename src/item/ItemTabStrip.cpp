#include "item/ItemTabStrip.h"

#include "app/ui/Theme.h"
#include "item/ItemPageState.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Labels are cut to 24 characters and an ellipsis from 27 characters on.
QString chipLabel(const QString &label)
{
    return label.size() >= 27 ? label.left(24) + QStringLiteral("\u2026") : label;
}

QString chipStyle(bool active, bool tinted)
{
    const QColor ink = tinted ? Theme::accentBright : (active ? Theme::ink : Theme::muted);
    const QColor fill = active ? Theme::surface : Theme::canvas;
    const QColor border = active ? Theme::lineStrong : Theme::line;
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 5px 10px; }"
                          "QPushButton:hover { border-color: %4; }")
        .arg(ink.name(), fill.name(), border.name(), Theme::lineStrong.name());
}

} // namespace

std::optional<QString> itemAdaptChipLabel(const ItemPageState &page)
{
    if (!page.offersAdapt())
        return std::nullopt;
    const bool deferred = page.item().transformSkippedReason == QStringLiteral("deferred_by_user");
    return deferred && !page.needsTranscript() ? QStringLiteral("Adapt") : QStringLiteral("Adapt+");
}

QList<ItemTabChip> itemTabChips(const ItemPageState &page, bool botAvailable)
{
    QList<ItemTabChip> chips;
    ItemTabChip newNote{QStringLiteral("New tab +"), ItemTabChip::Action::newDraft, {}, {}, false, true, 0};
    newNote.active = page.tab.kind == ItemTab::Kind::draftNote && !page.draftNoteId;
    chips.append(newNote);
    if (const auto adapt = itemAdaptChipLabel(page))
        chips.append(ItemTabChip{*adapt, ItemTabChip::Action::adapt, {}, {}, false, true, 0});
    if (!botAvailable)
        chips.append(ItemTabChip{QStringLiteral("Create +"), ItemTabChip::Action::create, {}, {},
                                 page.tab.kind == ItemTab::Kind::createDoc, true, 0});

    const LibraryItem &item = page.item();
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
    if (page.source && page.source->transcript && !page.source->transcript->isEmpty())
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
    for (auto &row : m_rows) {
        row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        column->addWidget(row);
    }
}

void ItemTabStrip::setChips(const QList<ItemTabChip> &chips)
{
    if (chips == m_chips && m_rows[0]->layout()->count() > 0)
        return;
    m_chips = chips;
    for (QWidget *row : m_rows) {
        while (QLayoutItem *child = row->layout()->takeAt(0)) {
            if (QWidget *w = child->widget())
                w->deleteLater();
            delete child;
        }
    }
    for (const ItemTabChip &chip : m_chips) {
        QWidget *row = m_rows[chip.row == 0 ? 0 : 1];
        auto *button = new QPushButton(chipLabel(chip.label), row);
        button->setFont(Theme::textFont(13, chip.active ? MDFontWeight::medium : MDFontWeight::regular));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(chipStyle(chip.active, chip.tinted));
        connect(button, &QPushButton::clicked, this, [this, chip] { Q_EMIT chipClicked(chip); });
        row->layout()->addWidget(button);
        if (chip.active && !chip.documentId.isEmpty()) {
            auto *remove = new QPushButton(QStringLiteral("\u00D7"), row);
            remove->setFixedSize(22, 22);
            remove->setCursor(Qt::PointingHandCursor);
            remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }").arg(Theme::muted.name()));
            remove->setAccessibleName(QStringLiteral("Delete"));
            connect(remove, &QPushButton::clicked, this, [this, id = chip.documentId] { Q_EMIT deleteClicked(id); });
            row->layout()->addWidget(remove);
        }
    }
    for (QWidget *row : m_rows) {
        static_cast<QHBoxLayout *>(row->layout())->addStretch(1);
        row->setVisible(row->layout()->count() > 1);
    }
}

void ItemTabStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::line);
}

} // namespace quillary
