#pragma once

#include "studio/RecordingControls.h"

#include "api/TranscriptionMinutes.h"
#include "recording/RecordingWaveformModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// What the recording screen is given to show; the hosts build a new value on every change.
struct RecordingPresentationValues {
    // "ready", "recording", "paused", "finishing" or "finished".
    QString phase = QStringLiteral("ready");
    bool live = false;
    bool liveEnabled = false;
    bool busy = false;
    RecordingWaveformModel waveform;
    QString timeLabel;
    QString title;
    bool adapt = true;
    QString message;
    // The account's transcription minutes, when the screen shows them (see minutesLine).
    std::optional<TranscriptionMinutes> minutes;
};

// One pill of the control row and what it runs.
struct RecordingPillSpec {
    enum class Action { toggle, finish, startOver, save };
    QString text;
    RecordingSymbol symbol = RecordingSymbol::none;
    bool primary = false;
    Action action = Action::toggle;
    bool operator==(const RecordingPillSpec &) const = default;
};

// What the screen enables and shows for given values: the one place its rules live, so the
// widget only applies them.
struct RecordingScreenRules {
    bool ready = false;
    bool running = false;
    bool recordDisabled = false;
    bool controlsDisabled = false;
    bool adaptDisabled = false;
    bool backDisabled = false;
    bool recordActive = false;
    qreal recordOpacity = 1;
    QString recordAccessibleName;
    bool modeCanChange = false;
    bool showSessionLimit = false;
    bool showTime = false;
    bool showMessage = false;
    std::optional<QString> minutesLine;
    QList<RecordingPillSpec> pills;

    [[nodiscard]] static RecordingScreenRules of(const RecordingPresentationValues &values);
};

// The minutes line of the recording screen: the exhausted sentence when none are left, the
// short "min left" label under 30 minutes, nothing otherwise or without a minutes meter.
[[nodiscard]] std::optional<QString> studioMinutesLine(const std::optional<TranscriptionMinutes> &minutes);

} // namespace quillary
