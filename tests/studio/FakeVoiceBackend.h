/*
 * Stands in for the audio recorder in tests. The factory gives the backend object away, so the
 * test keeps the shared state instead: it sets time, level and success there and reads back what
 * the recorder was told to do.
 */
#pragma once

#include "studio/VoiceRecordingBackend.h"

#include <QFile>

#include <memory>

namespace quillary::test {

// A recorder whose time, level and running state the test sets; it writes a small file so the
// draft exists as a real recording's would.
struct FakeVoiceBackendState {
    bool recordSucceeds = true;
    bool running = false;
    bool stopped = false;
    double time = 0;
    float power = -160;
    int made = 0;
};

class FakeVoiceBackend : public VoiceRecordingBackend {
public:
    FakeVoiceBackend(QString file, std::shared_ptr<FakeVoiceBackendState> state) : m_file(std::move(file)), m_state(std::move(state)) {}
    bool record() override
    {
        if (!m_state->recordSucceeds)
            return false;
        QFile file(m_file);
        // A file that exists is left as it is, so recording again after a pause does not empty the
        // draft.
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("audio");
        m_state->running = true;
        return true;
    }
    void pause() override { m_state->running = false; }
    // A pause clears the running flag too; the stopped flag is what tells a stop from it.
    void stop() override
    {
        m_state->running = false;
        m_state->stopped = true;
    }
    double currentTime() const override { return m_state->time; }
    float averagePower() override { return m_state->power; }
    bool isRecording() const override { return m_state->running; }

    static VoiceRecordingBackendFactory factory(std::shared_ptr<FakeVoiceBackendState> state)
    {
        return [state](const QString &file) {
            ++state->made;
            return std::make_unique<FakeVoiceBackend>(file, state);
        };
    }

private:
    QString m_file;
    std::shared_ptr<FakeVoiceBackendState> m_state;
};

} // namespace quillary::test
