/*
 * Holds the wording of the sign-up answers, the lists in which they are offered, and the rules by
 * which a choice changes the progress. The functions keep no state: those that change something
 * edit the OnboardingProgressV2 the caller passes in. Roles, time losses, goals and concerns are
 * toggled in collections, while friction is a single value that a new choice replaces. A new
 * answer needs both its wording in the switch and its place in the list.
 */
#include "account/SignupOptions.h"

#include "platform/Graphemes.h"

namespace quillary::SignupOptions {

using Role = OnboardingProgress::Role;
using Friction = OnboardingProgress::Friction;
using Goal = OnboardingProgressV2::Goal;
using Concern = OnboardingProgressV2::Concern;

QString text(Role role)
{
    // No default case, so a compiler that checks enum switches can point out a role without
    // wording. The return below covers a value outside the named ones with a null string.
    switch (role) {
    case Role::student:
        return QStringLiteral("I\u2019m studying");
    case Role::professional:
        return QStringLiteral("I\u2019m working");
    case Role::builder:
        return QStringLiteral("I\u2019m building something");
    case Role::learner:
        return QStringLiteral("I\u2019m learning for myself");
    }
    return {};
}

QString text(Goal goal)
{
    switch (goal) {
    case Goal::learn:
        return QStringLiteral("Learning something new");
    case Goal::hobby:
        return QStringLiteral("Pursuing a hobby");
    case Goal::create:
        return QStringLiteral("Thinking and creating");
    case Goal::present:
        return QStringLiteral("Being present outside work");
    }
    return {};
}

QString text(Friction friction)
{
    switch (friction) {
    // The value for no choice, so it has no wording.
    case Friction::none:
        return {};
    case Friction::catchUp:
        return QStringLiteral("Too much to catch up on");
    case Friction::forget:
        return QStringLiteral("I forget what I learn");
    case Friction::scattered:
        return QStringLiteral("My ideas are scattered");
    case Friction::apply:
        return QStringLiteral("I struggle to put it to use");
    }
    return {};
}

QString text(Concern concern)
{
    switch (concern) {
    case Concern::memory:
        return QStringLiteral("It forgets my interests and context");
    case Concern::trust:
        return QStringLiteral("Answers feel generic or hard to trust");
    case Concern::privacy:
        return QStringLiteral("I\u2019m unsure how my data is used");
    case Concern::disconnected:
        return QStringLiteral("My ideas stay scattered across separate chats");
    }
    return {};
}

QString text(OnboardingProgressV2::TimeLoss option)
{
    // This wording comes from the progress type itself, so a change to it belongs there.
    return OnboardingProgressV2::title(option);
}

ResponseText response(Concern concern)
{
    switch (concern) {
    case Concern::memory:
        return {QStringLiteral("Your interests have context."),
                QStringLiteral("The things you save give Quillary context about what you\u2019re interested in, so you "
                               "can keep exploring instead of starting from scratch.")};
    case Concern::trust:
        return {QStringLiteral("Start with your own sources."),
                QStringLiteral("Chat with your library to explore the material you chose. Follow the sources, revisit "
                               "the details, and decide what matters.")};
    case Concern::privacy:
        return {QStringLiteral("A private place to think."),
                QStringLiteral("Your library and conversations stay private to your account. You choose what to share.")};
    case Concern::disconnected:
        return {QStringLiteral("Ideas that carry forward."),
                QStringLiteral("Quillary interlinks related material so an idea can grow beyond one note or "
                               "conversation.")};
    }
    // Reached only by a value outside the named concerns; the caller then gets a default-made
    // ResponseText.
    return {};
}

QList<Role> roles()
{
    return {Role::student, Role::professional, Role::builder, Role::learner};
}

QList<Goal> goals()
{
    return {Goal::learn, Goal::hobby, Goal::create, Goal::present};
}

QList<Friction> frictions()
{
    // Friction::none is left out, as it is no answer to offer; selectFriction() sets it when a
    // choice is taken back.
    return {Friction::catchUp, Friction::forget, Friction::scattered, Friction::apply};
}

QList<Concern> concerns()
{
    return {Concern::memory, Concern::trust, Concern::privacy, Concern::disconnected};
}

void toggleRole(OnboardingProgressV2 &progress, Role role)
{
    toggle(progress.roles, role);
    // Comes after the toggle, so that pruning works on the changed roles and not on the set before
    // the click.
    progress.pruneTimeLoss();
}

void toggleTimeLoss(OnboardingProgressV2 &progress, OnboardingProgressV2::TimeLoss option)
{
    toggle(progress.timeLoss, option);
}

void toggleGoal(OnboardingProgressV2 &progress, Goal goal)
{
    toggle(progress.goals, goal);
}

void toggleConcern(OnboardingProgressV2 &progress, Concern concern)
{
    toggle(progress.concerns, concern);
}

void selectFriction(OnboardingProgressV2 &progress, Friction friction)
{
    // Choosing the current friction again clears it. With catchUp stored, choosing forget stores
    // forget, and choosing forget once more stores none.
    progress.friction = progress.friction == friction ? Friction::none : friction;
}

bool showsResponse(const OnboardingProgressV2 &progress, Concern concern)
{
    // With no concern chosen, every response shows. Once trust alone is chosen, trust gives true
    // and privacy gives false.
    return progress.concerns.isEmpty() || progress.concerns.contains(concern);
}

QString limitName(const QString &name)
{
    // Counted and cut in graphemes rather than in QChar units, so a character made of several
    // units is not split at the end. A name of exactly kNameLimit graphemes comes back whole.
    return Graphemes::count(name) > kNameLimit ? Graphemes::left(name, kNameLimit) : name;
}

} // namespace quillary::SignupOptions
