#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class QScrollArea;
class QWidget;

namespace quillary {

class APIClient;
class AppModel;
struct DeepLink;

// Links that let a developer drive the running window from a script: "frame" places the
// window and records its pixel rectangle, "debug-dock" and "debug-undock" move the player,
// "debug-scroll" scrolls the main content, "debug-share" creates a share link for the selected
// item. Any web page can open a link of the application, so the probes exist only in a
// developer build (CMake option QUILLARY_DEVELOPER_PROBES) that is also started with
// QUILLARY_DEVELOPER_PROBES=1; anywhere else their words are unknown links.
//
// The reports go to the user's runtime folder, readable by the user only, and each write
// replaces its file whole. Main thread only.
class DeveloperProbes {
public:
    static constexpr auto kEnvironmentVariable = "QUILLARY_DEVELOPER_PROBES";
    static constexpr auto kFrameFile = "quillary-frame.json";
    static constexpr auto kLogFile = "quillary-debug.log";

    // Query numbers beyond these (in points) or not finite make their probe do nothing:
    // x and y within ±kMaxCoordinate, w and h from 1 to kMaxCoordinate, |dy| up to kMaxScroll.
    static constexpr double kMaxCoordinate = 32767;
    static constexpr double kMaxScroll = 1000000;

    // Whether this binary was built with the probes.
    static bool developerBuild();
    // On exactly in a developer build whose environment variable reads "1".
    static bool switchedOn(bool developerBuild, const QByteArray &variable);
    // Installs the probes on the model when this process has them switched on; true when it did.
    static bool installIfSwitchedOn(AppModel &model);
    // Routes the model's developer words to run() from now on, whatever the switch says.
    static void install(AppModel &model);
    // One probe link; any other link does nothing.
    static void run(AppModel &model, const DeepLink &link);

    // The user's runtime folder; empty when the platform has none.
    static QString reportFolder();
    // Replaces folder/name with data in one step (a reader sees the old or the new file,
    // never a part), mode 0600. False when it could not be written.
    static bool writeReport(const QString &folder, const QString &name, const QByteArray &data);

    // The frame file's object for a window of w × h points at (x, y) on a screen of this scale,
    // each value scaled and cut to an integer toward zero; none when a number is rejected.
    static std::optional<QJsonObject> frameReport(double x, double y, double w, double h, double scale);

    static void runFrame(const DeepLink &link);
    static void runScroll(const DeepLink &link);
    static void runUndock();
    static QCoro::Task<void> runDockProbe(QPointer<AppModel> model);
    static QCoro::Task<void> runShareProbe(APIClient *api, QString itemId);

    // The scroll view of the page on show: the first tall scroll view that holds the editor,
    // else the first that starts right of the rail and sidebar; none when there is none.
    static QScrollArea *mainContentScrollView();
    static bool containsEditorTextView(const QWidget *view);

    // The first visible window of the application, none when there is none.
    static QWidget *firstVisibleWindow();
};

} // namespace quillary
