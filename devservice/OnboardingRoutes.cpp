/*
 * Serves the sign-up questionnaire in two generations that share the handlers and differ by the
 * Generation value each route passes in. A read looks up the account's sign-up record and returns
 * the saved progress or the place where the account belongs. A save runs from the header check
 * through invalidProgress to storedProgress, and replaces the stored answers only when the sent
 * revision matches the stored one. Each generation keeps its progress in its own slot of the same
 * record, so saving one leaves the other's answers alone.
 */
#include "AccountRoutes.h"

#include "AccountRoutesSupport.h"
#include "DevService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace quillary::dev {

namespace {

using account::badRequest;

// Picks the expected version number, the goal and step lists, the storage slot and the reply to a
// stale save.
enum class Generation { v1, v2 };

// The answers each generation's questionnaire knows, by wire value.
const QStringList Roles{"student", "professional", "builder", "learner"};
const QStringList GoalsV1{"learn", "apply", "create", "present"};
// Differs from the first generation in one answer: hobby takes the place of apply, so a body
// listing apply as a goal is refused here.
const QStringList GoalsV2{"learn", "hobby", "create", "present"};
const QStringList Frictions{"", "catch_up", "forget", "scattered", "apply"};
const QStringList StepsV1{"role", "goal", "friction", "personal", "welcome", "complete"};
const QStringList StepsV2{"name", "role", "time", "goal", "friction", "interlinked",
                          "concerns", "response", "personal", "account", "welcome", "complete"};
const QStringList TimeLosses{"lectures", "readings", "assignments", "meetings", "reports", "decisions",
                             "research", "feedback", "next_step", "saved_media", "finding_saved", "using_knowledge"};
const QStringList Concerns{"memory", "trust", "privacy", "disconnected"};

// Revisions stay within what the sign-up drafts accept.
constexpr qint64 MaxRevision = 2147483646;

// JSON numbers arrive as doubles, so 3 and 3.0 both give 3, while 3.5, the string "3" and a
// missing member give nothing.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double d = value.toDouble();
    // The 9.0e15 bound lies just below 2^53, where doubles still hold every whole number exactly,
    // and it keeps the cast to qint64 in range.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

bool isOneOf(const QJsonValue &value, const QStringList &allowed)
{
    return value.isString() && allowed.contains(value.toString());
}

// An empty array passes and repeated answers are not refused; a missing member is not an array and
// fails.
bool isListOf(const QJsonValue &value, const QStringList &allowed)
{
    if (!value.isArray()) {
        return false;
    }
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!isOneOf(element, allowed)) {
            return false;
        }
    }
    return true;
}

// The progress of a save body, checked member by member; a message says what is wrong.
std::optional<QString> invalidProgress(const QJsonObject &body, Generation generation)
{
    const auto version = wholeNumber(body.value(QStringLiteral("version")));
    const qint64 expected = generation == Generation::v1 ? 1 : 2;
    if (!version || *version != expected) {
        return QStringLiteral("version must be %1.").arg(expected);
    }
    const auto revision = wholeNumber(body.value(QStringLiteral("revision")));
    // MaxRevision itself is accepted here, but save stores nothing on top of it.
    if (!revision || *revision < 0 || *revision > MaxRevision) {
        return QStringLiteral("revision must be a whole number from 0 to %1.").arg(MaxRevision);
    }
    if (!body.value(QStringLiteral("name")).isString()) {
        return QStringLiteral("name must be a string.");
    }
    if (!isListOf(body.value(QStringLiteral("roles")), Roles)) {
        return QStringLiteral("roles must list known roles.");
    }
    if (!isListOf(body.value(QStringLiteral("goals")), generation == Generation::v1 ? GoalsV1 : GoalsV2)) {
        return QStringLiteral("goals must list known goals.");
    }
    if (!isOneOf(body.value(QStringLiteral("friction")), Frictions)) {
        return QStringLiteral("friction must be a known answer or \"\".");
    }
    if (!isOneOf(body.value(QStringLiteral("step")), generation == Generation::v1 ? StepsV1 : StepsV2)) {
        return QStringLiteral("step must be a known step.");
    }
    // A version 1 body may carry these members unchecked, because storedProgress does not copy
    // them.
    if (generation == Generation::v2) {
        if (!isListOf(body.value(QStringLiteral("time_loss")), TimeLosses)) {
            return QStringLiteral("time_loss must list known answers.");
        }
        if (!isListOf(body.value(QStringLiteral("concerns")), Concerns)) {
            return QStringLiteral("concerns must list known concerns.");
        }
    }
    return std::nullopt;
}

// Only the members the questionnaire knows are kept.
QJsonObject storedProgress(const QJsonObject &body, Generation generation, qint64 revision)
{
    // Relies on invalidProgress having passed the body: members are copied without a look at their
    // type.
    QStringList keys{"version", "name", "roles", "goals", "friction", "step"};
    if (generation == Generation::v2) {
        keys << QStringLiteral("time_loss") << QStringLiteral("concerns");
    }
    QJsonObject progress;
    for (const QString &key : keys) {
        progress.insert(key, body.value(key));
    }
    // The revision comes from the caller, not the body, since the stored copy must be one ahead of
    // what was sent.
    progress.insert(QStringLiteral("revision"), revision);
    return progress;
}

// Returns the slot itself, so assigning through the reference changes the record.
std::optional<QJsonObject> &progressOf(DevAccountSignup &record, Generation generation)
{
    return generation == Generation::v1 ? record.progressV1 : record.progressV2;
}

QJsonObject snapshot(const DevAccount &account, const DevAccountSignup &record, Generation generation)
{
    QJsonObject object{{QStringLiteral("user_id"), account.id}, {QStringLiteral("email"), account.email}};
    const auto &progress = generation == Generation::v1 ? record.progressV1 : record.progressV2;
    // Before the first save the member is left out rather than sent as null.
    if (progress) {
        object.insert(QStringLiteral("progress"), *progress);
    }
    return object;
}

bool verificationOverdue(const DevAccountSignup &record, const QDateTime &now)
{
    // The deadline counts as passed at the very moment it is reached; an account without a
    // deadline is never overdue.
    return record.verificationEnrolled && !record.verified && record.deadline && *record.deadline <= now;
}

// Where the account belongs: accounts made outside sign-up, and finished sign-ups, are
// existing accounts; a password account past its verification deadline must verify first
// (version 2 only; version 1 has no such place).
QString destination(const DevAccountSignup &record, Generation generation, const QDateTime &now)
{
    if (record.origin == DevSignupOrigin::none) {
        return QStringLiteral("existing_account");
    }
    // Checked before the step, so a finished version 2 sign-up that is overdue still goes to
    // verification.
    if (generation == Generation::v2 && verificationOverdue(record, now)) {
        return QStringLiteral("verification");
    }
    const auto &progress = generation == Generation::v1 ? record.progressV1 : record.progressV2;
    // No saved progress gives an empty step, which falls through to signup like the other
    // unfinished steps except welcome.
    const QString step = progress ? progress->value(QStringLiteral("step")).toString() : QString();
    if (step == QLatin1String("complete")) {
        return QStringLiteral("existing_account");
    }
    if (step == QLatin1String("welcome")) {
        return QStringLiteral("welcome");
    }
    return QStringLiteral("signup");
}

// Reads leave accounts without a sign-up record as they are.
const DevAccountSignup &recordOf(const DevCall &call)
{
    // Static because the function returns a reference, which has to outlive the call.
    static const DevAccountSignup none;
    const DevAccountSignup *record = call.state.signup.find(call.account->id);
    return record ? *record : none;
}

HttpResponse readSnapshot(DevCall &call, Generation generation)
{
    return HttpResponse::json(200, snapshot(*call.account, recordOf(call), generation));
}

HttpResponse readAccess(DevCall &call, Generation generation)
{
    if (auto refusal = account::checkNamedAccount(call, false)) {
        return *refusal;
    }
    const DevAccountSignup &record = recordOf(call);
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("user_id"), call.account->id},
        {QStringLiteral("destination"), destination(record, generation, account::now(call))},
    });
}

// A save is taken only on top of the stored revision and then counts one revision up. A save
// made from another revision changes nothing: version 1 answers with the service's copy, which
// its clients take over; version 2 refuses it, since an answer one revision above a stale one
// would read as accepted.
HttpResponse save(DevCall &call, Generation generation)
{
    // Version 1 clients may leave the header out, but one they send is checked like version 2's.
    const bool headerRequired = generation == Generation::v2 || call.request.header("x-quillary-account-id").has_value();
    if (headerRequired) {
        if (auto refusal = account::checkNamedAccount(call, true)) {
            return *refusal;
        }
    }
    const auto body = call.jsonBody();
    if (!body) {
        return badRequest(QStringLiteral("bad_request"), QStringLiteral("The body must be a JSON object."));
    }
    if (const auto problem = invalidProgress(*body, generation)) {
        return badRequest(QStringLiteral("invalid_progress"), *problem);
    }
    // Fetched only after the body has passed, so a refused body never touches the record.
    DevAccountSignup &record = call.state.signup.of(call.account->id);
    std::optional<QJsonObject> &stored = progressOf(record, generation);
    // Nothing saved yet counts as revision 0, so a first save must send 0 and is stored as 1.
    const qint64 current = stored ? wholeNumber(stored->value(QStringLiteral("revision"))).value_or(0) : 0;
    // Has a value, since invalidProgress already refused bodies without a whole revision.
    const qint64 sent = *wholeNumber(body->value(QStringLiteral("revision")));
    // With 4 stored, a save sending 4 is stored as 5; repeating it sends 4 against 5 and changes
    // nothing. At MaxRevision even a matching save is not taken, so the stored number stays within
    // the bound.
    if (sent == current && current < MaxRevision) {
        stored = storedProgress(*body, generation, current + 1);
        call.state.markChanged();
    } else if (generation == Generation::v2) {
        return HttpResponse::error(409, QStringLiteral("progress_changed"), QStringLiteral("Your signup progress changed. Please reload."),
                                   QJsonObject{{QStringLiteral("revision"), current}});
    }
    if (generation == Generation::v2) {
        return HttpResponse::json(200, snapshot(*call.account, record, generation));
    }
    QJsonObject answer;
    // The answer stays empty when a version 1 client sends, say, revision 3 while nothing is
    // stored.
    if (stored) {
        answer.insert(QStringLiteral("progress"), *stored);
    }
    return HttpResponse::json(200, answer);
}

} // namespace

// The handlers dereference call.account straight away, so each route is registered with session
// access.
void registerOnboardingRoutes(DevService &service)
{
    using Access = DevService::Access;
    service.addRoute("GET", QStringLiteral("/api/me/onboarding"), Access::Session,
                     [](DevCall &call) { return readSnapshot(call, Generation::v1); });
    service.addRoute("GET", QStringLiteral("/api/me/onboarding/access"), Access::Session,
                     [](DevCall &call) { return readAccess(call, Generation::v1); });
    service.addRoute("PUT", QStringLiteral("/api/me/onboarding"), Access::Session,
                     [](DevCall &call) { return save(call, Generation::v1); });
    service.addRoute("GET", QStringLiteral("/api/me/onboarding/v2"), Access::Session,
                     [](DevCall &call) { return readSnapshot(call, Generation::v2); });
    service.addRoute("GET", QStringLiteral("/api/me/onboarding/v2/access"), Access::Session,
                     [](DevCall &call) { return readAccess(call, Generation::v2); });
    service.addRoute("PUT", QStringLiteral("/api/me/onboarding/v2"), Access::Session,
                     [](DevCall &call) { return save(call, Generation::v2); });
}

} // namespace quillary::dev
