/*
 * Stands in for a real update backend in tests: check requests only bump counters, and the test
 * sends the signals itself through setCanCheck and endCycle.
 */
#pragma once

#include "guide/UpdaterBackend.h"

namespace quillary::test {

// A backend whose cycles the test ends by hand.
class FakeUpdaterBackend : public UpdaterBackend {
public:
    bool canCheckForUpdates() const override { return canCheck; }
    bool sessionInProgress() const override { return inSession; }
    void checkForUpdateInformation() override { ++informationChecks; }
    void checkForUpdates() override { ++userChecks; }

    void setCanCheck(bool on)
    {
        canCheck = on;
        Q_EMIT canCheckForUpdatesChanged(on);
    }
    void endCycle(UpdateCycleKind kind, std::optional<QString> found, const QString &error = {})
    {
        // An empty string still counts as found; only nullopt skips this signal. It goes out
        // before the finish signal and leaves inSession untouched.
        if (found) {
            Q_EMIT foundValidUpdate(*found);
        }
        Q_EMIT didFinishUpdateCycle(kind, error);
    }

    bool canCheck = true;
    bool inSession = false;
    int informationChecks = 0;
    int userChecks = 0;
};

} // namespace quillary::test
