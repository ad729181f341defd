#pragma once

#include "api/PersonalProfile.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace quillary {

// The rules of the memory list: grouping by kind, kind labels, what may be sent, and the
// text of a full bank.
namespace MemoryBank {

struct Group {
    QString kind;
    QList<ProfileMemory> memories;
    bool operator==(const Group &) const = default;
};

// At most this many UTF-16 units after trimming.
inline constexpr qsizetype kMaxMemoryLength = 280;

// Known kinds first in their fixed order, then the others by code point; each group keeps the
// input's order. No memories, no groups.
QList<Group> groupMemories(const QList<ProfileMemory> &memories);
// "About you", "Projects", ... for the known kinds (exact match), else each word capitalised.
QString memoryKindLabel(const QString &kind);
// Not blank and at most 280 UTF-16 units once trimmed; the text sent stays untrimmed.
bool isValidMemoryText(const QString &text);
// "Your memory is full. Forget something first." for a 409 whose message is "bank_full".
std::optional<QString> memoryErrorMessage(const std::exception_ptr &error);

} // namespace MemoryBank

} // namespace quillary
