#include "ItemPageFakes.h"

#include "api/APIError.h"
#include "endpoints/TransformEvent.h"
#include "item/ItemStatusPanel.h"
#include "item/ItemTabStrip.h"
#include "item/ItemDetail.h"
#include "item/SourceTab.h"
#include "item/SourceTabModel.h"
#include "item/TranscriptBlocksView.h"
#include "item/TranscriptText.h"
#include "platform/QuillaryError.h"

#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextLayout>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::ItemPageFake;
using Kind = ItemSummaryStatus::Kind;

struct ShownPage {
    std::shared_ptr<ItemPageFake> fake = std::make_shared<ItemPageFake>();
    std::unique_ptr<ItemDetail> page;

    // The page goes first and its cancelled waits finish while the fake's clock still exists.
    ~ShownPage()
    {
        page.reset();
        settle();
    }

    void open(const LibraryItem &item)
    {
        fake->item = item;
        page = std::make_unique<ItemDetail>(item, ItemPageFake::services(fake));
        page->resize(1000, 900);
        page->show();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void shot(const QString &name) { test::saveUiShot(page->grab().toImage(), name); }
};

// The status of the summary tab follows the first test that holds.
TEST(ItemStatusChain, FirstHoldingStepDecides)
{
    auto fake = std::make_shared<ItemPageFake>();
    LibraryItem media = test::fakeMediaItem();
    media.autoTransform = false;
    auto page = ItemPageState::create(media, ItemPageFake::services(fake));

    EXPECT_EQ(itemSummaryStatus(*page, false).kind, Kind::loading);
    page->outputsLoaded = true;
    EXPECT_EQ(itemSummaryStatus(*page, false).text, QStringLiteral("No transcription available. Click New tab + or Create + to begin."));
    EXPECT_EQ(itemSummaryStatus(*page, true).text, QStringLiteral("No transcription available. Click New tab + to begin, or ask Quillary Bot."));
    page->source = SourceState{}; // loaded without a transcript: a transcript is needed
    EXPECT_EQ(itemSummaryStatus(*page, false).kind, Kind::transcript);
    EXPECT_EQ(itemSummaryStatus(*page, false).text, QStringLiteral("No transcript yet."));
    page->source->transcriptionStatus = QStringLiteral("failed");
    page->source->transcriptionError = QStringLiteral("quota_exhausted");
    auto awaiting = itemSummaryStatus(*page, false);
    EXPECT_EQ(awaiting.text, QStringLiteral("Saved when your transcription minutes were used up, so it wasn't transcribed."));
    EXPECT_TRUE(awaiting.startTranscription);
    page->source->transcriptionError = QStringLiteral("timeout");
    auto failed = itemSummaryStatus(*page, false);
    EXPECT_EQ(failed.text, QStringLiteral("Transcription didn't finish for this item."));
    EXPECT_TRUE(failed.tryAgain);
    page->transcribing = true;
    EXPECT_EQ(itemSummaryStatus(*page, false), (ItemSummaryStatus{Kind::progress, QStringLiteral("Transcribing\u2026")}));
    page->adaptRequested = true; // a transcript panel no longer; Adapt writes
    EXPECT_EQ(itemSummaryStatus(*page, false).text, QStringLiteral("Writing the adaptive summary\u2026"));
    page->adaptTranscribing = true;
    EXPECT_EQ(itemSummaryStatus(*page, false).text, QStringLiteral("Transcribing, then writing the adaptive summary\u2026"));
    page->adaptError = QString();
    EXPECT_EQ(itemSummaryStatus(*page, false).kind, Kind::adaptError) << "even an empty error text shows the error panel";
    page->summaryStream = QStringLiteral("Live");
    EXPECT_EQ(itemSummaryStatus(*page, false).kind, Kind::liveSummary);
}

TEST(ItemTabChips, AdaptChipLabelAndDocuments)
{
    auto fake = std::make_shared<ItemPageFake>();
    LibraryItem item = test::fakeMediaItem();
    item.autoTransform = false;
    item.transformSkippedReason = QStringLiteral("deferred_by_user");
    auto page = ItemPageState::create(item, ItemPageFake::services(fake));
    SourceState source;
    source.transcript = QStringLiteral("words");
    page->source = source;
    page->outputsLoaded = true;
    page->childNotes = {test::fakeNote(QStringLiteral("n1"), QStringLiteral("note"), {}, QStringLiteral("x"))};
    page->tab = ItemTab::note(QStringLiteral("n1"));
    const QList<ItemTabChip> chips = itemTabChips(*page, false);
    QStringList labels;
    for (const auto &chip : chips)
        labels.append(chip.label);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("New tab +"), QStringLiteral("Adapt"), QStringLiteral("Create +"),
                                   QStringLiteral("Note"), QStringLiteral("Source")}));
    EXPECT_TRUE(chips[3].active);
    page->outputsFailed = true;
    EXPECT_FALSE(itemAdaptChipLabel(*page).has_value()) << "no second Adapt after a failed load";
}

TEST(ItemPageWidgets, VideoItemWithSummary)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("video-1"));
    item.platform = QStringLiteral("web");
    item.mediaKind = QStringLiteral("video");
    item.title = QStringLiteral("How rivers shape valleys");
    item.defaultOutputTitle = QStringLiteral("Rivers and valleys");
    item.defaultOutputTldr = QStringLiteral("Water cuts, time widens.");
    item.defaultOutputMd = QStringLiteral("## Key points\n\n- Erosion\n- Deposition");
    SourceState source;
    source.transcript = QStringLiteral("Today we look at rivers.");
    source.autoTransform = true;
    shown.fake->source = source;
    shown.fake->outputs = QList<ItemNote>{test::fakeNote(QStringLiteral("s1"), QStringLiteral("summary"), QStringLiteral("2026-01-02T00:00:00Z"),
                                                         QStringLiteral("## Key points"))};
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
    shown.settle();
    EXPECT_EQ(shown.page->state()->tab, ItemTab::summary());
    shown.shot(QStringLiteral("item-video.png"));
}

TEST(ItemPageWidgets, PodcastWithSpeakersOnTheSourceTab)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("pod-1"));
    item.title = QStringLiteral("Episode 12: Soil");
    item.autoTransform = false;
    SourceState source;
    source.transcript = QStringLiteral("Welcome. Thanks.");
    source.transcriptBlocks = QList<TranscriptBlock>{{QStringLiteral("Ana"), 0, QStringLiteral("Welcome to the show about soil.")},
                                                     {QStringLiteral("Bo"), 65.9, QStringLiteral("Thanks for having me.")},
                                                     {std::nullopt, 3725, QStringLiteral("(music)")}};
    shown.fake->source = source;
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
    shown.settle();
    ASSERT_EQ(shown.page->state()->tab, ItemTab::source());
    ASSERT_NE(shown.page->sourceTab(), nullptr);
    EXPECT_EQ(shown.page->sourceTab()->transcriptView()->rows()->rowCount(), 3);
    shown.shot(QStringLiteral("item-podcast-speakers.png"));

    // Copy puts the per-block text on the clipboard and shows "Copied" for 1.5 s.
    SourceTabModel *tab = shown.page->sourceTab()->model();
    tab->copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Ana · 0:00\n\nWelcome")));
    EXPECT_TRUE(tab->copied());
    shown.fake->clock.advance(1499);
    shown.settle();
    EXPECT_TRUE(tab->copied());
    shown.fake->clock.advance(1);
    shown.settle();
    EXPECT_FALSE(tab->copied());
}

// The transcript is as tall as its rows and scrolls with the page, never in a box of its own.
TEST(ItemPageWidgets, TheTranscriptIsAsTallAsItsRowsAndScrollsWithThePage)
{
    const struct {
        const char *name;
        int blocks;
        const char *text;
    } cases[] = {{"one line", 0, "Just one line."}, {"two lines", 0, "Just one line.\nAnd its own second line."}, {"many turns", 60, "Just one line."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShownPage shown;
        LibraryItem item = test::fakeMediaItem(QStringLiteral("pod-2"));
        item.title = QStringLiteral("Short");
        item.autoTransform = false;
        SourceState source;
        source.transcript = QString::fromUtf8(c.text);
        if (c.blocks > 0) {
            QList<TranscriptBlock> blocks;
            for (int i = 0; i < c.blocks; ++i)
                blocks.append({QStringLiteral("Speaker %1").arg(i % 2), 10.0 * i, QStringLiteral("A turn of a few words, number %1.").arg(i)});
            source.transcriptBlocks = blocks;
        }
        shown.fake->source = source;
        shown.open(item);
        ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
        shown.settle();
        ASSERT_EQ(shown.page->state()->tab, ItemTab::source());
        TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->findChild<QScrollBar *>(), nullptr) << "no scroll bar of its own";
        auto *page = shown.page->findChild<QScrollArea *>();
        ASSERT_NE(page, nullptr);
        const int line = QFontMetrics(Theme::textFont(15)).lineSpacing();
        if (c.blocks == 0 && source.transcript->contains(u'\n')) {
            EXPECT_GE(view->height(), 2 * line) << "the text's own line break";
        } else if (c.blocks == 0) {
            EXPECT_LE(view->height(), 2 * line) << "one line of text";
            EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "a short page does not scroll";
            shown.shot(QStringLiteral("item-short-transcript.png"));
        } else {
            EXPECT_GE(view->height(), c.blocks * 2 * line) << "every turn laid out in the page";
            EXPECT_GE(page->verticalScrollBar()->maximum(), view->height() - page->viewport()->height());
        }
    }
}

LibraryItem pastedTextItem(const QString &id);

// A press at one point of a view and a drag to another, with the button held.
void dragAcross(QWidget *view, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
}

// The Source tab's text, turns or lines: a drag from the first row into the third selects
// across them and Ctrl+C copies it (turns with their headings, as the Copy button gives them);
// Ctrl+A then Ctrl+C copies what the Copy button copies.
TEST(ItemPageWidgets, TheSourceTextIsSelectedAndCopiedAcrossItsRows)
{
    QList<TranscriptBlock> blocks;
    for (int i = 0; i < 80; ++i)
        blocks.append({QStringLiteral("Speaker %1").arg(i % 2), 10.0 * i, QStringLiteral("Turn %1 said in a few plain words.").arg(i)});
    QString lines;
    for (int i = 0; i < 20000; ++i)
        lines += QStringLiteral("Line %1 of the pasted text, with a few words more to make it wrap now and then.\n").arg(i);
    const struct {
        const char *name;
        bool turns;
    } cases[] = {{"turns", true}, {"a long plain text", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShownPage shown;
        LibraryItem item = c.turns ? test::fakeMediaItem(QStringLiteral("pod-select")) : pastedTextItem(QStringLiteral("text-select"));
        item.autoTransform = false;
        SourceState source;
        source.transcript = c.turns ? QStringLiteral("Turns.") : lines;
        if (c.turns)
            source.transcriptBlocks = blocks;
        shown.fake->source = source;
        shown.open(item);
        ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded && shown.page->sourceTab(); }));
        shown.settle();
        TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
        ASSERT_TRUE(test::waitUntil([&] { return view->isVisible() && view->rows()->complete() && view->rowOffsets().size() > 4; }));
        // Into the third row, or the second where the third is out of sight (long runs of lines).
        const int last = view->rowOffsets()[2] + 40 < 700 ? 2 : 1;
        const QPoint from(20, view->rowOffsets()[0] + (c.turns ? 30 : 5));
        const QPoint to(60, view->rowOffsets()[size_t(last)] + (c.turns ? 30 : 5));
        const TranscriptBlocksView::TextPoint start = view->textPointAt(from);
        const TranscriptBlocksView::TextPoint end = view->textPointAt(to);
        ASSERT_EQ(start.row, 0);
        ASSERT_EQ(end.row, last);
        ASSERT_GT(end.offset, 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        dragAcross(view, from, to);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const auto row = [&](int r) { return view->rows()->index(r).data().toString(); };
        const auto heading = [&](int r) { return view->rows()->index(r).data(TranscriptRowsModel::HeadingRole).toString(); };
        const QString expected = c.turns ? row(0).mid(start.offset) + QStringLiteral("\n\n") + heading(1) + QStringLiteral("\n\n") + row(1)
                                               + QStringLiteral("\n\n") + heading(2) + QStringLiteral("\n\n") + row(2).left(end.offset)
                                         : row(0).mid(start.offset) + u'\n' + (last == 2 ? row(1) + u'\n' : QString()) + row(last).left(end.offset);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), transcriptCopyText(*source.transcript, source.transcriptBlocks)) << "the whole text";
    }
}

// Reading far down a long text, a wider window (or a hidden list) keeps the line at the top of
// the page there: the rows above it are laid out anew at the new width, and the page scrolls by
// as much as they moved.
TEST(ItemPageWidgets, TheLineAtTheTopOfALongTextStaysThereOnANewWidth)
{
    QString lines;
    for (int i = 0; i < 6000; ++i)
        lines += QStringLiteral("Line %1 of the pasted text, with a few words more to make it wrap at a narrow width.\n").arg(i);
    ShownPage shown;
    SourceState source;
    source.transcript = lines;
    shown.fake->source = source;
    shown.open(pastedTextItem(QStringLiteral("text-top")));
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded && shown.page->sourceTab(); }));
    TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
    ASSERT_TRUE(test::waitUntil([&] { return view->rows()->complete() && view->measured(); }, 60000));
    auto *page = shown.page->findChild<QScrollArea *>();
    ASSERT_NE(page, nullptr);
    const auto lineAtTop = [&] {
        const QPoint top = view->mapFrom(page->viewport(), QPoint(30, 0));
        const TranscriptBlocksView::TextPoint at = view->textPointAt(top);
        const QString text = view->rows()->index(at.row).data().toString();
        // The line of the text that holds that place.
        const qsizetype start = text.lastIndexOf(u'\n', std::max(0, at.offset - 1)) + 1;
        return text.mid(start, text.indexOf(u'\n', start) - start);
    };
    // Scrolled at once after the window grew taller, in the same turn as the page's new range:
    // the scroll is the user's, not the range's clamp.
    shown.page->resize(1000, 1000);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum() / 2);
    shown.settle();
    const QString before = lineAtTop();
    ASSERT_FALSE(before.isEmpty());
    for (const int width : {1400, 700, 1000}) {
        shown.page->resize(width, 900);
        ASSERT_TRUE(test::waitUntil([&] { return view->measured(); }, 60000));
        for (int i = 0; i < 10; ++i)
            shown.settle();
        EXPECT_EQ(lineAtTop(), before) << "at " << width;
    }
}

// A text the user pasted: no media, no automatic transform.
LibraryItem pastedTextItem(const QString &id)
{
    LibraryItem item = test::fakeMediaItem(id);
    item.title = QStringLiteral("Interview notes");
    item.url = QStringLiteral("urn:manual:text");
    item.platform = QStringLiteral("manual");
    item.mediaKind.reset();
    item.autoTransform = false;
    return item;
}

// A pasted text of tens of thousands of lines (about 4 MB) opens on its Source tab with its
// text in paragraphs that keep every word, first to last, in order. Cutting it into paragraphs
// once took time growing with the square of its length: the window froze and the tab stayed
// empty.
TEST(ItemPageWidgets, ALongPastedTranscriptOpensOnItsSourceTab)
{
    ShownPage shown;
    LibraryItem item = pastedTextItem(QStringLiteral("text-1"));
    QStringList lines;
    for (int i = 0; i < 32000; ++i)
        lines.append(QStringLiteral("Line %1: we talked about the river and the soil, then the summer came. Was it long? "
                                    "It was dry, and the well ran low by August.")
                         .arg(i));
    SourceState source;
    source.transcript = lines.join(u'\n');
    ASSERT_GT(source.transcript->size(), 4'000'000);
    shown.fake->source = source;
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded && shown.page->sourceTab(); }));
    shown.settle();
    ASSERT_EQ(shown.page->state()->tab, ItemTab::source());
    TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
    EXPECT_TRUE(view->isVisible());
    const TranscriptRowsModel &rows = *view->rows();
    ASSERT_TRUE(test::waitUntil([&] { return rows.complete(); }));
    ASSERT_GT(rows.rowCount(), 1000);
    EXPECT_TRUE(rows.index(0).data().toString().startsWith(QStringLiteral("Line 0: we talked")));
    EXPECT_TRUE(rows.index(rows.rowCount() - 1).data().toString().endsWith(lines.last()));
    qsizetype from = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QString text = rows.index(row).data().toString();
        const qsizetype at = source.transcript->indexOf(text.left(64), from);
        ASSERT_GE(at, from) << "row " << row << " keeps the text's order";
        from = at + 1;
    }
}

// A pasted text of many lines, such as a transcript kept as one line per sentence group, reads
// on its Source tab as its own lines: the rows that carry it are cut only at its line breaks,
// and they follow one another at the text's line spacing, with no gap the text does not have.
// A single line too long for one row is the only one cut inside.
TEST(ItemPageWidgets, APlainTextIsShownInItsOwnLinesWithoutBreaksOfItsOwn)
{
    QStringList lines;
    for (int i = 0; i < 700; ++i) {
        QString line = QStringLiteral("Line %1: we talked about the river and the soil").arg(i);
        // Lines of varied length, some of several sentences, so that sentence ends fall
        // everywhere; a blank line now and then.
        for (int k = 0; k < i % 5; ++k)
            line += QStringLiteral(", then the summer came. Was it long? It was dry");
        lines.append(line + u'.');
        if (i % 9 == 0)
            lines.append(QString());
    }
    const QString text = lines.join(u'\n');
    ShownPage shown;
    LibraryItem item = pastedTextItem(QStringLiteral("text-lines"));
    SourceState source;
    source.transcript = text;
    shown.fake->source = source;
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded && shown.page->sourceTab(); }));
    shown.settle();
    TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
    const TranscriptRowsModel &rows = *view->rows();
    ASSERT_TRUE(test::waitUntil([&] { return rows.complete() && view->measured(); }));
    ASSERT_GT(rows.rowCount(), 10);
    QStringList texts;
    for (int row = 0; row < rows.rowCount(); ++row) {
        texts.append(rows.index(row).data().toString());
        EXPECT_LE(texts.last().size(), kTranscriptParagraphLimit) << row;
    }
    EXPECT_EQ(texts.join(u'\n'), text) << "every row ends where one of the text's lines does";

    // As tall as the whole text laid out in one piece (each row rounds up its own height).
    const QFont font = Theme::textFont(15);
    QTextLayout whole(QString(text).replace(u'\n', QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    qreal height = 0;
    int lineCount = 0;
    for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
        line.setLineWidth(view->width() - 14);
        height += line.height() + 5;
        ++lineCount;
    }
    whole.endLayout();
    height -= 5;
    EXPECT_GE(view->height(), int(height));
    EXPECT_LE(view->height(), int(height) + rows.rowCount()) << lineCount << " lines in " << rows.rowCount() << " rows";
    shown.shot(QStringLiteral("item-plain-text-lines.png"));

    // One line longer than a row can hold is cut inside it; the lines around it are not.
    const QString longLine = QStringLiteral("We walked along the river for hours and nobody said a word about it. ").repeated(60).trimmed();
    const QList<QString> runs = transcriptLineRuns(QStringLiteral("First line.\n") + longLine + QStringLiteral("\nLast line."));
    ASSERT_GE(runs.size(), 3);
    EXPECT_EQ(runs.first(), QStringLiteral("First line."));
    EXPECT_EQ(runs.last(), QStringLiteral("Last line."));
    EXPECT_EQ(runs.mid(1, runs.size() - 2), transcriptParagraphs(longLine));
}

// The start of a long text, offered before the whole of it, opens the Source tab at once,
// to be read but not yet edited or copied; the whole text then follows on from the rows shown.
// A start whose text never comes whole goes, and the page opens as it would have without it.
TEST(ItemPageWidgets, ALongTextsStartShowsBeforeTheWholeAndGoesWhenTheWholeFails)
{
    LibraryItem item = pastedTextItem(QStringLiteral("text-2"));
    QStringList lines;
    for (int i = 0; i < 4000; ++i)
        lines.append(QStringLiteral("Line %1: the well ran low by August. Was it long? It was dry, and the road washed out.").arg(i));
    const QString text = lines.join(u'\n');
    const QList<QString> whole = transcriptLineRuns(text);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the whole fails" : "the whole comes");
        int resets = 0;
        ShownPage shown;
        shown.fake->sourceHead = text.left(kSourceHeadChars);
        shown.fake->sourceDelayMs = 1000;
        if (fails) {
            shown.fake->sourceError = std::make_exception_ptr(DecodeError(QStringLiteral("malformed JSON")));
        } else {
            SourceState source;
            source.transcript = text;
            shown.fake->source = source;
        }
        shown.open(item);
        ItemPageState &state = *shown.page->state();
        ASSERT_TRUE(test::waitUntil([&] { return shown.page->sourceTab() && state.tab == ItemTab::source(); }));
        shown.settle();
        EXPECT_FALSE(state.source.has_value());
        TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
        EXPECT_TRUE(view->isVisible());
        const TranscriptRowsModel &rows = *view->rows();
        ASSERT_GT(rows.rowCount(), 10);
        EXPECT_LT(rows.rowCount(), whole.size());
        EXPECT_FALSE(rows.complete());
        for (int row = 0; row < rows.rowCount(); ++row)
            ASSERT_EQ(rows.index(row).data().toString(), whole[row]) << row;
        QHash<QString, QPushButton *> buttons;
        for (QPushButton *button : shown.page->sourceTab()->findChildren<QPushButton *>())
            buttons.insert(button->text(), button);
        ASSERT_TRUE(buttons.value(QStringLiteral("Edit")) && buttons.value(QStringLiteral("Copy")));
        EXPECT_FALSE(buttons.value(QStringLiteral("Edit"))->isEnabled());
        EXPECT_FALSE(buttons.value(QStringLiteral("Copy"))->isEnabled());
        QObject::connect(view->rows(), &QAbstractItemModel::modelReset, view, [&] { ++resets; });
        if (!fails)
            shown.shot(QStringLiteral("item-long-text-start.png"));

        shown.fake->clock.advance(1000);
        if (fails) {
            ASSERT_TRUE(test::waitUntil([&] { return state.tab != ItemTab::source(); }));
            EXPECT_EQ(state.tab, ItemTab::summary());
            EXPECT_FALSE(state.source.has_value());
            EXPECT_FALSE(state.sourceHead.has_value());
            EXPECT_FALSE(state.hasSourceText());
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return state.source.has_value() && rows.complete(); }));
        EXPECT_EQ(resets, 0) << "the rows of the start stay; the rest is added to them";
        ASSERT_EQ(rows.rowCount(), whole.size());
        EXPECT_EQ(rows.index(rows.rowCount() - 1).data().toString(), whole.last());
        EXPECT_TRUE(buttons.value(QStringLiteral("Edit"))->isEnabled());
        EXPECT_TRUE(buttons.value(QStringLiteral("Copy"))->isEnabled());
        shown.settle();
        shown.shot(QStringLiteral("item-long-text-whole.png"));
    }
}

// A long pasted text arrives in parts: the paragraphs of its start at once, the rest cut off the
// main thread and appended, ending as the whole text's paragraphs. A rest that comes after the
// rows were set again is dropped, and one whose rows went away touches nothing.
TEST(ItemPageWidgets, ALongTextArrivesInPartsAndALateRestIsDropped)
{
    QStringList lines;
    for (int i = 0; i < 4000; ++i)
        lines.append(QStringLiteral("Line %1: the well ran low by August. Was it long? It was dry, and the road washed out.").arg(i));
    const QString text = lines.join(u'\n');
    const QList<QString> whole = transcriptLineRuns(text);
    const auto rowTexts = [](const TranscriptRowsModel &rows) {
        QList<QString> texts;
        for (int row = 0; row < rows.rowCount(); ++row)
            texts.append(rows.index(row).data().toString());
        return texts;
    };
    // Until the pool has ended every cut and their answers were delivered.
    const auto finishCuts = [] {
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
    };

    TranscriptRowsModel rows;
    rows.setPlainText(text);
    EXPECT_FALSE(rows.complete());
    ASSERT_GT(rows.rowCount(), 0) << "the start is shown at once";
    ASSERT_LT(rows.rowCount(), whole.size());
    EXPECT_EQ(rowTexts(rows), whole.mid(0, rows.rowCount()));
    ASSERT_TRUE(test::waitUntil([&] { return rows.complete(); }));
    EXPECT_EQ(rowTexts(rows), whole);

    rows.setPlainText(text);
    rows.setBlocks({{QStringLiteral("Ana"), 0, QStringLiteral("Only this.")}});
    EXPECT_TRUE(rows.complete());
    finishCuts();
    ASSERT_EQ(rows.rowCount(), 1) << "the late rest of the replaced text is dropped";
    EXPECT_EQ(rows.index(0).data().toString(), QStringLiteral("Only this."));

    auto gone = std::make_unique<TranscriptRowsModel>();
    gone->setPlainText(text);
    gone.reset();
    finishCuts();
}

// A long transcript's first frame is painted before its rows are all measured exactly: the
// batches that measure them wait for that frame instead of running ahead of it.
TEST(ItemPageWidgets, ALongTranscriptIsPaintedBeforeItsRowsAreMeasured)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("pod-3"));
    item.autoTransform = false;
    SourceState source;
    source.transcript = QStringLiteral("x");
    QList<TranscriptBlock> blocks;
    for (int i = 0; i < 2000; ++i)
        blocks.append({QStringLiteral("Speaker %1").arg(i % 2), 30.0 * i,
                       QStringLiteral("We talked about the river and the soil and the long dry summer. ").repeated(8)});
    source.transcriptBlocks = blocks;
    shown.fake->source = source;
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
    shown.page->state()->setTab(ItemTab::summary());
    shown.settle();

    struct FirstPaint : QObject {
        std::optional<bool> measured;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *view = static_cast<TranscriptBlocksView *>(watched);
            if (event->type() == QEvent::Paint && !measured && view->rows()->rowCount() > 0)
                measured = view->measured();
            return false;
        }
    } firstPaint;
    // The tab's view is made at once; it paints only once events run.
    shown.page->state()->setTab(ItemTab::source());
    ASSERT_NE(shown.page->sourceTab(), nullptr);
    TranscriptBlocksView *view = shown.page->sourceTab()->transcriptView();
    view->installEventFilter(&firstPaint);
    ASSERT_TRUE(test::waitUntil([&] { return firstPaint.measured.has_value(); }));
    EXPECT_FALSE(*firstPaint.measured);
    EXPECT_TRUE(test::waitUntil([&] { return view->measured(); }, 60000));
    view->removeEventFilter(&firstPaint);
}

TEST(ItemPageWidgets, NoteItemShowsItsBody)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("note-1"));
    item.url = QStringLiteral("urn:manual:note:1");
    item.platform = QStringLiteral("note");
    item.mediaKind.reset();
    item.title = QStringLiteral("Garden plan");
    shown.fake->source.reset();
    shown.open(item);
    shown.settle();
    EXPECT_FALSE(shown.page->state()->loadingNote);
    shown.shot(QStringLiteral("item-note.png"));
}

// Closing the window of a page whose editor has the focus: the editor's focus-out, posted
// while the window goes, no longer reaches the page, whose own part is destroyed by then.
TEST(ItemPageWidgets, EditorFocusOutWhileThePageGoesStaysAwayFromThePage)
{
    ShownPage shown;
    bool tearingDown = false;
    int postsInTeardown = 0;
    bool reachedThePage = false;
    QObject *pageObject = nullptr;
    // Connected before the page, so it hears each post first.
    QObject::connect(&shown.fake->bus, &NotificationBus::posted, [&](const QString &, const QVariantMap &info) {
        if (!tearingDown || info.value(QStringLiteral("object")) != QVariant(false))
            return;
        ++postsInTeardown;
        // Cut (and told) if the page were still listening, so it cannot run in a dead page.
        reachedThePage = QObject::disconnect(&shown.fake->bus, nullptr, pageObject, nullptr) || reachedThePage;
    });
    shown.open(test::fakeMediaItem(QStringLiteral("a")));
    pageObject = shown.page.get();
    // A new draft opens the page's inline editor.
    shown.page->state()->newDraft();
    QApplication::setActiveWindow(shown.page.get());
    QTextEdit *editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (editor = shown.page->findChild<QTextEdit *>()) != nullptr; }));
    editor->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return editor->hasFocus(); }));
    tearingDown = true;
    shown.page.reset();
    EXPECT_GT(postsInTeardown, 0);
    EXPECT_FALSE(reachedThePage);
}

TEST(ItemPageWidgets, FailedTranscriptionOffersTryAgain)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("fail-1"));
    item.title = QStringLiteral("Interview recording");
    item.autoTransform = false;
    item.transcriptionStatus = QStringLiteral("failed");
    item.transcriptionError = QStringLiteral("timeout");
    SourceState source;
    source.transcriptionStatus = QStringLiteral("failed");
    source.transcriptionError = QStringLiteral("timeout");
    shown.fake->source = source;
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
    shown.settle();
    const ItemSummaryStatus status = itemSummaryStatus(*shown.page->state(), false);
    EXPECT_EQ(status.text, QStringLiteral("Transcription didn't finish for this item."));
    EXPECT_TRUE(status.tryAgain);
    shown.shot(QStringLiteral("item-failed-transcription.png"));
}

TEST(ItemPageWidgets, ItemBeingSummarisedShowsTheLiveText)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("live-1"));
    item.title = QStringLiteral("A long lecture");
    SourceState source;
    source.transcript = QStringLiteral("Lecture text");
    source.autoTransform = true;
    source.transcriptionStatus = QStringLiteral("done");
    shown.fake->source = source;
    shown.fake->rounds = {{{TransformEvent::started(), TransformEvent::delta(QStringLiteral("## Summary\n\nThe lecture ")),
                            TransformEvent::delta(QStringLiteral("covers three ideas."))},
                           nullptr}};
    shown.open(item);
    shown.settle();
    EXPECT_EQ(shown.page->state()->summaryStream, QStringLiteral("## Summary\n\nThe lecture covers three ideas."));
    shown.shot(QStringLiteral("item-summarising.png"));
}

TEST(ItemPageWidgets, AgentNoticeNamingAnotherItemIsIgnored)
{
    ShownPage shown;
    LibraryItem item = test::fakeMediaItem(QStringLiteral("mine"));
    item.autoTransform = false;
    shown.fake->source = SourceState{};
    shown.open(item);
    ASSERT_TRUE(test::waitUntil([&] { return shown.page->state()->outputsLoaded; }));
    const int before = shown.fake->outputsCalls;
    shown.fake->bus.post(QStringLiteral("QuillaryBotChangedLibrary"), {{QStringLiteral("object"), QStringLiteral("other")}});
    shown.settle();
    EXPECT_EQ(shown.fake->outputsCalls, before);
    shown.fake->bus.post(QStringLiteral("QuillaryBotChangedLibrary"));
    shown.settle();
    EXPECT_EQ(shown.fake->outputsCalls, before + 1);
    shown.fake->bus.post(QStringLiteral("QuillaryBotChangedLibrary"), {{QStringLiteral("object"), QStringLiteral("mine")}});
    shown.settle();
    EXPECT_EQ(shown.fake->outputsCalls, before + 2);
}

// A page closed while its save runs: the save finishes into the old page's state and the next
// item's page sees none of it.
TEST(ItemPageWidgets, ClosingThePageMidSaveLeavesTheNextPageAlone)
{
    ShownPage first;
    first.fake->createDelayMs = 200;
    first.open(test::fakeMediaItem(QStringLiteral("a")));
    first.page->state()->newDraft();
    QCoro::Task<void> save = first.page->state()->saveDraftNote(QStringLiteral("for A"), false);
    std::weak_ptr<ItemPageState> oldState = first.page->state();
    first.page.reset();

    ShownPage second;
    second.open(test::fakeMediaItem(QStringLiteral("b")));
    first.fake->clock.advance(200);
    first.settle();
    ASSERT_TRUE(save.isReady());
    EXPECT_FALSE(second.page->state()->draftNoteId.has_value());
    EXPECT_TRUE(second.fake->createdTexts.isEmpty());
    EXPECT_EQ(first.fake->createdTexts, QStringList{QStringLiteral("for A")});
}

// The transcript keeps each turn's laid-out text between frames: turns with new text, and the
// same turns at another width, are drawn as a transcript shown afresh draws them.
TEST(ItemPageWidgets, TranscriptTurnsAreDrawnFromTheirPresentTextAndWidth)
{
    const QString first = QStringLiteral("We talked about the river and the soil. ").repeated(6);
    const QString second = QStringLiteral("Then the summer came, long and dry again. ").repeated(6);
    const auto drawn = [](TranscriptBlocksView &view) {
        QApplication::processEvents();
        return view.grab().toImage();
    };
    const auto fresh = [&drawn](const QString &text, int width) {
        TranscriptBlocksView view;
        view.resize(width, 10);
        view.setBlocks({{QStringLiteral("Ana"), 0, text}});
        view.show();
        return drawn(view);
    };
    TranscriptBlocksView view;
    view.resize(600, 10);
    view.setBlocks({{QStringLiteral("Ana"), 0, first}});
    view.show();
    EXPECT_EQ(drawn(view), fresh(first, 600));
    view.setBlocks({{QStringLiteral("Ana"), 0, second}});
    EXPECT_EQ(drawn(view), fresh(second, 600));
    view.resize(300, view.height());
    EXPECT_EQ(drawn(view), fresh(second, 300));
}

// Rows measured below what the page shows move nothing on screen: the shown part is not drawn
// again for each batch, and once every row is measured the view is as tall as a view measured
// at once.
TEST(ItemPageWidgets, TranscriptRowsMeasuredBelowTheShownPartDrawNothingUntilAllAre)
{
    QList<TranscriptBlock> blocks;
    for (int i = 0; i < 300; ++i)
        blocks.append({QStringLiteral("Speaker %1").arg(i % 2), 30.0 * i,
                       QStringLiteral("We talked about the river and the soil and the long dry summer. ").repeated(1 + i % 9)});
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(700, 500);
    auto *view = new TranscriptBlocksView;
    page.setWidget(view);
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++count;
            return false;
        }
    } paints;
    view->installEventFilter(&paints);
    view->setBlocks(blocks);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return paints.count > 0; }));
    ASSERT_FALSE(view->measured());
    const int first = paints.count;
    ASSERT_TRUE(test::waitUntil([&] { return view->measured(); }, 60000));
    // The last batch gives the view its measured height, which draws it once more.
    EXPECT_TRUE(test::waitUntil([&] { return paints.count > first; }));
    QApplication::processEvents();
    EXPECT_LE(paints.count - first, 2);

    QScrollArea fresh;
    fresh.setWidgetResizable(true);
    fresh.resize(700, 500);
    auto *whole = new TranscriptBlocksView;
    fresh.setWidget(whole);
    whole->setBlocks(blocks);
    fresh.show();
    ASSERT_TRUE(test::waitUntil([&] { return whole->measured(); }, 60000));
    EXPECT_EQ(view->height(), whole->height());
    view->removeEventFilter(&paints);
}

} // namespace
} // namespace quillary
