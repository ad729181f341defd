/*
 * Converts the sign-up answers between their enums and JSON, and applies the rules that tie
 * time-loss answers to roles. One string table per enum, indexed by enumerator value, serves both
 * directions, so reading and writing can't drift apart. Both versions read strictly through the
 * same helpers; version 2 also accepts a version-1 object and carries it over. The role rules all
 * go through effectiveRoles and the fixed grouping of three time-loss options per role, so the
 * offered options, pruning and the readiness check agree.
 */
#include "OnboardingProgress.h"

#include "platform/JsonReader.h"

#include <QJsonArray>

#include <array>

namespace quillary {

namespace {

// Left undefined on purpose of the lookup: an enum without a table below fails to compile. The
// strings in each table must stand in the same order as the enumerators, because the position is
// cast to the enum and back.
template <typename E>
struct Raw;

template <>
struct Raw<OnboardingProgress::Role> {
    static constexpr std::array values{"student", "professional", "builder", "learner"};
};
template <>
struct Raw<OnboardingProgress::Goal> {
    static constexpr std::array values{"learn", "apply", "create", "present"};
};
template <>
struct Raw<OnboardingProgress::Friction> {
    // The leading empty string belongs to `none`, so an unanswered friction is written as "" and
    // reads back as a known value.
    static constexpr std::array values{"", "catch_up", "forget", "scattered", "apply"};
};
template <>
struct Raw<OnboardingProgress::Step> {
    static constexpr std::array values{"role", "goal", "friction", "personal", "welcome", "complete"};
};
template <>
struct Raw<OnboardingProgressV2::Goal> {
    static constexpr std::array values{"learn", "hobby", "create", "present"};
};
template <>
struct Raw<OnboardingProgressV2::Concern> {
    static constexpr std::array values{"memory", "trust", "privacy", "disconnected"};
};
template <>
struct Raw<OnboardingProgressV2::Step> {
    static constexpr std::array values{"name",      "role",     "time",     "goal",    "friction", "interlinked",
                                       "concerns",  "response", "personal", "account", "welcome",  "complete"};
};
template <>
struct Raw<OnboardingProgressV2::TimeLoss> {
    static constexpr std::array values{"lectures", "readings",    "assignments",   "meetings",
                                       "reports",  "decisions",   "research",      "feedback",
                                       "next_step", "saved_media", "finding_saved", "using_knowledge"};
};

template <typename E>
QString rawOf(E value)
{
    // at() throws std::out_of_range when an enumerator has no entry in its table, instead of
    // reading past the end.
    return QString::fromLatin1(Raw<E>::values.at(static_cast<std::size_t>(value)));
}

// Linear search for an exact, case-sensitive match; the index found is the enumerator. "goal" in
// the version-1 step table sits at index 1 and gives Step::goal.
template <typename E>
std::optional<E> fromRaw(const QString &raw)
{
    const auto &values = Raw<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (raw == QLatin1String(values[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

template <typename E>
E requireEnum(const JsonReader &r, const QString &field)
{
    const auto value = fromRaw<E>(r.requireString(field));
    if (!value) {
        // The dereference below relies on fail not returning.
        JsonReader::fail(field, "unknown value");
    }
    return *value;
}

// All or nothing: one element that is no string or has an unknown value fails the whole list. An
// empty array is accepted, and duplicates and order are kept.
template <typename E>
QList<E> requireEnumList(const JsonReader &r, const QString &field)
{
    QList<E> result;
    for (const QJsonValue &element : r.requireArray(field)) {
        const auto value = element.isString() ? fromRaw<E>(element.toString()) : std::nullopt;
        if (!value) {
            JsonReader::fail(field, "not a list of known values");
        }
        result.append(*value);
    }
    return result;
}

template <typename E>
QJsonArray rawArray(const QList<E> &values)
{
    QJsonArray array;
    for (const E value : values) {
        array.append(rawOf(value));
    }
    return array;
}

// Indexed by TimeLoss, so the order must follow that enum and its string table. Each run of three
// belongs to one role.
const std::array<const char *, 12> kTimeLossTitles{
    "Rewatching lectures and reviewing notes",
    "Working through long readings",
    "Finding what I need for an assignment",
    "Catching up on meetings",
    "Reading reports and work documents",
    "Finding decisions buried in notes",
    "Researching before I can get started",
    "Sorting through interviews and feedback",
    "Connecting research to my next step",
    "Getting through saved videos and articles",
    "Finding something I saved earlier",
    "Turning what I learn into something useful",
};

// With no role chosen, the person is treated as a learner, so there are still three time-loss
// options to offer. The stored roles aren't changed.
QList<OnboardingProgress::Role> effectiveRoles(const QList<OnboardingProgress::Role> &roles)
{
    return roles.isEmpty() ? QList<OnboardingProgress::Role>{OnboardingProgress::Role::learner} : roles;
}

} // namespace

template <typename E>
std::optional<E> enumFromRawValue(const QString &raw)
{
    return fromRaw<E>(raw);
}

// The template is defined in this source file, so other files can link only against the
// instantiations listed here. An enum added to the tables needs its own line as well.
template std::optional<OnboardingProgress::Role> enumFromRawValue<OnboardingProgress::Role>(const QString &);
template std::optional<OnboardingProgress::Goal> enumFromRawValue<OnboardingProgress::Goal>(const QString &);
template std::optional<OnboardingProgress::Friction> enumFromRawValue<OnboardingProgress::Friction>(const QString &);
template std::optional<OnboardingProgress::Step> enumFromRawValue<OnboardingProgress::Step>(const QString &);
template std::optional<OnboardingProgressV2::Goal> enumFromRawValue<OnboardingProgressV2::Goal>(const QString &);
template std::optional<OnboardingProgressV2::Concern> enumFromRawValue<OnboardingProgressV2::Concern>(const QString &);
template std::optional<OnboardingProgressV2::Step> enumFromRawValue<OnboardingProgressV2::Step>(const QString &);
template std::optional<OnboardingProgressV2::TimeLoss> enumFromRawValue<OnboardingProgressV2::TimeLoss>(const QString &);

QString rawValue(OnboardingProgress::Role value) { return rawOf(value); }
QString rawValue(OnboardingProgress::Goal value) { return rawOf(value); }
QString rawValue(OnboardingProgress::Friction value) { return rawOf(value); }
QString rawValue(OnboardingProgress::Step value) { return rawOf(value); }
QString rawValue(OnboardingProgressV2::Goal value) { return rawOf(value); }
QString rawValue(OnboardingProgressV2::Concern value) { return rawOf(value); }
QString rawValue(OnboardingProgressV2::Step value) { return rawOf(value); }
QString rawValue(OnboardingProgressV2::TimeLoss value) { return rawOf(value); }

OnboardingProgress OnboardingProgress::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    OnboardingProgress progress;
    progress.version = r.requireInt(QStringLiteral("version"));
    progress.revision = r.requireInt(QStringLiteral("revision"));
    progress.name = r.requireString(QStringLiteral("name"));
    progress.roles = requireEnumList<Role>(r, QStringLiteral("roles"));
    progress.goals = requireEnumList<Goal>(r, QStringLiteral("goals"));
    progress.friction = requireEnum<Friction>(r, QStringLiteral("friction"));
    progress.step = requireEnum<Step>(r, QStringLiteral("step"));
    return progress;
}

QJsonObject OnboardingProgress::toJson() const
{
    // The draft form and the request body carry the same seven keys.
    return requestBody();
}

QJsonObject OnboardingProgress::requestBody() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("name"), name},
        {QStringLiteral("roles"), rawArray(roles)},
        {QStringLiteral("goals"), rawArray(goals)},
        {QStringLiteral("friction"), rawOf(friction)},
        {QStringLiteral("step"), rawOf(step)},
    };
}

OnboardingProgressV2 OnboardingProgressV2::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    // Read first because it decides which keys and goal values are expected next. It isn't stored:
    // the result keeps the default version 2, even for a carried-over object.
    const qint64 version = r.requireInt(QStringLiteral("version"));
    if (version != 1 && version != 2) {
        JsonReader::fail(QStringLiteral("version"), "Unsupported onboarding version");
    }
    OnboardingProgressV2 progress;
    progress.revision = r.requireInt(QStringLiteral("revision"));
    progress.name = r.requireString(QStringLiteral("name"));
    progress.roles = requireEnumList<OnboardingProgress::Role>(r, QStringLiteral("roles"));
    progress.friction = requireEnum<OnboardingProgress::Friction>(r, QStringLiteral("friction"));
    // The time-loss and concern lists are demanded only here; a version-1 object leaves them
    // empty.
    if (version == 2) {
        progress.goals = requireEnumList<Goal>(r, QStringLiteral("goals"));
        progress.timeLoss = requireEnumList<TimeLoss>(r, QStringLiteral("timeLoss"));
        progress.concerns = requireEnumList<Concern>(r, QStringLiteral("concerns"));
        progress.step = requireEnum<Step>(r, QStringLiteral("step"));
        return progress;
    }
    // A version-1 answer: goals carry over by raw value ("apply" has no counterpart), and the
    // step restarts where the version-2 questions still need answers.
    for (const OnboardingProgress::Goal goal : requireEnumList<OnboardingProgress::Goal>(r, QStringLiteral("goals"))) {
        // Matching goes by string because the two enums differ in position meaning: index 1 is
        // "apply" in one and "hobby" in the other. So "learn", "apply", "create" becomes learn and
        // create.
        if (const auto mapped = fromRaw<Goal>(rawOf(goal))) {
            progress.goals.append(*mapped);
        }
    }
    // The old step is read even when it won't be kept, so an unknown value still fails. Only
    // `complete` survives; otherwise the first gap among name and roles decides, and with both
    // filled the flow resumes at the time question.
    const auto oldStep = requireEnum<OnboardingProgress::Step>(r, QStringLiteral("step"));
    if (oldStep == OnboardingProgress::Step::complete) {
        progress.step = Step::complete;
    } else if (progress.name.isEmpty()) {
        progress.step = Step::name;
    } else if (progress.roles.isEmpty()) {
        progress.step = Step::role;
    } else {
        progress.step = Step::time;
    }
    return progress;
}

QJsonObject OnboardingProgressV2::toJson() const
{
    // Built from the request body so that a field added there reaches the draft too. Only the
    // time-loss key is swapped, since fromJson looks for "timeLoss".
    QJsonObject object = requestBody();
    object.remove(QStringLiteral("time_loss"));
    object.insert(QStringLiteral("timeLoss"), rawArray(timeLoss));
    return object;
}

QJsonObject OnboardingProgressV2::requestBody() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("name"), name},
        {QStringLiteral("roles"), rawArray(roles)},
        {QStringLiteral("goals"), rawArray(goals)},
        {QStringLiteral("friction"), rawOf(friction)},
        {QStringLiteral("time_loss"), rawArray(timeLoss)},
        {QStringLiteral("concerns"), rawArray(concerns)},
        {QStringLiteral("step"), rawOf(step)},
    };
}

// Integer division maps each group of three to a role: assignments is 2 and gives 0, student;
// meetings is 3 and gives 1, professional; usingKnowledge is 11 and gives 3, learner. Reordering
// either enum, or adding an option in the middle, shifts this mapping.
OnboardingProgress::Role OnboardingProgressV2::role(TimeLoss option)
{
    return static_cast<OnboardingProgress::Role>(static_cast<int>(option) / 3);
}

QString OnboardingProgressV2::title(TimeLoss option)
{
    return QString::fromUtf8(kTimeLossTitles.at(static_cast<std::size_t>(option)));
}

QList<OnboardingProgressV2::TimeLoss> OnboardingProgressV2::timeLossOptions() const
{
    const auto effective = effectiveRoles(roles);
    QList<TimeLoss> options;
    // Walks the options in enum order, so the result doesn't depend on the order in which roles
    // were chosen.
    for (std::size_t i = 0; i < kTimeLossTitles.size(); ++i) {
        const auto option = static_cast<TimeLoss>(i);
        if (effective.contains(role(option))) {
            options.append(option);
        }
    }
    return options;
}

// Meant for use after the roles change: with only student left, lectures stays and meetings goes.
// Afterwards the time-loss test in isReadyForAccount holds until roles or answers change again.
void OnboardingProgressV2::pruneTimeLoss()
{
    const auto effective = effectiveRoles(roles);
    timeLoss.removeIf([&effective](TimeLoss option) { return !effective.contains(role(option)); });
}

bool OnboardingProgressV2::hasRequiredName() const
{
    return step != Step::name || !name.trimmed().isEmpty();
}

// Needs a name that isn't blank, whatever the step, and no time-loss answer from outside the
// effective roles. An empty time-loss list passes, and goals, friction and concerns aren't looked
// at.
bool OnboardingProgressV2::isReadyForAccount() const
{
    if (name.trimmed().isEmpty()) {
        return false;
    }
    const auto effective = effectiveRoles(roles);
    for (const TimeLoss option : timeLoss) {
        if (!effective.contains(role(option))) {
            return false;
        }
    }
    return true;
}

} // namespace quillary
