/*
 * Feeds single JSON lines to the frame decoder and checks which become typed events, which become
 * error frames and which are dropped as nullopt. The helpers decode() and bodyOf() lead from a
 * literal to one alternative of the event's variant, while EVENT supplies the shared envelope so
 * that a row spells out just the fields of its kind. The last test passes a stored JSON array to
 * lenientBotEvents instead, where an unreadable entry keeps its place as an empty optional.
 */
#include "agent/BotEvent.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace quillary {
namespace {

std::optional<BotFrame> decode(const char *json)
{
    return BotFrame::decodeLine(QByteArrayView(json));
}

// Null stands for three misses: no frame, a frame without an event, or an event of another kind,
// since std::get_if gives null for a different alternative. The pointer leads into the caller's
// frame, so that frame has to stay alive while it is used.
template <typename Body>
const Body *bodyOf(const std::optional<BotFrame> &frame)
{
    if (!frame || !frame->event()) {
        return nullptr;
    }
    return std::get_if<Body>(&frame->event()->body);
}

// Adjacent literals are joined at compile time, so rest has to be a literal too. With
// "kind":"text" it gives {"v":1,"runId":"r1","seq":4,"kind":"text"}.
#define EVENT(rest) R"({"v":1,"runId":"r1","seq":4,)" rest "}"

TEST(BotEventDecodeTest, EveryKindDecodes)
{
    struct Row {
        const char *json;
        std::size_t index; // the variant alternative
    };
    // The numbers pin the order of the variant's alternatives: inserting or moving one shifts
    // every index after it.
    const Row rows[] = {
        {EVENT(R"("kind":"run","conversationId":"c1","messageId":"m1")"), 0},
        {EVENT(R"("kind":"answered","interruptId":"i","answer":"yes")"), 1},
        {EVENT(R"("kind":"status","phrase":"Looking")"), 2},
        {EVENT(R"("kind":"action_started","callId":"k","action":"library_search","phrase":"p")"), 3},
        {EVENT(R"("kind":"action_finished","callId":"k","action":"a","status":"ok","summary":"s","actionId":"x","undoable":true)"), 4},
        {EVENT(R"("kind":"ask","interruptId":"i","question":"q","options":[{"key":"a","label":"A","description":null}],"fallback":"a","expiresAt":"t")"), 5},
        {EVENT(R"("kind":"plan","interruptId":"i","steps":["s"],"allows":["move"],"items":[],"moreItems":0,"expiresAt":"t")"), 6},
        {EVENT(R"("kind":"approval_required","interruptId":"i","action":"a","summary":"s","detail":["d"],"expiresAt":"t")"), 7},
        {EVENT(R"("kind":"draft","draftId":"d","title":"T","chars":12,"created":true,"notes":false)"), 8},
        {EVENT(R"("kind":"text","text":"Hello")"), 9},
        {EVENT(R"("kind":"progress","done":1,"total":3,"phrase":"p")"), 10},
        {EVENT(R"("kind":"task","status":"queued")"), 11},
        {EVENT(R"("kind":"done","outcome":"answered")"), 12},
    };
    for (const Row &row : rows) {
        const std::optional<BotFrame> frame = decode(row.json);
        ASSERT_TRUE(frame && frame->event()) << row.json;
        EXPECT_EQ(frame->event()->body.index(), row.index) << row.json;
        EXPECT_EQ(frame->event()->runId, QStringLiteral("r1"));
        EXPECT_EQ(frame->event()->seq, 4);
    }
}

TEST(BotEventDecodeTest, DroppedLinesAndLenientFields)
{
    // A version of 2, of "1" as a string, or none at all drops the line. So does a required field
    // that is absent, such as the outcome of done, the label of an option or moreItems of a plan.
    // An option's description may be null, as in the table above, but not the number 3.
    const char *dropped[] = {
        "",
        "not json",
        R"({"v":1})",
        R"({"kind":"text","v":2,"runId":"r","seq":1,"text":"x"})",
        R"({"kind":"text","v":"1","runId":"r","seq":1,"text":"x"})",
        R"({"kind":"text","runId":"r","seq":1,"text":"x"})",
        R"({"kind":"mystery","v":1,"runId":"r","seq":1})",
        R"({"kind":"text","v":1,"runId":"r","seq":1,"text":"x","message":5})",
        EVENT(R"("kind":"done","reason":"steps")"),
        EVENT(R"("kind":"ask","interruptId":"i","question":"q","options":[{"key":"a"}],"fallback":"a","expiresAt":"t")"),
        EVENT(R"("kind":"ask","interruptId":"i","question":"q","options":[{"key":"a","label":"A","description":3}],"fallback":"a","expiresAt":"t")"),
        EVENT(R"("kind":"plan","interruptId":"i","steps":[],"allows":[],"items":[],"expiresAt":"t")"),
        EVENT(R"("kind":"text")"),
    };
    for (const char *json : dropped) {
        EXPECT_EQ(decode(json), std::nullopt) << json;
    }

    // Some fields bend instead of dropping the line: the absent actionId reads as none and the
    // string "yes" as not undoable.
    const auto finished = decode(EVENT(R"("kind":"action_finished","callId":"k","action":"a","status":"ok","summary":"s","undoable":"yes")"));
    ASSERT_TRUE(bodyOf<BotEvent::ActionFinished>(finished));
    EXPECT_EQ(bodyOf<BotEvent::ActionFinished>(finished)->actionId, std::nullopt);
    EXPECT_FALSE(bodyOf<BotEvent::ActionFinished>(finished)->undoable);

    const auto run = decode(EVENT(R"("kind":"run","conversationId":42)"));
    ASSERT_TRUE(bodyOf<BotEvent::Run>(run));
    EXPECT_EQ(bodyOf<BotEvent::Run>(run)->conversationId, std::nullopt);

    const auto done = decode(EVENT(R"("kind":"done","outcome":"stopped","unknownKey":true)"));
    ASSERT_TRUE(bodyOf<BotEvent::Done>(done));
    EXPECT_FALSE(bodyOf<BotEvent::Done>(done)->continuable);

    const auto snake = decode(R"({"v":1,"run_id":"r1","seq":4,"kind":"text","text":"x"})");
    EXPECT_EQ(snake, std::nullopt) << "keys are read as spelled";
}

TEST(BotEventDecodeTest, ErrorFrames)
{
    // The version that would drop an event does not matter here: an error frame with v 9 is still
    // read.
    const auto both = decode(R"({"kind":"error","error":"rate_limited","message":"Slow down.","v":9})");
    ASSERT_TRUE(both && both->error());
    EXPECT_EQ(both->error()->code, QStringLiteral("rate_limited"));
    EXPECT_EQ(both->error()->message, QStringLiteral("Slow down."));
    const auto bare = decode(R"({"kind":"error"})");
    ASSERT_TRUE(bare && bare->error());
    EXPECT_EQ(*bare->error(), BotFrame::Error{});
    EXPECT_EQ(decode(R"({"kind":"error","error":7})"), std::nullopt);
}

TEST(BotEventDecodeTest, StoredEventsReadLeniently)
{
    const QJsonArray stored{QJsonObject{{QStringLiteral("v"), 1}, {QStringLiteral("runId"), QStringLiteral("r")}, {QStringLiteral("seq"), 1},
                                        {QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("x")}},
                            QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")}}, QJsonValue(3)};
    const QList<std::optional<BotEvent>> events = lenientBotEvents(stored);
    // Asserted, as the lines below index all three places.
    ASSERT_EQ(events.size(), 3);
    EXPECT_TRUE(events[0].has_value());
    EXPECT_FALSE(events[1].has_value());
    EXPECT_FALSE(events[2].has_value());
}

} // namespace
} // namespace quillary
