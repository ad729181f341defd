#pragma once

#include "dictation/SpeechRecogniser.h"

#include <QList>

namespace quillary {

// Turns captured buffers of any rate, channel count and sample format into 16-bit mono at the
// recogniser's rate. Interpolates linearly and keeps its place between buffers, so a stream cut
// into buffers of any size gives the same samples as the whole; channels are averaged.
class SpeechAudioConverter {
public:
    explicit SpeechAudioConverter(int targetRate = 16000) : m_targetRate(targetRate) {}

    [[nodiscard]] QList<qint16> convert(const DictationAudio &audio);
    void reset();

private:
    int m_targetRate;
    double m_position = 0; // of the next output sample, in input samples from the buffer's start
    float m_previous = 0;  // the last input sample of the previous buffer (index -1)
    bool m_hasPrevious = false;
};

} // namespace quillary
