#pragma once

#include "app/model/AppModelServices.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryModel.h"
#include "app/model/Navigation.h"
#include "app/model/SessionFlow.h"
#include "app/model/SessionState.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace quillary {

class NotificationBus;
struct DeepLink;

// The one model of the main window, as its parts: the session (phase, generation, account),
// the session flow (start-up, sign-in, sign-out), the navigation and view requests, the
// library list and the item actions. Each part announces its own fields, so a view listens to
// the parts it shows and repaints only when they change. The model owns the parts, wires them
// in order (a part knows only the parts below it) and routes the application's own links,
// which reach every part.
class AppModel : public QObject {
    Q_OBJECT
public:
    using Services = AppModelServices;
    using Phase = SessionState::Phase;
    using Destination = Navigation::Destination;
    using Scope = LibraryModel::Scope;

    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    const Services &services() const { return m_services; }
    // The bus this model posts on: its own, else the process's (also for no model at all).
    static NotificationBus &busOf(const AppModel *model);
    static QString destinationName(Destination destination) { return Navigation::destinationName(destination); }

    SessionState &session() { return m_session; }
    const SessionState &session() const { return m_session; }
    SessionFlow &sessionFlow() { return m_sessionFlow; }
    Navigation &navigation() { return m_navigation; }
    const Navigation &navigation() const { return m_navigation; }
    LibraryModel &library() { return m_library; }
    const LibraryModel &library() const { return m_library; }
    ItemActions &actions() { return m_actions; }

    // --- Links of the application's own "quillarymac" scheme ---

    // Routes one link by its command word; a word it does not know does nothing. Never fails.
    void handleDeepLink(const QString &url);
    // A library link's "select": "first", "firstNote", "newestNote" or an item id. Never throws.
    QCoro::Task<void> applyLinkSelection(QString selection);
    // The window's developer probes. The developer words count as commands only while a
    // handler is installed; the window installs one only where probes are switched on.
    using DeveloperProbeHandler = std::function<void(const DeepLink &link)>;
    void setDeveloperProbeHandler(DeveloperProbeHandler handler) { m_developerProbes = std::move(handler); }

private:
    Services m_services;
    // In the order of their dependencies: each part is made after the parts it uses.
    SessionState m_session;
    Navigation m_navigation;
    LibraryModel m_library;
    ItemActions m_actions;
    SessionFlow m_sessionFlow;
    DeveloperProbeHandler m_developerProbes;
    // When the last link that creates something arrived (monotonic ms); links closer together
    // than the burst gap are one burst and act once.
    static constexpr qint64 kCreatingLinkBurstMs = 1000;
    std::optional<qint64> m_lastCreatingLinkMs;
};

} // namespace quillary
