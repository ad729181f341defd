#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary {

// The user's profile as the service keeps it: what the user declared and what the service
// learned. Optional fields read a missing key or null as none; a mistyped value fails the
// whole answer, and so does a missing required one.
struct PersonalProfile {
    struct Declared {
        std::optional<QString> occupation;
        std::optional<QString> note;
        bool operator==(const Declared &) const = default;
    };
    struct Inferred {
        struct Expertise {
            QString domain;
            QString level;
            bool operator==(const Expertise &) const = default;
        };
        std::optional<QString> summary;
        std::optional<QStringList> recurringThemes;
        std::optional<QList<Expertise>> expertise;
        std::optional<QStringList> outputPreferences;
        bool operator==(const Inferred &) const = default;
    };

    std::optional<QString> name;
    Declared declared;
    Inferred inferred;
    std::optional<QString> inferredAt;

    static PersonalProfile fromJson(const QJsonObject &object);
    bool operator==(const PersonalProfile &) const = default;
};

// One short text the service remembers about the user.
struct ProfileMemory {
    QString id;
    QString content;
    QString kind;
    QString source;

    static ProfileMemory fromJson(const QJsonObject &object);
    // The answer {"memories": [...]}; one bad entry fails the whole list.
    static QList<ProfileMemory> listFromAnswer(const QJsonObject &object);
    bool operator==(const ProfileMemory &) const = default;
};

} // namespace quillary
