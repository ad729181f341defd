/*
 * Tests the password reset from the request to the sheet, against the development service that the
 * fixture runs. The model checks and normalises the address, sends through a replaceable function
 * and ends in an outcome; the sheet turns phase and outcome into labels and button states. Most
 * cases arrange a fault or a delay on the service first, then send, then wait until the phase is
 * finished. Two cases put a function of their own in place of the plain request, to see the
 * address sent or the moment the request ends. The sheet cases show the real window and read its
 * texts, geometry and pixels.
 */
#include "app/ModelFixture.h"
#include "account/SignupKit.h"
#include "app/ui/UiShots.h"

#include "app/ui/Theme.h"
#include "window/AutofillField.h"
#include "window/PasswordResetModel.h"
#include "window/PasswordResetSheet.h"
#include "window/SignupLoginLayout.h"

#include <QLabel>
#include <QTest>

#include <functional>

namespace quillary::test {
namespace {

using ResetPhase = PasswordResetModel::Phase;
using Outcome = PasswordReset::Outcome;

// Used for arranging faults and delays. The request counts spell the same path out as a plain
// literal, so both have to change together.
const QString kResetPath = QStringLiteral("/api/auth/forgot-password");
// These texts are compared exactly, and the layout test also finds the labels by them, so a change
// of wording in the sheet has to be repeated here.
const QString kHeading = QStringLiteral("Reset your password");
const QString kIntro =
    QStringLiteral("Enter the email you sign in with. We\u2019ll send a link to choose a new password.");
const QString kEmailLabel = QStringLiteral("Email");

class PasswordResetTest : public ModelTest {
protected:
    // The model sends through the fixture's client, so its requests reach the service and can be
    // counted there. Tests with a sheet call release() on the result, because the sheet is given a
    // plain pointer.
    std::unique_ptr<PasswordResetModel> makeReset(const QString &email)
    {
        return std::make_unique<PasswordResetModel>(email, PasswordResetModel::sendThrough(&client()));
    }

    // Runs one whole request and gives its outcome. It can be called again on a finished model,
    // which the tests use to send several times in a row.
    Outcome sendOnce(PasswordResetModel &reset)
    {
        runTask(reset.send());
        EXPECT_EQ(reset.phase(), ResetPhase::finished);
        // A missing outcome reads as a failure, so the caller's comparison can go on without
        // touching an empty optional.
        return reset.outcome().value_or(Outcome::failed());
    }
};

// The texts of the sheet's visible labels, top to bottom.
QStringList visibleTexts(const PasswordResetSheet &sheet)
{
    QList<QLabel *> labels;
    for (QLabel *label : sheet.findChildren<QLabel *>()) {
        // Asks whether the label would be visible if the sheet were, so labels the sheet has
        // hidden are left out whatever the state of the window.
        if (label->isVisibleTo(&sheet)) {
            labels.append(label);
        }
    }
    // y() is relative to a label's own parent, so this order is that of the screen as long as the
    // labels share one parent.
    std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    QStringList texts;
    for (QLabel *label : labels) {
        texts.append(label->text());
    }
    return texts;
}

TEST_F(PasswordResetTest, OutcomesAgainstTheService)
{
    // The service answers alike for unknown addresses, and limits three requests per address.
    auto reset = makeReset(QStringLiteral("reader@example.com"));
    EXPECT_EQ(reset->phase(), ResetPhase::editing);
    EXPECT_TRUE(reset->canSend());
    // The same model sends three times, so finished is not a final phase: another send starts from
    // it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sendOnce(*reset), Outcome::sent()) << i;
    }
    const Outcome limited = sendOnce(*reset);
    EXPECT_EQ(limited.kind, Outcome::Kind::rateLimited);
    ASSERT_TRUE(limited.retryAfter.has_value());
    // Just the start of the message is compared, because the remaining time in it depends on the
    // service.
    EXPECT_TRUE(limited.message().startsWith(QStringLiteral("Too many reset requests. Try again in about")))
        << limited.message().toStdString();

    // Another address is not limited by the first one.
    reset->setEmail(QStringLiteral("other@example.com"));
    EXPECT_EQ(sendOnce(*reset), Outcome::sent());
    // The refused fourth request reached the service too: three sent, one limited and one for the
    // other address make five.
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 5);
}

TEST_F(PasswordResetTest, ARefusalReadsLikeASuccessButAFailureOfTheServiceOrTheConnectionDoesNot)
{
    auto reset = makeReset(QStringLiteral("reader@example.com"));
    // A 404 that names a missing account must still give the sent outcome, so the sheet does not
    // show whether an address has an account.
    service().faults().failNext(QStringLiteral("POST"), kResetPath, 404,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("no_account")}});
    EXPECT_EQ(sendOnce(*reset), Outcome::sent());

    service().faults().failNext(QStringLiteral("POST"), kResetPath, 500,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}});
    EXPECT_EQ(sendOnce(*reset), Outcome::failed());

    // Without a listener no answer arrives at all, which has to be told apart from the 500 above,
    // where the service did answer.
    service().stopListening();
    EXPECT_EQ(sendOnce(*reset).kind, Outcome::Kind::network);
    service().resumeListening();
}

TEST_F(PasswordResetTest, WellFormedAddresses)
{
    // The rules the rows show: space around the address is ignored but none may be inside it,
    // there is exactly one @ with something before it, and the domain has a dot with text on both
    // sides. The last two rows are the limit: 2 characters for "r@", 314 for the filling and 4 for
    // ".com" make 320, and one more is refused.
    const struct {
        QString email;
        bool valid;
    } rows[] = {
        {QStringLiteral("reader@example.com"), true},
        {QStringLiteral("  Reader.Name+tag@Mail.Example.COM\n"), true},
        {QStringLiteral("a@b.c"), true},
        {QStringLiteral("weird!#$%@ex-ample.co"), true},
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("reader.example.com"), false},
        {QStringLiteral("reader@@example.com"), false},
        {QStringLiteral("a@b@example.com"), false},
        {QStringLiteral("@example.com"), false},
        {QStringLiteral("reader@example"), false},
        {QStringLiteral("reader@.com"), false},
        {QStringLiteral("reader@example."), false},
        {QStringLiteral("read er@example.com"), false},
        {QStringLiteral("reader@exa\tmple.com"), false},
        {QStringLiteral("r@") + QString(314, QLatin1Char('x')) + QStringLiteral(".com"), true},  // 320
        {QStringLiteral("r@") + QString(315, QLatin1Char('x')) + QStringLiteral(".com"), false}, // 321
    };
    for (const auto &row : rows) {
        // The trace is cut to 40 characters, as the longest rows would fill the output.
        SCOPED_TRACE(row.email.left(40).toStdString());
        EXPECT_EQ(PasswordResetModel::isValidEmail(row.email), row.valid);
        // A fresh model has to agree with the plain check. Its send function does nothing, since
        // just canSend() is asked.
        EXPECT_EQ(PasswordResetModel(row.email, [](QString, CancelToken) -> QCoro::Task<void> { co_return; }).canSend(),
                  row.valid);
    }
}

TEST_F(PasswordResetTest, NothingIsSentWithoutAWellFormedAddressOrTwiceAtOnce)
{
    for (const QString &email : {QStringLiteral("  "), QStringLiteral("reader@example")}) {
        auto bad = makeReset(email);
        // For a malformed address send() ends by itself without leaving the editing phase; the
        // count below shows that no request went out either.
        runTask(bad->send());
        EXPECT_EQ(bad->phase(), ResetPhase::editing);
    }
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 0);

    auto reset = makeReset(QStringLiteral("reader@example.com"));
    // The delay keeps the first request open long enough for the second call to meet it.
    service().faults().delay(QStringLiteral("POST"), kResetPath, 200);
    // A QCoro task begins to run when it is called, so the phase has already changed on the next
    // line although nothing has waited for the task yet.
    QCoro::Task<void> first = reset->send();
    EXPECT_EQ(reset->phase(), ResetPhase::sending);
    EXPECT_FALSE(reset->canSend());
    // The second call is run to its end while the first is still held in its variable. It has to
    // return without a request of its own, as the count of one confirms.
    runTask(reset->send());
    runTask(std::move(first));
    EXPECT_EQ(reset->phase(), ResetPhase::finished);
    EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), 1);
}

// The address starts trimmed and lower-cased; what the user types afterwards stays in the
// field as typed, and the request gets it normalised.
TEST_F(PasswordResetTest, TheAddressIsNormalisedAtTheStartAndWhenSent)
{
    // The send function writes into this list by reference, so the sheet that holds the function
    // is deleted before the list goes away.
    QStringList sentTo;
    auto *sheet = new PasswordResetSheet(new PasswordResetModel(
        QStringLiteral("  Reader@Example.COM \n"), [&sentTo](QString email, CancelToken) -> QCoro::Task<void> {
            sentTo.append(email);
            co_return;
        }));
    EXPECT_EQ(sheet->model()->email(), QStringLiteral("reader@example.com"));
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("reader@example.com"));

    sheet->emailField()->clear();
    // Real key presses are used instead of setText(), so the address passes through the field as
    // it does for a user, spaces and capitals included. Return in the field then has to start the
    // sending.
    QTest::keyClicks(sheet->emailField(), QStringLiteral(" Other@Example.com "));
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->phase() == ResetPhase::finished; }));
    EXPECT_EQ(sentTo, QStringList{QStringLiteral("other@example.com")});
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral(" Other@Example.com "));
    delete sheet;
}

// The real request, marking when it has ended (answered, failed or given up).
QCoro::Task<void> markingTheEnd(PasswordResetModel::Send send, std::shared_ptr<bool> ended, QString email,
                                CancelToken cancel)
{
    // The flag is set by a destructor, so it is set however the coroutine ends: by returning, by
    // an exception, or by being destroyed while it still waits. A line after the co_await would be
    // reached in the first case alone.
    struct Mark {
        std::shared_ptr<bool> ended;
        ~Mark() { *ended = true; }
    } mark{std::move(ended)};
    // The parameters are taken by value, so they live in the coroutine's own frame and stay valid
    // while it is suspended.
    co_await send(std::move(email), std::move(cancel));
}

TEST_F(PasswordResetTest, ClosingTheSheetWhileSendingShowsNoOutcome)
{
    // The delay guarantees that the sheet is closed while the request is still open.
    service().faults().delay(QStringLiteral("POST"), kResetPath, 300);
    // The flag is shared between the test and the request, so neither has to outlive the other for
    // it to stay valid.
    auto ended = std::make_shared<bool>(false);
    PasswordResetModel::Send real = PasswordResetModel::sendThrough(&client());
    auto *sheet = new PasswordResetSheet(new PasswordResetModel(
        QStringLiteral("reader@example.com"), [real, ended](QString email, CancelToken cancel) {
            return markingTheEnd(real, ended, std::move(email), std::move(cancel));
        }));
    PasswordResetModel *reset = sheet->model();
    sheet->sendButton()->click();
    EXPECT_EQ(reset->phase(), ResetPhase::sending);
    // Closing has an immediate effect on the model: it is back in editing before the request has
    // ended.
    sheet->closeButton()->click();
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(reset->phase(), ResetPhase::editing);
    // Whatever became of the request, its end changes nothing.
    ASSERT_TRUE(waitUntil([&] { return *ended; }));
    // The phase is checked a second time because a late answer could still have moved it to
    // finished.
    EXPECT_EQ(reset->phase(), ResetPhase::editing);
    EXPECT_FALSE(reset->outcome().has_value());
    EXPECT_FALSE(sheet->messageLabel()->isVisibleTo(sheet));
    // The sheet is deleted by hand after the request has ended, so that end meets a model that
    // still exists.
    delete sheet;
}

// Each state of the shown sheet as the user sees it: the labels, the field and both buttons.
TEST_F(PasswordResetTest, EachStateOfTheSheet)
{
    const QString sentText = Outcome::sent().message();
    const struct {
        const char *name;
        QString email;
        // An empty function and one that does nothing differ: with the empty one the button is not
        // pressed, while the "sent" row passes a lambda without a body to send with no fault
        // arranged.
        std::function<void(dev::DevService &)> arrange; // null: nothing is sent
        // False in the "sending" row, so that the sheet is examined while the delayed request is
        // still open.
        bool awaitEnd;
        bool fieldEnabled;
        // Without a value the message label has to be hidden, which shows as a missing last entry
        // in the list of visible texts.
        std::optional<QString> message;
        QString action;
        bool actionEnabled;
        QString close;
    } rows[] = {
        {"idle", QStringLiteral("reader@example.com"), {}, false, true, {}, QStringLiteral("Send reset link"), true,
         QStringLiteral("Cancel")},
        {"idle-malformed", QStringLiteral("reader@example"), {}, false, true, {}, QStringLiteral("Send reset link"),
         false, QStringLiteral("Cancel")},
        {"sending", QStringLiteral("reader@example.com"),
         [](dev::DevService &s) { s.faults().delay(QStringLiteral("POST"), kResetPath, 300); }, false, false, {},
         QStringLiteral("Sending\u2026"), false, QStringLiteral("Cancel")},
        {"sent", QStringLiteral("reader@example.com"), [](dev::DevService &) {}, true, false, sentText,
         QStringLiteral("Back to sign in"), true, QStringLiteral("Done")},
        {"failed-500", QStringLiteral("reader@example.com"),
         [](dev::DevService &s) {
             s.faults().failNext(QStringLiteral("POST"), kResetPath, 500,
                                 QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}});
         },
         true, true, Outcome::failed().message(), QStringLiteral("Send reset link"), true, QStringLiteral("Cancel")},
        {"failed-network", QStringLiteral("reader@example.com"), [](dev::DevService &s) { s.stopListening(); }, true,
         true, QStringLiteral("Couldn\u2019t reach Quillary. Check your connection and try again."),
         QStringLiteral("Send reset link"), true, QStringLiteral("Cancel")},
        {"failed-rate-limited", QStringLiteral("reader@example.com"),
         [](dev::DevService &s) {
             // The 90 seconds are one and a half minutes, which the message gives as 2.
             s.faults().failNext(QStringLiteral("POST"), kResetPath, 429,
                                 QJsonObject{{QStringLiteral("error"), QStringLiteral("rate_limited")},
                                             {QStringLiteral("retry_after_sec"), 90}});
         },
         true, true, QStringLiteral("Too many reset requests. Try again in about 2 minutes."),
         QStringLiteral("Send reset link"), true, QStringLiteral("Cancel")},
        {"failed-rate-limited-no-time", QStringLiteral("reader@example.com"),
         [](dev::DevService &s) {
             // Without a time in the answer the outcome is still a rate limit, but the message has
             // to do without a number.
             s.faults().failNext(QStringLiteral("POST"), kResetPath, 429,
                                 QJsonObject{{QStringLiteral("error"), QStringLiteral("rate_limited")}});
         },
         true, true, QStringLiteral("Too many reset requests. Try again in a little while."),
         QStringLiteral("Send reset link"), true, QStringLiteral("Cancel")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a new model and sheet, so no phase or message is carried over.
        PasswordResetSheet sheet(makeReset(row.email).release());
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (row.arrange) {
            // The fault is arranged right before the click, so it meets this row's request.
            row.arrange(service());
            sheet.sendButton()->click();
        }
        if (row.awaitEnd) {
            ASSERT_TRUE(waitUntil([&] { return sheet.model()->phase() == ResetPhase::finished; }));
        }
        // Lets pending layout and repaint work run, so that the positions and texts read below
        // belong to the final state.
        QCoreApplication::processEvents();

        QStringList texts{kHeading, kIntro, kEmailLabel};
        if (row.message) {
            // The message comes last because the texts are ordered from top to bottom and it
            // stands below the field.
            texts.append(*row.message);
            EXPECT_EQ(sheet.messageLabel()->accessibleName(), QStringLiteral("Password reset: ") + *row.message);
        }
        EXPECT_EQ(visibleTexts(sheet), texts);
        EXPECT_EQ(sheet.emailField()->isEnabled(), row.fieldEnabled);
        EXPECT_EQ(sheet.sendButton()->text(), row.action);
        EXPECT_EQ(sheet.sendButton()->isEnabled(), row.actionEnabled);
        EXPECT_TRUE(sheet.sendButton()->isVisibleTo(&sheet));
        EXPECT_EQ(sheet.closeButton()->text(), row.close);
        EXPECT_TRUE(sheet.closeButton()->isVisibleTo(&sheet));
        // Every part fits inside the sheet, which grows for the message.
        for (QWidget *part : sheet.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (part->isVisibleTo(&sheet)) {
                EXPECT_TRUE(sheet.rect().contains(part->geometry())) << part->metaObject()->className();
            }
        }
        test::saveUiShot(sheet.grab().toImage(), QStringLiteral("password-reset-%1.png").arg(QLatin1String(row.name)));

        // Leave nothing running for the next row.
        waitUntil([&] { return sheet.model()->phase() != ResetPhase::sending; });
        // Undoes the "failed-network" row, after which the service would otherwise refuse the next
        // request.
        service().resumeListening();
    }
}

TEST_F(PasswordResetTest, TheButtonsCloseTheSheet)
{
    // Before sending, both ways of closing reject the dialog. After a successful request the close
    // button reads Done but still rejects; the action button, by then reading Back to sign in, is
    // the one that accepts.
    const struct {
        const char *name;
        bool sendFirst;
        std::function<void(PasswordResetSheet &)> close;
        QDialog::DialogCode result;
    } rows[] = {
        {"cancel", false, [](PasswordResetSheet &s) { s.closeButton()->click(); }, QDialog::Rejected},
        {"escape", false, [](PasswordResetSheet &s) { QTest::keyClick(&s, Qt::Key_Escape); }, QDialog::Rejected},
        {"done", true, [](PasswordResetSheet &s) { s.closeButton()->click(); }, QDialog::Rejected},
        {"back to sign in", true, [](PasswordResetSheet &s) { s.sendButton()->click(); }, QDialog::Accepted},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PasswordResetSheet sheet(makeReset(QStringLiteral("reader@example.com")).release());
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (row.sendFirst) {
            // Two rows send once each, which stays below the three requests the service allows for
            // an address.
            sheet.sendButton()->click();
            ASSERT_TRUE(waitUntil([&] { return sheet.model()->phase() == ResetPhase::finished; }));
        }
        // Counted after the sending and before the closing, so the comparison below shows that
        // closing sends nothing. That matters most for the last row, which presses the same button
        // that sent the request.
        const int requests = countRequests("POST", "/api/auth/forgot-password");
        row.close(sheet);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), row.result);
        EXPECT_EQ(countRequests("POST", "/api/auth/forgot-password"), requests);
    }
}

// With an empty field the user has to type first, so it takes the focus; an address that is
// already filled in leaves the focus elsewhere.
TEST_F(PasswordResetTest, OnlyAnEmptyAddressTakesTheFocusWhenShown)
{
    for (const QString &email : {QString(), QStringLiteral("reader@example.com")}) {
        SCOPED_TRACE(email.toStdString());
        PasswordResetSheet sheet(makeReset(email).release());
        sheet.show();
        // A widget has the focus just in an active window, so being exposed is not enough here as
        // it is in the other tests.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        EXPECT_EQ(sheet.emailField()->hasFocus(), email.isEmpty());
    }
}

// Top to bottom: the close button at the right, the heading, the intro, the label, the
// field's box, the message and the action button; the sheet's own dark background.
// The action button is the sign-up kit's primary: an ink capsule at least 58 high, drawn at half
// opacity while the address cannot be sent.
TEST_F(PasswordResetTest, TheActionIsTheKitsPrimaryButton)
{
    PasswordResetSheet sheet(makeReset(QStringLiteral("reader@example.com")).release());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QAbstractButton *send = sheet.sendButton();
    ASSERT_TRUE(send->isEnabled());
    EXPECT_GE(send->height(), 58);
    // Takes a point in the button's coordinates and reads it from a fresh grab of the whole sheet,
    // so that the blending with the background is included. The grab is in device pixels, hence
    // the scale: at a ratio of 2 the point (10, 5) of the sheet is read at (20, 10).
    const auto colourAt = [&](QPoint at) {
        QCoreApplication::processEvents();
        const QImage shot = sheet.grab().toImage();
        const qreal scale = shot.devicePixelRatio();
        const QPoint p = send->mapTo(&sheet, at);
        return shot.pixelColor(int(p.x() * scale), int(p.y() * scale));
    };
    // Above the title, inside the capsule's straight edge; its corner shows the sheet.
    const QPoint inside(send->width() / 2, 5);
    EXPECT_EQ(colourAt(inside).rgb(), SignupColors::ink().rgb());
    // The button's corner lies outside the rounded capsule, so this pixel is the background that
    // the dimmed button is mixed with below.
    const QColor page = colourAt(QPoint(1, 1));
    // If both colours were the same, the half-opacity check below would pass whatever the button
    // did.
    EXPECT_NE(page.rgb(), SignupColors::ink().rgb());
    // Without an @ the address is malformed, which disables the button and should dim it.
    sheet.emailField()->setText(QStringLiteral("reader"));
    ASSERT_FALSE(send->isEnabled());
    const QColor dimmed = colourAt(inside);
    const QColor ink = SignupColors::ink();
    // Half opacity gives the mean of ink and background in each channel, with 3 allowed for
    // rounding. Channels of 240 and 20, for instance, would give 130, and 127 to 133 would pass.
    EXPECT_NEAR(dimmed.red(), (ink.red() + page.red()) / 2, 3);
    EXPECT_NEAR(dimmed.green(), (ink.green() + page.green()) / 2, 3);
    EXPECT_NEAR(dimmed.blue(), (ink.blue() + page.blue()) / 2, 3);
    saveUiShot(sheet.grab().toImage(), QStringLiteral("password-reset-primary.png"));
}

TEST_F(PasswordResetTest, TheSheetsLayout)
{
    // A refused request is the way to get the message label shown while the action button keeps
    // its place below it, so that all parts can be measured together.
    service().faults().failNext(QStringLiteral("POST"), kResetPath, 429,
                                QJsonObject{{QStringLiteral("error"), QStringLiteral("rate_limited")}});
    PasswordResetSheet sheet(makeReset(QStringLiteral("reader@example.com")).release());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.model()->phase() == ResetPhase::finished; }));
    QCoreApplication::processEvents();

    // The list is built in the order expected from top to bottom, so each part can be compared
    // with the one before it.
    QList<QWidget *> parts{sheet.closeButton()};
    for (const QString &text : {kHeading, kIntro, kEmailLabel}) {
        // The labels are kept in a variable, as both iterators of the search have to come from the
        // same list.
        const auto labels = sheet.findChildren<QLabel *>();
        const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == text; });
        ASSERT_NE(found, labels.end()) << text.toStdString();
        parts.append(*found);
    }
    // The field sits inside a box, and it is the box that takes part in the sheet's column. The
    // field's own x is therefore checked separately below, as its distance from the box's left
    // edge.
    QWidget *box = sheet.emailField()->parentWidget();
    parts << box << sheet.messageLabel() << sheet.sendButton();
    for (int i = 1; i < parts.size(); ++i) {
        // bottom() is the last row inside a part, so a distance of 18 from it leaves at least 17
        // free rows between two neighbours.
        EXPECT_GE(parts[i]->y(), parts[i - 1]->geometry().bottom() + 18) << i;
    }
    // right() is the last column inside the button, hence the extra 1 for a margin of 28. In a
    // sheet 400 wide it would be column 371, which leaves columns 372 to 399 free.
    EXPECT_EQ(sheet.closeButton()->geometry().right(), sheet.width() - 28 - 1);
    EXPECT_EQ(sheet.closeButton()->y(), 28);
    EXPECT_EQ(parts[1]->x(), 28);
    EXPECT_EQ(box->height(), 50);
    EXPECT_EQ(parts[1]->font().pixelSize(), 35);
    EXPECT_EQ(sheet.emailField()->x(), 16);
    // Row 8 lies above the topmost part, which starts at 28, so this pixel is the sheet's bare
    // background.
    EXPECT_EQ(sheet.grab().toImage().pixelColor(sheet.width() / 2, 8), Theme::canvas);
}

} // namespace
} // namespace quillary::test
