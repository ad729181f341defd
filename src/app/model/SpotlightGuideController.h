#pragma once

#include "app/model/SpotlightSteps.h"

#include "api/SpotlightServerState.h"
#include "platform/CancelToken.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;
class Clock;
class UserDefaults;

// Where the tour wants the window to go. itemId always holds the welcome note's id; serial
// makes two requests for the same page differ.
struct SpotlightNavigation {
    SpotlightPage page = SpotlightPage::home;
    QString itemId;
    int serial = 0;
    bool operator==(const SpotlightNavigation &) const = default;
};

// The service's two tour operations, all the controller asks of it.
class SpotlightGuideService {
public:
    virtual ~SpotlightGuideService() = default;
    virtual QCoro::Task<SpotlightServerState> fetchTourState(QString surface) = 0;
    // The service's "persisted"; throws on a transport or HTTP failure.
    virtual QCoro::Task<bool> completeTour(QString surface, QString status) = 0;
};

// The service as the API client offers it; a client that is gone fails every call.
class APIClientGuideService : public SpotlightGuideService {
public:
    explicit APIClientGuideService(APIClient *client);
    QCoro::Task<SpotlightServerState> fetchTourState(QString surface) override;
    QCoro::Task<bool> completeTour(QString surface, QString status) override;

private:
    QPointer<APIClient> m_client;
};

// The small per-user record of the tour on this computer: "done" and the unconfirmed report
// "pendingPost", under "quillary.guide.<surface>.<name>.<lower-cased user id>".
struct SpotlightLocalRecord {
    UserDefaults *defaults = nullptr;
    SpotlightSurface surface = SpotlightSurface::mac;

    QString key(const QString &name, const QString &userId) const;
    bool done(const QString &userId) const;
    void setDone(const QString &userId) const;
    // "skipped" is true, "completed" false, anything else none.
    std::optional<bool> pendingPost(const QString &userId) const;
    void setPendingPost(const QString &userId, bool skipped) const;
    void removePendingPost(const QString &userId) const;
};

// The guided tour's model: whether it should run for the signed-in user, when it starts, its
// steps and current step, the page changes it asks of the window, and the report to the
// service. It draws nothing; the overlay renders it and calls next(), goTo() and finish().
class SpotlightGuideController : public QObject {
    Q_OBJECT
public:
    explicit SpotlightGuideController(QObject *parent = nullptr);
    ~SpotlightGuideController() override;

    static SpotlightGuideController &shared();

    // Set by the window.
    std::function<bool()> systemQuiet = [] { return true; };
    std::function<void()> onStart = [] {};
    std::function<bool(const QString &itemId)> welcomeNoteAvailable = [](const QString &) { return false; };
    // Set by a window that calls quietMayHaveChanged() on every change that can turn its quiet
    // answer (activation, focus, the focused text, its own flags): a wait then sleeps through
    // the checks a window that is not quiet would fail, until it says so.
    bool quietChangesAnnounced = false;
    QHash<QString, bool> quietFlags;

    // Fixed at construction; tests put fakes here.
    SpotlightSurface surface = SpotlightSurface::mac;
    std::shared_ptr<SpotlightGuideService> service;
    SpotlightLocalRecord record;
    std::function<bool()> isOffline;
    Clock *clock = nullptr;
    qint64 pollIntervalMs = 1000;
    int maxAttempts = 60;
    qint64 arrivalPollMs = 150;
    qint64 arrivalTimeoutMs = 10000;

    // Quiet only with at least one flag, every flag true and the system quiet.
    bool windowQuiet() const;

    // Published state.
    bool running() const { return m_running; }
    const QList<SpotlightStep> &steps() const { return m_steps; }
    int index() const { return m_index; }
    bool navigating() const { return m_navigating; }
    const std::optional<SpotlightNavigation> &navigationRequest() const { return m_navigationRequest; }
    const QSet<SpotlightTarget> &presentTargets() const { return m_presentTargets; }
    SpotlightFlow flow() const { return m_flow; }
    SpotlightPage page() const { return m_page; }
    const std::optional<QString> &userId() const { return m_userId; }
    quint64 generation() const { return m_generation; }
    bool evaluating() const { return m_evaluating; }
    // A task waits for the home page to be ready.
    bool waitingToStart() const { return m_startSource.has_value(); }

    // The step to show: none while not running, while navigating or with index out of range.
    std::optional<SpotlightStep> currentStep() const;
    bool isLastStep() const;

    // Lower-cases the id; a new id raises the generation, stops the tour and evaluates.
    void setUserId(std::optional<QString> id);
    QCoro::Task<void> evaluate();
    void start();
    void stop();
    void next();
    void goTo(int position, bool forward);
    void finish(bool skipped);
    void updatePresentTargets(const QSet<SpotlightTarget> &targets);
    // Something that can turn the window's quiet answer changed.
    void quietMayHaveChanged();

    // The window acts on every new value; tests set it directly.
    void setNavigationRequest(std::optional<SpotlightNavigation> request);

Q_SIGNALS:
    // Any of the published state changed.
    void changed();
    void navigationRequestChanged();

private:
    Clock &theClock() const;
    QList<SpotlightStep> catalog() const;
    void begin(QList<SpotlightStep> steps, SpotlightFlow flow);
    void navigate(SpotlightPage page, const QString &stepId, bool forward);
    void arrive();
    void cancelNavigation();
    void cancelStart();
    void reconcileSteps();
    void clearTour();

    static QCoro::Task<void> evaluateLater(QPointer<SpotlightGuideController> self);
    static QCoro::Task<void> waitToStart(QPointer<SpotlightGuideController> self, quint64 generation,
                                         CancelToken token);
    static QCoro::Task<void> waitForArrival(QPointer<SpotlightGuideController> self, quint64 generation,
                                            CancelToken token, QSet<SpotlightTarget> expected, qint64 deadline);
    static QCoro::Task<void> postCompletion(std::shared_ptr<SpotlightGuideService> service,
                                            SpotlightLocalRecord record, QString surface, bool skipped,
                                            QString userId);

    bool m_running = false;
    QList<SpotlightStep> m_steps;
    int m_index = 0;
    bool m_navigating = false;
    std::optional<SpotlightNavigation> m_navigationRequest;
    SpotlightFlow m_flow = SpotlightFlow::fallback;
    SpotlightPage m_page = SpotlightPage::home;
    QSet<SpotlightTarget> m_presentTargets;
    std::optional<QString> m_userId;
    quint64 m_generation = 0;
    bool m_evaluating = false;
    std::optional<CancelSource> m_startSource;
    // Cancelled by quietMayHaveChanged() and a change of the targets: ends the wait's sleep
    // through the checks a window that is not quiet would fail.
    std::shared_ptr<CancelSource> m_quietWake;
    qint64 m_quietChangedAtMs = 0;
    std::optional<CancelSource> m_navigationSource;
    int m_navigationSerial = 0;
    std::optional<QString> m_pendingStepId;
    bool m_pendingForward = true;
};

} // namespace quillary
