/*
 * Turns the service's onboarding, access and verification answers into one verdict, blocked or
 * admitted, and stores it as JSON in the user defaults. When the service is out of reach,
 * evaluate() takes the verdict from that stored record and the clock instead; other failures go to
 * the caller. evaluateAhead() wraps such an evaluation so that it can start before its result is
 * wanted.
 */
#include "app/model/NativeSignupSessionGate.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <exception>

namespace quillary {

namespace {

// The reference date of the stored deadline.
const QDateTime &referenceDate()
{
    // encode() and decode() both count from this moment, so changing it would shift every deadline
    // already stored.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

APIError unavailable()
{
    return APIError::http(503, QString::fromLatin1(NativeSignupSessionGate::kUnavailableMessage));
}

// Out of reach as the client counts it (the codes that set its offline flag), and a request
// that timed out: then the stored decision stands in.
} // namespace

bool NativeSignupSessionGate::isOutOfReach(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is learnt; the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const TransportError &transport) {
        return transport.isOffline() || transport.code() == TransportError::Code::timedOut;
    } catch (...) {
        // Any other failure is no sign of being out of reach.
        return false;
    }
}

namespace {

struct Decision {
    QUuid accountID;
    bool blocked = false;
    std::optional<QDateTime> deadline;
};

QCoro::Task<Decision> decideFromService(APIClient &api)
{
    // The requests run one after another because the other two need the user id from the snapshot.
    // If one throws, there is no decision and nothing is stored.
    QCoro::Task<OnboardingSnapshotV2> snapshotRequest = api.fetchOnboardingV2();
    const OnboardingSnapshotV2 snapshot = co_await std::move(snapshotRequest);
    QCoro::Task<SignupAccessV2> accessRequest = api.fetchOnboardingAccessV2(snapshot.userId);
    const SignupAccessV2 access = co_await std::move(accessRequest);
    QCoro::Task<SignupEmailVerification> verificationRequest = api.fetchEmailVerification(snapshot.userId);
    const SignupEmailVerification verification = co_await std::move(verificationRequest);

    Decision decision;
    decision.accountID = snapshot.userId;
    decision.blocked =
        NativeSignupSessionGate::blocked(access.destination, snapshot.progress, verification.verificationState);
    decision.deadline = NativeSignupSessionGate::parseDeadline(verification.deadline);
    // A reminder admits the account only up to a deadline, so one without a deadline counts as
    // undecidable rather than as open-ended admission.
    if (verification.verificationState == SignupEmailVerification::State::reminder && !decision.deadline) {
        throw unavailable();
    }
    co_return decision;
}

} // namespace

bool NativeSignupSessionGate::blocked(SignupAccessV2::Destination destination,
                                      const std::optional<OnboardingProgressV2> &progress,
                                      SignupEmailVerification::State state)
{
    // Missing progress counts as not complete, so a signup destination without progress is
    // blocked.
    const bool complete = progress && progress->step == OnboardingProgressV2::Step::complete;
    switch (destination) {
    case SignupAccessV2::Destination::verification:
        return true;
    case SignupAccessV2::Destination::signup:
        return !complete;
    case SignupAccessV2::Destination::welcome:
        // Progress, when present, settles the welcome case alone. Without it the verification
        // state decides: notEnrolled is admitted, any other state is blocked.
        if (progress) {
            return !complete;
        }
        return state != SignupEmailVerification::State::notEnrolled;
    case SignupAccessV2::Destination::existingAccount:
        return false;
    }
    return false;
}

std::optional<QDateTime> NativeSignupSessionGate::parseDeadline(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    // Internet date-time: a full date, "T", a full time with optional fraction, then "Z" or
    // an offset. Anything looser (a date alone, a space, no zone) is refused.
    // Anchored to the whole text, so a trailing line break is refused too.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})")));
    if (!pattern.match(*text).hasMatch()) {
        throw unavailable();
    }
    // The pattern checks only the shape, so a 30 February gets this far and is refused by
    // isValid(). Upper-casing turns the permitted "t" and "z" into the standard letters. For
    // example, "2030-03-01t10:00:00+02:00" becomes 08:00 UTC on the same day.
    const QDateTime parsed = QDateTime::fromString(text->toUpper(), Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        throw unavailable();
    }
    return parsed.toUTC();
}

QByteArray NativeSignupSessionGate::encode(const Record &record)
{
    QJsonObject object;
    object.insert(QStringLiteral("accountID"), record.accountID.toString(QUuid::WithoutBraces).toUpper());
    if (record.deadline) {
        // Milliseconds become fractional seconds: a deadline half a second into 2 January 2001 UTC
        // is 86400500 ms and is stored as 86400.5.
        object.insert(QStringLiteral("deadline"),
                      static_cast<double>(referenceDate().msecsTo(*record.deadline)) / 1000.0);
    }
    object.insert(QStringLiteral("admitted"), record.admitted);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<NativeSignupSessionGate::Record> NativeSignupSessionGate::decode(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue account = object.value(QStringLiteral("accountID"));
    const QJsonValue admitted = object.value(QStringLiteral("admitted"));
    const QJsonValue deadline = object.value(QStringLiteral("deadline"));
    if (!account.isString() || !admitted.isBool()) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(account.toString());
    // QUuid also reads the form with braces, which has 38 characters; the length test admits just
    // the 36-character form that encode() writes. The null UUID is refused as well.
    if (id.isNull() || account.toString().size() != 36) {
        return std::nullopt;
    }
    Record record;
    record.accountID = id;
    record.admitted = admitted.toBool();
    if (!deadline.isUndefined() && !deadline.isNull()) {
        // A deadline of the wrong type voids the whole record. Dropping only the deadline would
        // leave an admission that never expires offline.
        if (!deadline.isDouble()) {
            return std::nullopt;
        }
        record.deadline = referenceDate().addMSecs(static_cast<qint64>(deadline.toDouble() * 1000.0));
    }
    return record;
}

std::optional<NativeSignupSessionGate::Record> NativeSignupSessionGate::storedRecord(const UserDefaults &defaults)
{
    const QVariant value = defaults.value(QString::fromLatin1(kRecordKey));
    if (!value.isValid()) {
        return std::nullopt;
    }
    // An unreadable value gives the same result as an absent one, so callers see just a usable
    // record or none.
    return decode(value.toByteArray());
}

void NativeSignupSessionGate::storeRecord(UserDefaults &defaults, const Record &record)
{
    defaults.setValue(QString::fromLatin1(kRecordKey), encode(record));
}

bool NativeSignupSessionGate::blockedWhileOffline(const std::optional<Record> &record, const QDateTime &now)
{
    if (!record || !record->admitted) {
        return true;
    }
    // An admitted account without a deadline stays admitted; with one, it is blocked from that
    // very moment on.
    return record->deadline && now >= *record->deadline;
}

namespace {

using PendingGate = std::shared_ptr<std::optional<QCoro::Task<bool>>>;

// Both parameters are taken by value, so the coroutine keeps the shared slot and the function
// alive even if the gate that called it is gone.
QCoro::Task<bool> awaitGateAhead(PendingGate started, std::function<QCoro::Task<bool>()> evaluate)
{
    if (started->has_value()) {
        // The task is moved out and the slot emptied before the await, so a second call made while
        // the first is still waiting starts its own evaluation instead of awaiting the same task.
        QCoro::Task<bool> first = std::move(**started);
        started->reset();
        co_return co_await std::move(first);
    }
    QCoro::Task<bool> fresh = evaluate();
    co_return co_await std::move(fresh);
}

} // namespace

std::function<QCoro::Task<bool>()> NativeSignupSessionGate::evaluateAhead(std::function<QCoro::Task<bool>()> evaluate)
{
    // A task can only be moved, while std::function needs a copyable callable, hence the shared
    // pointer; copies of the gate share the one early result. A failure of the early evaluation
    // surfaces at the first call. `evaluate` must be called here before the next statement moves
    // it away.
    auto started = std::make_shared<std::optional<QCoro::Task<bool>>>(evaluate());
    return [started, evaluate = std::move(evaluate)] { return awaitGateAhead(started, evaluate); };
}

// The three references are used after suspension, so the objects must outlive the returned task.
QCoro::Task<bool> NativeSignupSessionGate::evaluate(APIClient &api, UserDefaults &defaults, Clock &clock)
{
    if (!api.deferredSignupEnabled()) {
        co_return false;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<Decision> request = decideFromService(api);
        const Decision decision = co_await std::move(request);
        // A blocked verdict is stored too, as not admitted, so going offline afterwards does not
        // open the library.
        storeRecord(defaults, Record{decision.accountID, decision.deadline, !decision.blocked});
        co_return decision.blocked;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isOutOfReach(failure)) {
        const std::optional<Record> record = storedRecord(defaults);
        // Without a record the failure is rethrown, so the caller learns that nothing was decided,
        // whereas blockedWhileOffline() would answer blocked.
        if (record) {
            co_return blockedWhileOffline(record, clock.now());
        }
    }
    std::rethrow_exception(failure);
}

} // namespace quillary
