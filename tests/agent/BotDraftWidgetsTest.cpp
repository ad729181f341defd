// The draft card, the pill button, the draft reader over the development service, and the
// background task card.
#include "ScriptedBotService.h"

#include "agent/BotClient.h"
#include "agent/BotThreadModel.h"
#include "agent/BotDraftCard.h"
#include "agent/BotDraftReader.h"
#include "agent/BotPillButton.h"
#include "agent/BotStatusLine.h"
#include "agent/BotTaskCard.h"
#include "agent/BotTaskLine.h"

#include "app/ui/UiShots.h"
#include "devservice/DevState.h"
#include "endpoints/EndpointFixture.h"
#include "platform/Clock.h"
#include "markdown/MarkdownText.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillary {
namespace {

using test::waitUntil;

// A card as it shows in the conversation: on the conversation's dark background.
QImage onCanvas(QWidget &card)
{
    // Lets pending layout work finish first, so that the size read on the next line is the settled
    // one.
    QCoreApplication::processEvents();
    QImage image(card.size(), QImage::Format_ARGB32);
    image.fill(QColor(0x10, 0x10, 0x0E));
    // DrawChildren alone leaves out the widget's window background, which would otherwise be
    // painted over the dark fill.
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Uses the same locale and zone that the live card is given through setTimeFormat, so the two
// lines can be compared as plain text.
QString botTaskLineForTest(const BotTurn &turn)
{
    return botTaskLine(turn, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
}

// --- Draft card and pill ------------------------------------------------------------------------

TEST(BotDraftCardTest, WorkingNotesAreALinkAndOtherDraftsACardWithOpen)
{
    // The last field of the draft reference picks the form: true gives the underlined link, false
    // the card. The untitled draft shows that an empty title still gets a card.
    const struct {
        const char *name;
        BotDraftRef draft;
        bool card;
    } cases[] = {
        {"working notes", BotDraftRef{1, QStringLiteral("d-notes"), QStringLiteral("Scratch"), 120, true}, false},
        {"a document", BotDraftRef{2, QStringLiteral("d-doc"), QStringLiteral("Reading list for March"), 900, false}, true},
        {"no title", BotDraftRef{3, QStringLiteral("d-empty"), QString(), 10, false}, true},
        {"a long title",
         BotDraftRef{4, QStringLiteral("d-long"), QStringLiteral("A very long title that goes on and on past the width of the side panel"), 10, false},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BotDraftCard card(c.draft);
        // At 320 pixels the long title cannot fit, which forces the shortening checked below. The
        // card must also be shown, because isVisible() is false for the children of a hidden
        // parent.
        card.resize(320, card.sizeHint().height());
        card.show();
        QSignalSpy opened(&card, &BotDraftCard::openRequested);
        QStringList texts;
        // Hidden labels are left out, so the list holds what a user would read and not what merely
        // exists in the widget tree.
        for (QLabel *label : card.findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
        if (c.card) {
            // Fatal, because the lines below dereference the title label, which is null in the
            // link form.
            ASSERT_NE(card.titleLabel(), nullptr);
            EXPECT_TRUE(texts.contains(QStringLiteral("Draft, not in your library yet")));
            EXPECT_EQ(card.openControl()->text(), QStringLiteral("Open"));
            // A wrapped title would be at least two line spacings high, so staying below that
            // proves a single line.
            EXPECT_LT(card.titleLabel()->height(), 2 * card.titleLabel()->fontMetrics().lineSpacing()) << "one line";
            if (!c.draft.title.isEmpty()) {
                // Either the title fits whole or it ends in an ellipsis (U+2026). How much is kept
                // depends on the font, so no exact text is expected.
                EXPECT_TRUE(card.titleLabel()->text() == c.draft.title || card.titleLabel()->text().endsWith(QChar(0x2026)));
            }
        } else {
            EXPECT_EQ(card.titleLabel(), nullptr);
            EXPECT_TRUE(texts.isEmpty()) << "neither the title nor the second line";
            EXPECT_EQ(card.openControl()->text(), QStringLiteral("Working notes"));
            EXPECT_TRUE(card.openControl()->font().underline());
        }
        QTest::mouseClick(card.openControl(), Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1);
        // The signal's first argument is the draft's id, which tells the listener what to open.
        EXPECT_EQ(opened[0][0].toString(), c.draft.draftId);
        test::saveUiShot(onCanvas(card), QStringLiteral("bot-draft-card-%1.png").arg(c.draft.draftId));
    }
}

TEST(BotDraftCardTest, ADisabledPillTakesNoClicksAndShowsAtHalfOpacity)
{
    BotPillButton pill(QStringLiteral("Undo"));
    pill.show();
    int runs = 0;
    QObject::connect(&pill, &QAbstractButton::clicked, [&] { ++runs; });
    QTest::mouseClick(&pill, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // The pill drawn on the conversation's dark background, as it shows there.
    auto drawn = [&pill] {
        QImage image(pill.size(), QImage::Format_ARGB32);
        image.fill(QColor(0x10, 0x10, 0x0E));
        pill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage enabled = drawn();
    pill.setEnabled(false);
    // The same click as before, now on a disabled pill, must leave the counter at 1.
    QTest::mouseClick(&pill, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    const QImage disabled = drawn();
    // The label's brightest pixel is about half as bright when disabled.
    auto brightest = [](const QImage &image) {
        // The red channel is enough for the comparison: the background has only 16 there, so the
        // maximum comes from what the pill draws.
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qRed(image.pixel(x, y)));
        return best;
    };
    // The first check makes sure that a light label was drawn at all, or the ratio would mean
    // little. At half opacity a red of 255 over a background of 16 comes to about 136, well under
    // the limit of 0.7 times 255, about 178.
    EXPECT_GT(brightest(enabled), 200);
    EXPECT_LT(brightest(disabled), brightest(enabled) * 0.7);
}

// --- Draft reader ---------------------------------------------------------------------------------

class BotDraftReaderTest : public test::EndpointTest {
protected:
    // The planted run is what gives the service a draft to serve: run1 makes draft-run1 available,
    // and the run's message turns up in the draft's body.
    void SetUp() override
    {
        EndpointTest::SetUp();
        bot = std::make_unique<BotClient>(client());
        service().state().chat.botRuns.push_back(dev::DevBotRun{QStringLiteral("run1"), accountId(), QStringLiteral("c1"),
                                                                QStringLiteral("write a draft"), QStringLiteral("completed"), {}});
    }
    // The reader refers to the BotClient and may still have a request open, so it goes before the
    // base takes the fixture down. Left to the member destructors, it would outlive that step.
    void TearDown() override
    {
        reader.reset();
        EndpointTest::TearDown();
    }

    // Opens a new sheet in place of the previous one, so the returned reference holds only until
    // the next call or the tear-down. A preloaded draft is shown as it is, and without one the
    // reader fetches the draft from the service.
    BotDraftReader &open(const QString &draftId, std::optional<BotDraftView> preloaded = std::nullopt, bool withOpenItem = true)
    {
        // Left empty when the test wants a reader that has no way to open items.
        BotDraftReader::OpenItem onOpen;
        if (withOpenItem)
            onOpen = [this](const QString &itemId) {
                openedItems << itemId;
                // Records whether the sheet was still on screen at the moment of the call, because
                // the order of closing and opening cannot be seen afterwards.
                readerShownWhenOpened = reader && reader->isVisible();
            };
        reader = std::make_unique<BotDraftReader>(draftId, onOpen, *bot, std::move(preloaded));
        reader->show();
        return *reader;
    }

    // Gives false after five seconds without a draft, so callers assert on it before they
    // dereference the draft.
    bool loaded() { return waitUntil([&] { return reader->draft().has_value(); }, 5000); }
    // A look at the sheet once its layout has caught up with what it shows.
    void shot(const QString &name)
    {
        QCoreApplication::processEvents();
        test::saveUiShot(reader->grab().toImage(), name);
    }
    // True as soon as the reader holds an error, including one left from an earlier attempt, so it
    // tells something new only when the line was clear before.
    bool failed() { return waitUntil([&] { return reader->error().has_value(); }, 5000); }

    // Each comparison adds 0 or 1. The path is compared in its raw form, so an encoded id has to
    // be given encoded.
    int requestsTo(const QByteArray &method, const QByteArray &path)
    {
        int count = 0;
        for (const dev::LoggedRequest &request : service().requestLog().entries())
            count += request.method == method && request.rawPath == path;
        return count;
    }

    // Declared before the reader, so that destruction in reverse order would also remove the
    // reader first.
    std::unique_ptr<BotClient> bot;
    std::unique_ptr<BotDraftReader> reader;
    QStringList openedItems;
    // Starts as true, so the check that the sheet was closed passes only if the callback really
    // ran and saw it hidden.
    bool readerShownWhenOpened = true;
};

TEST_F(BotDraftReaderTest, ADraftOpensSavesOnceAndLeadsToItsItem)
{
    open(QStringLiteral("draft-run1"));
    // No events have been processed since the sheet opened, so the answer cannot have arrived and
    // the waiting text is still there.
    EXPECT_EQ(reader->documentMessage()->text(), QStringLiteral("Opening"));
    EXPECT_FALSE(reader->downloadButton()->isVisible());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(reader->titleText(), QStringLiteral("Draft.md"));
    EXPECT_TRUE(reader->downloadButton()->isVisible());
    EXPECT_EQ(reader->downloadButton()->accessibleName(), QStringLiteral("Download .md"));
    EXPECT_EQ(reader->document()->markdown(), QStringLiteral("# Draft\n\nwrite a draft"));
    EXPECT_EQ(reader->saveButton()->text(), QStringLiteral("Save to library"));
    EXPECT_FALSE(reader->viewInLibraryButton()->isVisible());
    // These are the smallest width and height that sizeFor gives, whatever the screen of the test
    // machine.
    EXPECT_GE(reader->width(), 560);
    EXPECT_GE(reader->height(), 480);
    shot(QStringLiteral("bot-draft-reader-loaded.png"));

    // Two quick clicks send one request.
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    EXPECT_EQ(reader->saveButton()->text(), QStringLiteral("Saving"));
    shot(QStringLiteral("bot-draft-reader-saving.png"));
    // The second attempt calls save() directly, so the single request counted below does not
    // depend on the button turning the click away.
    reader->save();
    // The draft may be dereferenced inside the wait because loaded() was asserted above.
    ASSERT_TRUE(waitUntil([&] { return reader->draft()->saved; }, 5000));
    EXPECT_EQ(requestsTo("POST", "/api/bot/drafts/draft-run1/save"), 1);
    EXPECT_TRUE(reader->savedNote()->isVisible());
    EXPECT_FALSE(reader->saveButton()->isVisible());
    ASSERT_TRUE(reader->viewInLibraryButton()->isVisible());
    shot(QStringLiteral("bot-draft-reader-saved.png"));
    // The item id is filled in by the save, and the button asserted just above is shown only for a
    // draft that has one.
    const QString itemId = *reader->draft()->savedItemId;
    // Looks into the service's own store, so the save is proved by more than the state the reader
    // shows.
    EXPECT_NE(service().state().items.find(accountId(), itemId), nullptr);

    QTest::mouseClick(reader->viewInLibraryButton(), Qt::LeftButton);
    EXPECT_EQ(openedItems, QStringList{itemId});
    EXPECT_FALSE(readerShownWhenOpened) << "the sheet closes before the item opens";
}

TEST_F(BotDraftReaderTest, AFailedOpenShowsItsLineAndNoFooter)
{
    // The first row needs no fault, because no run stands behind draft-none. A message from the
    // service is shown word for word; without one the reader falls back to its general line. The
    // offline row comes last, since nothing in the loop brings the connection back.
    const struct {
        const char *name;
        QString draftId;
        std::function<void()> fault;
        QString text;
    } cases[] = {
        {"gone", QStringLiteral("draft-none"), nullptr, QStringLiteral("This draft is no longer here.")},
        {"refused with a message", QStringLiteral("draft-run1"),
         [this] {
             // The final 1 limits the fault to one request, so it is used up before the next row
             // starts.
             service().faults().failNext("GET", "/api/bot/drafts/draft-run1", 403,
                                           QJsonObject{{"error", "forbidden"}, {"message", "Not yours to read."}}, 1);
         },
         QStringLiteral("Not yours to read.")},
        {"refused without one", QStringLiteral("draft-run1"),
         [this] { service().faults().failNext("GET", "/api/bot/drafts/draft-run1", 403, QJsonObject{{"error", "forbidden"}}, 1); },
         QStringLiteral("Couldn't open this draft. Try again.")},
        {"offline", QStringLiteral("draft-run1"), [this] { goOffline(); }, QStringLiteral("You're offline. Try again.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calling an empty std::function would throw, so the row without a fault is skipped here.
        // The fault has to be in place before open(), which sends the request.
        if (c.fault)
            c.fault();
        open(c.draftId);
        ASSERT_TRUE(failed());
        EXPECT_EQ(*reader->error(), c.text);
        EXPECT_TRUE(reader->documentMessage()->isVisible());
        EXPECT_EQ(reader->documentMessage()->text(), c.text);
        EXPECT_EQ(reader->titleText(), QStringLiteral("Draft"));
        EXPECT_FALSE(reader->downloadButton()->isVisible());
        EXPECT_FALSE(reader->saveButton()->isVisible());
        // A failed open speaks in the place of the document. The footer's line is for a save or
        // download that fails while a draft is on show.
        EXPECT_FALSE(reader->footerError()->isVisible());
        if (QString(c.name) == QLatin1String("gone"))
            shot(QStringLiteral("bot-draft-reader-gone.png"));
    }
}

TEST_F(BotDraftReaderTest, AFailedSaveKeepsTheDraftAndLetsTheUserTryAgain)
{
    open(QStringLiteral("draft-run1"));
    ASSERT_TRUE(loaded());
    // The same 404 that leaves an opened sheet without a document must here leave the loaded text
    // in place, with only the footer reporting it.
    service().faults().failNext("POST", "/api/bot/drafts/draft-run1/save", 404, QJsonObject{{"error", "not_found"}}, 1);
    reader->save();
    ASSERT_TRUE(failed());
    EXPECT_EQ(*reader->error(), QStringLiteral("This draft is no longer here."));
    EXPECT_TRUE(reader->footerError()->isVisible());
    EXPECT_TRUE(reader->document()->isVisible());
    // The saving state has to be cleared after a failure, or the next save() would be taken for a
    // repeated click and dropped.
    EXPECT_FALSE(reader->saving());
    EXPECT_EQ(reader->saveButton()->text(), QStringLiteral("Save to library"));
    shot(QStringLiteral("bot-draft-reader-save-failed.png"));
    // The fault covered one request only, so this attempt reaches the service and succeeds.
    reader->save();
    ASSERT_TRUE(waitUntil([&] { return reader->draft()->saved; }, 5000));
    EXPECT_FALSE(reader->error()) << "a later save clears the line";
}

TEST_F(BotDraftReaderTest, AHandedDraftShowsWithoutARequestAndItsFooterFollowsItsState)
{
    // The other drafts are built from this one by changing a field at a time: the notes differ in
    // kind, savedBefore adds an item id, and saved also sets the flag.
    BotDraftView base{QStringLiteral("d1"), QStringLiteral("document"), QStringLiteral("Q3: plan/notes"), QStringLiteral("# Plan"),
                      QStringLiteral("2025-03-01T10:00:00Z"), std::nullopt, false};
    BotDraftView notes = base;
    notes.kind = QStringLiteral("notes");
    BotDraftView savedBefore = base;
    savedBefore.savedItemId = QStringLiteral("item-9");
    BotDraftView saved = savedBefore;
    saved.saved = true;
    // Two fields steer the footer. With the saved flag set, the note replaces the save button;
    // with only an item id, the button stays and offers to save again; with neither, it offers a
    // first save. The view button needs an item id and also a callback to open it, so the last row
    // hides it for the same saved draft.
    const struct {
        const char *name;
        BotDraftView draft;
        bool withOpenItem;
        QString title;
        std::optional<QString> saveLabel;
        bool view;
    } cases[] = {
        {"new", base, true, QStringLiteral("Q3 plan notes.md"), QStringLiteral("Save to library"), false},
        {"working notes", notes, true, QStringLiteral("Working notes"), QStringLiteral("Save to library"), false},
        {"saved before", savedBefore, true, QStringLiteral("Q3 plan notes.md"), QStringLiteral("Save again to library"), true},
        {"saved", saved, true, QStringLiteral("Q3 plan notes.md"), std::nullopt, true},
        {"saved, no way to open items", saved, false, QStringLiteral("Q3 plan notes.md"), std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the sheet opens, so an empty log speaks for this row alone.
        service().requestLog().clear();
        open(QStringLiteral("d1"), c.draft, c.withOpenItem);
        // Checked without waiting: a draft handed in must be there as soon as the sheet is.
        ASSERT_TRUE(reader->draft());
        EXPECT_TRUE(service().requestLog().isEmpty());
        EXPECT_EQ(reader->titleText(), c.title);
        EXPECT_EQ(reader->saveButton()->isVisible(), c.saveLabel.has_value());
        EXPECT_EQ(reader->savedNote()->isVisible(), !c.saveLabel.has_value());
        if (c.saveLabel) {
            EXPECT_EQ(reader->saveButton()->text(), *c.saveLabel);
        }
        EXPECT_EQ(reader->viewInLibraryButton()->isVisible(), c.view);
        // Working notes still download under their title's name.
        QString suggested;
        // Stands in for the file dialog. It notes the suggested name and returns an empty path,
        // which counts as a cancel, so nothing is written. It refers to a variable of this pass of
        // the loop, so the download has to happen within the pass.
        reader->setSaveLocationChooser([&](QWidget *, const QString &name) {
            suggested = name;
            return QString();
        });
        reader->download();
        EXPECT_EQ(suggested, QStringLiteral("Q3 plan notes.md"));
        if (QString(c.name) == QLatin1String("saved before"))
            shot(QStringLiteral("bot-draft-reader-saved-before.png"));
    }
}

TEST_F(BotDraftReaderTest, ADownloadWritesTheBodyOrSaysItCouldNot)
{
    // The accent and the symbol take several bytes in UTF-8, so the byte comparison below would
    // notice a wrong encoding.
    BotDraftView draft{QStringLiteral("d1"), QStringLiteral("document"), QStringLiteral("Notes"), QStringLiteral("# Notes\n\nCafé ☕\n"),
                       QString(), std::nullopt, false};
    open(QStringLiteral("d1"), draft);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("Notes.md"));
    // Puts a file at the target first, so the good download has to replace something and not
    // merely create it.
    QFile old(good);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    QString chosen;
    // The lambda reads the variable when it is called, so each step below sets the dialog's answer
    // by a plain assignment.
    reader->setSaveLocationChooser([&](QWidget *, const QString &) { return chosen; });

    // Cancelled: nothing written, nothing said.
    chosen.clear();
    // The empty path means that the user closed the dialog, which is a choice and not an error.
    reader->download();
    EXPECT_FALSE(reader->error());

    // Written whole, replacing the file there.
    chosen = good;
    reader->download();
    QFile written(good);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compares raw bytes, so an added byte order mark or a changed line ending would fail as well.
    EXPECT_EQ(written.readAll(), draft.body.toUtf8());
    EXPECT_FALSE(reader->error());

    // A folder no one may write into: the user is told.
    QStringList unwritable{QStringLiteral("/proc/Notes.md")};
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Creating a file needs write permission on its folder; reading and entering it, which the
    // owner keeps, are not enough. The path under /proc serves as the case that holds for the
    // super-user too.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The super-user writes through folder modes; only others meet the read-only folder.
    if (::geteuid() != 0)
        unwritable << readOnly + QStringLiteral("/Notes.md");
    for (const QString &path : unwritable) {
        SCOPED_TRACE(path.toStdString());
        chosen = path;
        reader->download();
        // Fatal, because the next line dereferences the error.
        ASSERT_TRUE(reader->error());
        EXPECT_EQ(*reader->error(), QStringLiteral("Couldn't save the file."));
        EXPECT_TRUE(reader->footerError()->isVisible());
        EXPECT_EQ(reader->footerError()->text(), QStringLiteral("Couldn't save the file."));
        // A failed write must not leave an empty or partial file behind at the chosen path.
        EXPECT_FALSE(QFile::exists(path));
    }
    shot(QStringLiteral("bot-draft-reader-write-failed.png"));
    // A later good write clears the line.
    chosen = good;
    reader->download();
    EXPECT_FALSE(reader->error());
    // Gives the owner write permission again before the temporary folder is removed at the end of
    // the scope.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(BotDraftReaderTest, EscapeClosesTheSheetWhileARequestRuns)
{
    // The service takes the request and never answers it, which keeps the reader in its opening
    // state for the whole test.
    service().faults().hangNext("GET", "/api/bot/drafts/draft-run1");
    open(QStringLiteral("draft-run1"));
    // Escape is pressed only once the request has reached the service, so the sheet really closes
    // in the middle of one.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/bot/drafts/draft-run1") == 1; }, 5000));
    QTest::keyClick(reader.get(), Qt::Key_Escape);
    EXPECT_FALSE(reader->isVisible());
}

// Each side follows the room between a floor and an ideal. A room of 1400 by 900 is more than
// enough and gives 720 by 720; 640 by 600 lies between the limits and is taken whole; 400 by 300
// is below the floor, so the sheet stays at 560 by 480 and is larger than the room.
TEST(BotDraftReaderSizeTest, ItTakesItsIdealSizeWhereThereIsRoom)
{
    EXPECT_EQ(BotDraftReader::sizeFor(QSize(1400, 900)), QSize(720, 720));
    EXPECT_EQ(BotDraftReader::sizeFor(QSize(640, 600)), QSize(640, 600));
    EXPECT_EQ(BotDraftReader::sizeFor(QSize(400, 300)), QSize(560, 480));
}

// --- Background task card -------------------------------------------------------------------------

BotTurn botCardTurn(std::optional<QString> taskStatus, std::optional<BotTurn::Progress> progress, std::optional<QString> resumeAt = std::nullopt)
{
    // The phrase is the same for every turn built here, so rows differ only in task place and
    // progress. A resume time counts only together with a task status.
    BotTurn turn;
    turn.status = QStringLiteral("Filing 12 notes");
    if (taskStatus)
        turn.task = BotTurn::TaskPlace{*taskStatus, std::move(resumeAt)};
    turn.progress = std::move(progress);
    return turn;
}

TEST(BotTaskCardTest, TheCardShowsItsLineCountAndBarByState)
{
    const QString note = QStringLiteral("You can leave this screen. It keeps going, and you can stop it here.");
    // Only a running task animates its line; the row without a task place carries the same phrase
    // and stays still. The row with progress 0 of 0 shows that having progress is not enough for a
    // count, as the total must be above zero. At 14 of 10 the text keeps the real numbers while
    // the bar stops at full.
    const struct {
        const char *name;
        BotTurn turn;
        bool animated;
        std::optional<QString> count;
        double fraction;
    } cases[] = {
        {"running with progress", botCardTurn(QStringLiteral("running"), BotTurn::Progress{3, 10, QStringLiteral("Filing")}), true,
         QStringLiteral("3 of 10"), 0.3},
        {"queued", botCardTurn(QStringLiteral("queued"), std::nullopt), false, std::nullopt, 0},
        {"waiting for the limit", botCardTurn(QStringLiteral("waiting_limit"), BotTurn::Progress{0, 0, QString()}, QStringLiteral("2025-03-01T15:45:00Z")),
         false, std::nullopt, 0},
        {"past its total", botCardTurn(QStringLiteral("running"), BotTurn::Progress{14, 10, QString()}), true, QStringLiteral("14 of 10"), 1.0},
        {"no task place", botCardTurn(std::nullopt, std::nullopt), false, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BotTaskCard card(c.turn);
        // Fixes how a resume time is written, so the waiting row does not depend on the machine's
        // locale or zone.
        card.setTimeFormat(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
        // With reduced motion the bar takes its new share at once, so the fraction can be read
        // below without waiting for a glide.
        card.setReduceMotion(true);
        card.resize(420, card.sizeHint().height());
        card.show();
        EXPECT_EQ(card.lineAnimated(), c.animated);
        QStringList shown;
        for (QLabel *label : card.findChildren<QLabel *>())
            if (label->isVisible())
                shown << label->text();
        EXPECT_TRUE(shown.contains(QStringLiteral("Background task")));
        EXPECT_TRUE(shown.contains(note)) << "the note shows in every state";
        // The line has two possible homes: the animated status line while the task runs, and a
        // plain label otherwise. Only one of them may be visible, or the user would read the line
        // twice.
        if (c.animated) {
            EXPECT_TRUE(card.statusLine()->isVisible());
            EXPECT_EQ(card.statusLine()->phrase(), card.lineText());
        } else {
            EXPECT_TRUE(shown.contains(card.lineText()));
            EXPECT_FALSE(card.statusLine()->isVisible());
        }
        // The count and the bar appear and vanish together, both decided by whether there is a
        // count.
        EXPECT_EQ(card.countLabel()->isVisible(), c.count.has_value());
        EXPECT_EQ(card.progressBar()->isVisible(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(card.countLabel()->text(), *c.count);
            EXPECT_DOUBLE_EQ(card.progressBar()->shownFraction(), c.fraction) << "reduced motion jumps";
            EXPECT_EQ(card.progressBar()->accessibleName(), QStringLiteral("Task progress"));
            // A screen reader cannot see the bar's length, so the count is repeated as its
            // description.
            EXPECT_EQ(card.progressBar()->accessibleDescription(), *c.count);
        }
        // Spaces in the row's name become hyphens, so the row past its total is saved as
        // bot-task-card-past-its-total.png.
        test::saveUiShot(onCanvas(card), QStringLiteral("bot-task-card-%1.png").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

TEST(BotTaskCardTest, TheBarGlidesToANewShareUnlessMotionIsReduced)
{
    // The first share, 1 of 4, is shown at once as 0.25; only later changes glide.
    BotTaskCard card(botCardTurn(QStringLiteral("running"), BotTurn::Progress{1, 4, QString()}));
    card.resize(420, 200);
    card.show();
    EXPECT_DOUBLE_EQ(card.progressBar()->shownFraction(), 0.25);
    card.setTurn(botCardTurn(QStringLiteral("running"), BotTurn::Progress{3, 4, QString()}));
    // The target moves as soon as the turn is set, while the shown share lags behind. No events
    // run between these lines, so the glide cannot have finished before the next check.
    EXPECT_DOUBLE_EQ(card.progressBar()->targetFraction(), 0.75);
    EXPECT_LT(card.progressBar()->shownFraction(), 0.75) << "it moves there over half a second";
    // An exact comparison works because the glide ends on the target value itself, and 0.75 has an
    // exact binary form.
    EXPECT_TRUE(waitUntil([&] { return card.progressBar()->shownFraction() == 0.75; }, 3000));
    // Switched on after a glide, the setting must apply to the next change, which then lands on
    // 1.0 without any wait.
    card.setReduceMotion(true);
    card.setTurn(botCardTurn(QStringLiteral("running"), BotTurn::Progress{4, 4, QString()}));
    EXPECT_DOUBLE_EQ(card.progressBar()->shownFraction(), 1.0);
}

// A run sent to the background on an item of the development service's demo library: the card
// follows the live turn, and the user hears when it is done.
class BotTaskCardServiceTest : public test::EndpointTest {
protected:
    // The model works with the fixture's bus and client, so it has to be gone before the base
    // takes them down.
    void TearDown() override
    {
        model.reset();
        EndpointTest::TearDown();
    }
    // The members are declared from the most used to the user of the others. Destruction runs in
    // reverse, so the model goes before the agent, the agent before the client, and the notifier
    // last.
    test::RecordingBotNotifier notifier;
    std::unique_ptr<BotClient> bot;
    std::unique_ptr<BotServiceClient> agent;
    std::unique_ptr<BotThreadModel> model;
};

TEST_F(BotTaskCardServiceTest, TheCardFollowsABackgroundRunAndItsEndIsNotified)
{
    addItem(QStringLiteral("agent-a"), QStringLiteral("First"));
    addItem(QStringLiteral("agent-b"), QStringLiteral("Second"));
    addItem(QStringLiteral("agent-c"), QStringLiteral("Third"));
    bot = std::make_unique<BotClient>(client());
    agent = std::make_unique<BotServiceClient>(*bot, client());
    // The dependencies are handed over as plain pointers, so the fixture keeps ownership and must
    // keep the agent and the notifier alive as long as the model.
    model = std::make_unique<BotThreadModel>(BotThreadModel::Scope::item(QStringLiteral("agent-a")),
                                             BotThreadDependencies{agent.get(), &Clock::shared(), &m_bus, &notifier});
    model->send(QStringLiteral("organise it in the background"));
    // The run first stops with a question. The card has to be pending before it can be answered,
    // since the next statement dereferences it.
    ASSERT_TRUE(waitUntil([&] { return model->pendingCard().has_value(); }, 10000));
    model->answer(model->turns().last(), *model->pendingCard(), BotClient::Answer::choice(QStringLiteral("background")),
                  QStringLiteral("Run in background"));
    // The answer takes effect through the service, so the turn gets its task place only later, and
    // the card below is built from a turn that has one.
    ASSERT_TRUE(waitUntil([&] { return model->turns().last().task.has_value(); }, 10000));

    BotTaskCard card(model->turns().last());
    card.setTimeFormat(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    // The card is the connection's context object, so the link ends with the card, which is local
    // and goes before the model. Each change hands over the newest turn, which is how the card
    // stays live.
    QObject::connect(model.get(), &BotThreadModel::turnsChanged, &card, [&] { card.setTurn(model->turns().last()); });
    card.resize(420, card.sizeHint().height());
    card.show();
    // The expected line is worked out from the turn, because the wording depends on how far the
    // live run has come.
    EXPECT_EQ(card.lineText(), botTaskLineForTest(model->turns().last()));
    test::saveUiShot(onCanvas(card), QStringLiteral("bot-task-card-live.png"));
    // Nothing may be announced while the run is still going; the notice belongs to its end.
    EXPECT_TRUE(notifier.posted.empty());

    ASSERT_TRUE(waitUntil([&] { return model->turns().last().state == BotTurn::State::done; }, 15000));
    // Exactly one notice is expected, and the check is fatal because the lines below read the
    // first entry.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, QStringLiteral("Background task finished"));
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("Tidied your library."));
    // The notice names the conversation it came from, so it can be matched to the thread that
    // started the run.
    EXPECT_EQ(notifier.posted[0].conversationId, model->conversationId());
}

} // namespace
} // namespace quillary
