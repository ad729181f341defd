// The small views around an item's documents: the tab and chat chips, the formatting rail, the
// inline editor and the meta strip (its pin, Trash and folder commands against the development
// service).
#include "../app/ModelFixture.h"
#include "support/RecordingDiagnostics.h"

#include "item/ItemTabStrip.h"
#include "item/ChatChip.h"
#include "item/EditorRail.h"
#include "item/InlineEditor.h"
#include "item/ItemMetaStrip.h"
#include "item/TabChip.h"

#include "api/LibraryItemDisplay.h"
#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "item/ItemMetaDate.h"
#include "editor/EditorTextView.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTextCursor>
#include <QWheelEvent>

namespace quillary {
namespace {

// ---- Tab chip ------------------------------------------------------------------------------

TEST(TabChipTest, LabelsAreCutFromTwentySevenCharacters)
{
    // Up to 26 characters are shown whole; from 27 on, the first 24 are kept and an ellipsis
    // follows. The 23 c's, the flag and ddd make 23 + 1 + 3 = 27, so the label is cut and the flag
    // stays as the 24th. The 25 e's and the flag make 26, so nothing is cut, although the QString
    // holds 25 + 4 = 29 code units.
    const struct {
        QString label;
        QString shown;
    } rows[] = {
        {QString(26, QLatin1Char('a')), QString(26, QLatin1Char('a'))},
        {QString(27, QLatin1Char('b')), QString(24, QLatin1Char('b')) + QStringLiteral("\u2026")},
        {QString(), QString()},
        // Characters as a reader counts them: a flag is one, never split.
        {QString(23, QLatin1Char('c')) + QStringLiteral("\U0001F1E9\U0001F1EA") + QStringLiteral("ddd"),
         QString(23, QLatin1Char('c')) + QStringLiteral("\U0001F1E9\U0001F1EA\u2026")},
        {QString(25, QLatin1Char('e')) + QStringLiteral("\U0001F1E9\U0001F1EA"),
         QString(25, QLatin1Char('e')) + QStringLiteral("\U0001F1E9\U0001F1EA")},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(TabChip::shownLabel(row.label), row.shown) << row.label.toStdString();
        TabChip chip(row.label);
        EXPECT_EQ(chip.labelButton()->text(), row.shown);
    }
}

TEST(TabChipTest, DeleteButtonOnlyOnAnActiveChipWithADeleteAction)
{
    // Both conditions must hold for the button to show. With the button beside it, the label's
    // trailing padding drops from 10 to 2.
    const struct {
        bool active;
        bool deletable;
        bool shown;
        int trailing;
    } rows[] = {
        {true, true, true, 2},
        {true, false, false, 10},
        {false, true, false, 10},
        {false, false, false, 10},
    };
    for (const auto &row : rows) {
        TabChip chip(QStringLiteral("Notes"), row.active);
        chip.setDeletable(row.deletable);
        // isVisible() is false for a child of a hidden window, so the chip has to be shown before
        // the button is checked.
        chip.show();
        EXPECT_EQ(chip.deleteButtonShown(), row.shown) << row.active << row.deletable;
        EXPECT_EQ(chip.deleteButton()->isVisible(), row.shown) << row.active << row.deletable;
        EXPECT_EQ(chip.labelTrailingPadding(), row.trailing) << row.active << row.deletable;
    }
}

TEST(TabChipTest, ColoursFollowTintActivityAndHover)
{
    TabChip chip(QStringLiteral("Notes"));
    EXPECT_EQ(chip.labelColor(), Theme::muted);
    // Enter and leave events are sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&chip, &enter);
    EXPECT_TRUE(chip.hovering());
    EXPECT_EQ(chip.labelColor(), Theme::ink);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chip, &leave);
    EXPECT_FALSE(chip.hovering());
    EXPECT_EQ(chip.labelColor(), Theme::muted);
    chip.setActive(true);
    EXPECT_EQ(chip.labelColor(), Theme::ink);

    // A tint wins over the plain colours: active and hovered chips were ink above, and both take
    // the tint now.
    chip.setTint(Theme::accentBright);
    EXPECT_EQ(chip.labelColor(), Theme::accentBright) << "active";
    chip.setActive(false);
    QCoreApplication::sendEvent(&chip, &enter);
    EXPECT_EQ(chip.labelColor(), Theme::accentBright) << "hovered";
}

TEST(TabChipTest, ClicksReachTheActionAndTheDeleteAction)
{
    TabChip chip(QStringLiteral("Notes"), true);
    chip.setDeletable(true);
    chip.show();
    QSignalSpy clicked(&chip, &TabChip::clicked);
    QSignalSpy deleted(&chip, &TabChip::deleteClicked);
    // QAbstractButton::click() does nothing on a disabled button, so a count of 1 also shows that
    // the button is enabled.
    chip.labelButton()->click();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(deleted.count(), 0);
    chip.deleteButton()->click();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(chip.deleteButton()->toolTip(), QStringLiteral("Delete"));
}

TEST(ItemTabStripChipsTest, DocumentChipsAreTabChipsWithTheirDeleteButton)
{
    ItemTabStrip strip;
    ItemTabChip fresh{QStringLiteral("New tab +"), ItemTabChip::Action::newDraft, {}, {}, false, true, 0};
    // This chip is active and carries the id n1, so it gets a delete button, and n1 is what
    // deleteClicked must report. The new-tab chip is not active and has no id, so it gets none.
    ItemTabChip note{QStringLiteral("Reading list"), ItemTabChip::Action::open, ItemTab::note(QStringLiteral("n1")),
                     QStringLiteral("n1"), true, false, 1};
    ItemTabChip other{QStringLiteral("Other"), ItemTabChip::Action::open, ItemTab::note(QStringLiteral("n2")),
                      QStringLiteral("n2"), false, false, 1};
    strip.setChips({fresh, note, other});
    strip.resize(600, 120);
    strip.show();
    const QList<TabChip *> chips = strip.findChildren<TabChip *>();
    ASSERT_EQ(chips.size(), 3);
    TabChip *newTab = nullptr;
    TabChip *active = nullptr;
    // Chips are picked out by label, so the test does not lean on the order in which findChildren
    // lists them.
    for (TabChip *chip : chips) {
        if (chip->label() == fresh.label)
            newTab = chip;
        if (chip->label() == note.label)
            active = chip;
    }
    ASSERT_TRUE(newTab && active);
    EXPECT_EQ(newTab->labelColor(), Theme::accentBright);
    EXPECT_FALSE(newTab->deleteButtonShown());
    EXPECT_TRUE(active->deleteButtonShown());

    QStringList deletes;
    QList<ItemTabChip> clicks;
    QObject::connect(&strip, &ItemTabStrip::deleteClicked, &strip, [&](const QString &id) { deletes.append(id); });
    QObject::connect(&strip, &ItemTabStrip::chipClicked, &strip, [&](const ItemTabChip &chip) { clicks.append(chip); });
    active->deleteButton()->click();
    EXPECT_EQ(deletes, QStringList{QStringLiteral("n1")});
    newTab->labelButton()->click();
    // The signal hands over the whole chip, so a listener has its action and tab without looking
    // them up.
    EXPECT_EQ(clicks, QList<ItemTabChip>{fresh});
}

TEST(ItemTabStripChipsTest, AWideRowScrollsSidewaysAndLetsUpAndDownThrough)
{
    ItemTabStrip strip;
    QList<ItemTabChip> chips;
    for (int i = 0; i < 12; ++i)
        chips.append({QStringLiteral("Document number %1").arg(i), ItemTabChip::Action::open,
                      ItemTab::note(QString::number(i)), QString::number(i), i == 0, false, 1});
    strip.setChips(chips);
    strip.resize(400, 120);
    strip.show();
    auto *first = strip.findChildren<TabChip *>().value(0);
    ASSERT_NE(first, nullptr);
    // The chips' parent is the row that moves, and the row's parent is the fixed area that
    // receives the wheel events. Scrolling to the right therefore shows as a negative x on the
    // row.
    QWidget *row = first->parentWidget();
    const int x0 = row->x();
    EXPECT_EQ(x0, 0);
    EXPECT_GT(row->width(), 400);
    const QPointF at(10, 10);
    // A turn of the wheel with only a vertical delta must leave the row in place and the event
    // unaccepted. Qt passes an unaccepted wheel event on to the parent widget, which is how the
    // page gets to scroll.
    QWheelEvent down(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(row->parentWidget(), &down);
    EXPECT_EQ(row->x(), 0);
    EXPECT_FALSE(down.isAccepted()) << "the page scrolls";
    // The pixel delta is applied one to one: -80 takes the row from x 0 to x -80.
    QWheelEvent sideways(at, at, QPoint(-80, 0), QPoint(), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(row->parentWidget(), &sideways);
    EXPECT_EQ(row->x(), -80);
    // The delta is far larger than the row, to reach the end stop. There the row's right edge
    // lines up with the right edge of the area around it, so no empty space shows after the last
    // chip.
    QWheelEvent far(at, at, QPoint(-100000, 0), QPoint(), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(row->parentWidget(), &far);
    EXPECT_EQ(row->x() + row->width(), row->parentWidget()->width()) << "stops at the last chip";
}

// ---- Formatting rail -----------------------------------------------------------------------

TEST(EditorRailTest, FifteenButtonsInFourGroupsPostTheirCommandNames)
{
    NotificationBus bus;
    EditorRail rail(EditorRail::formattingGroups(), nullptr, &bus);
    rail.show();
    ASSERT_EQ(rail.groups().size(), 4);
    // Four groups have three gaps between them, and each gap gets a separator.
    EXPECT_EQ(rail.findChildren<QWidget *>(QStringLiteral("railSeparator")).size(), 3);

    // The help text is both the button's object name and its tooltip, and the command is the name
    // sent on the bus. The entries stand in the rail's order from top to bottom, which the
    // position check in the loop relies on.
    const struct {
        const char *help;
        const char *command;
    } table[] = {
        {"Heading 1", "h1"},     {"Heading 2", "h2"},         {"Heading 3", "h3"},           {"Bold", "bold"},
        {"Italic", "italic"},    {"Underline", "underline"},  {"Strikethrough", "strike"},   {"Highlight", "highlight"},
        {"Inline code", "inlineCode"}, {"Link", "link"},      {"Bulleted list", "bullet"},   {"Numbered list", "numbered"},
        {"Checklist", "todo"},   {"Quote", "quote"},          {"Insert image", "insertImage"},
    };
    const QList<QAbstractButton *> buttons = rail.findChildren<QAbstractButton *>();
    ASSERT_EQ(buttons.size(), 15);
    QStringList posted;
    QObject::connect(&bus, &NotificationBus::posted, &rail, [&](const QString &name, const QVariantMap &info) {
        EXPECT_EQ(name, QStringLiteral("quillary.mac.editor.command"));
        posted.append(info.value(QStringLiteral("object")).toString());
    });
    // Starting at -1 lets a first button at y 0 pass. y() is measured within the parent widget, so
    // the comparison counts on the buttons sharing one parent.
    int top = -1;
    for (const auto &row : table) {
        auto *button = rail.findChild<QAbstractButton *>(QString::fromUtf8(row.help));
        ASSERT_NE(button, nullptr) << row.help;
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(row.help));
        EXPECT_GT(button->y(), top) << row.help << " sits below the one before";
        top = button->y();
        // Clearing before each click makes the exact comparison below prove that this click posted
        // its own command once. Nothing is waited for in between, so the bus must deliver before
        // click() returns.
        posted.clear();
        button->click();
        EXPECT_EQ(posted, QStringList{QString::fromLatin1(row.command)}) << row.help;
    }
    // The posted names are ones the editor understands.
    for (const QString &name : posted)
        EXPECT_TRUE(editorCommandFromRaw(name).has_value());
}

TEST(EditorRailTest, HoverLightensAButtonAndAnEmptyRailIsItsPadding)
{
    NotificationBus bus;
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    frame.setPalette(palette);
    auto *rail = new EditorRail(EditorRail::formattingGroups(), &frame, &bus);
    rail->move(10, 10);
    frame.resize(60, rail->sizeHint().height() + 20);
    frame.show();
    auto *bold = rail->findChild<QAbstractButton *>(QStringLiteral("Bold"));
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(bold->size(), QSize(28, 28));
    // The button's look is compared through pictures taken before, during and after the hover.
    // Equal pictures before and after mean that leaving restores the plain look completely.
    const QImage before = bold->grab().toImage();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(bold, &enter);
    const QImage hovered = bold->grab().toImage();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bold, &leave);
    const QImage after = bold->grab().toImage();
    EXPECT_EQ(before, after);
    // The point is 3 across and 14 down in logical pixels: near the left edge, halfway down the 28
    // high button, to read the background and not the glyph. A grab is measured in device pixels,
    // hence the scaling; at a ratio of 2 the pixel read is (6, 28).
    const QPoint corner(int(3 * hovered.devicePixelRatio()), int(14 * hovered.devicePixelRatio()));
    EXPECT_GT(qGray(hovered.pixel(corner)), qGray(before.pixel(corner))) << "the washed background";
    // The glyph's strokes turn from muted to ink.
    int brightest = 0;
    int brightestBefore = 0;
    // Both pictures are of the same button at the same size, so one pair of bounds serves for
    // both. Ink is lighter than muted, so a change of stroke colour raises the brightest grey
    // found.
    for (int y = 0; y < hovered.height(); ++y) {
        for (int x = 0; x < hovered.width(); ++x) {
            brightest = std::max(brightest, qGray(hovered.pixel(x, y)));
            brightestBefore = std::max(brightestBefore, qGray(before.pixel(x, y)));
        }
    }
    EXPECT_GT(brightest, brightestBefore);

    EditorRail empty({}, nullptr, &bus);
    EXPECT_EQ(empty.sizeHint(), QSize(8, 20));
    EXPECT_TRUE(empty.findChildren<QAbstractButton *>().isEmpty());

    // The enter event is used again to leave one button hovered in the saved picture.
    QCoreApplication::sendEvent(rail->findChild<QAbstractButton *>(QStringLiteral("Checklist")), &enter);
    test::saveUiShot(frame.grab().toImage(), QStringLiteral("editor-rail.png"));
}

// ---- Inline editor -------------------------------------------------------------------------

TEST(InlineEditorTest, HeightStartsAtSixtyAndFollowsTheTypedText)
{
    NotificationBus bus;
    ManualClock clock;
    DocumentEditor::Services services;
    services.bus = &bus;
    services.clock = &clock;
    services.store = std::shared_ptr<EditorDocumentStore>();
    DocumentEditor::Inputs inputs;
    inputs.initial = QStringLiteral("One line");
    // The callback keeps a reference to this list. It is declared before the page, as are the bus
    // and the clock, so all three outlive the editor, which is destroyed with the page.
    QList<qreal> heard;
    inputs.onHeight = [&heard](qreal h) { heard.append(h); };
    QWidget page;
    page.resize(700, 900);
    // The page owns the editor through the parent link, so nothing deletes it here. The inputs are
    // moved from and must not be read afterwards.
    auto *editor = new InlineEditor(std::move(inputs), &page, services);
    editor->setGeometry(0, 0, 700, editor->height());
    // 60 is the height before any text has been measured. The first report may be lower, which is
    // why the bound further down is 40 and not 60.
    EXPECT_EQ(editor->editorHeight(), 60);
    EXPECT_EQ(editor->height(), 60);
    QSignalSpy heights(editor, &InlineEditor::heightChanged);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return !heard.isEmpty(); }));
    const qreal first = editor->editorHeight();
    EXPECT_GE(first, 40);

    QTextCursor cursor(editor->editor()->textView()->document());
    cursor.movePosition(QTextCursor::End);
    // The lines go in through a cursor on the document and not as key presses, so the height has
    // to follow the document itself. Thirty lines must add more than 300, which is over 10 for
    // each line.
    for (int i = 0; i < 30; ++i)
        cursor.insertText(QStringLiteral("\nAnother line of the note"));
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorHeight() > first + 300; }));
    // The measured height can have a fraction while a widget's height is a whole number, so it is
    // rounded up: 412.3 would give 413. Rounding down could cut off the bottom of the text.
    EXPECT_EQ(editor->height(), int(std::ceil(editor->editorHeight())));
    EXPECT_EQ(heard.last(), editor->editorHeight()) << "the host's own callback hears the height too";
    EXPECT_GE(heights.count(), 1);
    test::saveUiShot(page.grab().toImage(), QStringLiteral("inline-editor.png"));
    editor->dismantle();
}

// ---- Meta strip and chat chip against the development service ------------------------------

class MetaStripTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        model = makeModel();
        // The item is added to the service and then fetched through the client, so the strips are
        // given a row as the service sends it and not one put together by hand.
        addItem(QStringLiteral("meta-1"), QStringLiteral("A talk"));
        item = test::runTask(client().fetchItem(QStringLiteral("meta-1")));
    }

    std::unique_ptr<AppModel> model;
    LibraryItem item;
};

TEST_F(MetaStripTest, MetaTextOfKindAndDuration)
{
    LibraryItem video;
    video.platform = QStringLiteral("youtube");
    // Seconds are dropped, not rounded: 3725 is 3600 + 120 + 5 and gives 1h 2m, and 754.9 is 12
    // minutes and a rest and gives 12m. A duration of 59 still shows as 0m, while a missing, zero
    // or negative one leaves out both the dot and the time.
    const struct {
        std::optional<double> duration;
        const char *text;
    } rows[] = {
        {3725, "YouTube \u00B7 1h 2m"}, {59, "YouTube \u00B7 0m"},   {3600, "YouTube \u00B7 1h 0m"},
        {std::nullopt, "YouTube"},      {0, "YouTube"},              {-5, "YouTube"},
        {754.9, "YouTube \u00B7 12m"},
    };
    for (const auto &row : rows) {
        video.durationSeconds = row.duration;
        EXPECT_EQ(ItemMetaStrip::metaText(video), QString::fromUtf8(row.text)) << row.text;
    }
}

TEST_F(MetaStripTest, DateSlotFolderLabelAndPinFace)
{
    const QDateTime now = m_clock.now();
    // The expected texts come from itemMetaDateText with the same virtual now, so the table checks
    // that the strip reads the stored string and goes by the model's time, whatever the wording
    // is. The dates are written both with and without milliseconds, and a text that is no date
    // shows nothing.
    const struct {
        QString createdAt;
        QString shown;
    } rows[] = {
        {now.addSecs(-600).toString(Qt::ISODateWithMs), itemMetaDateText(now.addSecs(-600), now)},
        {now.addDays(-2).toString(Qt::ISODate), itemMetaDateText(now.addDays(-2), now)},
        {QStringLiteral("last tuesday"), QString()},
    };
    for (const auto &row : rows) {
        LibraryItem shown = item;
        shown.createdAt = row.createdAt;
        ItemMetaStrip strip(model.get(), shown, false);
        EXPECT_EQ(strip.shownDate(), row.shown) << row.createdAt.toStdString();
    }
    // Guards the table above: if both ages gave the same text, its rows could not tell one date
    // from the other.
    EXPECT_NE(itemMetaDateText(now.addSecs(-600), now), itemMetaDateText(now.addDays(-2), now));

    LibraryItem noFolder = item;
    noFolder.folderName.reset();
    ItemMetaStrip strip(model.get(), noFolder, false);
    EXPECT_EQ(strip.folderLabel(), QStringLiteral("Folder"));
    EXPECT_EQ(strip.pinButton()->toolTip(), QStringLiteral("Pin"));
    EXPECT_EQ(strip.folderButton()->toolTip(), QStringLiteral("Move to a folder"));
    EXPECT_EQ(strip.trashButton()->toolTip(), QStringLiteral("Move to Trash"));
    // The tooltip names what the next click does and not the present state, so a pinned strip
    // offers Unpin.
    strip.setPinned(true);
    EXPECT_EQ(strip.pinButton()->toolTip(), QStringLiteral("Unpin"));
    noFolder.folderName = QStringLiteral("Reading");
    strip.setItem(noFolder);
    EXPECT_EQ(strip.folderLabel(), QStringLiteral("Reading"));
}

TEST_F(MetaStripTest, PinAndUnpinThroughTheModel)
{
    ItemMetaStrip strip(model.get(), item, false);
    strip.show();
    strip.pinButton()->click();
    // The click only starts the request, so the service's own record is polled until the pin
    // arrives there.
    ASSERT_TRUE(test::waitUntil([&] { return service().state().findItem(demoId(), QStringLiteral("meta-1"))->pinned; }));
    EXPECT_TRUE(std::any_of(model->library().pinned().begin(), model->library().pinned().end(),
                            [](const LibraryItem &row) { return row.userItemId == QStringLiteral("meta-1"); }));

    // The page hands the new pin state over; the next click unpins.
    strip.setPinned(true);
    strip.pinButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !service().state().findItem(demoId(), QStringLiteral("meta-1"))->pinned; }));
    // Pinning and unpinning are both a POST to this path, so the two clicks add up to 2.
    EXPECT_EQ(countRequests("POST", "/api/items/meta-1/pin"), 2);
}

TEST_F(MetaStripTest, TrashMovesTheItemToTrash)
{
    ItemMetaStrip strip(model.get(), item, false);
    strip.show();
    strip.trashButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return service().state().findItem(demoId(), QStringLiteral("meta-1"))->isInTrash(); }));
    // This count takes every path that begins with the item's path, and the next takes that path
    // alone. Both being 1 means the only DELETE was the plain one.
    EXPECT_EQ(countRequestsStartingWith("DELETE", "/api/items/meta-1"), 1);
    EXPECT_EQ(countRequests("DELETE", "/api/items/meta-1"), 1) << "a move to Trash, not a permanent deletion";
}

TEST_F(MetaStripTest, FolderButtonReportsItsBoundsAndFollowsThePanelState)
{
    QWidget page;
    page.resize(800, 80);
    auto *strip = new ItemMetaStrip(model.get(), item, false, &page);
    // The offset of 20 and 10 makes the strip's coordinates differ from the page's, so an anchor
    // that was not mapped to the page would fail the checks below.
    strip->setGeometry(20, 10, 760, 50);
    page.show();
    QSignalSpy moved(strip, &ItemMetaStrip::folderAnchorChanged);
    const QRect anchor = strip->folderAnchor(&page);
    EXPECT_FALSE(anchor.isEmpty());
    EXPECT_EQ(anchor.size(), strip->folderButton()->size());
    EXPECT_EQ(anchor.topLeft(), strip->folderButton()->mapTo(&page, QPoint()));
    // Without an argument, the anchor is the button's place inside the strip.
    EXPECT_EQ(strip->folderAnchor(), strip->folderButton()->geometry());

    // A longer folder name moves the button's bounds, and the strip says so.
    LibraryItem filed = item;
    filed.folderName = QStringLiteral("A folder with a much longer name");
    strip->setItem(filed);
    // The new bounds are read only after the signal, since the button may not be laid out again by
    // the time setItem returns.
    ASSERT_TRUE(test::waitUntil([&] { return moved.count() > 0; }));
    EXPECT_NE(strip->folderAnchor(&page), anchor);

    // The page owns the panel state; the button's ink follows it.
    const QImage closed = strip->folderButton()->grab().toImage();
    strip->setFolderMenuOpen(true);
    EXPECT_NE(strip->folderButton()->grab().toImage(), closed);
}

TEST_F(MetaStripTest, FolderClicksFlipThePanelAndLoadTheFoldersOnce)
{
    // Not shown, so the folder path beside it asks for nothing.
    ItemMetaStrip strip(model.get(), item, false);
    QSignalSpy flips(&strip, &ItemMetaStrip::folderMenuOpenChanged);
    // The list has to start empty, because that is what makes a click fetch the folders.
    ASSERT_TRUE(model->library().folders().isEmpty());

    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flips.count() == 1; }));
    EXPECT_TRUE(flips.at(0).at(0).toBool());
    EXPECT_TRUE(strip.folderMenuOpen());
    ASSERT_TRUE(test::waitUntil([&] { return !model->library().folders().isEmpty(); }));
    EXPECT_EQ(countRequests("GET", "/api/folders"), 1);

    // Closing flips back; the folders are there, so nothing is fetched again.
    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flips.count() == 2; }));
    EXPECT_FALSE(flips.at(1).at(0).toBool());
    EXPECT_FALSE(strip.folderMenuOpen());
    // The third click opens the panel again, this time with folders already in the library, so it
    // shows that opening alone does not cause a fetch.
    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flips.count() == 3; }));
    EXPECT_EQ(countRequests("GET", "/api/folders"), 1);
}

TEST_F(MetaStripTest, EachClickFetchesTheFoldersWhileTheListIsEmpty)
{
    const auto diagnostics = test::RecordingDiagnostics::startRecording();
    ItemMetaStrip strip(model.get(), item, false);
    QSignalSpy flips(&strip, &ItemMetaStrip::folderMenuOpenChanged);
    // The fault applies to the next such request alone: the first click gets the 500 and the
    // second gets the folders.
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/folders"), 500, QJsonObject{});
    strip.folderButton()->click();
    // The failure is awaited through its recorded diagnostic, because the folder list is empty
    // both before and after it and cannot show that the answer has come.
    ASSERT_TRUE(test::waitUntil([&] { return diagnostics->names().contains(QStringLiteral("item.meta_strip.folders_failed")); }));
    test::RecordingDiagnostics::stopRecording();
    EXPECT_EQ(countRequests("GET", "/api/folders"), 1);
    EXPECT_TRUE(model->library().folders().isEmpty()) << "a failure leaves the list empty";
    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !model->library().folders().isEmpty(); }));
    EXPECT_EQ(countRequests("GET", "/api/folders"), 2);
    // The first click opened the panel and the second closed it, yet both fetched. The fetch
    // depends on the list being empty and not on which way the panel flips.
    EXPECT_EQ(flips.count(), 2);
}

TEST_F(MetaStripTest, OpeningThePanelCommitsANoteBornHereAndClosingCommitsNothing)
{
    // The row is made locally and registered as a draft, with no item added to the service for it.
    // The strip therefore starts from a note that has yet to be committed.
    const LibraryItem row = model->library().localNoteRow(QStringLiteral("note-here"), std::nullopt);
    m_noteBirth->addDraft(QStringLiteral("note-here"), NoteBirth::Draft{row, std::nullopt});
    ItemMetaStrip strip(model.get(), row, false);
    // The panel is set open before the spy is attached, so this change is not counted and the
    // first click is a closing one.
    strip.setFolderMenuOpen(true);
    QSignalSpy flips(&strip, &ItemMetaStrip::folderMenuOpenChanged);
    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flips.count() == 1; }));
    EXPECT_TRUE(m_noteBirth->hasDraft(QStringLiteral("note-here"))) << "closing commits nothing";

    strip.folderButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return flips.count() == 2; }));
    // A commit takes the note out of the drafts but keeps its id in bornHere, so the two checks
    // together tell a committed note from one that was merely dropped.
    EXPECT_FALSE(m_noteBirth->hasDraft(QStringLiteral("note-here")));
    EXPECT_TRUE(m_noteBirth->bornHere().contains(QStringLiteral("note-here")));
    EXPECT_TRUE(std::any_of(model->library().items().begin(), model->library().items().end(), [](const LibraryItem &r) {
        return r.userItemId == QStringLiteral("note-here");
    })) << "the committed row is listed";
    // The creation the model tracks ends before the test does.
    ASSERT_TRUE(
        test::waitUntil([&] { return !model->library().creatingNotes().contains(QStringLiteral("note-here")); }));
}

TEST_F(MetaStripTest, ChatChipFlipsTheItemChat)
{
    ChatChip chip(model.get());
    EXPECT_EQ(chip.label(), QStringLiteral("Open Chat"));
    EXPECT_FALSE(chip.isActive());
    EXPECT_FALSE(chip.deleteButtonShown());
    // No event loop runs between the click and the checks, so the model and the chip's label must
    // both have changed by the time click() returns.
    chip.labelButton()->click();
    EXPECT_TRUE(model->navigation().itemChatOpen());
    EXPECT_EQ(chip.label(), QStringLiteral("Hide chat"));
    chip.labelButton()->click();
    EXPECT_FALSE(model->navigation().itemChatOpen());
    EXPECT_EQ(chip.label(), QStringLiteral("Open Chat"));
    model->navigation().setItemChatOpen(true);
    EXPECT_EQ(chip.label(), QStringLiteral("Hide chat")) << "follows the model whoever changed it";

    ItemTabStrip strip;
    // The chat is already open when the strip gets the model, so its chip must take the right
    // label from the present state and not wait for a change.
    strip.setChatModel(model.get());
    ASSERT_NE(strip.chatChip(), nullptr);
    EXPECT_EQ(strip.chatChip()->label(), QStringLiteral("Hide chat"));
}

TEST_F(MetaStripTest, Pictures)
{
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Theme::canvas);
    page.setPalette(palette);
    page.resize(880, 190);
    LibraryItem shown = item;
    shown.platform = QStringLiteral("youtube");
    shown.durationSeconds = 3725;
    shown.folderName = QStringLiteral("Research");
    shown.createdAt = m_clock.now().addSecs(-600).toString(Qt::ISODate);
    auto *strip = new ItemMetaStrip(model.get(), shown, true, &page);
    strip->setGeometry(0, 10, 880, 50);
    strip->setFolderMenuOpen(true);
    auto *tabs = new ItemTabStrip(&page);
    tabs->setChatModel(model.get());
    tabs->setChips({
        {QStringLiteral("New tab +"), ItemTabChip::Action::newDraft, {}, {}, false, true, 0},
        {QStringLiteral("Adapt+"), ItemTabChip::Action::adapt, {}, {}, false, true, 0},
        {QStringLiteral("Adaptive summary"), ItemTabChip::Action::open, ItemTab::summary(), QStringLiteral("s"), true, false, 1},
        {QStringLiteral("A rather long note title that is cut"), ItemTabChip::Action::open, ItemTab::note(QStringLiteral("n")),
         QStringLiteral("n"), false, false, 1},
        {QStringLiteral("Source"), ItemTabChip::Action::open, ItemTab::source(), {}, false, false, 1},
    });
    tabs->setGeometry(0, 80, 880, 100);
    page.show();
    // Runs the pending layout events, so that the picture and the position checks see the widgets
    // in their final places.
    QCoreApplication::processEvents();
    test::saveUiShot(page.grab().toImage(), QStringLiteral("item-meta-strip-and-chips.png"));

    // The strip's controls and the chips, all shown at once: each is on the page, none covers
    // another, the chat chip ends the chips' first row, and the long title is cut.
    const auto onPage = [&](const QWidget *w) { return QRect(w->mapTo(&page, QPoint()), w->size()); };
    const QList<const QWidget *> controls{strip->pinButton(), strip->folderButton(), strip->trashButton()};
    for (qsizetype i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(controls[i]->isVisible());
        EXPECT_TRUE(onPage(strip).contains(onPage(controls[i])));
        // Starting after i compares each pair once and keeps a control from being compared with
        // itself, which would always intersect.
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(onPage(controls[i]).intersects(onPage(controls[j])));
    }
    QList<TabChip *> chips = tabs->findChildren<TabChip *>();
    ASSERT_NE(tabs->chatChip(), nullptr);
    // The chat chip is a TabChip too, so findChildren lists it with the others. Without it, the
    // count matches the five chips set above and the overlap checks do not compare it with itself.
    chips.removeOne(tabs->chatChip());
    ASSERT_EQ(chips.size(), 5);
    const QRect chat = onPage(tabs->chatChip());
    EXPECT_TRUE(QRect(0, 0, 880, 190).contains(chat));
    QStringList labels;
    for (qsizetype i = 0; i < chips.size(); ++i) {
        SCOPED_TRACE(chips[i]->label().toStdString());
        const QRect chip = onPage(chips[i]);
        labels.append(chips[i]->labelButton()->text());
        // This rectangle is the strip's own place on the page, so no chip may reach outside the
        // strip.
        EXPECT_TRUE(QRect(0, 80, 880, 100).contains(chip));
        EXPECT_FALSE(chip.intersects(chat));
        // Only a chip with the same top shares the chat chip's row. A chip in another row may lie
        // anywhere across the page, so the order from left to right is not asked of it.
        if (chip.top() == chat.top()) {
            EXPECT_LT(chip.right(), chat.left());
        }
        for (qsizetype j = i + 1; j < chips.size(); ++j)
            EXPECT_FALSE(chip.intersects(onPage(chips[j])));
    }
    // The title is 36 characters long, so the cut from 27 on applies: the first 24 end exactly
    // after the word title, and the ellipsis follows.
    EXPECT_TRUE(labels.contains(QStringLiteral("A rather long note title\u2026"))) << labels.join(u'|').toStdString();
}

} // namespace
} // namespace quillary
