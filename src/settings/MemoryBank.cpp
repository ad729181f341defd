#include "settings/MemoryBank.h"

#include "api/APIError.h"

#include <QSet>

#include <algorithm>

namespace quillary::MemoryBank {

namespace {

struct KnownKind {
    const char *kind;
    const char *label;
};

constexpr KnownKind kKnownKinds[] = {
    {"identity", "About you"},
    {"project", "Projects"},
    {"preference", "Preferences"},
    {"interest", "Interests"},
    {"habit", "Habits"},
};

bool isKnownKind(const QString &kind)
{
    return std::any_of(std::begin(kKnownKinds), std::end(kKnownKinds),
                       [&](const KnownKind &known) { return kind == QLatin1String(known.kind); });
}

// Code point order with canonically equivalent texts equal.
bool kindBefore(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
}

} // namespace

QList<Group> groupMemories(const QList<ProfileMemory> &memories)
{
    QList<QString> others;
    QSet<QString> seen;
    for (const ProfileMemory &memory : memories) {
        if (!seen.contains(memory.kind)) {
            seen.insert(memory.kind);
            if (!isKnownKind(memory.kind)) {
                others.append(memory.kind);
            }
        }
    }
    std::stable_sort(others.begin(), others.end(), kindBefore);
    QList<QString> order;
    for (const KnownKind &known : kKnownKinds) {
        if (seen.contains(QLatin1String(known.kind))) {
            order.append(QLatin1String(known.kind));
        }
    }
    order.append(others);

    QList<Group> groups;
    for (const QString &kind : order) {
        Group group{kind, {}};
        for (const ProfileMemory &memory : memories) {
            if (memory.kind == kind) {
                group.memories.append(memory);
            }
        }
        groups.append(group);
    }
    return groups;
}

QString memoryKindLabel(const QString &kind)
{
    for (const KnownKind &known : kKnownKinds) {
        if (kind == QLatin1String(known.kind)) {
            return QLatin1String(known.label);
        }
    }
    // Each word: first letter upper, the rest lower; the separators stay as they were.
    QString label;
    label.reserve(kind.size());
    bool wordStart = true;
    for (const QChar c : kind) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            label.append(c);
            wordStart = true;
            continue;
        }
        label.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return label;
}

bool isValidMemoryText(const QString &text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed.size() <= kMaxMemoryLength;
}

std::optional<QString> memoryErrorMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::http && e.status() == 409 && e.message() == QStringLiteral("bank_full")) {
            return QStringLiteral("Your memory is full. Forget something first.");
        }
    } catch (...) {
        // Any other error has no text of its own here; the caller shows its description.
    }
    return std::nullopt;
}

} // namespace quillary::MemoryBank
