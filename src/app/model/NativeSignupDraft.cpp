/*
 * Turns sign-up drafts into JSON bytes and back, and decides whether a draft or a set of answers
 * keeps the limits. Reading and judging are separate steps: decoding checks that the members are
 * present and of the right type and throws DecodeError, while the validity check looks at version,
 * age and limits without throwing. A draft with an old date therefore decodes normally and is
 * turned down only when its validity is asked for. Both draft versions share the helpers for
 * dates, ids and key order, so a change there alters both file forms.
 */
#include "app/model/NativeSignupDraft.h"

#include "platform/Graphemes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace quillary {

namespace {

// Draft dates count seconds from 2001-01-01 UTC, as the first drafts were written.
const QDateTime &draftEpoch()
{
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

double draftSeconds(const QDateTime &date)
{
    // Milliseconds become the fraction: one and a half seconds after the epoch gives 1.5, and
    // dates before it are negative.
    return static_cast<double>(draftEpoch().msecsTo(date)) / 1000.0;
}

QDateTime draftDate(double seconds)
{
    // Rounds to the nearest millisecond because decimal fractions are inexact in a double: 1.005 *
    // 1000 comes out just below 1005, and a plain cast would give 1004.
    return draftEpoch().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

QString draftUuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// One JSON value as compact text.
QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument takes only an array or an object at the top, so the value is wrapped in an
    // array and the two brackets are cut off again: `[true]` becomes `true`.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Writes the members in the order given, which QJsonObject would sort.
QByteArray orderedObject(const QList<QPair<const char *, QJsonValue>> &members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        // An undefined value means the member is left out. Put into a QJsonArray it would turn
        // into null, which the decoder refuses for an optional member.
        if (value.isUndefined()) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        // Keys are written without escaping, so they must be plain literals free of quotes and
        // backslashes.
        out += key;
        out += "\":";
        out += jsonText(value);
    }
    out += '}';
    return out;
}

QJsonObject draftObject(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw DecodeError(QStringLiteral("draft is not a JSON object"));
    }
    return document.object();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        throw DecodeError(key + QStringLiteral(" missing"));
    }
    const double number = value.toDouble();
    // Refuses fractions such as 3.5. The bound of 9.0e18 lies below the largest qint64, about
    // 9.22e18, which keeps the cast below defined.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e18) {
        throw DecodeError(key + QStringLiteral(" is not a whole number"));
    }
    return static_cast<qint64>(number);
}

QUuid requiredUuid(const QJsonValue &value, const QString &key)
{
    // A length of 36 admits only the form without braces, which QUuid would otherwise accept too.
    // Text that fails to parse gives a null id, so the null id itself is refused as well.
    const QUuid id = value.isString() && value.toString().size() == 36 ? QUuid::fromString(value.toString()) : QUuid();
    if (id.isNull()) {
        throw DecodeError(key + QStringLiteral(" is not a UUID"));
    }
    return id;
}

std::optional<QUuid> optionalUuid(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Only an absent key counts as no value; a JSON null goes on to requiredUuid and throws.
    if (value.isUndefined()) {
        return std::nullopt;
    }
    return requiredUuid(value, key);
}

QDateTime requiredDate(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        throw DecodeError(key + QStringLiteral(" is not a date"));
    }
    return draftDate(value.toDouble());
}

bool requiredBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool()) {
        throw DecodeError(key + QStringLiteral(" is not a Boolean"));
    }
    return value.toBool();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        throw DecodeError(key + QStringLiteral(" is not an object"));
    }
    return value.toObject();
}

// Compares every pair, so T needs nothing but ==, and the cost grows with the square of the
// length. Empty and single-element lists have no duplicates.
template <typename T>
bool hasDuplicates(const QList<T> &values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        for (qsizetype j = i + 1; j < values.size(); ++j) {
            if (values.at(i) == values.at(j)) {
                return true;
            }
        }
    }
    return false;
}

bool ageFits(const QDateTime &updatedAt, const QDateTime &now)
{
    // msecsTo returns 0 for an invalid date, which would pass as a brand-new draft, so validity is
    // tested first.
    if (!updatedAt.isValid() || !now.isValid()) {
        return false;
    }
    const qint64 ageMs = updatedAt.msecsTo(now);
    // The limit is 604800 * 1000 = 604800000 ms: an age of 604799999 passes and 604800000 does
    // not. A date later than `now` gives a negative age and is refused, for instance after the
    // clock was set back.
    return ageMs >= 0 && ageMs < NativeSignupDraft::kMaxAgeSeconds * 1000;
}

bool revisionFits(qint64 revision)
{
    // Both ends are included, so a new draft's revision 0 fits.
    return revision >= 0 && revision <= NativeSignupLimits::kMaxRevision;
}

} // namespace

// These texts are stored in the draft file and compared again in decode; changing one makes drafts
// already written with it unreadable.
QString rawValue(NativeSignupDraft::Stage value)
{
    switch (value) {
    case NativeSignupDraft::Stage::introduction:
        return QStringLiteral("introduction");
    case NativeSignupDraft::Stage::name:
        return QStringLiteral("name");
    case NativeSignupDraft::Stage::email:
        return QStringLiteral("email");
    case NativeSignupDraft::Stage::code:
        return QStringLiteral("code");
    case NativeSignupDraft::Stage::questionnaire:
        return QStringLiteral("questionnaire");
    }
    return {};
}

namespace NativeSignupLimits {

bool progressFits(const OnboardingProgress &progress)
{
    return progress.version == 1 && Graphemes::count(progress.name) <= kMaxNameCharacters
           && revisionFits(progress.revision) && !hasDuplicates(progress.roles) && !hasDuplicates(progress.goals);
}

// Adds the two lists that only the second version has. The version test keeps the forms apart:
// version 1 answers held in this type do not fit.
bool progressFits(const OnboardingProgressV2 &progress)
{
    return progress.version == 2 && Graphemes::count(progress.name) <= kMaxNameCharacters
           && revisionFits(progress.revision) && !hasDuplicates(progress.roles) && !hasDuplicates(progress.goals)
           && !hasDuplicates(progress.timeLoss) && !hasDuplicates(progress.concerns);
}

} // namespace NativeSignupLimits

// Sets only the run id and the time; everything else keeps the defaults from the declaration.
// Nothing is written to disk here.
NativeSignupDraft NativeSignupDraft::fresh(const QDateTime &now)
{
    NativeSignupDraft draft;
    draft.flowID = QUuid::createUuid();
    draft.updatedAt = now;
    return draft;
}

bool NativeSignupDraft::isValid(const QDateTime &now, const std::optional<QUuid> &expectedAccount) const
{
    // The e-mail limit counts UTF-8 bytes, not characters: 512 two-byte letters make exactly 1024
    // and still pass.
    return version == 1 && ageFits(updatedAt, now) && accountID == expectedAccount
           && email.toUtf8().size() <= kMaxEmailBytes && NativeSignupLimits::progressFits(progress);
}

QByteArray NativeSignupDraft::encode() const
{
    // The order of this list is the order in the file. `progress` goes in as a QJsonObject, so its
    // own keys come out sorted.
    return orderedObject({
        {"version", QJsonValue(version)},
        {"flowID", draftUuidText(flowID)},
        {"updatedAt", draftSeconds(updatedAt)},
        {"accountID", accountID ? QJsonValue(draftUuidText(*accountID)) : QJsonValue(QJsonValue::Undefined)},
        {"email", email},
        {"stage", rawValue(stage)},
        {"progress", progress.toJson()},
    });
}

NativeSignupDraft NativeSignupDraft::decode(const QByteArray &data)
{
    const QJsonObject object = draftObject(data);
    NativeSignupDraft draft;
    // Any whole number is accepted here and replaces the default, so that isValid sees the version
    // the file really carries.
    draft.version = requiredInteger(object, QStringLiteral("version"));
    draft.flowID = requiredUuid(object.value(QStringLiteral("flowID")), QStringLiteral("flowID"));
    draft.updatedAt = requiredDate(object, QStringLiteral("updatedAt"));
    draft.accountID = optionalUuid(object, QStringLiteral("accountID"));
    const QJsonValue email = object.value(QStringLiteral("email"));
    if (!email.isString()) {
        throw DecodeError(QStringLiteral("email is not text"));
    }
    draft.email = email.toString();
    const QJsonValue stage = object.value(QStringLiteral("stage"));
    bool known = false;
    // Each Stage must be in this list; one left out could be encoded but never read back. A stage
    // that is missing or not text matches none and throws below.
    for (Stage candidate : {Stage::introduction, Stage::name, Stage::email, Stage::code, Stage::questionnaire}) {
        if (stage.isString() && stage.toString() == rawValue(candidate)) {
            draft.stage = candidate;
            known = true;
        }
    }
    if (!known) {
        throw DecodeError(QStringLiteral("stage is not known"));
    }
    draft.progress = OnboardingProgress::fromJson(requiredObject(object, QStringLiteral("progress")));
    return draft;
}

NativeSignupDraftV2 NativeSignupDraftV2::fresh(const QDateTime &now)
{
    NativeSignupDraftV2 draft;
    draft.flowID = QUuid::createUuid();
    draft.updatedAt = now;
    return draft;
}

// Takes no expected account, unlike the first version; reconcileAccount compares the draft's
// account with the signed-in one.
bool NativeSignupDraftV2::isValid(const QDateTime &now) const
{
    return version == 2 && ageFits(updatedAt, now) && NativeSignupLimits::progressFits(progress);
}

QByteArray NativeSignupDraftV2::encode() const
{
    return orderedObject({
        {"version", QJsonValue(version)},
        {"flowID", draftUuidText(flowID)},
        {"updatedAt", draftSeconds(updatedAt)},
        {"accountID", accountID ? QJsonValue(draftUuidText(*accountID)) : QJsonValue(QJsonValue::Undefined)},
        {"progress", progress.toJson()},
        {"introduced", introduced},
        {"importPending", importPending ? QJsonValue(*importPending) : QJsonValue(QJsonValue::Undefined)},
    });
}

NativeSignupDraftV2 NativeSignupDraftV2::decode(const QByteArray &data)
{
    const QJsonObject object = draftObject(data);
    NativeSignupDraftV2 draft;
    draft.version = requiredInteger(object, QStringLiteral("version"));
    draft.flowID = requiredUuid(object.value(QStringLiteral("flowID")), QStringLiteral("flowID"));
    draft.updatedAt = requiredDate(object, QStringLiteral("updatedAt"));
    draft.accountID = optionalUuid(object, QStringLiteral("accountID"));
    draft.progress = OnboardingProgressV2::fromJson(requiredObject(object, QStringLiteral("progress")));
    draft.introduced = requiredBool(object, QStringLiteral("introduced"));
    // An absent key leaves the value unset, while a key that is present must hold a Boolean; null
    // throws.
    if (object.contains(QStringLiteral("importPending"))) {
        draft.importPending = requiredBool(object, QStringLiteral("importPending"));
    }
    return draft;
}

} // namespace quillary
