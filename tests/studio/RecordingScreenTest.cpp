/*
 * Tests the recording screen from its rules up to the whole view. The first tests feed plain
 * values to the functions that decide pills, labels and enabled states; the next ones check the
 * controls, the confirmation dialog and the layout as widgets. The last group runs the local mode
 * against a development service with a fake recorder: a click goes through the view to its model,
 * the model writes or uploads the draft, and the result is read from the screen, the service and
 * the draft file. Pills are found by index, so their order matters throughout.
 */
#include "FakeVoiceBackend.h"

#include "api/LibraryItemDisplay.h"

#include "app/ui/QuillarySwitch.h"
#include "app/ui/Theme.h"
#include "devservice/DevState.h"
#include "app/ui/UiShots.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "recording/LiveRecordingStudio.h"
#include "studio/LiveRecordingStudioView.h"
#include "studio/RecordingControls.h"
#include "studio/RecordingPresentation.h"
#include "studio/RecordingScreenRules.h"
#include "studio/RecordingStudioView.h"
#include "studio/RecordingWaveformView.h"
#include "studio/VoiceRecorder.h"
#include "support/ServiceClient.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using Pill = RecordingPillSpec;
using Action = RecordingPillSpec::Action;

// Fills in the values the rules depend on. The time label is set in every phase, even "ready", so
// a test can show that the time is hidden because of the phase and not because the label is empty.
RecordingPresentationValues screenValues(const QString &phase, bool live, bool liveEnabled, bool busy)
{
    RecordingPresentationValues values;
    values.phase = phase;
    values.live = live;
    values.liveEnabled = liveEnabled;
    values.busy = busy;
    values.timeLabel = QStringLiteral("0:07");
    return values;
}

QStringList pillTexts(const QList<Pill> &pills)
{
    QStringList texts;
    for (const Pill &pill : pills)
        texts << pill.text;
    return texts;
}

// What the screen shows in each phase, mode and flag: one row per case.
TEST(RecordingScreenRulesTest, PhasesDecideControlsAndWhatIsEnabled)
{
    // The first four columns are the input and the rest is what the rules must answer. Only the
    // first pill's action is listed; the full pills of one phase are compared after the loop.
    struct Row {
        const char *phase;
        bool live, liveEnabled, busy;
        QStringList pills;
        Action firstAction;
        bool controlsDisabled, recordDisabled, backDisabled, adaptDisabled, modeCanChange, showTime;
        const char *accessible;
    };
    const QStringList running{QStringLiteral("Pause"), QStringLiteral("Finish recording"), QStringLiteral("Start over")};
    const QStringList resuming{QStringLiteral("Resume"), QStringLiteral("Finish recording"), QStringLiteral("Start over")};
    // The rows follow a few rules. The pills are off when busy, finishing, or live without
    // permission. The record button is off when busy, finishing or finished, and ignores the
    // permission. Back and Adapt are off when busy or finishing. The mode can change only when
    // ready and not busy. For example, "recording", live and not allowed gives pills off but the
    // record button on, so the recording can still be paused.
    const Row rows[] = {
        {"ready", false, false, false, {QStringLiteral("Play")}, Action::toggle, false, false, false, false, true, false, "Start recording"},
        {"ready", false, false, true, {QStringLiteral("Play")}, Action::toggle, true, true, true, true, false, false, "Start recording"},
        {"ready", true, false, false, {QStringLiteral("Play")}, Action::toggle, true, false, false, false, true, false, "Start recording"},
        {"ready", true, true, false, {QStringLiteral("Play")}, Action::toggle, false, false, false, false, true, false, "Start recording"},
        {"recording", false, false, false, running, Action::toggle, false, false, false, false, false, true, "Pause recording"},
        {"recording", true, false, false, running, Action::toggle, true, false, false, false, false, true, "Pause recording"},
        {"paused", false, true, false, resuming, Action::toggle, false, false, false, false, false, true, "Resume recording"},
        {"finishing", true, true, false, {QStringLiteral("Finishing…")}, Action::toggle, true, true, true, true, false, true, "Pause recording"},
        {"finished", false, false, false, {QStringLiteral("Save")}, Action::save, false, true, false, false, false, true, "Pause recording"},
        {"finished", true, true, true, {QStringLiteral("Saving…")}, Action::save, true, true, true, true, false, true, "Pause recording"},
        {"finished", true, false, false, {QStringLiteral("Save")}, Action::save, true, true, false, false, false, true, "Pause recording"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.phase) + (row.live ? " live" : " local") + (row.liveEnabled ? " allowed" : "") +
                     (row.busy ? " busy" : ""));
        const RecordingScreenRules rules =
            RecordingScreenRules::of(screenValues(QString::fromLatin1(row.phase), row.live, row.liveEnabled, row.busy));
        EXPECT_EQ(pillTexts(rules.pills), row.pills);
        EXPECT_EQ(rules.pills.first().action, row.firstAction);
        EXPECT_EQ(rules.controlsDisabled, row.controlsDisabled);
        EXPECT_EQ(rules.recordDisabled, row.recordDisabled);
        EXPECT_EQ(rules.backDisabled, row.backDisabled);
        EXPECT_EQ(rules.adaptDisabled, row.adaptDisabled);
        EXPECT_EQ(rules.modeCanChange, row.modeCanChange);
        EXPECT_EQ(rules.showTime, row.showTime);
        // The session limit depends on the mode alone, so it needs no column of its own; the two
        // checks on recordActive and recordOpacity below likewise follow from the phase alone.
        EXPECT_EQ(rules.showSessionLimit, row.live);
        EXPECT_EQ(rules.recordAccessibleName, QString::fromLatin1(row.accessible));
        EXPECT_EQ(rules.recordActive, QString::fromLatin1(row.phase) == QStringLiteral("recording"));
        EXPECT_EQ(rules.recordOpacity, QString::fromLatin1(row.phase) == QStringLiteral("ready") ? 0.5 : 1.0);
    }
    // The running pills: secondary, primary, secondary, running toggle, finish and start over.
    const RecordingScreenRules rules = RecordingScreenRules::of(screenValues(QStringLiteral("paused"), false, false, false));
    // Compares whole pills, so a wrong symbol or a primary flag on the wrong pill fails here,
    // which the table of texts would let through.
    EXPECT_EQ(rules.pills[0], (Pill{QStringLiteral("Resume"), RecordingSymbol::play, false, Action::toggle}));
    EXPECT_EQ(rules.pills[1], (Pill{QStringLiteral("Finish recording"), RecordingSymbol::stop, true, Action::finish}));
    EXPECT_EQ(rules.pills[2], (Pill{QStringLiteral("Start over"), RecordingSymbol::counterclockwise, false, Action::startOver}));
}

TEST(RecordingScreenRulesTest, MinutesLine)
{
    // Wraps the minutes in an optional, as the function takes them, with a fixed limit of 60 and
    // no renewal date unless one is given.
    const auto minutes = [](qint64 remaining, TranscriptionMinutes::Window window, std::optional<QString> resetAt = {}) {
        return std::optional<TranscriptionMinutes>(TranscriptionMinutes{remaining, 60, std::move(resetAt), window});
    };
    // With a limit of 60, the line stays silent at 30 minutes left and speaks from 29 down; at 0
    // the wording changes and the window is no longer named. The renewal instant is five seconds
    // into March 1 in UTC, so a date worked out in a zone behind UTC would come out as the last
    // day of February.
    const std::pair<std::optional<TranscriptionMinutes>, std::optional<QString>> rows[] = {
        {std::nullopt, std::nullopt},
        {minutes(30, TranscriptionMinutes::Window::month), std::nullopt},
        {minutes(29, TranscriptionMinutes::Window::month), QStringLiteral("29 min left this month")},
        {minutes(1, TranscriptionMinutes::Window::week), QStringLiteral("1 min left this week")},
        {minutes(0, TranscriptionMinutes::Window::week), QStringLiteral("You're out of transcription minutes.")},
        {minutes(0, TranscriptionMinutes::Window::month, QStringLiteral("2026-03-01T00:00:05Z")),
         QStringLiteral("You're out of transcription minutes. They renew on March 1.")},
    };
    for (const auto &[given, expected] : rows)
        EXPECT_EQ(studioMinutesLine(given), expected) << (expected ? expected->toStdString() : "none");
}

TEST(RecordingScreenRulesTest, LiveTimeAndSpeakerLabels)
{
    // Both clocks count the whole seconds reached (the fraction dropped); the live one pads its
    // minutes to two digits, the local one does not. Neither has an hours field.
    const struct {
        double seconds;
        const char *live;
        const char *local;
    } times[] = {
        {0, "00:00", "0:00"},         {0.99, "00:00", "0:00"},      {38.9, "00:38", "0:38"},
        {59.5, "00:59", "0:59"},      {65, "01:05", "1:05"},        {75.9, "01:15", "1:15"},
        {599.9, "09:59", "9:59"},     {600, "10:00", "10:00"},      {3599.5, "59:59", "59:59"},
        {3600, "60:00", "60:00"},     {3725.9, "62:05", "62:05"},   {6000, "100:00", "100:00"},
        {-3, "00:00", "0:00"},
    };
    // For example, 3725.9 drops to 3725 seconds, which is 62 minutes and 5 seconds, so both clocks
    // read 62:05. At 65 seconds they differ: 01:05 live and 1:05 local. A negative time counts as
    // zero.
    for (const auto &row : times) {
        EXPECT_EQ(LiveRecordingStudioView::timeLabel(row.seconds), QString::fromLatin1(row.live)) << row.seconds;
        EXPECT_EQ(VoiceRecorder::elapsedLabel(row.seconds), QString::fromLatin1(row.local)) << row.seconds;
    }
    // The name is trimmed first. If nothing is left, the label is plain "Speaker"; a name that
    // already starts with that word, in capitals or not, is kept as written; anything else gets
    // the word in front, so "2" becomes "Speaker 2".
    const std::pair<std::optional<QString>, const char *> speakers[] = {
        {std::nullopt, "Speaker"},          {QStringLiteral(""), "Speaker"},
        {QStringLiteral(" \n\t"), "Speaker"}, {QStringLiteral(" Speaker 2 "), "Speaker 2"},
        {QStringLiteral("speaker b"), "speaker b"}, {QStringLiteral("SPEAKER"), "SPEAKER"},
        {QStringLiteral("2"), "Speaker 2"}, {QStringLiteral("Ada"), "Speaker Ada"},
        {QStringLiteral("host"), "Speaker host"},
    };
    for (const auto &[speaker, label] : speakers)
        EXPECT_EQ(LiveRecordingStudioView::speakerLabel(speaker), QString::fromLatin1(label));
}

TEST(RecordingControlsTest, PillsDimWhenDisabledAndTakeClicksOnlyInTheirCapsule)
{
    RecordingPillButton pill(QStringLiteral("Finish recording"), RecordingSymbol::stop, true);
    // No layout holds this pill, so it is given its preferred size by hand; the height and the
    // clicked points below are measured on that size.
    pill.resize(pill.sizeHint());
    pill.show();
    EXPECT_GE(pill.height(), 48);
    QSignalSpy clicks(&pill, &QAbstractButton::clicked);
    EXPECT_EQ(pill.drawnOpacity(), 1.0);
    // Presses the button without releasing it: setDown changes the look but sends no click, so the
    // spy still counts 0 when the corner is tried.
    pill.setDown(true);
    EXPECT_EQ(pill.drawnOpacity(), 0.75);
    pill.setDown(false);
    // The square corner outside the capsule is not the button.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_EQ(clicks.count(), 1);
    pill.setEnabled(false);
    EXPECT_EQ(pill.drawnOpacity(), 0.5);
    // The same point counted a moment ago, so the unchanged count of 1 comes from the pill being
    // disabled.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_EQ(clicks.count(), 1);
    // A long label stays on one line: the pill is as tall as a short one.
    RecordingPillButton longPill(QStringLiteral("A very long label that goes on and on and on"), RecordingSymbol::none, false);
    EXPECT_EQ(longPill.sizeHint().height(), pill.sizeHint().height());
}

TEST(RecordingControlsTest, ModeChoicesFollowCanChangeAndLivePermission)
{
    RecordingModeChoices modes;
    QList<bool> chosen;
    QObject::connect(&modes, &RecordingModeChoices::chosen, [&](bool live) { chosen << live; });
    modes.show();
    // The second argument says whether the mode may change and turns both choices off when false,
    // even with live recording allowed. The third is the permission and affects Dictation alone,
    // as the next call shows.
    modes.setState(false, false, true);
    EXPECT_FALSE(modes.recordingOption()->isEnabled());
    EXPECT_FALSE(modes.dictationOption()->isEnabled());
    modes.setState(false, true, false);
    EXPECT_TRUE(modes.recordingOption()->isEnabled());
    EXPECT_FALSE(modes.dictationOption()->isEnabled());
    modes.setState(true, true, true);
    modes.dictationOption()->click();
    modes.recordingOption()->click();
    EXPECT_EQ(chosen, (QList<bool>{true, false}));
}

// Setting a prompt opens the dialog, and closing it in any of the three ways tried here clears the
// prompt. Only the confirm button runs the callback. If a prompt stayed set after the dialog had
// closed, the screen would still believe it was asking.
TEST(RecordingControlsTest, DiscardConfirmationAsksAndClearsItsPromptHoweverItCloses)
{
    QWidget host;
    host.resize(600, 400);
    host.show();
    QList<RecordingDiscardPrompt> confirmed;
    RecordingDiscardConfirmation confirmation(&host, [&](RecordingDiscardPrompt p) { confirmed << p; });

    confirmation.setPrompt(RecordingDiscardPrompt::back);
    ASSERT_NE(confirmation.dialog(), nullptr);
    EXPECT_EQ(confirmation.dialog()->findChild<QLabel *>(QStringLiteral("recordingDiscardTitle"))->text(),
              QStringLiteral("Discard this unsaved recording?"));
    // Going back shows just the title. The longer explanation belongs to starting over, so its
    // label is not created here at all and the lookup returns null.
    EXPECT_EQ(confirmation.dialog()->findChild<QLabel *>(QStringLiteral("recordingDiscardMessage")), nullptr);
    EXPECT_EQ(confirmation.dialog()->confirmButton()->text(), QStringLiteral("Discard and go back"));
    confirmation.dialog()->keepButton()->click();
    EXPECT_FALSE(confirmation.prompt().has_value());
    EXPECT_TRUE(confirmed.isEmpty());

    confirmation.setPrompt(RecordingDiscardPrompt::startOver);
    EXPECT_EQ(confirmation.dialog()->findChild<QLabel *>(QStringLiteral("recordingDiscardMessage"))->text(),
              QStringLiteral("This recording hasn’t been saved. Deleting it removes the audio from this device so you can "
                             "start again."));
    test::saveUiShot(confirmation.dialog()->grab().toImage(), QStringLiteral("studio-discard-start-over.png"));
    // Dismissed another way (Escape).
    confirmation.dialog()->reject();
    EXPECT_FALSE(confirmation.prompt().has_value());
    EXPECT_TRUE(confirmed.isEmpty());

    // The same prompt as the one just dismissed: it has to open a dialog again, which also shows
    // that the dismissal left nothing behind.
    confirmation.setPrompt(RecordingDiscardPrompt::startOver);
    EXPECT_EQ(confirmation.dialog()->confirmButton()->text(), QStringLiteral("Delete recording"));
    confirmation.dialog()->confirmButton()->click();
    // Three prompts were shown and one was confirmed, so the list holds exactly one entry.
    EXPECT_EQ(confirmed, (QList<RecordingDiscardPrompt>{RecordingDiscardPrompt::startOver}));
    EXPECT_FALSE(confirmation.prompt().has_value());
}

TEST(RecordingPresentationTest, AppliesTheRulesAndLaysOutNarrowAndShort)
{
    RecordingPresentation screen;
    // One log for the whole test, compared once near the end, so a click that should do nothing
    // shows up there as an extra entry.
    QStringList calls;
    RecordingPresentation::Actions actions;
    actions.toggle = [&] { calls << QStringLiteral("toggle"); };
    actions.finish = [&] { calls << QStringLiteral("finish"); };
    actions.startOver = [&] { calls << QStringLiteral("startOver"); };
    actions.save = [&] { calls << QStringLiteral("save"); };
    actions.back = [&] { calls << QStringLiteral("back"); };
    actions.chooseMode = [&](bool live) { calls << (live ? QStringLiteral("live") : QStringLiteral("local")); };
    screen.setActions(actions);
    screen.resize(900, 700);
    screen.show();

    // Ready: no time even with a label, the single Play pill starts.
    screen.setValues(screenValues(QStringLiteral("ready"), false, true, false));
    EXPECT_TRUE(screen.timeLabel()->isHidden());
    EXPECT_TRUE(screen.sessionLimit()->isHidden());
    ASSERT_EQ(screen.pills().size(), 1);
    // The Play pill and the record button below it both start a recording, so the log gets
    // "toggle" twice.
    screen.pills()[0]->click();
    screen.recordButton()->click();
    EXPECT_EQ(screen.recordButton()->accessibleName(), QStringLiteral("Start recording"));

    // Recording in the live mode without permission: pills off, the record button still on.
    screen.setValues(screenValues(QStringLiteral("recording"), true, false, false));
    EXPECT_FALSE(screen.pillBox()->isEnabled());
    EXPECT_TRUE(screen.recordButton()->isEnabled());
    EXPECT_FALSE(screen.modeChoices()->dictationOption()->isEnabled());
    EXPECT_TRUE(screen.sessionLimit()->isVisible());
    EXPECT_TRUE(screen.waveformView()->isActive());

    // Paused locally: three pills in a row, each running its own action.
    screen.setValues(screenValues(QStringLiteral("paused"), false, false, false));
    ASSERT_EQ(screen.pills().size(), 3);
    EXPECT_FALSE(screen.pillsStacked());
    // The actions only write to the log and set no new values, so the pills are not replaced while
    // the loop goes through them.
    for (RecordingPillButton *pill : screen.pills())
        pill->click();
    EXPECT_FALSE(screen.waveformView()->isActive());

    // Finished and busy: "Saving…", off; clicking the waveform does nothing.
    screen.setValues(screenValues(QStringLiteral("finished"), false, false, true));
    EXPECT_EQ(screen.pills()[0]->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(screen.pillBox()->isEnabled());
    // Goes through a mouse event to the record button, which is off in this phase; the log must
    // not grow.
    QTest::mouseClick(screen.recordButton(), Qt::LeftButton);
    EXPECT_FALSE(screen.backButton()->isEnabled());
    EXPECT_FALSE(screen.adaptSwitch()->isEnabled());
    EXPECT_TRUE(screen.titleField()->isEnabled());
    // Two toggles come from the ready phase, then the paused pills add toggle, finish and
    // startOver in their order. Nothing follows from the finished phase.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("toggle"), QStringLiteral("toggle"), QStringLiteral("toggle"),
                                  QStringLiteral("finish"), QStringLiteral("startOver")}));

    // Narrow: the running pills stack; short: the top padding stays at 80.
    screen.setValues(screenValues(QStringLiteral("recording"), false, false, false));
    screen.resize(320, 300);
    // Lets the resize reach the layout before the stacking and the padding are read; without it
    // they could still be those of the old size.
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.pillsStacked());
    EXPECT_EQ(screen.topPadding(), 80);
    screen.resize(900, 1000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen.pillsStacked());
    EXPECT_EQ(screen.topPadding(), 170);
}

// At the default window's height and a tall one, while a live recording runs: neither the
// transcript growing nor a message coming moves the pills, and the message is on screen below
// them.
TEST(RecordingPresentationTest, ControlsStayPutAndTheMessageIsSeenAtAnyHeight)
{
    for (const int height : {740, 1000}) {
        SCOPED_TRACE(height);
        RecordingPresentation screen;
        // The pointer is kept after the view is handed to the screen, so the loop below can feed
        // it turns directly.
        auto *transcript = new LiveTranscriptView;
        screen.setTranscript(transcript);
        screen.resize(1000, height);
        screen.show();
        RecordingPresentationValues values = screenValues(QStringLiteral("recording"), true, true, false);
        values.minutes = TranscriptionMinutes{12, 600, std::nullopt, TranscriptionMinutes::Window::month};
        screen.setValues(values);
        // Runs the pending layout first, then measures the top of the first pill in the screen's
        // own coordinates, however deeply the pill is nested. Every position compared in this test
        // comes through here.
        const auto pillTop = [&] {
            QCoreApplication::processEvents();
            return screen.pills()[0]->mapTo(&screen, QPoint(0, 0)).y();
        };
        // Measured before there is a turn or a message; everything later must leave this value
        // unchanged. The check below it makes sure that the whole pill fits in the window to begin
        // with.
        const int top = pillTop();
        EXPECT_LE(top + screen.pills()[0]->height(), height);
        QList<LiveTurn> turns;
        for (qint64 id = 1; id <= 10; ++id) {
            // The phrase has 10 characters and is repeated 4 times per id, so the turns grow from
            // 40 characters to 400, about 2200 in total. That is far more than the transcript can
            // show at once, so it has to scroll inside its own space.
            turns.append(LiveTurn{id, QStringLiteral("and so on ").repeated(int(id) * 4), QStringLiteral("Speaker 1"), true});
            transcript->setTurns(turns);
            EXPECT_EQ(pillTop(), top) << id << " turns";
        }
        values.message = LiveRecordingStudio::kLiveTextStopped;
        screen.setValues(values);
        EXPECT_EQ(pillTop(), top);
        // A widget's geometry is relative to its parent, so comparing it with the screen's
        // rectangle needs the message label to be a direct child of the screen.
        const QRect message = screen.messageLabel()->geometry();
        EXPECT_TRUE(screen.messageLabel()->isVisible());
        EXPECT_TRUE(screen.rect().contains(message)) << message.y() << "+" << message.height();
        // The message must start at or below the bottom edge of the pills, so it cannot cover
        // them.
        EXPECT_GE(message.top(), top + screen.pills()[0]->height());
        test::saveUiShot(screen.grab().toImage(), QStringLiteral("studio-live-%1-message.png").arg(height));
    }
}

// A kept live recording at common window sizes: the status line pinned at the bottom covers
// no part of the title field, and at 1600x1000 the whole column is seen without scrolling.
TEST(RecordingPresentationTest, TheStatusLineCoversNothingOfTheColumn)
{
    // The studio's share of common windows (the rail and title bar taken off) too.
    for (const QSize size : {QSize(1600, 1000), QSize(1200, 800), QSize(1000, 740), QSize(1400, 960), QSize(1400, 930),
                             QSize(1400, 900), QSize(1100, 860)}) {
        SCOPED_TRACE(size.height());
        RecordingPresentation screen;
        screen.setTranscript(new LiveTranscriptView);
        screen.resize(size);
        screen.show();
        // Positions are read from a real layout, so the window has to be on screen before they are
        // measured.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        RecordingPresentationValues values = screenValues(QStringLiteral("finished"), true, true, false);
        values.message = LiveRecordingStudio::kLeftoverRestored;
        screen.setValues(values);
        QLineEdit *title = screen.titleField();
        QWidget *viewport = screen.findChild<QScrollArea *>()->viewport();
        // Where the title field shows: its part inside the scroll view's visible area.
        const auto shownTitle = [&] {
            const QRect field(title->mapTo(&screen, QPoint(0, 0)), title->size());
            const QRect visible(viewport->mapTo(&screen, QPoint(0, 0)), viewport->size());
            return field.intersected(visible);
        };
        // The label needs its real height before the overlap means anything: with no height it
        // would cover nothing and the next check would prove nothing.
        ASSERT_TRUE(test::waitUntil([&] { return screen.messageLabel()->isVisible() && screen.messageLabel()->height() > 0; }));
        // Waits rather than checking once, because the column may need several rounds of events to
        // settle around the status line.
        EXPECT_TRUE(test::waitUntil([&] { return !shownTitle().intersects(screen.messageLabel()->geometry()); }))
            << shownTitle().bottom() << " over " << screen.messageLabel()->geometry().top();
        // Only the first size, 1600x1000, is this high. In the lower windows part of the title may
        // be scrolled out of view, and the test asks just that the visible part is not covered.
        if (size.height() >= 1000) {
            EXPECT_TRUE(test::waitUntil([&] { return shownTitle().height() == title->height(); }));
        }
        test::saveUiShot(screen.grab().toImage(), QStringLiteral("studio-kept-%1x%2.png").arg(size.width()).arg(size.height()));
    }
}

// Screens of each phase, for a look: the local mode and the live one with turns and minutes.
TEST(RecordingPresentationTest, ShotsOfEachPhase)
{
    struct Shot {
        const char *name;
        const char *phase;
        bool live;
        bool busy;
        const char *message;
    };
    const Shot shots[] = {
        {"studio-idle.png", "ready", false, false, ""},
        {"studio-recording.png", "recording", false, false, ""},
        {"studio-paused.png", "paused", false, false, ""},
        {"studio-live-finishing.png", "finishing", true, false, ""},
        {"studio-saving.png", "finished", false, true, ""},
        {"studio-error.png", "finished", false, false, "Could not save yet. Your recording is kept on this device."},
        {"studio-live-recording.png", "recording", true, false, "Live text stopped. Your audio continues recording on this device."},
    };
    for (const Shot &shot : shots) {
        RecordingPresentation screen;
        screen.resize(980, 900);
        // Live recording is allowed in each shot, so no pill is dimmed for want of permission;
        // only the phase and the busy flag change the controls.
        RecordingPresentationValues values = screenValues(QString::fromLatin1(shot.phase), shot.live, true, shot.busy);
        values.timeLabel = shot.live ? QStringLiteral("03:42") : QStringLiteral("3:42");
        values.message = QString::fromLatin1(shot.message);
        values.title = QStringLiteral("Weekly planning");
        values.minutes = TranscriptionMinutes{12, 600, std::nullopt, TranscriptionMinutes::Window::month};
        // Seven levels going 0.3, 0.4, 0.5, 0.6 and starting again at 0.3, with the second
        // argument rising by 0.1, so the waveform has visible peaks and looks the same on each
        // run.
        for (int i = 0; i < 7; ++i)
            values.waveform.push(float(0.3 + 0.1 * (i % 4)), 0.1 * i);
        if (shot.live) {
            auto *transcript = new LiveTranscriptView;
            // One speaker is a bare number and the other a full label, and the last flag differs,
            // so the image shows both kinds of turn.
            transcript->setTurns({LiveTurn{1, QStringLiteral("Let's start with the roadmap for next quarter."), QStringLiteral("1"), true},
                                  LiveTurn{2, QStringLiteral("Sounds good, I have the numbers here."), QStringLiteral("Speaker 2"), false}});
            screen.setTranscript(transcript);
        }
        screen.setValues(values);
        screen.show();
        QCoreApplication::processEvents();
        const QImage image = screen.grab().toImage();
        test::saveUiShot(image, QString::fromLatin1(shot.name));
        // A point near the top edge, where no control is drawn. It catches a grab that came out
        // blank or without the theme's background.
        EXPECT_EQ(image.pixelColor(300, 5), Theme::canvas);
    }
}

// The local mode against the development service: a recorded draft is saved as a voice note
// with its title, the screen hands the item over, and the draft is gone.
struct LocalStudioTest : ::testing::Test {
    // Comes before the service, which is built from a reference to it; members are built in the
    // order they are declared.
    NotificationBus bus;
    test::ServiceClient service{bus};
    QTemporaryDir dir;
    ManualClock clock;
    // Shared with each backend the factory makes and held here too, so a test can still read it
    // after the view and its recorder are gone.
    std::shared_ptr<test::FakeVoiceBackendState> backend = std::make_shared<test::FakeVoiceBackendState>();
    QStringList backs;
    QStringList saved;
    // Read through the fixture at the moment a recording asks for the microphone, so a test can
    // change it while the screen is open.
    bool microphone = true;
    // The last member, so it is destroyed first: its model points to the clock and the service's
    // client, and its callbacks write to the lists above.
    std::unique_ptr<RecordingStudioView> view;

    void SetUp() override
    {
        // The service runs and has a signed-in account before the view is made, because the view's
        // model asks it for the configuration. If the start fails, the test body is not run.
        ASSERT_TRUE(service.start());
        service.signInDemo();
        view = make();
    }

    // Builds a screen on the same draft path and the same recorder state each time, so a second
    // call behaves like opening the screen again and finds a draft the first one left.
    std::unique_ptr<RecordingStudioView> make()
    {
        RecordingStudioModel::Services services;
        services.api = &service.client();
        // No minutes left, yet recording and saving go on as usual in the tests below: the number
        // affects the line on the screen and does not block the local mode.
        services.minutes = [] { return TranscriptionMinutes{0, 600, std::nullopt, TranscriptionMinutes::Window::month}; };
        services.recorder.fileURL = dir.filePath(QStringLiteral("recording.m4a"));
        services.recorder.backend = test::FakeVoiceBackend::factory(backend);
        services.recorder.authorizeMicrophone = [this] { return microphone; };
        services.recorder.clock = &clock;
        // The length reported for a finished file is a fixed 4 seconds, since the fake recorder's
        // file holds no real audio. A reopened draft takes its time from here.
        services.recorder.duration = [](const QString &) { return std::optional<double>(4.0); };
        RecordingStudioView::Callbacks callbacks;
        callbacks.onBack = [this] { backs << QStringLiteral("back"); };
        callbacks.onSaved = [this](const QString &id) { saved << id; };
        auto made = std::make_unique<RecordingStudioView>(std::move(services), std::move(callbacks));
        made->resize(980, 800);
        made->show();
        return made;
    }
    RecordingPresentation &screen() { return *view->localPresentation(); }
    // Counts the requests that complete an upload, so one save that runs once gives 1.
    int uploads()
    {
        int count = 0;
        for (const dev::LoggedRequest &request : service.service().requestLog().entries())
            count += request.rawPath == "/api/uploads/finalize" ? 1 : 0;
        return count;
    }
    // Takes the screen from ready to finished with a 4-second draft. Starting has to be waited
    // for, while finishing is done when the click returns. A failed ASSERT here leaves only this
    // helper, and the test that called it goes on.
    void record()
    {
        screen().recordButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return view->model()->localPhase() == QStringLiteral("recording"); }));
        // The fake clock of the recorder does not advance by itself. It is set before Finish, so
        // the finished recording reads 0:04.
        backend->time = 4;
        screen().pills()[1]->click(); // Finish recording
        ASSERT_EQ(view->model()->localPhase(), QStringLiteral("finished"));
    }
};

TEST_F(LocalStudioTest, SavesTheDraftAsAVoiceNoteAndHandsTheItemOver)
{
    // The configuration allows live recording; the exhausted minutes are shown.
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->liveEnabled(); }));
    EXPECT_TRUE(screen().modeChoices()->dictationOption()->isEnabled());
    EXPECT_EQ(screen().minutesLabel()->text(), QStringLiteral("You're out of transcription minutes."));
    screen().backButton()->click();
    EXPECT_EQ(backs.size(), 1);
    record();
    EXPECT_EQ(screen().timeLabel()->text(), QStringLiteral("0:04"));
    QTest::keyClicks(screen().titleField(), QStringLiteral("Standup notes"));
    screen().pills()[0]->click(); // Save
    // The save is still running, so this click must not start another; the upload count of 1 below
    // is the proof.
    screen().pills()[0]->click(); // a second click while the upload runs
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Saving…"));
    ASSERT_TRUE(test::waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(uploads(), 1);
    // Reads the item from the service's own state instead of through the client, which gives
    // access to how it was recorded as its source.
    const dev::DevItem *item = service.service().state().findItem(
        service.service().state().findAccountByEmail(service.service().options().demoEmail)->id, saved.first());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ingestSource, QStringLiteral("voice_recording"));
    EXPECT_TRUE(item->title.startsWith(QStringLiteral("Standup notes")));
    // The service's work on it is done: transcribed and, with Adapt on, summarised, so the
    // item page shows no progress line that never ends.
    EXPECT_EQ(item->transcriptionStatus, QStringLiteral("done"));
    EXPECT_TRUE(item->defaultOutputMd && !item->defaultOutputMd->isEmpty());
    // A successful save removes the draft, and the screen is ready for the next recording. A
    // failed one keeps both the file and the finished phase.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("recording.m4a"))));
    EXPECT_EQ(view->model()->localPhase(), QStringLiteral("ready"));
    EXPECT_FALSE(view->model()->busy());
}

// Record without a usable microphone says why, whichever control started it; nothing records.
TEST_F(LocalStudioTest, RecordWithoutAMicrophoneSaysWhatIsMissing)
{
    struct Row {
        const char *name;
        bool present;
        bool opens;
        QString message;
    };
    const Row rows[] = {
        {"no input device", false, true, LiveRecordingStudio::kNoMicrophone},
        {"a device that does not open", true, false, VoiceRecorder::kMicrophoneFailed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        microphone = row.present;
        backend->recordSucceeds = row.opens;
        // The record button and the Play pill go through the same start, so both must give the
        // same message. The casts give the list one common type.
        for (QAbstractButton *control : {static_cast<QAbstractButton *>(screen().recordButton()),
                                         static_cast<QAbstractButton *>(screen().pills()[0])}) {
            // With nothing recorded there is nothing to discard, so this just resets the screen.
            // Without it the message from the first control would still be there, and the wait for
            // the second would succeed before its click had done anything.
            view->model()->confirmDiscard(RecordingDiscardPrompt::back); // clears the line
            EXPECT_TRUE(screen().messageLabel()->isHidden());
            control->click();
            ASSERT_TRUE(test::waitUntil([&] { return screen().messageLabel()->text() == row.message; }))
                << screen().messageLabel()->text().toStdString();
            EXPECT_TRUE(screen().messageLabel()->isVisible());
            EXPECT_EQ(view->model()->localPhase(), QStringLiteral("ready"));
            // A start that fails must leave no file, or the next screen would take it for a kept
            // draft.
            EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("recording.m4a"))));
        }
    }
    // With the microphone back, a press records and the line goes.
    microphone = true;
    backend->recordSucceeds = true;
    // The same screen is used after four failed starts, so this also shows that a failure does not
    // lock the controls.
    screen().recordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->localPhase() == QStringLiteral("recording"); }));
    EXPECT_TRUE(screen().messageLabel()->isHidden());
}

// What the save sends as the title: none for an empty field, anything else unchanged.
TEST_F(LocalStudioTest, AnEmptyTitleSendsNoneAndSpacesGoUnchanged)
{
    // What is sent, and what the library then calls the voice note: an untitled one is
    // "Untitled", not the name of the file the app uploaded.
    const std::tuple<QString, std::optional<QString>, std::optional<QString>> rows[] = {
        {QString(), std::nullopt, QStringLiteral("Untitled")},
        {QStringLiteral("   "), QStringLiteral("   "), std::nullopt},
        {QStringLiteral("Call with Ada"), QStringLiteral("Call with Ada"), QStringLiteral("Call with Ada")},
    };
    // Each row records, saves and returns to ready, so the next one can start on the same screen.
    for (const auto &[typed, sent, shown] : rows) {
        SCOPED_TRACE(typed.toStdString());
        // Emptied for each row, so the request found below belongs to this save and not to the row
        // before.
        service.service().requestLog().clear();
        record();
        // Set on the model rather than typed, which replaces whatever the field held and lets the
        // first row set an empty title.
        view->model()->setTitle(typed);
        screen().pills()[0]->click();
        // Works because the click turns busy on before it returns; if that happened later, this
        // wait could end before the save began.
        ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy(); }));
        std::optional<QJsonObject> finalize;
        for (const dev::LoggedRequest &request : service.service().requestLog().entries()) {
            if (request.rawPath == "/api/uploads/finalize") {
                finalize = QJsonDocument::fromJson(request.body).object();
            }
        }
        ASSERT_TRUE(finalize.has_value());
        // Checks that the key itself is absent for an empty title. Sending an empty string would
        // be a different request, and reading the value alone could not tell the two apart.
        EXPECT_EQ(finalize->contains(QStringLiteral("title")), sent.has_value());
        if (sent) {
            EXPECT_EQ(finalize->value(QStringLiteral("title")).toString(), *sent);
        }
        EXPECT_EQ(finalize->value(QStringLiteral("recorded")).toBool(), true);
        ASSERT_FALSE(saved.isEmpty());
        // The list of saved ids grows from row to row, so the last one is this row's item.
        const LibraryItem item = test::runTask(service.client().fetchItem(saved.last()));
        EXPECT_FALSE(item.title.contains(QStringLiteral(".m4a")));
        // The title of spaces has no expected display name here; for that row only what was sent
        // is checked, along with the absence of the file name.
        if (shown) {
            EXPECT_EQ(displayTitle(item), *shown);
        }
    }
}

TEST_F(LocalStudioTest, FailedSavesKeepTheRecordingAndSayWhy)
{
    record();
    // A refusal for minutes: the service's sentence and the kept line.
    service.service().faults().failNext(
        "POST", QStringLiteral("/api/uploads/signed-url"), 402,
        QJsonObject{{"error", "transcription_minutes_exhausted"}, {"message", "You have no transcription minutes left."}});
    // The refusal carries a sentence of its own, so the screen shows it followed by the line that
    // the recording is kept.
    screen().pills()[0]->click();
    ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy(); }));
    EXPECT_EQ(screen().messageLabel()->text(),
              QStringLiteral("You have no transcription minutes left. Your recording is kept on this device."));
    // This time the reply is an empty object with no sentence to show, so the model falls back on
    // its general message. It is also a retry: the first failure left the draft ready to be saved
    // again.
    service.service().faults().failNext("POST", QStringLiteral("/api/uploads/signed-url"), 500, QJsonObject{});
    screen().pills()[0]->click();
    ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy(); }));
    EXPECT_EQ(screen().messageLabel()->text(), RecordingStudioModel::kSaveFailed);
    EXPECT_TRUE(saved.isEmpty());
    // Still finished, with the file in place and nothing handed over, so the user can press Save
    // once more.
    EXPECT_EQ(view->model()->localPhase(), QStringLiteral("finished"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("recording.m4a"))));
    test::saveUiShot(view->grab().toImage(), QStringLiteral("studio-local-error.png"));

    // An unreadable draft fails the same way and leaves busy off.
    QFile::setPermissions(dir.filePath(QStringLiteral("recording.m4a")), QFileDevice::Permissions());
    QFile probe(dir.filePath(QStringLiteral("recording.m4a")));
    // A user with full rights, such as root, can open the file all the same. The save would then
    // not fail, so the check is made only where the file really cannot be read.
    if (!probe.open(QIODevice::ReadOnly)) {
        screen().pills()[0]->click();
        ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy(); }));
        EXPECT_EQ(screen().messageLabel()->text(), RecordingStudioModel::kSaveFailed);
    }
}

TEST_F(LocalStudioTest, BackAndStartOverAskBeforeDiscarding)
{
    record();
    QTest::keyClicks(screen().titleField(), QStringLiteral("Keep me"));
    screen().backButton()->click();
    EXPECT_TRUE(backs.isEmpty());
    ASSERT_NE(view->localConfirmation()->dialog(), nullptr);
    EXPECT_EQ(view->localConfirmation()->dialog()->confirmButton()->text(), QStringLiteral("Discard and go back"));
    // Confirming discards the recording but does not leave the screen, so no back call is counted.
    // The title stays, since the words typed may serve for the next recording.
    view->localConfirmation()->dialog()->confirmButton()->click();
    EXPECT_EQ(view->model()->localPhase(), QStringLiteral("ready"));
    EXPECT_EQ(screen().titleField()->text(), QStringLiteral("Keep me"));
    EXPECT_TRUE(backs.isEmpty());

    // The discard has put the screen back to ready, so the helper can record again.
    record();
    screen().pills()[0]->click(); // saved, so a new recording can start over
    ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy(); }));
    ASSERT_FALSE(saved.isEmpty());
    screen().recordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->localPhase() == QStringLiteral("recording"); }));
    QTest::keyClicks(screen().titleField(), QStringLiteral(" two"));
    // Index 2 is the third running pill. Unlike going back, starting over also clears the title,
    // which is why something is typed just before.
    screen().pills()[2]->click(); // Start over
    view->localConfirmation()->dialog()->confirmButton()->click();
    EXPECT_EQ(view->model()->localPhase(), QStringLiteral("ready"));
    EXPECT_EQ(screen().titleField()->text(), QString());
}

TEST_F(LocalStudioTest, LeavingWhileRecordingKeepsTheDraftForTheNextScreen)
{
    screen().recordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->localPhase() == QStringLiteral("recording"); }));
    // Called before the view is destroyed, in the order the app uses, so the recorder is stopped
    // and the draft is closed while the model still exists.
    view->leave();
    view.reset();
    EXPECT_TRUE(backend->stopped);
    // A new screen on the same path: no phase is carried over in memory, so "finished" can only
    // come from the draft file it finds.
    view = make();
    EXPECT_EQ(view->model()->localPhase(), QStringLiteral("finished"));
    // The recorder's time was left at 0 in this test, so the 4 seconds come from the length
    // reported for the file.
    EXPECT_EQ(screen().timeLabel()->text(), QStringLiteral("0:04"));
    EXPECT_EQ(screen().pills()[0]->text(), QStringLiteral("Save"));
}

// The live mode: its session is made when "Dictation" is chosen, reads the configuration,
// and goes when "Recording" is chosen again.
TEST_F(LocalStudioTest, DictationShowsTheLiveSessionAndRecordingComesBack)
{
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->liveEnabled(); }));
    QTemporaryDir sessions;
    int made = 0;
    // Destroys the fixture's screen before another is built on the same draft path and recorder
    // state, so the two are not open at once.
    view = nullptr;
    RecordingStudioModel::Services services;
    services.api = &service.client();
    services.recorder.fileURL = dir.filePath(QStringLiteral("recording.m4a"));
    services.recorder.backend = test::FakeVoiceBackend::factory(backend);
    services.recorder.clock = &clock;
    RecordingStudioView::Callbacks callbacks;
    // Counts how often a live session is asked for and gives each one a temporary folder, so no
    // recording kept elsewhere can open the live mode by itself.
    callbacks.liveStudio = [&] {
        ++made;
        LiveRecordingStudio::Options options;
        options.draftRoot = sessions.path();
        return new LiveRecordingStudio(&service.client(), options);
    };
    view = std::make_unique<RecordingStudioView>(std::move(services), std::move(callbacks));
    view->resize(980, 800);
    view->show();
    // The new view has a model of its own that reads the configuration again; the earlier wait was
    // for the old one, and Dictation stays off until this one is done.
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->liveEnabled(); }));
    screen().modeChoices()->dictationOption()->click();
    ASSERT_NE(view->liveView(), nullptr);
    EXPECT_TRUE(screen().isHidden());
    // Belongs to the live view, so it can be used only until "Recording" is chosen below, which
    // removes that view.
    RecordingPresentation *live = view->liveView()->presentation();
    ASSERT_TRUE(test::waitUntil([&] { return view->liveView()->studio()->enabled(); }));
    EXPECT_TRUE(live->sessionLimit()->isVisible());
    EXPECT_TRUE(live->modeChoices()->isLive());
    EXPECT_TRUE(live->pillBox()->isEnabled());
    // "Dictation" again does nothing; "Recording" brings the local mode back.
    live->modeChoices()->dictationOption()->click();
    // Still one session: choosing the mode that is already shown must not replace it, as that
    // would drop a recording in progress.
    EXPECT_EQ(made, 1);
    live->modeChoices()->recordingOption()->click();
    EXPECT_EQ(view->liveView(), nullptr);
    EXPECT_TRUE(screen().isVisible());
    // The first session is gone, so choosing Dictation again makes a second one instead of
    // reviving the old.
    screen().modeChoices()->dictationOption()->click();
    EXPECT_EQ(made, 2);
}

} // namespace
} // namespace quillary
