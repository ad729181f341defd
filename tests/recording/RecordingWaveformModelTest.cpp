/*
 * Checks how timed level pushes become a smoothed envelope and seven bars. Time is an argument of
 * each push, so the tests need no clock or waiting and can compare with exact exponentials. The
 * model keeps its envelope, last sample time and last shift time in public fields, which the tests
 * seed and read directly.
 */
#include "recording/RecordingWaveformModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillary {
namespace {

struct Push {
    float level;
    double at;
};

// A model that has seen one sample (at 0 s) with the given envelope, its bars moved then.
RecordingWaveformModel settledAt(double envelope)
{
    RecordingWaveformModel model;
    model.envelope = envelope;
    model.lastSample = 0.0;
    model.lastShift = 0.0;
    return model;
}

struct EnvelopeCase {
    const char *name;
    RecordingWaveformModel start;
    std::vector<Push> pushes;
    double envelope;
};

TEST(RecordingWaveformModelTest, EnvelopeFollowsTheSquaredLevel)
{
    // The expected values follow target + (start - target) * e^(-rate * dt), where the target is
    // the squared level and the rate is 20 per second rising and 4 falling: 0.05 s gives e^(-1) up
    // and e^(-0.2) down. A first push counts as 0.1 s.
    const std::vector<EnvelopeCase> cases = {
        {"first push counts 0.1 s", RecordingWaveformModel(), {{1, 5.0}}, 1 - std::exp(-2.0)},
        {"rise over 0.05 s", settledAt(0), {{1, 0.05}}, 1 - std::exp(-1.0)},
        {"fall over 0.05 s", settledAt(1), {{0, 0.05}}, std::exp(-0.2)},
        {"half level aims at a quarter", RecordingWaveformModel(), {{0.5f, 0}}, 0.25 * (1 - std::exp(-2.0))},
        {"an earlier time moves nothing", settledAt(0.5), {{1, -1.0}}, 0.5},
        {"a long gap counts 0.5 s", settledAt(0), {{1, 4.0}}, 1 - std::exp(-10.0)},
        {"above 1 is 1", settledAt(0), {{7, 0.05}}, 1 - std::exp(-1.0)},
        {"not a number is silence", settledAt(1), {{std::numeric_limits<float>::quiet_NaN(), 0.05}}, std::exp(-0.2)},
    };
    for (const EnvelopeCase &c : cases) {
        RecordingWaveformModel model = c.start;
        for (const Push &push : c.pushes) {
            model.push(push.level, push.at);
        }
        EXPECT_NEAR(model.envelope, c.envelope, 1e-9) << c.name;
    }
}

TEST(RecordingWaveformModelTest, SilenceFadesBelowTheFloorToExactlyZero)
{
    RecordingWaveformModel model = settledAt(1);
    double t = 0;
    while (t < 1.5) {
        t += 0.05;
        model.push(0, t);
    }
    EXPECT_GT(model.envelope, 0.002); // e^(-6) after 1.5 s
    model.push(0, t + 0.05);          // e^(-6.2) is still above the floor
    EXPECT_GT(model.envelope, 0.0);
    // e^(-6.4) is about 0.0017. The envelope becomes exactly zero here, which decay alone would
    // not reach.
    model.push(0, t + 0.10);
    EXPECT_EQ(model.envelope, 0.0);
}

TEST(RecordingWaveformModelTest, BarsMoveOnceATenthOfASecond)
{
    RecordingWaveformModel model;
    model.push(1, 1.0);
    EXPECT_EQ(model.lastShift, 1.0);
    EXPECT_GT(model.bars[6], 0.0);
    EXPECT_EQ(model.bars[5], 0.0);

    // 0.05 s later only the newest bar changes.
    model.push(1, 1.05);
    EXPECT_EQ(model.bars[5], 0.0);
    EXPECT_EQ(model.bars[6], model.envelope);
    EXPECT_EQ(model.lastShift, 1.0);

    // Another 0.05 s and they move.
    model.push(1, 1.10);
    EXPECT_GT(model.bars[5], 0.0);
    EXPECT_EQ(model.bars[6], model.envelope);
    EXPECT_DOUBLE_EQ(*model.lastShift, 1.1);
}

TEST(RecordingWaveformModelTest, AfterAStallTheBarsMoveOnceAndKeepTheirRhythmFromNow)
{
    RecordingWaveformModel model;
    model.push(1, 0.0);
    const auto before = model.bars;
    // Three tenths have passed, yet the bars shift by one place. The last shift is then set to
    // 0.2, a tenth before now, and not to 0.1, so the missed steps are not made up.
    model.push(1, 0.3);
    EXPECT_EQ(model.bars[4], before[5]);
    EXPECT_EQ(model.bars[5], before[6]);
    EXPECT_DOUBLE_EQ(*model.lastShift, 0.2);
    EXPECT_EQ(model.bars.size(), 7u);
}

} // namespace
} // namespace quillary
