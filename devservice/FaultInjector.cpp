/*
 * Keeps an ordered list of rules that slow, replace or break off matching requests, and works out
 * what applies to each request. The public setters build a Rule and append it through addRule, so
 * older rules come first. take merges at most one delay and one action into a Plan and uses up one
 * count of each rule it took. Nothing here waits or touches a connection; carrying out the Plan is
 * left to the caller.
 */
#include "FaultInjector.h"

#include <algorithm>

namespace quillary::dev {

void FaultInjector::addRule(Rule rule, const QString &method, const QString &path, int count, PathMatch match)
{
    if (count == 0) {
        return;
    }
    rule.method = method.toLatin1();
    rule.path = path.toUtf8();
    rule.match = match;
    // Any negative count, such as -5, becomes Always, which consume never lowers. A count of 3
    // covers three matching requests.
    rule.remaining = count < 0 ? Always : count;
    m_rules.push_back(std::move(rule));
}

void FaultInjector::failNext(const QString &method, const QString &path, int status, const QJsonObject &body,
                             int count, PathMatch match)
{
    respondNext(method, path, HttpResponse::json(status, body), count, match);
}

void FaultInjector::respondNext(const QString &method, const QString &path, const HttpResponse &response,
                                int count, PathMatch match)
{
    Rule rule;
    rule.action = Action::Respond;
    rule.response = response;
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::delay(const QString &method, const QString &path, qint64 ms, int count, PathMatch match)
{
    Rule rule;
    // None marks a rule as a pure delay. take relies on this to combine it with an action rule for
    // the same request.
    rule.action = Action::None;
    rule.delayMs = ms;
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::dropNext(const QString &method, const QString &path, int count, PathMatch match)
{
    Rule rule;
    rule.action = Action::Drop;
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::hangNext(const QString &method, const QString &path, int count, PathMatch match)
{
    Rule rule;
    rule.action = Action::Hang;
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::dropAfterHandlingNext(const QString &method, const QString &path, int count, PathMatch match)
{
    truncateAnswerNext(method, path, -1, count, match);
}

void FaultInjector::truncateAnswerNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count,
                                       PathMatch match)
{
    Rule rule;
    rule.action = Action::CutAnswer;
    // -1 is kept apart from 0 and is what dropAfterHandlingNext passes; anything lower is raised
    // to -1.
    rule.keepBodyBytes = std::max<qsizetype>(-1, keepBodyBytes);
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::resetStreamNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count,
                                    PathMatch match)
{
    Rule rule;
    rule.action = Action::ResetStream;
    // Streams have no -1 case, so negative values become 0.
    rule.keepBodyBytes = std::max<qsizetype>(0, keepBodyBytes);
    addRule(std::move(rule), method, path, count, match);
}

void FaultInjector::stallStreamNext(const QString &method, const QString &path, qsizetype keepBodyBytes, int count,
                                    PathMatch match)
{
    Rule rule;
    rule.action = Action::StallStream;
    rule.keepBodyBytes = std::max<qsizetype>(0, keepBodyBytes);
    addRule(std::move(rule), method, path, count, match);
}

// An empty method or "*" fits every method. A prefix is plain bytes, not path segments:
// "/api/item" also fits "/api/items/7".
bool FaultInjector::matches(const Rule &rule, const QByteArray &method, const QByteArray &rawPath)
{
    if (!rule.method.isEmpty() && rule.method != "*" && rule.method != method) {
        return false;
    }
    return rule.match == PathMatch::Exact ? rawPath == rule.path : rawPath.startsWith(rule.path);
}

// Erasing a used-up rule moves the later ones down by one, so indexes above this one are stale
// afterwards.
void FaultInjector::consume(std::size_t index)
{
    Rule &rule = m_rules[index];
    if (rule.remaining != Always && --rule.remaining <= 0) {
        m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

FaultInjector::Plan FaultInjector::take(const QByteArray &method, const QByteArray &rawPath)
{
    Plan plan;
    std::optional<std::size_t> delayRule;
    std::optional<std::size_t> actionRule;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const Rule &rule = m_rules[i];
        if (!matches(rule, method, rawPath)) {
            continue;
        }
        // The first match of each kind wins and later ones keep their counts. Two failures queued
        // for one path are therefore given out in order, one per request.
        if (rule.action == Action::None && !delayRule) {
            delayRule = i;
        } else if (rule.action != Action::None && !actionRule) {
            actionRule = i;
        }
    }
    // The values are copied before consume runs, because it may erase the rule they come from.
    if (actionRule) {
        plan.action = m_rules[*actionRule].action;
        plan.response = m_rules[*actionRule].response;
        plan.keepBodyBytes = m_rules[*actionRule].keepBodyBytes;
    }
    if (delayRule) {
        plan.delayMs = m_rules[*delayRule].delayMs;
    }
    // Erase the later index first so the earlier one stays valid.
    if (delayRule && actionRule && *delayRule < *actionRule) {
        consume(*actionRule);
        consume(*delayRule);
    } else {
        if (delayRule) {
            consume(*delayRule);
        }
        if (actionRule) {
            consume(*actionRule);
        }
    }
    return plan;
}

} // namespace quillary::dev
