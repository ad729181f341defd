/*
 * Decides whether an account has the library agent and serves the two routes that read and flip
 * it. Both handlers pick the account in the same way and answer in the same form. A flip is stored
 * in call.state.agents, where isOn finds it on the next read.
 */
#include "DevAgentSwitch.h"

#include "DevService.h"
#include "DevState.h"
#include "RouteSupport.h"

namespace quillary::dev {

bool DevAgentSwitch::isOn(const DevAccount &account) const
{
    // A stored choice wins even when it is false: a demo account flipped off gives false here,
    // while an account with no entry falls back to isDemo.
    const auto chosen = m_choices.find(account.id);
    return chosen == m_choices.end() ? account.isDemo : chosen->second;
}

namespace {

DevAccount *agentSwitchAccount(DevCall &call, const QString &email)
{
    // A given email is never replaced by the demo account, so a mistyped one cannot flip the wrong
    // account.
    if (!email.isEmpty()) {
        return call.state.findAccountByEmail(email);
    }
    for (DevAccount &account : call.state.accounts) {
        if (account.isDemo) {
            return &account;
        }
    }
    return nullptr;
}

HttpResponse agentSwitchAnswer(const DevAccount &account, bool on)
{
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("email"), account.email}, {QStringLiteral("agent"), on}});
}

HttpResponse flipAgent(DevCall &call)
{
    const auto body = call.jsonBody();
    // The type is checked because toBool would quietly read a missing "on", 1 or "true" as false
    // and switch the agent off.
    if (!body || !body->value(QStringLiteral("on")).isBool()) {
        return badRequest(QStringLiteral("The body must be {\"email\"?: text, \"on\": true or false}."));
    }
    DevAccount *account = agentSwitchAccount(call, body->value(QStringLiteral("email")).toString());
    if (!account) {
        return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such account."));
    }
    const bool on = body->value(QStringLiteral("on")).toBool();
    call.state.agents.set(account->id, on);
    return agentSwitchAnswer(*account, on);
}

HttpResponse readAgent(DevCall &call)
{
    DevAccount *account = agentSwitchAccount(call, call.request.query(QStringLiteral("email")).value_or(QString()));
    if (!account) {
        return HttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No such account."));
    }
    return agentSwitchAnswer(*account, call.state.agents.isOn(*account));
}

} // namespace

void registerAgentSwitchRoutes(DevService &service)
{
    service.addRoute("POST", QStringLiteral("/__dev/agent"), DevService::Access::Public, flipAgent);
    service.addRoute("GET", QStringLiteral("/__dev/agent"), DevService::Access::Public, readAgent);
}

} // namespace quillary::dev
