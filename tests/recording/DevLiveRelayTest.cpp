/*
 * Plays a client against the development relay: it authenticates with a ticket, sends audio frames
 * and reads back transcripts. Messages are read strictly in order from one socket, so each helper
 * uses up what it reads and a test must take the first answer before it looks for turns. The main
 * test runs one session through audio, pause, resume and finish, then tries its used ticket again
 * and a fresh one on the wrong session.
 */
#include "RecordingFixture.h"

#include "recording/RelaySocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillary::test {
namespace {

// The development relay as a client sees it: tickets, the turns it derives from the audio's
// timing, and pause and finish.
class DevLiveRelayTest : public RecordingFixture {
protected:
    // Returns once the ticket is sent, not once it is accepted. The caller has to read the next
    // message, which is "ready" or "error".
    std::shared_ptr<RelaySocket> connect(const QString &sessionId, const QString &ticket)
    {
        auto socket = std::make_shared<RelaySocket>(relay().urlFor(sessionId), devRelayTrust());
        socket->open();
        runTask(socket->sendText(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("authenticate")},
                                                          {QStringLiteral("ticket"), ticket}})
                                     .toJson(QJsonDocument::Compact)));
        return socket;
    }
    // Throws RelayError when the connection has ended. A message that is not a JSON object comes
    // back as an empty object.
    static QJsonObject next(RelaySocket &socket) { return QJsonDocument::fromJson(runTask(socket.receive()).data).object(); }
    // The transcripts until one whose turns match `count` turns; the last one read.
    static QJsonArray turnsOnceThereAre(RelaySocket &socket, int count, bool lastComplete)
    {
        while (true) {
            const QJsonObject message = next(socket);
            const QJsonArray turns = message.value(QStringLiteral("turns")).toArray();
            // The size is compared first because last() needs a non-empty array, so `count` must
            // be at least 1. Messages without turns count as zero turns and are skipped.
            if (turns.size() == count && turns.last().toObject().value(QStringLiteral("complete")).toBool() == lastComplete) {
                return turns;
            }
        }
    }
    static QString describe(const QJsonArray &turns)
    {
        QStringList out;
        for (const QJsonValue &turn : turns) {
            const QJsonObject t = turn.toObject();
            // One turn reads like "3 Speaker 1 open [echo]". The three strings go into a single
            // arg() call, so a percent sign in the text is not taken for a placeholder.
            out.append(QStringLiteral("%1 %2 %3 [%4]")
                           .arg(t.value(QStringLiteral("id")).toInt())
                           .arg(t.value(QStringLiteral("speaker")).toString(), t.value(QStringLiteral("complete")).toBool() ? "done" : "open",
                                t.value(QStringLiteral("text")).toString()));
        }
        return out.join(QStringLiteral(" | "));
    }
};

TEST_F(DevLiveRelayTest, TurnsFollowTheAudiosTimingAndPauseAndFinishCloseThem)
{
    const QString account = service().state().accounts.front().id;
    const QString ticket = relay().issueTicket(account, QStringLiteral("s-7"));
    auto socket = connect(QStringLiteral("s-7"), ticket);
    EXPECT_EQ(next(*socket).value(QStringLiteral("type")).toString(), QStringLiteral("ready"));

    // 7.04 s in frames of 80 ms: turns close at the first frame that reaches three seconds
    // (3.04 s and 6.08 s), so the open third turn has 0.96 s: one word.
    for (int i = 0; i < 88; ++i) {
        // Silence is enough, since the turns come from the amount of audio and not from its
        // content.
        socket->postBinary(QByteArray(3840, '\0'), [](bool) {});
    }
    ASSERT_TRUE(waitUntil([&] { return relay().seen(QStringLiteral("s-7")).audioFrames == 88; }));
    // The words fit one per half second of the session's audio, taken in turn from a list of
    // eight. The second turn starts at 3.04 s with word 6 (golf, counting from 0), the third at
    // 6.08 s with word 12, which wraps round to 4 (echo).
    const QString expected = QStringLiteral("1 Speaker 1 done [alpha bravo charlie delta echo foxtrot] | "
                                            "2 Speaker 2 done [golf hotel alpha bravo charlie delta] | 3 Speaker 1 open [echo]");
    EXPECT_EQ(describe(turnsOnceThereAre(*socket, 3, false)), expected);

    runTask(socket->sendText(QByteArrayLiteral("{\"type\":\"pause\"}")));
    // The pause closes the open turn without adding one: still three turns, the last now complete
    // with its text unchanged.
    const QJsonArray paused = turnsOnceThereAre(*socket, 3, true);
    EXPECT_EQ(paused.last().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("echo"));

    runTask(socket->sendText(QByteArrayLiteral("{\"type\":\"resume\"}")));
    // 13 frames are 1.04 s, enough for two words. They open a fourth turn instead of continuing
    // the third, and the speaker alternates.
    for (int i = 0; i < 13; ++i) {
        socket->postBinary(QByteArray(3840, '\0'), [](bool) {});
    }
    // This returns at the first message with four turns, when the new turn may not have all its
    // words yet, so its text is checked only after the finish.
    const QJsonArray resumed = turnsOnceThereAre(*socket, 4, false);
    EXPECT_EQ(resumed.last().toObject().value(QStringLiteral("speaker")).toString(), QStringLiteral("Speaker 2"));

    runTask(socket->sendText(QByteArrayLiteral("{\"type\":\"finish\"}")));
    const QJsonArray final = turnsOnceThereAre(*socket, 4, true);
    // The turn starts at 7.04 s, so its first word is number 14, which wraps round to 6 (golf).
    EXPECT_EQ(final.last().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("golf hotel"));
    EXPECT_EQ(next(*socket).value(QStringLiteral("type")).toString(), QStringLiteral("finished"));
    EXPECT_EQ(relay().transcriptBlocks(account, QStringLiteral("s-7")).size(), 4);

    // A ticket is good once.
    auto again = connect(QStringLiteral("s-7"), ticket);
    EXPECT_EQ(next(*again).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    // After the error message the relay ends the connection, so the next read throws.
    EXPECT_THROW(runTask(again->receive()), RelayError);
    // Nor for another session.
    auto other = connect(QStringLiteral("s-8"), relay().issueTicket(account, QStringLiteral("s-7")));
    EXPECT_EQ(next(*other).value(QStringLiteral("type")).toString(), QStringLiteral("error"));
}

} // namespace
} // namespace quillary::test
