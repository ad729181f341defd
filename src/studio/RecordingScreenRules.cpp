/*
 * Turns one snapshot of the recording screen's values into a full set of flags, texts and pills.
 * Nothing is kept between calls, so the rules can be worked out anew on each change. The phase
 * string decides most of the result, with busy and live narrowing what is enabled. The minutes
 * line is worked out separately and does not depend on the phase.
 */
#include "RecordingScreenRules.h"

namespace quillary {

std::optional<QString> studioMinutesLine(const std::optional<TranscriptionMinutes> &minutes)
{
    if (!minutes)
        return std::nullopt;
    if (minutes->remaining <= 0)
        return minutes->exhaustedMessage();
    // Zero and below were taken by the branch above, so this covers what is left under 30: 29
    // gives the label, 30 gives no line.
    if (minutes->remaining < 30)
        return TranscriptionMinutes::leftLabel(minutes->remaining, minutes->window);
    return std::nullopt;
}

RecordingScreenRules RecordingScreenRules::of(const RecordingPresentationValues &v)
{
    RecordingScreenRules r;
    const QString &phase = v.phase;
    r.ready = phase == QStringLiteral("ready");
    r.running = phase == QStringLiteral("recording") || phase == QStringLiteral("paused");
    const bool finishing = phase == QStringLiteral("finishing");
    r.recordDisabled = v.busy || phase == QStringLiteral("finished") || finishing;
    // The live mode also keeps its controls disabled until live recording is allowed; for the
    // local mode liveEnabled makes no difference.
    r.controlsDisabled = v.busy || finishing || (v.live && !v.liveEnabled);
    r.adaptDisabled = v.busy || finishing;
    r.backDisabled = v.busy || finishing;
    r.recordActive = phase == QStringLiteral("recording");
    r.recordOpacity = r.ready ? 0.5 : 1.0;
    if (r.ready)
        r.recordAccessibleName = QStringLiteral("Start recording");
    else if (phase == QStringLiteral("paused"))
        r.recordAccessibleName = QStringLiteral("Resume recording");
    else
        r.recordAccessibleName = QStringLiteral("Pause recording");
    r.modeCanChange = r.ready && !v.busy;
    r.showSessionLimit = v.live;
    r.showTime = !r.ready;
    r.showMessage = !v.message.isEmpty();
    r.minutesLine = studioMinutesLine(v.minutes);
    using Action = RecordingPillSpec::Action;
    if (r.running) {
        const bool paused = phase == QStringLiteral("paused");
        r.pills = {
            {paused ? QStringLiteral("Resume") : QStringLiteral("Pause"), paused ? RecordingSymbol::play : RecordingSymbol::pause,
             false, Action::toggle},
            {QStringLiteral("Finish recording"), RecordingSymbol::stop, true, Action::finish},
            {QStringLiteral("Start over"), RecordingSymbol::counterclockwise, false, Action::startOver},
        };
    } else {
        // Outside a running recording the row holds one primary pill, and it saves only in the
        // finished phase.
        RecordingPillSpec pill{QString(), RecordingSymbol::none, true,
                               phase == QStringLiteral("finished") ? Action::save : Action::toggle};
        // The order decides the text: ready wins over busy, and busy wins over finishing, so a
        // busy finishing screen reads "Saving".
        if (r.ready) {
            pill.text = QStringLiteral("Play");
            pill.symbol = RecordingSymbol::play;
        } else if (v.busy) {
            pill.text = QStringLiteral("Saving\u2026");
        } else if (finishing) {
            pill.text = QStringLiteral("Finishing\u2026");
        } else {
            pill.text = QStringLiteral("Save");
        }
        r.pills = {pill};
    }
    return r;
}

} // namespace quillary
