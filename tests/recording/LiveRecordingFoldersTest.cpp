/*
 * Plants session folders on disk, or makes them by recording, and checks what a studio restores,
 * keeps or deletes. A session is a folder named by its id, and its files carry the state from one
 * studio to the next: the audio, a title, the upload path and the markers "saved" and
 * "pending-discard". Since prepare() acts on what save() and discard() left there, several tests
 * open a second studio on the same root in place of a restart. Faults queued on the service or the
 * relay, and a folder removal that refuses, bring about the failures.
 */
#include "RecordingFixture.h"

#include "api/APIClient.h"
#include "devservice/HttpResponse.h"
#include "platform/AppPaths.h"
#include "recording/AacFileWriter.h"
#include "recording/RecordingAudioSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cmath>
#include <set>

namespace quillary::test {
namespace {

using Fault = dev::DevRelayFault::Kind;

// Sessions left on disk by earlier runs, and what prepare(), save() and discard() do with them.
class LiveRecordingFoldersTest : public RecordingFixture {
protected:
    // A session folder with `seconds` of AAC audio (garbage when negative) and the given files.
    void leftover(const QString &id, double seconds, std::optional<QByteArray> title = std::nullopt, QStringList markers = {})
    {
        const QString folder = sessionFolder(id);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString audio = folder + QStringLiteral("/recording.m4a");
        if (seconds < 0) {
            QFile file(audio);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not audio at all");
        } else {
            AacFileWriter writer(audio, 48000, 1);
            const std::vector<float> tone = SampleAudioCapture::tone({48000, 1}, seconds, 330, 0.2);
            ASSERT_TRUE(writer.write(tone.data(), static_cast<qsizetype>(tone.size())));
            // The file has to be closed before a studio opens it, because the restored elapsed
            // time is checked against its length.
            ASSERT_TRUE(writer.close());
        }
        // No title means no file at all, which is a different case from a title file that is
        // empty.
        if (title) {
            QFile file(folder + QStringLiteral("/title"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*title);
        }
        // Markers are created empty: their name and presence carry the meaning, not their content.
        for (const QString &marker : markers) {
            QFile file(folder + QLatin1Char('/') + marker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    // The service knows the session (as when it was started).
    void admit(const QString &id) { runTask(api().startLiveRecording(id)); }
    // Counts over the whole log, so a test that looks at one step takes the count before it and
    // compares the difference.
    int requests(const char *path) { return service().requestLog().matching("POST", path).size(); }
    int libraryItems() { return static_cast<int>(service().state().items.size()); }

    // A finished recording of generated audio, made through the real start and finish.
    std::unique_ptr<LiveRecordingStudio> finishedStudio(LiveRecordingStudio::Options options)
    {
        auto studio = makeStudio(std::move(options));
        runTask(studio->prepare());
        runTask(studio->start());
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kRecording) << studio->message().toStdString();
        // Finishing earlier would cut the generated sound short, so the capture is left to run out
        // first.
        EXPECT_TRUE(waitUntil([&] { return captureDone(); }));
        runTask(studio->finishCapture());
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
        return studio;
    }

    // Stands in for the folder removal and reports failure without touching the folder, as if it
    // could not be deleted now.
    static bool refuse(const QString &) { return false; }
};

TEST_F(LiveRecordingFoldersTest, PrepareTakesUpWhatEarlierRunsLeft)
{
    struct Case {
        const char *name;
        // Negative for a file that is not audio; see leftover().
        double seconds;
        std::optional<QByteArray> title;
        QStringList markers;
        // Whether the service knows the session. It refuses to discard one it does not know, which
        // gives the "refused" row.
        bool admitted;
        // Outcome.
        bool restored;
        // Whether the folder is still there after prepare(). It can be kept without being
        // restored: a refused discard stays on disk but is not offered again as a recording.
        bool kept;
        // Discard requests sent by prepare() itself. With both markers "saved" wins: the folder
        // goes and the service is not asked to discard anything.
        int discards;
    };
    const std::vector<Case> cases = {
        {"audio and a title", 1.5, QByteArray("Team sync"), {}, true, true, true, 0},
        {"no title", 1.0, std::nullopt, {}, true, true, true, 0},
        {"unreadable audio", -1, QByteArray("x"), {}, true, true, true, 0},
        {"pending discard, confirmed", 1.0, std::nullopt, {QStringLiteral("pending-discard")}, true, false, false, 1},
        {"pending discard, refused", 1.0, std::nullopt, {QStringLiteral("pending-discard")}, false, false, true, 1},
        {"saved already", 1.0, std::nullopt, {QStringLiteral("saved")}, true, false, false, 0},
        {"saved and pending discard", 1.0, std::nullopt, {QStringLiteral("saved"), QStringLiteral("pending-discard")}, true, false, false, 0},
    };
    for (const Case &c : cases) {
        // Each case gets a root of its own, since a folder kept by one row would otherwise be
        // taken up by the next.
        nextRoot();
        // The last digit is the row's index, so the fourth row gets an id ending in 0003. This
        // relies on c being a reference into the vector, and on at most ten rows to keep the id's
        // length.
        const QString id = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000") + QString::number(&c - cases.data());
        if (c.admitted) {
            admit(id);
        }
        leftover(id, c.seconds, c.title, c.markers);
        const int discardsBefore = requests("/api/recordings/live/discard");

        auto studio = makeStudio(options());
        runTask(studio->prepare());
        EXPECT_TRUE(studio->enabled()) << c.name;
        EXPECT_EQ(studio->directory(), root()) << c.name;
        EXPECT_EQ(requests("/api/recordings/live/discard") - discardsBefore, c.discards) << c.name;
        EXPECT_EQ(QFileInfo::exists(sessionFolder(id)), c.kept) << c.name;
        if (!c.restored) {
            EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady) << c.name;
            EXPECT_FALSE(studio->sessionId().has_value()) << c.name;
            continue;
        }
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished) << c.name;
        EXPECT_EQ(studio->sessionId(), id) << c.name;
        // Unreadable audio is restored with a length of zero: max(-1, 0) = 0. The tolerance has
        // room for two AAC frames of 1,024 samples, about 21 ms each at 48 kHz.
        EXPECT_NEAR(studio->elapsed(), std::max(c.seconds, 0.0), 0.045) << c.name;
        // A restored recording has no running span, so all of its time is accumulated time.
        EXPECT_EQ(studio->accumulated(), studio->elapsed()) << c.name;
        EXPECT_EQ(studio->title(), QString::fromUtf8(c.title.value_or(QByteArray()))) << c.name;
        EXPECT_EQ(studio->message(), LiveRecordingStudio::kLeftoverRestored) << c.name;
    }
}

TEST_F(LiveRecordingFoldersTest, AnEmptyRootOnlyEnablesAndTwoLeftoversComeBackOneAtATime)
{
    auto empty = makeStudio(options());
    runTask(empty->prepare());
    EXPECT_TRUE(empty->enabled());
    EXPECT_EQ(empty->directory(), root());
    EXPECT_EQ(empty->phase(), LiveRecordingStudio::kReady);
    EXPECT_EQ(empty->message(), QString());

    const QStringList ids = {QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("22222222-2222-4222-8222-222222222222")};
    for (const QString &id : ids) {
        admit(id);
        leftover(id, 0.5);
    }
    std::set<QString> restored;
    for (int round = 0; round < 2; ++round) {
        auto studio = makeStudio(options());
        runTask(studio->prepare());
        ASSERT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
        // Which leftover comes first is left open, so the ids are gathered in a set. The same one
        // coming back twice would leave the set one short.
        restored.insert(*studio->sessionId());
        // Discarding a restored leftover sends nothing to a relay: there is none.
        runTask(studio->discard());
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
        EXPECT_EQ(studio->message(), QString());
    }
    EXPECT_EQ(restored, std::set<QString>(ids.begin(), ids.end()));
    EXPECT_TRUE(sessions().isEmpty());
}

TEST_F(LiveRecordingFoldersTest, WithoutTheConfigurationNothingCanStart)
{
    // Fails a single request, so it has to be queued before prepare() asks for the configuration.
    service().faults().failNext("GET", QStringLiteral("/api/recordings/config"), 500, QJsonObject{});
    auto studio = makeStudio(options());
    runTask(studio->prepare());
    EXPECT_EQ(studio->message(), LiveRecordingStudio::kAccessFailed);
    EXPECT_FALSE(studio->enabled());
    EXPECT_FALSE(studio->directory().has_value());
    // A studio that is not enabled ignores start(): it stays ready and the service hears nothing
    // of it.
    runTask(studio->start());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    EXPECT_EQ(requests("/api/recordings/live/start"), 0);
}

TEST_F(LiveRecordingFoldersTest, TheOwnerIdNamesAFolderOnlyWhenItIsPlainAndShort)
{
    struct Case {
        QString ownerId;
        bool usable;
    };
    // The length limit is tested on both sides, 128 accepted and 129 refused. The rest would leave
    // the folder, nest inside it or are not plain ASCII letters, digits, "_" or "-".
    const std::vector<Case> cases = {
        {QStringLiteral("u_123-ABC"), true},
        {QString(128, QLatin1Char('a')), true},
        {QString(129, QLatin1Char('a')), false},
        {QString(), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../other"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("é"), false},
        {QStringLiteral("a\nb"), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LiveRecordingStudio::isUsableOwnerId(c.ownerId), c.usable) << c.ownerId.toStdString();
    }

    // Without a draft root the sessions live under the account's folder of the data folder.
    const QString base = AppPaths::appSupportDir() + QStringLiteral("/LiveRecordings/");
    // Takes one usable and one unusable id by position, so the order of the table matters. Joined
    // to the base, "../other" would climb out of LiveRecordings to a sibling folder, which is the
    // path checked below.
    for (const Case &c : {cases[0], cases[5]}) {
        service().faults().respondNext("GET", QStringLiteral("/api/recordings/config"),
                                       dev::HttpResponse::json(200, QJsonObject{{QStringLiteral("owner_id"), c.ownerId},
                                                                                {QStringLiteral("live_enabled"), true}}));
        auto options = this->options();
        // With a draft root set, the owner id would not show in the directory.
        options.draftRoot.clear();
        auto studio = makeStudio(options);
        runTask(studio->prepare());
        if (c.usable) {
            EXPECT_EQ(studio->directory(), base + c.ownerId);
            EXPECT_EQ(studio->message(), QString());
        } else {
            EXPECT_FALSE(studio->directory().has_value());
            EXPECT_EQ(studio->message(), LiveRecordingStudio::kAccessFailed);
            EXPECT_FALSE(QFileInfo::exists(AppPaths::appSupportDir() + QStringLiteral("/other")));
        }
    }
}

// Once the service returned an item the save succeeded, even when the folder cannot be deleted
// now: the next opening deletes it instead of offering the recording a second time.
TEST_F(LiveRecordingFoldersTest, ASaveThatTheServiceConfirmedIsNeverOfferedAgain)
{
    auto options = this->options(0.5, 4.0);
    options.removeFolder = refuse;
    auto studio = finishedStudio(options);
    // Copied now, because a successful save clears the studio's session id while the test still
    // needs the folder's path.
    const QString id = *studio->sessionId();
    const int itemsBefore = libraryItems();

    const auto itemId = runTask(studio->save(true));
    ASSERT_TRUE(itemId.has_value()) << studio->message().toStdString();
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    EXPECT_FALSE(studio->sessionId().has_value());
    EXPECT_EQ(libraryItems(), itemsBefore + 1);
    // The folder outlived the save, and this marker is what keeps the next prepare() from
    // restoring it.
    ASSERT_TRUE(QFileInfo::exists(sessionFolder(id) + QStringLiteral("/saved")));

    // Still undeletable at the next opening: nothing is restored.
    auto again = makeStudio(options);
    runTask(again->prepare());
    EXPECT_EQ(again->phase(), LiveRecordingStudio::kReady);
    // Deletable later: it goes.
    auto later = makeStudio(this->options());
    runTask(later->prepare());
    EXPECT_EQ(later->phase(), LiveRecordingStudio::kReady);
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
    // The later openings only cleaned up; neither of them saved the recording a second time.
    EXPECT_EQ(libraryItems(), itemsBefore + 1);
}

TEST_F(LiveRecordingFoldersTest, ADiscardThatTheServiceConfirmedIsNeverOfferedAgain)
{
    auto options = this->options(0.5, 4.0);
    options.removeFolder = refuse;
    auto studio = finishedStudio(options);
    const QString id = *studio->sessionId();
    // Gives the reset below something to clear, since an untouched title would be empty anyway.
    studio->setTitle(QStringLiteral("Draft"));

    runTask(studio->discard());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    EXPECT_EQ(studio->title(), QString());
    EXPECT_TRUE(studio->turns().isEmpty());
    EXPECT_EQ(studio->elapsed(), 0.0);
    EXPECT_FALSE(studio->capturedAudio());
    // The connection closes on its own time, so the code is polled. 1000 is the normal closure of
    // a WebSocket.
    EXPECT_TRUE(waitUntil([&] { return relay().seen(id).closeCode == 1000; }));
    // Left behind because the removal was refused. The next prepare() settles it as in the
    // "pending discard" rows above, instead of offering the recording.
    ASSERT_TRUE(QFileInfo::exists(sessionFolder(id) + QStringLiteral("/pending-discard")));

    auto later = makeStudio(this->options());
    runTask(later->prepare());
    EXPECT_EQ(later->phase(), LiveRecordingStudio::kReady);
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
}

TEST_F(LiveRecordingFoldersTest, AnUnconfirmedDiscardKeepsTheRecordingAsAnUnsavedOne)
{
    auto studio = finishedStudio(options(0.5, 4.0));
    const QString id = *studio->sessionId();
    service().faults().failNext("POST", QStringLiteral("/api/recordings/live/discard"), 503, QJsonObject{});
    runTask(studio->discard());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
    EXPECT_EQ(studio->message(), LiveRecordingStudio::kDiscardUnconfirmed);
    EXPECT_EQ(studio->sessionId(), id);
    EXPECT_FALSE(studio->busy());
    // The marker must not survive a failed discard, or the next opening would carry the discard
    // out rather than restore the recording.
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id) + QStringLiteral("/pending-discard")));

    auto later = makeStudio(options());
    runTask(later->prepare());
    EXPECT_EQ(later->sessionId(), id);
}

TEST_F(LiveRecordingFoldersTest, AFailedSaveKeepsEverythingAndARetryUploadsNothingTwice)
{
    struct Case {
        int status;
        QJsonObject body;
        QString message;
    };
    // Without a usable body the studio shows its general message. With one it shows the service's
    // own sentence, followed by the assurance that the recording is kept.
    const std::vector<Case> cases = {
        {500, QJsonObject{}, LiveRecordingStudio::kSaveFailed},
        {402, QJsonObject{{QStringLiteral("code"), QStringLiteral("transcription_minutes_exhausted")}, {QStringLiteral("message"), QStringLiteral("No minutes left.")}},
         QStringLiteral("No minutes left. Your recording is kept on this device.")},
    };
    for (const Case &c : cases) {
        nextRoot();
        auto studio = finishedStudio(options(0.5, 4.0));
        const QString id = *studio->sessionId();
        service().faults().failNext("POST", QStringLiteral("/api/recordings/live/save"), c.status, c.body);
        // Taken before the first attempt, so the difference checked after the retry covers both
        // saves.
        const int uploadsBefore = requests("/api/recordings/live/upload");
        EXPECT_FALSE(runTask(studio->save(false)).has_value());
        EXPECT_EQ(studio->message(), c.message);
        EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
        EXPECT_FALSE(studio->busy());
        // The upload had succeeded before the save was refused, and this file remembers it for the
        // next attempt.
        EXPECT_TRUE(QFileInfo::exists(sessionFolder(id) + QStringLiteral("/upload-path")));

        // The fault was used up by the first attempt, so this one gets through. It takes up the
        // earlier upload, which leaves the total at one.
        EXPECT_TRUE(runTask(studio->save(false)).has_value());
        EXPECT_EQ(requests("/api/recordings/live/upload") - uploadsBefore, 1);
        EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
    }
}

TEST_F(LiveRecordingFoldersTest, SaveAndDiscardWaitTheirTurn)
{
    // Thirty seconds at normal pace keep the capture running for the whole test, so the phases
    // change through the calls below alone.
    auto studio = makeStudio(options(30.0, 1.0));
    runTask(studio->prepare());
    runTask(studio->start());
    ASSERT_EQ(studio->phase(), LiveRecordingStudio::kRecording);
    // Only a finished recording saves.
    EXPECT_FALSE(runTask(studio->save(true)).has_value());
    EXPECT_FALSE(studio->busy());
    studio->pause();
    EXPECT_FALSE(runTask(studio->save(true)).has_value());

    // A discard while recording finishes the capture first.
    const QString id = *studio->sessionId();
    // The task runs up to its first suspension before the call returns, which is why busy() is
    // already true on the next line. It is kept and awaited later.
    QCoro::Task<void> discarding = studio->discard();
    EXPECT_TRUE(studio->busy());
    // Refused because the discard holds the studio, not only because of the phase.
    EXPECT_FALSE(runTask(studio->save(true)).has_value());
    runTask(studio->discard());
    runTask(std::move(discarding));
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    // The second discard did not finish the capture again: the relay was told once.
    EXPECT_EQ(relay().seen(id).texts.count(QStringLiteral("finish")), 1);
    EXPECT_FALSE(QFileInfo::exists(sessionFolder(id)));
}

// A start that fails after an earlier recording was saved is a start that captured nothing:
// it ends "ready" and its session is discarded, instead of waiting as an empty recording.
TEST_F(LiveRecordingFoldersTest, AFailedStartAfterASaveLeavesNothingBehind)
{
    // The same studio is used for both recordings on purpose, so anything the first one left in it
    // could make the failed start look like captured sound.
    auto studio = finishedStudio(options(0.5, 4.0));
    ASSERT_TRUE(runTask(studio->save(true)).has_value());

    // Set only now, as it would also have spoiled the start inside finishedStudio().
    relay().setFault({Fault::wrongReady, 0});
    runTask(studio->start());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kReady);
    EXPECT_EQ(studio->message(), QStringLiteral("Dictation could not start."));
    EXPECT_FALSE(studio->sessionId().has_value());
    EXPECT_FALSE(studio->busy());
    // Polled because the folder may go after start() has returned.
    EXPECT_TRUE(waitUntil([&] { return sessions().isEmpty(); }));
}

} // namespace
} // namespace quillary::test
