/*
 * Looks the text up in a fixed table of markers first, then tries it as a number with a full stop;
 * it keeps no state between calls and leaves changing the line to the caller.
 */
#include "markdown/TypingShortcuts.h"

#include <array>
#include <utility>

namespace quillary {

std::optional<TypingShortcut> typingShortcut(const QString &typed)
{
    static const std::array<std::pair<QString, MDBlockType>, 8> table = {{
        {QStringLiteral("#"), MDBlockType::h1},
        {QStringLiteral("##"), MDBlockType::h2},
        {QStringLiteral("###"), MDBlockType::h3},
        {QStringLiteral("-"), MDBlockType::bullet},
        {QStringLiteral("*"), MDBlockType::bullet},
        {QStringLiteral(">"), MDBlockType::quote},
        {QStringLiteral("[]"), MDBlockType::todo},
        {QStringLiteral("[ ]"), MDBlockType::todo},
    }};
    for (const auto &[marker, type] : table) {
        if (typed == marker) {
            return TypingShortcut{type, 1};
        }
    }
    // At most four characters stand before the dot, so "9999." is the highest number taken; "12."
    // gives 12, while "0." and a lone "." give nothing.
    if (typed.size() > 5 || !typed.endsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    const QString digits = typed.first(typed.size() - 1);
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    if (!ok || n <= 0) {
        return std::nullopt;
    }
    return TypingShortcut{MDBlockType::numbered, n};
}

} // namespace quillary
