#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace quillary {

// The hour bands of the empty chat's invitations.
enum class PromptBand { morning, afternoon, evening, night };

// The band of an hour (0-23): 5-11 morning, 12-16 afternoon, 17-21 evening, else night.
PromptBand promptBand(int hour);
// The candidates at that hour: the 16 common prompts, then the band's three twice.
QStringList emptyStatePromptCandidates(int hour);
// One invitation for an empty chat at the local hour of when, drawn uniformly from the candidates.
QString emptyStatePrompt(const QDateTime &when, QRandomGenerator &random = *QRandomGenerator::global());

} // namespace quillary
