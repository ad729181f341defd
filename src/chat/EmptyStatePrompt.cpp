/*
 * Chooses the line that invites a question in an empty chat. The local hour selects a band, the
 * band's prompts are joined to the common ones, and one entry of that list is drawn at random.
 */
#include "EmptyStatePrompt.h"

namespace quillary {

namespace {

// Built on the first call and then shared by reference.
const QStringList &commonPrompts()
{
    static const QStringList prompts{
        QStringLiteral("What do you want to know?"),
        QStringLiteral("Ask about anything you've saved."),
        QStringLiteral("Pull a thread from your library."),
        QStringLiteral("What are we digging into?"),
        QStringLiteral("Everything you've saved, one question away."),
        QStringLiteral("Start with a question."),
        QStringLiteral("Curious about something you saved?"),
        QStringLiteral("Connect some dots."),
        QStringLiteral("What should we revisit?"),
        QStringLiteral("Find what you half remember."),
        QStringLiteral("That thing you saved last week? Ask about it."),
        QStringLiteral("Your library remembers. Ask it."),
        QStringLiteral("Ask away."),
        QStringLiteral("Where should we start?"),
        QStringLiteral("Dig into your library."),
        QStringLiteral("What's worth a second look?"),
    };
    return prompts;
}

QStringList bandPrompts(PromptBand band)
{
    switch (band) {
    case PromptBand::morning:
        return {QStringLiteral("Start the day with a question."), QStringLiteral("Coffee and questions."),
                QStringLiteral("What's on your mind this morning?")};
    case PromptBand::afternoon:
        return {QStringLiteral("What's on your mind this afternoon?"), QStringLiteral("Midday deep dive?"),
                QStringLiteral("A question for the afternoon slump.")};
    case PromptBand::evening:
        return {QStringLiteral("Evening reads, revisited."), QStringLiteral("Wind down with a question."),
                QStringLiteral("What stuck with you today?")};
    case PromptBand::night:
        // Night leaves the switch for the return below it, which also gives the function a result
        // for a value outside the enum.
        break;
    }
    return {QStringLiteral("Late night rabbit hole?"), QStringLiteral("The library never sleeps."),
            QStringLiteral("One more question before bed?")};
}

} // namespace

// Night is what remains, so it covers 22 to 4 across midnight without a wrapped range, and also
// the hour -1 that an invalid time reports.
PromptBand promptBand(int hour)
{
    if (hour >= 5 && hour <= 11) {
        return PromptBand::morning;
    }
    if (hour >= 12 && hour <= 16) {
        return PromptBand::afternoon;
    }
    if (hour >= 17 && hour <= 21) {
        return PromptBand::evening;
    }
    return PromptBand::night;
}

QStringList emptyStatePromptCandidates(int hour)
{
    const QStringList band = bandPrompts(promptBand(hour));
    // Adding the band twice weights an otherwise even draw: of 16 + 3 + 3 = 22 entries, a band
    // prompt has 2 chances in 22 and a common one 1 in 22.
    return commonPrompts() + band + band;
}

QString emptyStatePrompt(const QDateTime &when, QRandomGenerator &random)
{
    // Converted first, so a time stored in UTC is judged by the user's clock: 03:00 UTC in a zone
    // two hours ahead is hour 5, morning.
    const QStringList candidates = emptyStatePromptCandidates(when.toLocalTime().time().hour());
    // Keeps at() from being called on an empty list, should the prompts ever be removed.
    if (candidates.isEmpty()) {
        return QStringLiteral("What do you want to know?");
    }
    // bounded() draws without modulo bias.
    return candidates.at(static_cast<qsizetype>(random.bounded(static_cast<quint32>(candidates.size()))));
}

} // namespace quillary
