/*
 * Tests the create pane from its text rules up to a whole stream. The first two tests call free
 * functions: one trims the prompt, the other folds stream events into a CreatePaneState, followed
 * by a separate call for the end of the stream. The later tests run CreatePaneModel against the
 * fixture's service, where submit opens the stream and streamFinished tells that it is over. A
 * document's id travels out of the fold once and reaches the parent through the callback given to
 * the model, even when the pane has been retired meanwhile.
 */
#include "ItemPageStripFixture.h"

#include "item/CreatePane.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

using Phase = CreatePaneState::Phase;

// Line breaks end the trimming: in the second case the last space goes but the break before it
// stays. A non-breaking space is trimmed like a plain one, so the third prompt becomes empty,
// while a lone line break does not.
TEST(CreatePanePromptTest, trimsSpacesAndTabsButKeepsLineBreaks)
{
    EXPECT_EQ(createPanePrompt(QStringLiteral(" \t write it \t")), QStringLiteral("write it"));
    EXPECT_EQ(createPanePrompt(QStringLiteral("\nwrite\n ")), QStringLiteral("\nwrite\n"));
    EXPECT_EQ(createPanePrompt(QStringLiteral(" \t\u00A0")), QString());
    EXPECT_EQ(createPanePrompt(QStringLiteral("\n")), QStringLiteral("\n"));
}

// Each row: the events after a submit, then how the stream ends; the state it leaves and the
// documents reported to the parent.
TEST(CreatePaneFoldTest, eventsAndTheEndOfTheStreamDecideThePhaseAndNotice)
{
    CapError cap;
    cap.status = 402;
    cap.error = QStringLiteral("cap_reached");
    UsageRefusal usage;
    usage.message = QStringLiteral("Your shared allowance is used up.");
    struct Case {
        const char *name;
        QList<CreateDocEvent> events;
        // False is a stream that closed normally and true one that broke off. Left empty,
        // finishCreateDocStream is not called and the phase stays generating.
        std::optional<bool> endFailed; // none: the stream did not end yet
        Phase phase;
        std::optional<QString> notice;
        QString preview;
        QStringList reported;
    };
    // A refusal or an error sets the notice without stopping the fold, so later deltas still reach
    // the preview: a, refused, b leaves "ab". Only a done event leads to Phase::done; a stream
    // that closes without one falls back to idle with no notice. Once done, a dropped connection
    // adds the network notice but does not take the phase back.
    const QList<Case> cases = {
        {"deltas then done", {CreateDocEvent::delta(QStringLiteral("# T")), CreateDocEvent::delta(QStringLiteral("ext")), CreateDocEvent::done(QStringLiteral("out-1"))},
         false, Phase::done, std::nullopt, QStringLiteral("# Text"), {QStringLiteral("out-1")}},
        {"mid stream", {CreateDocEvent::delta(QStringLiteral("a"))}, std::nullopt, Phase::generating, std::nullopt, QStringLiteral("a"), {}},
        {"refused keeps reading", {CreateDocEvent::delta(QStringLiteral("a")), CreateDocEvent::refused(QStringLiteral("Not enough grounding for that.")), CreateDocEvent::delta(QStringLiteral("b"))},
         false, Phase::idle, QStringLiteral("Not enough grounding for that."), QStringLiteral("ab"), {}},
        {"error message", {CreateDocEvent::errorMessage(QStringLiteral("Create failed (500)."))}, false, Phase::idle, QStringLiteral("Create failed (500)."), {}, {}},
        {"done after a refusal", {CreateDocEvent::refused(QStringLiteral("No.")), CreateDocEvent::done(QStringLiteral("out-2"))}, false, Phase::done, QStringLiteral("No."), {}, {QStringLiteral("out-2")}},
        {"usage limited", {CreateDocEvent::usageLimited(usage)}, false, Phase::idle, usage.message, {}, {}},
        {"ends without done", {CreateDocEvent::delta(QStringLiteral("a"))}, false, Phase::idle, std::nullopt, QStringLiteral("a"), {}},
        {"dropped stream", {CreateDocEvent::delta(QStringLiteral("a"))}, true, Phase::idle, QStringLiteral("Network error. Try again."), QStringLiteral("a"), {}},
        {"retried stream repeats done", {CreateDocEvent::done(QStringLiteral("out-3")), CreateDocEvent::done(QStringLiteral("out-3")), CreateDocEvent::done(QStringLiteral("out-4"))},
         false, Phase::done, std::nullopt, {}, {QStringLiteral("out-3")}},
        {"dropped after done", {CreateDocEvent::done(QStringLiteral("out-5"))}, true, Phase::done, QStringLiteral("Network error. Try again."), {}, {QStringLiteral("out-5")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CreatePaneState state;
        // The fold does not start a stream itself, so the state is put where a submit leaves it.
        state.phase = Phase::generating;
        QStringList reported;
        for (const CreateDocEvent &event : c.events) {
            // An id comes back only for the first done. For out-3, out-3, out-4 the list is just
            // out-3, so a repeated stream cannot report a second document to the parent.
            if (const std::optional<QString> id = applyCreateDocEvent(state, event)) {
                reported.append(*id);
            }
        }
        if (c.endFailed) {
            finishCreateDocStream(state, *c.endFailed);
        }
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.notice, c.notice);
        EXPECT_EQ(state.preview, c.preview);
        // The revision goes up by one for each delta, also for one that follows a refusal: the row
        // that ends with "ab" expects 2. In the rows without preview text it stays 0.
        EXPECT_EQ(state.previewRevision, c.preview.isEmpty() ? 0 : static_cast<int>(std::count_if(c.events.begin(), c.events.end(), [](const CreateDocEvent &e) { return e.kind == CreateDocEvent::Kind::delta; })));
        EXPECT_EQ(reported, c.reported);
    }
    CreatePaneState capped;
    capped.phase = Phase::generating;
    // The cap is kept out of the table because only the shape of its notice is checked: there is
    // one and it ends with a full stop. Unlike the table rows, this one is idle without any end of
    // the stream.
    applyCreateDocEvent(capped, CreateDocEvent::cap(cap));
    EXPECT_EQ(capped.phase, Phase::idle);
    ASSERT_TRUE(capped.notice.has_value());
    EXPECT_TRUE(capped.notice->endsWith(QLatin1Char('.')));
}

class CreatePaneServiceTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("Material")).sourceSnippet = QStringLiteral("Some grounding text about rivers and seas.");
    }
};

TEST_F(CreatePaneServiceTest, aDoubleSubmitStreamsOneDocumentAndReportsItOnce)
{
    QStringList created;
    CreatePaneModel pane(QStringLiteral("item-1"), [&created](const QString &id) { created.append(id); }, &client());
    pane.setPrompt(QStringLiteral("  A short summary\t"));
    QSignalSpy finished(&pane, &CreatePaneModel::streamFinished);
    pane.submit();
    // Sent while the first stream is open, so it must change nothing: one POST is counted and one
    // id reported.
    pane.submit();
    EXPECT_EQ(pane.state().phase, Phase::generating);
    EXPECT_TRUE(pane.state().preview.isEmpty());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(countRequests("POST", "/api/items/item-1/create-doc"), 1);
    EXPECT_EQ(pane.state().phase, Phase::done);
    ASSERT_EQ(created.size(), 1);
    EXPECT_TRUE(pane.state().preview.startsWith(QStringLiteral("# A short summary")));
    pane.submit();
    EXPECT_EQ(countRequests("POST", "/api/items/item-1/create-doc"), 1) << "a pane that made its document makes no other";
}

TEST_F(CreatePaneServiceTest, aDroppedStreamBringsBackThePromptWithTheNetworkNotice)
{
    service().faults().dropNext(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/create-doc"));
    CreatePaneModel pane(QStringLiteral("item-1"), {}, &client());
    pane.setPrompt(QStringLiteral("Write"));
    QSignalSpy finished(&pane, &CreatePaneModel::streamFinished);
    pane.submit();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(pane.state().phase, Phase::idle);
    EXPECT_EQ(pane.state().notice, QStringLiteral("Network error. Try again."));
    // The prompt has to survive the failure, so the same text can be submitted again.
    EXPECT_EQ(pane.state().prompt, QStringLiteral("Write"));
}

TEST_F(CreatePaneServiceTest, aRetiredPaneStillReportsTheDocumentItWasMaking)
{
    QStringList created;
    QPointer<CreatePaneModel> idle = new CreatePaneModel(QStringLiteral("item-1"), {}, &client());
    idle->retire();
    // retire deletes the object later rather than at once. Sending the deferred deletes by hand
    // carries that out here without running the event loop, and QPointer turns null when the
    // object is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(idle.isNull());

    QPointer<CreatePaneModel> pane = new CreatePaneModel(QStringLiteral("item-1"), [&created](const QString &id) { created.append(id); }, &client());
    pane->setPrompt(QStringLiteral("A short summary"));
    pane->submit();
    ASSERT_EQ(pane->state().phase, Phase::generating);
    pane->retire();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The same flush must leave this pane alive, because its stream is still open. Deleting it now
    // would lose the id of the document being made.
    ASSERT_FALSE(pane.isNull());
    // The pane deletes itself once its stream is over; nothing in the test does it. The callback
    // writes to created by reference, so that list has to live until then.
    ASSERT_TRUE(waitUntil([&] { return pane.isNull(); }));
    EXPECT_EQ(created.size(), 1);
}

} // namespace
} // namespace quillary::test
