/*
 * Follows a feedback sheet's model from typed text through the request to its delayed close.
 * Requests go to the development service, while the delay runs on a clock that moves only when a
 * test advances it. A presenter holds the sheet and an open flag that the close action clears, so
 * a test can close a sheet and open another while the first one's delay is still running.
 */
#include "settings/FeedbackModel.h"

#include "ModelFixture.h"

#include <QJsonDocument>

namespace quillary {
namespace {

using test::waitUntil;

// Sets the flag once the clock's time passed; a sleep begun after another resumes after it.
QCoro::Task<void> markAfter(Clock &clock, qint64 ms, bool *flag)
{
    // QCoro tasks start when called, so the sleep has begun before markAfter returns and an
    // advance right after the call counts towards it. The flag must outlive the task.
    QCoro::Task<bool> sleep = clock.sleep(ms);
    co_await std::move(sleep);
    *flag = true;
}

// Stands in for the shell: one flag per sheet it shows, cleared by the sheet's close action.
struct Presenter {
    bool open = false;
    // Closing clears only the flag. The model lives until the next present() replaces it or the
    // test resets it.
    std::unique_ptr<FeedbackModel> sheet;
};

class FeedbackTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
    }

    void present(Presenter &presenter)
    {
        presenter.open = true;
        // The action holds the presenter, not one particular sheet, so a late close from an old
        // sheet would clear the flag of the new one. That is what the delayed-close test relies on
        // to notice it. The presenter must outlive the action.
        presenter.sheet = std::make_unique<FeedbackModel>(&client(), &m_clock, [&presenter] { presenter.open = false; });
    }
};

TEST_F(FeedbackTest, CanSendOnlyWithAVisibleCharacter)
{
    FeedbackModel sheet(&client(), &m_clock, {});
    const struct {
        const char *text;
        bool canSend;
    } cases[] = {{"", false}, {"   ", false}, {" \n\t\n ", false}, {" \n x \n", true}, {"Hello", true}};
    for (const auto &c : cases) {
        sheet.setMessage(QString::fromUtf8(c.text));
        EXPECT_EQ(sheet.canSend(), c.canSend) << c.text;
    }
    EXPECT_EQ(sheet.sendLabel(), QStringLiteral("Send"));
}

TEST_F(FeedbackTest, SendsTheTrimmedTextThenClosesAfterTheDelay)
{
    Presenter presenter;
    present(presenter);
    FeedbackModel &sheet = *presenter.sheet;
    sheet.setMessage(QStringLiteral("  idea\n"));
    sheet.send();
    // Checked before the event loop runs: send() switches the state before it returns. The button
    // stays off while sending and after success, so a second press cannot send the text twice.
    EXPECT_TRUE(sheet.sending());
    EXPECT_EQ(sheet.sendLabel(), QStringLiteral("Sending\u2026"));
    EXPECT_FALSE(sheet.canSend());
    ASSERT_TRUE(waitUntil([&] { return sheet.sent(); }));
    EXPECT_EQ(sheet.sendLabel(), QStringLiteral("Sent"));
    EXPECT_FALSE(sheet.canSend());

    const auto sent = service().requestLog().matching("POST", "/api/support");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent.back().body).object(),
              test::object(R"({"message": "idea", "pageUrl": "quillary-macos"})"));

    bool early = false;
    // The marker wakes one millisecond before the close is due. Once it has run, the loop has
    // handled the advance, so a sheet that is still open is not merely one whose close has yet to
    // be processed.
    QCoro::Task<void> marker = markAfter(m_clock, FeedbackModel::kCloseDelayMs - 1, &early);
    m_clock.advance(FeedbackModel::kCloseDelayMs - 1);
    ASSERT_TRUE(waitUntil([&] { return early; }));
    EXPECT_TRUE(presenter.open);
    m_clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return !presenter.open; }));
}

TEST_F(FeedbackTest, AFailureShowsOneLineAndKeepsTheText)
{
    FeedbackModel sheet(&client(), &m_clock, {});
    sheet.setMessage(QStringLiteral("bug"));
    // The service's own message is not shown; the sheet has one fixed line for a failure.
    service().faults().failNext("POST", "/api/support", 500, QJsonObject{{"message", "Server says no."}});
    sheet.send();
    ASSERT_TRUE(waitUntil([&] { return !sheet.sending(); }));
    EXPECT_EQ(sheet.error(), QStringLiteral("Couldn't send. Try again in a minute."));
    EXPECT_EQ(sheet.message(), QStringLiteral("bug"));
    EXPECT_TRUE(sheet.canSend());

    // This time the connection fails instead of the service answering 500, and the line is the
    // same.
    service().stopListening();
    sheet.send();
    EXPECT_EQ(sheet.error(), std::nullopt) << "a new press clears the line first";
    ASSERT_TRUE(waitUntil([&] { return !sheet.sending(); }));
    EXPECT_EQ(sheet.error(), QStringLiteral("Couldn't send. Try again in a minute."));
    EXPECT_FALSE(sheet.sent());
}

TEST_F(FeedbackTest, TheDelayedCloseBelongsToTheSheetThatSent)
{
    Presenter presenter;
    present(presenter);
    presenter.sheet->setMessage(QStringLiteral("first"));
    presenter.sheet->send();
    ASSERT_TRUE(waitUntil([&] { return presenter.sheet->sent(); }));

    // Closed by the user during the wait, then opened again with new text.
    presenter.sheet->close();
    // Replaces the first model, and so destroys it, while its delay is still pending on the clock.
    present(presenter);
    presenter.sheet->setMessage(QStringLiteral("second thoughts"));
    bool passed = false;
    // The clock has not moved since the first sheet was sent, so both waits end at the same
    // moment. The marker began later and resumes later, so when its flag is set the first sheet's
    // wait has already ended.
    QCoro::Task<void> marker = markAfter(m_clock, FeedbackModel::kCloseDelayMs, &passed);
    m_clock.advance(FeedbackModel::kCloseDelayMs);
    ASSERT_TRUE(waitUntil([&] { return passed; })) << "the first sheet's wait is over too";
    EXPECT_TRUE(presenter.open) << "the new sheet stays open";
    EXPECT_EQ(presenter.sheet->message(), QStringLiteral("second thoughts"));
}

TEST_F(FeedbackTest, ASheetClosedWhileSendingStillSends)
{
    Presenter presenter;
    present(presenter);
    presenter.sheet->setMessage(QStringLiteral("closing"));
    presenter.sheet->send();
    presenter.sheet->close();
    // Destroys the model with its request under way. The message in the service's state shows that
    // the request did not depend on it.
    presenter.sheet.reset();
    EXPECT_TRUE(waitUntil([&] { return service().state().endpoints.supportMessages.size() == 1; }))
        << "the request completes without its sheet";
}

} // namespace
} // namespace quillary
