#pragma once

#include "api/OnboardingProgress.h"

#include <QList>
#include <QString>

namespace quillary {

// The answers of the deferred questionnaire as cards show them, and the rules by which a tap
// changes them. Everything here edits the answers in place and saves nothing.
namespace SignupOptions {

inline constexpr qsizetype kNameLimit = 50;

struct ResponseText {
    QString title;
    QString text;
};

[[nodiscard]] QString text(OnboardingProgress::Role role);
[[nodiscard]] QString text(OnboardingProgressV2::Goal goal);
// `none` has no card and no text.
[[nodiscard]] QString text(OnboardingProgress::Friction friction);
[[nodiscard]] QString text(OnboardingProgressV2::Concern concern);
[[nodiscard]] QString text(OnboardingProgressV2::TimeLoss option);
[[nodiscard]] ResponseText response(OnboardingProgressV2::Concern concern);

// Display orders.
[[nodiscard]] QList<OnboardingProgress::Role> roles();
[[nodiscard]] QList<OnboardingProgressV2::Goal> goals();
[[nodiscard]] QList<OnboardingProgress::Friction> frictions();
[[nodiscard]] QList<OnboardingProgressV2::Concern> concerns();

// A chosen value is removed everywhere it stands; another is appended.
template <typename T>
void toggle(QList<T> &list, T value)
{
    if (list.contains(value)) {
        list.removeAll(value);
    } else {
        list.append(value);
    }
}

// Also drops time-loss answers of roles no longer chosen.
void toggleRole(OnboardingProgressV2 &progress, OnboardingProgress::Role role);
void toggleTimeLoss(OnboardingProgressV2 &progress, OnboardingProgressV2::TimeLoss option);
void toggleGoal(OnboardingProgressV2 &progress, OnboardingProgressV2::Goal goal);
void toggleConcern(OnboardingProgressV2 &progress, OnboardingProgressV2::Concern concern);
// The chosen friction again clears it to `none`.
void selectFriction(OnboardingProgressV2 &progress, OnboardingProgress::Friction friction);

// Every card when no concern is chosen, else the chosen ones (in the fixed order).
[[nodiscard]] bool showsResponse(const OnboardingProgressV2 &progress, OnboardingProgressV2::Concern concern);
// The name cut to its first 50 user-visible characters; as typed otherwise (never trimmed).
[[nodiscard]] QString limitName(const QString &name);

} // namespace SignupOptions

} // namespace quillary
