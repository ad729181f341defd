#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The sign-up questionnaire's answers and the step reached, version 1. Travels in the
// resumable draft (toJson keys), to the service (requestBody) and back (fromJson).
struct OnboardingProgress {
    enum class Role { student, professional, builder, learner };
    enum class Goal { learn, apply, create, present };
    // `none` (raw value "") while unanswered.
    enum class Friction { none, catchUp, forget, scattered, apply };
    enum class Step { role, goal, friction, personal, welcome, complete };

    qint64 version = 1;
    qint64 revision = 0;
    // As typed, not trimmed.
    QString name;
    QList<Role> roles;
    QList<Goal> goals;
    Friction friction = Friction::none;
    Step step = Step::role;

    // Every key is required; an unknown raw value fails. The stored version is kept as it is.
    static OnboardingProgress fromJson(const QJsonObject &object);
    // The draft file's form: "version", "revision", "name", "roles", "goals", "friction", "step".
    QJsonObject toJson() const;
    // The body of the service's save call.
    QJsonObject requestBody() const;

    bool operator==(const OnboardingProgress &) const = default;
};

// Version 2, of the deferred sign-up flow. Reads version-1 objects too.
struct OnboardingProgressV2 {
    enum class Goal { learn, hobby, create, present };
    enum class Concern { memory, trust, privacy, disconnected };
    enum class Step { name, role, time, goal, friction, interlinked, concerns, response, personal, account, welcome, complete };
    // Three per role, in this order; see role() and title().
    enum class TimeLoss {
        lectures,
        readings,
        assignments,
        meetings,
        reports,
        decisions,
        research,
        feedback,
        nextStep,
        savedMedia,
        findingSaved,
        usingKnowledge,
    };

    qint64 version = 2;
    qint64 revision = 0;
    QString name;
    QList<OnboardingProgress::Role> roles;
    QList<Goal> goals;
    OnboardingProgress::Friction friction = OnboardingProgress::Friction::none;
    QList<TimeLoss> timeLoss;
    QList<Concern> concerns;
    Step step = Step::name;

    // Version 1 or 2 (a version-1 object is carried over to version 2); any other version
    // throws DecodeError "Unsupported onboarding version".
    static OnboardingProgressV2 fromJson(const QJsonObject &object);
    // The draft file's form, with "timeLoss" in camel case.
    QJsonObject toJson() const;
    // The body of the service's save call, with "time_loss" in snake case.
    QJsonObject requestBody() const;

    static OnboardingProgress::Role role(TimeLoss option);
    // The answer text of the option's card.
    static QString title(TimeLoss option);

    // The time-loss options of the effective roles, in declaration order.
    QList<TimeLoss> timeLossOptions() const;
    // Drops chosen time-loss answers whose role is no longer among the effective roles.
    void pruneTimeLoss();
    // False only while the step is `name` and the name is blank.
    bool hasRequiredName() const;
    bool isReadyForAccount() const;

    bool operator==(const OnboardingProgressV2 &) const = default;
};

QString rawValue(OnboardingProgress::Role value);
QString rawValue(OnboardingProgress::Goal value);
QString rawValue(OnboardingProgress::Friction value);
QString rawValue(OnboardingProgress::Step value);
QString rawValue(OnboardingProgressV2::Goal value);
QString rawValue(OnboardingProgressV2::Concern value);
QString rawValue(OnboardingProgressV2::Step value);
QString rawValue(OnboardingProgressV2::TimeLoss value);

// The case of an exact raw value; none for anything else. Defined for the enumerations above.
template <typename E>
std::optional<E> enumFromRawValue(const QString &raw);

} // namespace quillary
