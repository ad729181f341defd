/*
 * Decides what the summary tab says in place of a summary, and draws that decision.
 * itemSummaryStatus() reads the page's state and returns a plain value from the first of its tests
 * that holds; setStatus() compares that value with the one on show and rebuilds the panel's
 * widgets when it differs. Clicks leave the panel as signals, so nothing here changes the page.
 * The order of the tests matters, since several of their conditions can hold at once.
 */
#include "item/ItemStatusPanel.h"

#include "app/ui/Theme.h"
#include "item/ItemPageState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QString kWritingText = QStringLiteral("Writing the adaptive summary\u2026");
const QString kTranscribingText = QStringLiteral("Transcribing\u2026");

ItemSummaryStatus statusLine(ItemSummaryStatus::Kind kind, QString text)
{
    ItemSummaryStatus s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
}

// The blue dot of a progress row.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent);
        p.drawEllipse(rect());
    }
};

QPushButton *statusLinkButton(const QString &text, const QColor &ink, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = Theme::displayFont(13);
    font.setUnderline(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; background: transparent; }").arg(ink.name()));
    return button;
}

} // namespace

ItemSummaryStatus itemSummaryStatus(const ItemPageState &page, bool botAvailable)
{
    using Kind = ItemSummaryStatus::Kind;
    const LibraryItem &item = page.item();
    // An empty stream falls through to the tests below, so the tab keeps a status line until the
    // first text arrives.
    if (page.summaryStream && !page.summaryStream->isEmpty())
        return statusLine(Kind::liveSummary, {});
    if (page.adaptError) {
        auto s = statusLine(Kind::adaptError, *page.adaptError);
        s.textIsError = true;
        return s;
    }
    // The item's defaultOutputMd bridges the wait for the outputs; once they are loaded it no
    // longer counts.
    if (!page.outputsLoaded && item.defaultOutputMd && !item.defaultOutputMd->isEmpty())
        return statusLine(Kind::pendingSummary, {});
    // Waits for the outputs, and gives way to a requested Adapt, whose progress lines come further
    // down.
    if (page.needsTranscript() && !page.adaptRequested && page.outputsLoaded) {
        const auto status = item.transcriptionStatus;
        if (page.transcribing || status == QStringLiteral("pending") || status == QStringLiteral("processing")
            || status == QStringLiteral("running"))
            return statusLine(Kind::progress, kTranscribingText);
        ItemSummaryStatus s = statusLine(Kind::transcript, {});
        s.textIsError = page.transcribeError.has_value();
        if (transcriptionAwaitsStart(item, page.source)) {
            // The source's error wins over the item's. A transcribeError on the page replaces
            // either text below: with it set, even quota_exhausted shows the page's message, in
            // ink.
            const auto error = page.source && page.source->transcriptionError ? page.source->transcriptionError : item.transcriptionError;
            s.text = page.transcribeError.value_or(error == QStringLiteral("quota_exhausted")
                ? QStringLiteral("Saved when your transcription minutes were used up, so it wasn't transcribed.")
                : QStringLiteral("Saved without a transcript."));
            s.startTranscription = true;
            s.adaptLink = item.transformSkippedReason == QStringLiteral("deferred_by_user");
            return s;
        }
        const bool failed = status == QStringLiteral("failed")
            || (page.source && page.source->transcriptionStatus == QStringLiteral("failed"));
        // A failed status alone changes the words but leaves textIsError false, so they stay
        // muted; a transcribeError is what turns the text to ink.
        s.text = page.transcribeError.value_or(failed ? QStringLiteral("Transcription didn't finish for this item.")
                                                      : QStringLiteral("No transcript yet."));
        s.tryAgain = transcriptionAction(item, page.source) == TranscriptionAction::retry;
        return s;
    }
    if (item.transformSkippedReason == QStringLiteral("deferred_by_user") && !page.adaptRequested)
        return statusLine(Kind::notAdapted, QStringLiteral("Saved, not adapted yet."));
    // Tested before the writing line, whose condition also holds while adaptRequested is set and
    // would hide the transcribing step.
    if (page.adaptTranscribing)
        return statusLine(Kind::progress, QStringLiteral("Transcribing, then writing the adaptive summary\u2026"));
    if (item.transformSkippedReason == QStringLiteral("quota_exhausted") && !page.adaptRequested)
        return statusLine(Kind::line, QStringLiteral("Saved without an adaptive summary: your allowance was reached. Check Usage in Settings for details."));
    // Comes before the loading test, so a summary on its way is announced even while the outputs
    // are still being read.
    if (page.awaitsSummary() || page.adaptRequested)
        return statusLine(Kind::progress, kWritingText);
    if (!page.outputsLoaded)
        return statusLine(Kind::loading, {});
    // Here the outputs are loaded and no Adapt is requested, so needsTranscript() was false above:
    // this covers an item that is still being transcribed although that rule asks for no
    // transcript.
    if (item.transcriptionStatus == QStringLiteral("pending") || item.transcriptionStatus == QStringLiteral("processing"))
        return statusLine(Kind::progress, kTranscribingText);
    // Create + is named only without the bot, the same case in which itemTabChips() adds that
    // chip.
    return statusLine(Kind::line, botAvailable
        ? QStringLiteral("No transcription available. Click New tab + to begin, or ask Quillary Bot.")
        : QStringLiteral("No transcription available. Click New tab + or Create + to begin."));
}

ItemStatusPanel::ItemStatusPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignTop);
    // Maximum makes the size hint the greatest height, so spare room in the tab does not stretch
    // the panel.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void ItemStatusPanel::setStatus(const ItemSummaryStatus &status)
{
    // m_built lets the first status through even when it equals the default one. After that an
    // equal status leaves the widgets alone, so a text selection survives repeated updates.
    if (m_built && status == m_status)
        return;
    m_status = status;
    m_built = true;
    rebuild();
}

void ItemStatusPanel::rebuild()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    // takeAt() hands over the layout item but not its widget, so both are disposed of.
    // deleteLater() lets a button finish delivering its click when that click leads to this
    // rebuild. A row takes its label, dot or links with it.
    while (QLayoutItem *child = column->takeAt(0)) {
        if (QWidget *w = child->widget())
            w->deleteLater();
        delete child;
    }
    column->setSpacing(12);
    using Kind = ItemSummaryStatus::Kind;
    const auto textLabel = [this](const QString &text, const QColor &ink) {
        auto *label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setFont(Theme::displayFont(14));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    switch (m_status.kind) {
    case Kind::liveSummary:
    case Kind::pendingSummary:
        // Both kinds mean that summary text already exists, in summaryStream or in the item's
        // defaultOutputMd, so the panel stays empty.
        return;
    case Kind::loading: {
        column->addWidget(textLabel(QStringLiteral("\u2026"), Theme::muted));
        return;
    }
    case Kind::progress: {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(new StatusDot(row), 0, Qt::AlignVCenter);
        auto *label = textLabel(m_status.text, Theme::muted);
        // textLabel() made the label a child of the panel; under the row it is deleted together
        // with the row.
        label->setParent(row);
        h->addWidget(label, 1);
        column->addWidget(row);
        return;
    }
    case Kind::adaptError:
        column->addWidget(textLabel(m_status.text, Theme::ink));
        return;
    case Kind::line:
        column->addWidget(textLabel(m_status.text, Theme::muted));
        return;
    case Kind::notAdapted: {
        column->addWidget(textLabel(m_status.text, Theme::muted));
        auto *pill = new QPushButton(QStringLiteral("Adapt"), this);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setFont(Theme::displayFont(13, MDFontWeight::medium));
        pill->setFixedHeight(32);
        // The radius of 16 is half the fixed height of 32, which gives fully round ends; change
        // the two together.
        pill->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 16px; padding: 0 16px; }")
                                .arg(Theme::accent.name()));
        connect(pill, &QPushButton::clicked, this, &ItemStatusPanel::adaptClicked);
        column->addWidget(pill, 0, Qt::AlignLeft);
        return;
    }
    case Kind::transcript: {
        column->addWidget(textLabel(m_status.text, m_status.textIsError ? Theme::ink : Theme::muted));
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(14);
        // This link and the Adapt link can appear together; itemSummaryStatus() sets tryAgain with
        // neither, as its start branch returns earlier.
        if (m_status.startTranscription) {
            auto *start = statusLinkButton(QStringLiteral("Start transcription"), Theme::ink, row);
            start->setToolTip(QStringLiteral("Transcribe this item once; nothing is summarized"));
            connect(start, &QPushButton::clicked, this, &ItemStatusPanel::startTranscriptionClicked);
            h->addWidget(start);
        }
        if (m_status.adaptLink) {
            auto *adapt = statusLinkButton(QStringLiteral("Adapt"), Theme::muted, row);
            adapt->setToolTip(QStringLiteral("Transcribe and write the adaptive summary"));
            connect(adapt, &QPushButton::clicked, this, &ItemStatusPanel::adaptClicked);
            h->addWidget(adapt);
        }
        if (m_status.tryAgain) {
            auto *retry = statusLinkButton(QStringLiteral("Try again"), Theme::ink, row);
            retry->setToolTip(QStringLiteral("Transcribe this item again; it uses minutes like a new save"));
            connect(retry, &QPushButton::clicked, this, &ItemStatusPanel::tryAgainClicked);
            h->addWidget(retry);
        }
        h->addStretch(1);
        column->addWidget(row);
        return;
    }
    }
}

} // namespace quillary
