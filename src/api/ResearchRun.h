#pragma once

#include "api/ChatSource.h"
#include "api/ChatWebSource.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One deep research run. The chat engine treats status "done" and "failed" as final and
// polls otherwise. Only decoded; a missing steps list or one malformed step fails the run.
struct ResearchRun {
    struct Step {
        // When the step happened, as the service writes it.
        QString at;
        QString label;

        bool operator==(const Step &) const = default;
    };

    struct Sources {
        std::optional<QList<ChatSource>> kb;
        std::optional<QList<ChatWebSource>> web;
    };

    struct Citations {
        struct Kb {
            // The index of a cited ChatSource.
            qint64 documentIndex = 0;
        };
        std::optional<QList<Kb>> kb;
        std::optional<QList<qint64>> web;
    };

    QString id;
    QString status;
    QList<Step> steps;
    std::optional<Sources> sources;
    std::optional<QString> reportMd;
    std::optional<Citations> citations;
    std::optional<QString> error;
    std::optional<QString> savedItemId;
    std::optional<QString> conversationId;

    static ResearchRun fromJson(const QJsonObject &object);
};

size_t qHash(const ResearchRun::Step &step, size_t seed = 0);

} // namespace quillary
