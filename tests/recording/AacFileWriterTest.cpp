#include "RecordingFixture.h"

#include "PlayerDuration.h"
#include "recording/AacFileWriter.h"
#include "recording/RecordingAudioSink.h"


#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quillary::test {
namespace {

class AacFileWriterTest : public RecordingFixture {};


// A process killed while it records leaves a file that plays up to its last whole second, and
// the next opening of the recording screen offers it.
TEST_F(AacFileWriterTest, ARecordingCutByAKilledProcessPlaysAndComesBack)
{
    const QString id = QStringLiteral("0f0e0d0c-0b0a-4909-8807-060504030201");
    const QString folder = sessionFolder(id);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/recording.m4a");
    runTask(api().startLiveRecording(id));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only writes; it never returns to the test.
        AacFileWriter writer(file, 48000, 2);
        const std::vector<float> tone = SampleAudioCapture::tone({48000, 2}, 3.5, 440, 0.3);
        for (qsizetype at = 0; at < 3.5 * 48000; at += 3840) {
            writer.write(tone.data() + at * 2, std::min<qsizetype>(3840, static_cast<qsizetype>(3.5 * 48000) - at));
        }
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto seconds = recordingDuration(file);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_GE(*seconds, 2.9);
    EXPECT_LE(*seconds, 3.6);

    auto studio = makeStudio(options());
    runTask(studio->prepare());
    EXPECT_EQ(studio->phase(), LiveRecordingStudio::kFinished);
    EXPECT_EQ(studio->sessionId(), id);
    EXPECT_NEAR(studio->elapsed(), *seconds, 0.05);
    // The restored file names its length, so a player shows the right times.
    const std::optional<double> played = playerDuration(file);
    ASSERT_TRUE(played.has_value());
    EXPECT_NEAR(*played, *seconds, 0.1);
    // And it saves like any other recording.
    EXPECT_TRUE(runTask(studio->save(true)).has_value()) << studio->message().toStdString();
}

// A recording that ends normally (the voice note's and the live recording's writer closed)
// names its whole length in its header: the item's player shows the length the recording
// screen showed, and its elapsed time never runs past it. Before, the fragmented file named
// none and the player took the start of the last fragment for the end (0:21 for 22.4 s).
TEST_F(AacFileWriterTest, AClosedRecordingNamesItsWholeLengthToThePlayer)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    const QString file = root() + QStringLiteral("/voice-note.m4a");
    {
        AacFileWriter writer(file, 48000, 1);
        // 3.5 s: three whole fragments of a second and a last one of half a second.
        const std::vector<float> tone = SampleAudioCapture::tone({48000, 1}, 3.5, 440, 0.3);
        for (qsizetype at = 0; at < qsizetype(tone.size()); at += 3840) {
            ASSERT_TRUE(writer.write(tone.data() + at, std::min<qsizetype>(3840, qsizetype(tone.size()) - at)));
        }
        ASSERT_TRUE(writer.close());
    }
    const auto seconds = recordingDuration(file);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 3.5, 0.1);
    const std::optional<double> played = playerDuration(file);
    ASSERT_TRUE(played.has_value());
    EXPECT_NEAR(*played, *seconds, 0.1);
}

TEST_F(AacFileWriterTest, AFileThatCannotBeMadeIsAnError)
{
    EXPECT_THROW(AacFileWriter(QStringLiteral("/proc/no-such-folder/recording.m4a"), 48000, 1), AudioFileError);
    EXPECT_THROW(AacFileWriter(root() + QStringLiteral("/x.m4a"), 0, 1), AudioFileError);
}

} // namespace
} // namespace quillary::test
