/*
 * Drives the sign-up flow's offer and welcome pages by clicks and key presses against the
 * development service, then checks page state, the staged file, upload counts and the session.
 * SetUp builds a chain: coordinator, page state, then the welcome model over both, and each page
 * is a view on that one model. Notes go from a generated database or a hand-made stage to a file
 * keyed by account and flow, and the welcome page's primary button uploads them and finishes the
 * sign-up. Tests must create the account before they use store(), since its path depends on it.
 */
#include "account/NativeSignupPageState.h"
#include "account/SignupNotesOfferPage.h"
#include "account/SignupNotesOverlay.h"
#include "account/SignupWelcomeModel.h"
#include "account/SignupWelcomePage.h"
#include "account/SignupKit.h"

#include "NotesFixture.h"
#include "SignupServicesFixture.h"
#include "app/ModelFixture.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/UiShots.h"
#include "import/ImportChooseStep.h"
#include "import/ImportSheet.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

namespace quillary::test {
namespace {

namespace fixture = quillary::test::notes;
using Step = OnboardingProgressV2::Step;

// A newcomer of the deferred flow whose account exists: the coordinator over the development
// service, the content's page state, and the welcome model with the real delivery and finish.
class SignupWelcome : public SignupServicesTest {
protected:
    // The order matters: the client has to exist before Operations::through(client()), and the
    // coordinator and state before the model that is handed both. No account is made here, so a
    // test can also check what the pages do without one.
    void SetUp() override
    {
        ModelTest::SetUp();
        makeClient(true, true);
        app = makeModel();
        coordinator = std::make_unique<NativeSignupCoordinatorV2>(
            NativeSignupDraftStoreV2(m_dir.filePath(QStringLiteral("Signup/draft-v2.json"))),
            NativeSignupCoordinatorV2::Operations::through(client()), m_clock);
        // The lambda looks the coordinator up at each call instead of keeping its present answer,
        // so busy() is always current.
        state = std::make_unique<NativeSignupPageState>([this] { return coordinator->busy(); });
        SignupWelcomeModel::Services services;
        // The flag is read on every call, not when the model is built, so a test can make one
        // click fail and the next succeed on the same page.
        services.stageStore = [this](QUuid account, QUuid flow) {
            if (dataFolderMissing) {
                throw std::runtime_error("no data folder");
            }
            return stageStore(account, flow);
        };
        services.upload = uploadThroughService();
        // Counts the call before running it, so a finish that fails is counted too.
        services.finish = [this](QUuid account) {
            ++finishes;
            return app->sessionFlow().finishNativeSignup(account);
        };
        // The importer stages at wall time, so the delivery reads the stage at wall time too.
        services.clock = nullptr;
        model = std::make_unique<SignupWelcomeModel>(SignupNotesFlow::of(*coordinator), *state, services);
    }

    // Makes the account as the account step does and moves the flow to the offer.
    void createAccount()
    {
        // draft() is copied here, so changes to the copy count for nothing until setDraft hands
        // them back.
        NativeSignupDraftV2 draft = coordinator->draft();
        draft.progress.name = QStringLiteral("Ada");
        draft.progress.step = Step::account;
        coordinator->setDraft(draft);
        account = runTask(client().createSignupAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                                                       QStringLiteral("password1"), passedChallenge()));
        runTask(coordinator->reconcileAccount(account));
        // Reads the draft afresh, because writing back the copy taken before reconcileAccount
        // would undo whatever that call changed in it.
        draft = coordinator->draft();
        draft.importPending = true;
        coordinator->setDraft(draft);
        runTask(coordinator->advance(Step::welcome));
    }
    // Opens the store for the current account and flow, the same pair the model passes to its
    // stageStore, so both name the same file.
    SignupNotesStageStore store() { return stageStore(account, coordinator->draft().flowID); }
    QString databasePath() { return m_dir.filePath(QStringLiteral("NoteStore.sqlite")); }
    qsizetype uploads() { return countRequests("POST", "/api/import/apple-notes"); }
    void enterAndWait(SignupWelcomePage &page)
    {
        // The wait ends as soon as working() is false, so it relies on the click having started
        // the work before mouseClick returns.
        QTest::mouseClick(page.primary(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !state->working(); }, 20000));
    }
    void stageThroughTheOffer(SignupNotesOfferPage &offer)
    {
        // The qualified name is required: this one-argument version hides the base one of the same
        // name. The database must already be written at databasePath().
        SignupServicesTest::stageThroughTheOffer(offer, databasePath(), QStringLiteral("signup-offer-staged.png"));
    }

    // Members are destroyed in reverse order, so the model goes before the state and coordinator
    // it was built over. Keep the declarations in this order.
    std::unique_ptr<AppModel> app;
    std::unique_ptr<NativeSignupCoordinatorV2> coordinator;
    std::unique_ptr<NativeSignupPageState> state;
    std::unique_ptr<SignupWelcomeModel> model;
    QUuid account;
    // While true, the model's stageStore throws instead of opening a store.
    bool dataFolderMissing = false;
    int finishes = 0;
};

// "Maybe later" spans the offer's column with its title in the middle, under "Import now".
TEST_F(SignupWelcome, MaybeLaterSpansTheColumnWithItsTitleCentred)
{
    SignupNotesOfferPage offer(*model, app.get());
    offer.resize(1000, 760);
    offer.show();
    QAbstractButton *later = offer.laterButton();
    // The width means nothing until the layout has run, so wait for a visible button with a real
    // size.
    ASSERT_TRUE(waitUntil([&] { return later->isVisible() && later->width() > 0; }));
    EXPECT_EQ(later->width(), offer.primary()->width());
    const QImage image = later->grab().toImage();
    // These start values describe an empty span. If no pixel differs from the ground, right stays
    // -1 and left stays at the image width, so the ASSERT_GE below fails instead of comparing
    // nonsense margins.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The corner pixel stands for the button's ground; whatever differs from it is taken
            // as part of the title.
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left);
    // Compares the two margins. In an image 200 wide with ink from 60 to 139, the right margin is
    // 200 - 1 - 139 = 60, equal to the left; up to 3 pixels of difference is accepted.
    EXPECT_NEAR(left, image.width() - 1 - right, 3);
}

TEST_F(SignupWelcome, TheOfferStagesAGeneratedNotesDatabaseAndTheWelcomePageDeliversIt)
{
    ASSERT_EQ(fixture::writeDatabase(databasePath(), fixture::demoDatabase(30, 200, 800)), QString());
    SignupNotesOfferPage offer(*model, app.get());
    offer.resize(1000, 760);
    offer.show();
    EXPECT_EQ(offer.backButton(), nullptr); // the deferred offer has no way back

    // Before the account exists "Import now" does nothing.
    QTest::mouseClick(offer.primary(), Qt::LeftButton);
    EXPECT_EQ(offer.overlay()->sheet(), nullptr);
    EXPECT_EQ(state->message(), std::nullopt);

    createAccount();
    saveUiShot(offer.grab().toImage(), QStringLiteral("signup-offer.png"));
    // The exception from stageStore must end as a message on the page, with no sheet opened, and
    // the same offer must still work once the flag is cleared.
    dataFolderMissing = true;
    QTest::mouseClick(offer.primary(), Qt::LeftButton);
    EXPECT_EQ(state->message(), QString::fromUtf8(NativeSignupPageState::kPrepareImportFailedText));
    EXPECT_EQ(offer.overlay()->sheet(), nullptr);
    dataFolderMissing = false;

    stageThroughTheOffer(offer);
    // Closing from the offer leaves it once: importPending is gone, the notes wait on disk.
    ASSERT_TRUE(waitUntil([&] { return !state->working(); }));
    EXPECT_EQ(state->message(), std::nullopt);
    EXPECT_FALSE(state->showImport());
    EXPECT_EQ(offer.overlay()->sheet(), nullptr);
    // Accepts both an unset flag and an explicit false; only true would bring the offer back.
    EXPECT_NE(coordinator->draft().importPending, std::optional<bool>(true));
    ASSERT_TRUE(QFileInfo::exists(store().filePath()));
    // Staging writes to disk only; nothing is sent until the welcome page's button is pressed.
    EXPECT_EQ(uploads(), 0);

    SignupWelcomePage page(*model, app.get());
    page.resize(1000, 760);
    page.show();
    saveUiShot(page.grab().toImage(), QStringLiteral("signup-welcome.png"));
    // The account's library may already hold items, so the check below is on the growth, not on
    // the total.
    const qint64 before = service().state().libraryItemCount(account.toString(QUuid::WithoutBraces));
    enterAndWait(page);
    // The delivering text is still there after the work has ended, because success does not clear
    // it.
    EXPECT_EQ(state->message(), QString::fromUtf8(SignupWelcomeModel::kDeliveringText));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(app->session().phase(), SessionState::Phase::signedIn);
    // The staged file is removed once the notes are delivered, so a later press has nothing to
    // send twice.
    EXPECT_FALSE(QFileInfo::exists(store().filePath()));
    EXPECT_EQ(uploads(), 2); // 30 notes in batches of 20
    EXPECT_EQ(service().state().libraryItemCount(account.toString(QUuid::WithoutBraces)), before + 30);
    EXPECT_EQ(coordinator->draft().progress.step, Step::complete);
}

TEST_F(SignupWelcome, EnteringWithoutStagedNotesAndAfterFailures)
{
    SignupWelcomePage page(*model, app.get());
    page.show();

    // No account yet: the runner's text, nothing else.
    enterAndWait(page);
    EXPECT_EQ(state->message(), QString::fromUtf8(NativeSignupPageState::kStepFailedText));
    EXPECT_EQ(finishes, 0);

    // The service does not say `welcome` yet: "Enter" ends quietly.
    NativeSignupDraftV2 draft = coordinator->draft();
    // The same steps as createAccount() but without the advance to welcome, which leaves the
    // service at the account step.
    draft.progress.name = QStringLiteral("Ada");
    draft.progress.step = Step::account;
    coordinator->setDraft(draft);
    account = runTask(client().createSignupAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                                                   QStringLiteral("password1"), passedChallenge()));
    runTask(coordinator->reconcileAccount(account));
    enterAndWait(page);
    // The failure text of the previous press must be gone, although this press gets no further
    // than asking where the flow stands.
    EXPECT_EQ(state->message(), std::nullopt);
    EXPECT_EQ(coordinator->destination(), SignupAccessV2::Destination::signup);
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(coordinator->draft().progress.step, Step::account);

    runTask(coordinator->advance(Step::welcome));
    // Notes staged earlier; the first batch is refused, so everything stays staged.
    SignupNotesStage stage;
    // The stage carries the same account and flow that store() is opened with, so the model's
    // delivery finds it.
    stage.accountID = account;
    stage.flowID = coordinator->draft().flowID;
    stage.stagedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 3; ++i) {
        stage.notes.push_back({QStringLiteral("note-%1").arg(i), QStringLiteral("Note %1").arg(i), std::nullopt,
                               std::nullopt, std::nullopt, QStringLiteral("Body %1").arg(i)});
    }
    store().save(stage, QDateTime::currentDateTimeUtc());
    // Three notes fit into one batch of 20, so refusing a single request refuses the whole
    // delivery. The fault is used up by it, and the next press gets through.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/import/apple-notes"), 500,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}});
    enterAndWait(page);
    EXPECT_EQ(state->message(), QString::fromUtf8(NativeSignupPageState::kStepFailedText));
    EXPECT_TRUE(QFileInfo::exists(store().filePath()));
    EXPECT_FALSE(state->imported());
    EXPECT_EQ(finishes, 0);

    // Delivered, but completing fails: the next "Enter" does not deliver again.
    service().faults().failNext(QStringLiteral("PUT"), QStringLiteral("/api/me/onboarding/v2"), 500,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}});
    enterAndWait(page);
    EXPECT_EQ(state->message(), QString::fromUtf8(NativeSignupPageState::kStepFailedText));
    // The delivery is remembered on its own, apart from the completion that failed after it; this
    // flag is what spares the notes a second upload.
    EXPECT_TRUE(state->imported());
    EXPECT_FALSE(QFileInfo::exists(store().filePath()));
    // Taken after the delivery, so the comparison below does not depend on how many requests the
    // refused and the successful attempts added.
    const qsizetype sent = uploads();

    enterAndWait(page);
    // Unlike after a real delivery, no delivering text is left, since this press had nothing to
    // deliver.
    EXPECT_EQ(state->message(), std::nullopt);
    EXPECT_EQ(uploads(), sent);
    // One call over all five presses: neither the refused delivery nor the failed completion got
    // as far as finishing.
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(app->session().phase(), SessionState::Phase::signedIn);
}

TEST_F(SignupWelcome, ReviewingFromTheWelcomePageOnlyHidesTheOverlay)
{
    createAccount();
    runTask(coordinator->refreshAccess());
    ASSERT_EQ(coordinator->destination(), SignupAccessV2::Destination::welcome);
    SignupWelcomePage page(*model, app.get());
    page.resize(1000, 760);
    page.show();
    // Set by hand so that the review has something to clear.
    state->setImported(true);
    QTest::mouseClick(page.reviewButton(), Qt::LeftButton);
    ASSERT_NE(page.overlay()->sheet(), nullptr);
    EXPECT_FALSE(state->imported()); // a later "Enter" delivers again
    // Keeps the first context for comparison, as the second review replaces the one held by the
    // state.
    const auto context = state->importContext();
    page.overlay()->sheet()->requestClose();
    EXPECT_EQ(page.overlay()->sheet(), nullptr);
    EXPECT_FALSE(state->working());
    // Closing the sheet on the offer clears this flag and moves the flow on; closing it here must
    // leave the draft as createAccount() set it.
    EXPECT_EQ(coordinator->draft().importPending, std::optional<bool>(true));
    // A second review makes a new context over the same stage file.
    QTest::mouseClick(page.reviewButton(), Qt::LeftButton);
    EXPECT_EQ(state->importContext()->store.filePath(), context->store.filePath());
}

// Staging from the keyboard keeps the keyboard on the sheet, not on a control behind it; on the
// welcome page "Review Apple Notes import" reads as the other links there, and the sheet it opens
// says how many notes are already saved for the library.
TEST_F(SignupWelcome, StagingKeepsTheKeyboardOnTheSheetAndTheReviewNamesTheNotesSaved)
{
    // The 5 is what the review sheet's text is checked for at the end; change both together.
    ASSERT_EQ(fixture::writeDatabase(databasePath(), fixture::demoDatabase(5, 200, 800)), QString());
    createAccount();
    SignupNotesOfferPage offer(*model, app.get());
    offer.resize(1000, 760);
    offer.show();
    // Qt gives keyboard focus only within the active window, so without this the wait for
    // hasFocus() below could time out.
    QApplication::setActiveWindow(&offer);
    QTest::mouseClick(offer.primary(), Qt::LeftButton);
    ImportSheet *sheet = offer.overlay()->sheet();
    ASSERT_NE(sheet, nullptr);
    QDir().mkpath(m_dir.filePath(QStringLiteral("scratch")));
    sheet->importer()->setTemporaryRoot(m_dir.filePath(QStringLiteral("scratch")));
    QCoreApplication::processEvents();
    sheet->importer()->chooseFile(databasePath());
    ASSERT_TRUE(waitUntil([&] {
        return sheet->importer()->step() == AppleNotesImporter::Step::choose && !sheet->importer()->isBusy();
    }, 20000));
    // The steps are written out instead of using stageThroughTheOffer, which calls startImport()
    // directly and would never put the focus on the button.
    sheet->importer()->selectNewAndChanged();
    QAbstractButton *import = sheet->chooseStep()->importButton();
    import->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return import->hasFocus(); }));
    QTest::keyClick(import, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] {
        return sheet->importer()->step() == AppleNotesImporter::Step::done && !sheet->importer()->isBusy();
    }, 20000));
    // When a focused widget is hidden or disabled, Qt passes the focus along the chain, which
    // could lead to the page behind the sheet. Leaving the choose step is where that could happen.
    const QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // isAncestorOf is false for the widget itself, so the sheet holding the focus is a case of its
    // own.
    EXPECT_TRUE(focused == sheet || sheet->isAncestorOf(focused)) << focused->metaObject()->className();
    sheet->requestClose();
    ASSERT_TRUE(waitUntil([&] { return !state->working(); }));
    ASSERT_TRUE(QFileInfo::exists(store().filePath()));

    SignupWelcomePage page(*model, app.get());
    page.resize(1000, 760);
    page.show();
    QCoreApplication::processEvents();
    // No box behind the title: the button's ground is the page's, as under the other links.
    QAbstractButton *review = page.reviewButton();
    // Grabs this area from the page, not from the button alone, so the page's own ground and
    // anything painted between the two are in the picture.
    const QImage drawn = page.grab(QRect(review->mapTo(&page, QPoint()), review->size())).toImage();
    // Points one pixel in from the edges, away from the title: in a picture 100 wide the last
    // column is 99, and 100 - 2 gives 98.
    for (const QPoint at : {QPoint(1, 1), QPoint(drawn.width() - 2, drawn.height() - 2), QPoint(drawn.width() - 2, 1)}) {
        EXPECT_EQ(QColor(drawn.pixel(at)), SignupColors::background()) << at.x() << "," << at.y();
    }
    saveUiShot(page.grab().toImage(), QStringLiteral("signup-welcome-review.png"));
    QTest::mouseClick(review, Qt::LeftButton);
    ImportSheet *again = page.overlay()->sheet();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(waitUntil([&] { return again->importer()->step() == AppleNotesImporter::Step::access; }));
    QStringList texts;
    // Gathers the text of every label, so the check does not depend on which one carries the
    // sentence.
    for (const QLabel *label : again->findChildren<QLabel *>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("5 notes are already saved"))) << texts.join(QLatin1Char('|')).toStdString();
    saveUiShot(again->grab().toImage(), QStringLiteral("signup-review-sheet.png"));
    again->requestClose();
}

// Inside the sign-up frame the pages stand in a column beside the story panel; the sheet
// covers the window's content below the menu bar wherever it opens, at the default size and
// on a larger screen.
TEST_F(SignupWelcome, TheSheetCoversTheWindowFromTheOfferAndTheWelcomePage)
{
    createAccount();
    // Six rounds, three sizes by two pages, all on the one account and model made above, so each
    // round has to leave the flow as the next one needs it.
    for (const QSize size : {QSize(1200, 800), QSize(1600, 1000), QSize(880, 800)}) {
        for (const bool offer : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(offer ? "offer" : "welcome").toStdString());
            QMainWindow window;
            // Where the menu bar is drawn inside the window, a menu gives it height, so the
            // central widget starts below it and a sheet laid over the whole window would fail the
            // comparison.
            window.menuBar()->addMenu(QStringLiteral("File"));
            QWidget *page = offer ? static_cast<QWidget *>(new SignupNotesOfferPage(*model, app.get()))
                                  : static_cast<QWidget *>(new SignupWelcomePage(*model, app.get()));
            window.setCentralWidget(new SignupShell(0.8, {}, page));
            window.resize(size);
            window.show();
            QCoreApplication::processEvents();
            state->setImported(true);
            SignupNotesOverlay *overlay = offer ? static_cast<SignupNotesOfferPage *>(page)->overlay()
                                                : static_cast<SignupWelcomePage *>(page)->overlay();
            QTest::mouseClick(offer ? static_cast<QAbstractButton *>(static_cast<SignupNotesOfferPage *>(page)->primary())
                                    : static_cast<QAbstractButton *>(static_cast<SignupWelcomePage *>(page)->reviewButton()),
                              Qt::LeftButton);
            ImportSheet *sheet = overlay->sheet();
            ASSERT_NE(sheet, nullptr);
            QCoreApplication::processEvents();
            const QWidget *central = window.centralWidget();
            // Both rectangles are mapped to window coordinates, because the sheet and the central
            // widget need not share a parent.
            EXPECT_EQ(QRect(sheet->mapTo(&window, QPoint()), sheet->size()),
                      QRect(central->mapTo(&window, QPoint()), central->size()));
            // Also fails if the contents' minimum width pushes the window wider than asked, which
            // the 880 case is the likeliest to show.
            EXPECT_EQ(sheet->width(), size.width());
            // It follows the window.
            window.resize(size + QSize(40, 20));
            QCoreApplication::processEvents();
            // Compared with the central widget and not with a number, since the menu bar takes
            // part of the height: a 1200x800 window becomes 1240x820, the sheet somewhat lower.
            EXPECT_EQ(sheet->size(), central->size());
            if (offer && size.width() == 1200) {
                saveUiShot(window.grab().toImage(), QStringLiteral("signup-offer-sheet-1200.png"));
            }
            sheet->requestClose();
            EXPECT_EQ(overlay->sheet(), nullptr);
            // Closing from the offer starts work that changes the draft. It has to end before the
            // window goes and before the flag is set again below, or it could clear the new value.
            ASSERT_TRUE(waitUntil([&] { return !state->working(); }));
            // Back on the offer for the next round.
            if (offer) {
                // Only the offer's rounds need this, as closing from the welcome page leaves
                // importPending alone.
                NativeSignupDraftV2 draft = coordinator->draft();
                draft.importPending = true;
                coordinator->setDraft(draft);
            }
        }
    }
}

} // namespace
} // namespace quillary::test
