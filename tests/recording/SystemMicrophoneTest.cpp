#include "api/APIError.h"
#include "recording/LiveRecordingStudio.h"

#include "support/OwnSoundServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillary {
namespace {

using namespace quillary::test;

// The studio's own microphone, the system's default input device. With no sound server (as in
// every test process unless it starts one) both the permission and the capture refuse with the
// text the studio shows.
TEST(SystemMicrophoneTest, WithoutASoundServerTheStudioSaysThereIsNoMicrophone)
{
    const APIError denied = expectThrow<APIError>([] { runTask(LiveRecordingStudio::defaultMicrophoneAuthorizer()()); });
    EXPECT_EQ(denied.status(), 403);
    EXPECT_EQ(denied.message(), LiveRecordingStudio::kNoMicrophone);
    const APIError noCapture = expectThrow<APIError>([] { (void)LiveRecordingStudio::defaultAudioCapture()(); });
    EXPECT_EQ(noCapture.status(), 403);
    EXPECT_EQ(noCapture.message(), LiveRecordingStudio::kNoMicrophone);
}

// With a sound server whose default source hears a tone, the permission is given and the
// capture delivers that tone as float buffers of the size asked, until stopped.
TEST(SystemMicrophoneTest, WithASoundServerTheDefaultSourceIsRecorded)
{
    if (!onOwnSoundServer()) {
        runOnOwnSoundServer("SystemMicrophoneTest.WithASoundServerTheDefaultSourceIsRecorded");
        return;
    }
    runTask(LiveRecordingStudio::defaultMicrophoneAuthorizer()());
    std::unique_ptr<AudioCapture> capture = LiveRecordingStudio::defaultAudioCapture()();
    ASSERT_NE(capture, nullptr);
    const CaptureFormat format = capture->format();
    EXPECT_GT(format.sampleRate, 0);
    EXPECT_TRUE(format.channels == 1 || format.channels == 2) << format.channels;
    std::atomic<qsizetype> frames = 0;
    std::atomic<int> buffers = 0;
    std::atomic<bool> sized = true;
    std::atomic<float> loudest = 0;
    capture->start(1024, [&](const AudioBufferView &buffer) {
        sized = sized && buffer.frames == 1024 && buffer.format == format;
        for (qsizetype at = 0; at < buffer.frames * buffer.format.channels; ++at) {
            loudest = std::max(loudest.load(), std::abs(buffer.samples[at]));
        }
        frames += buffer.frames;
        ++buffers;
    });
    // A quarter of a second of sound.
    ASSERT_TRUE(waitUntil([&] { return frames.load() >= format.sampleRate / 4; }, 15000)) << frames.load();
    capture->stop();
    const int stoppedAt = buffers.load();
    EXPECT_TRUE(sized.load());
    EXPECT_GT(loudest.load(), 0.01F) << "the tone, not silence";
    EXPECT_LE(loudest.load(), 1.0F);
    capture->stop();
    EXPECT_EQ(buffers.load(), stoppedAt) << "stop() returns once the tap is done for good";
}

} // namespace
} // namespace quillary
