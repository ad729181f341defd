#pragma once

#include <QString>

#include <map>

namespace quillary::dev {

struct DevAccount;
class DevService;

// Which accounts have the library agent. The demo account has it and every other account
// (a second one made by sign-up, say) has not, until a test or script flips it, so the app's
// two faces (the agent, and the plain chat with the Create pane) can both be used. Kept in
// memory only: a restarted service starts from the defaults again.
class DevAgentSwitch {
public:
    [[nodiscard]] bool isOn(const DevAccount &account) const;
    void set(const QString &accountId, bool on) { m_choices[accountId] = on; }

private:
    std::map<QString, bool> m_choices;
};

// POST /__dev/agent {"email"?: the demo account's when absent, "on": bool} flips one account's
// agent; GET /__dev/agent?email= reads it. Registered with the other dev controls.
void registerAgentSwitchRoutes(DevService &service);

} // namespace quillary::dev
