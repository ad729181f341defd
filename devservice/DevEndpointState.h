#pragma once

#include "DevStreamState.h"

#include "DevUploadState.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace quillary::dev {

// A declared and learned profile of one account.
struct DevProfile {
    QString name;
    QString occupation;
    QString note;
    QString summary;
    QStringList recurringThemes;
    bool inferred = true;

    bool operator==(const DevProfile &) const = default;
};

// One document of an item: its generated summary or a note. Revisions start at 1 and grow
// by one with every accepted save.
struct DevDocument {
    QString id;
    QString accountId;
    QString itemId;
    QString kind;
    std::optional<QString> title;
    QString markdown;
    qint64 revision = 1;
    QString createdAt;
    QString editedAt;
    // Which device's save made each recent revision. A save based on an older revision is no
    // conflict when every revision after its base came from the same device: it only carries
    // on that device's own writing (an earlier answer may have been lost). Not kept across
    // restarts; a revision with no writer here counts as another device's.
    QMap<qint64, QString> revisionWriters;

    QJsonObject toWire() const;

    bool operator==(const DevDocument &) const = default;
};

// A public link of an item, or of one document of it, while it is on.
struct DevShare {
    QString id;
    QString slug;
    QString accountId;
    QString itemId;
    QString outputId; // empty for the item's own link

    bool operator==(const DevShare &) const = default;
};

struct DevMemory {
    QString id;
    QString accountId;
    QString content;
    QString kind;
    QString source;

    bool operator==(const DevMemory &) const = default;
};

// What the endpoint routes keep beyond items and folders: profiles, memories and the answers
// already given to idempotent requests, so that a repeated key gets the first result.
struct DevEndpointState {
    static constexpr int MemoryBankSize = 50;

    std::map<QString, DevProfile> profiles; // by account id
    std::vector<DevMemory> memories;
    std::vector<DevDocument> documents;
    // "<account id> <idempotency key>" -> {"status": n, "body": {...}}
    std::map<QString, QJsonObject> idempotentAnswers;
    // "<account id> <surface>" -> "completed" or "skipped".
    std::map<QString, QString> tourStates;
    // Support messages as received, newest last: {"account_id", "message", "page_url"}.
    std::vector<QJsonObject> supportMessages;
    std::vector<DevShare> shares;
    // "<account id> <conversation id>" -> title.
    std::map<QString, QString> conversationTitles;
    // "<account id> <Apple note id>" -> the note's own modification time (ISO 8601) as imported.
    std::map<QString, QString> importedNoteDates;
    // Sources, note images, summaries being written and scripted streams.
    DevStreamState streams;
    // Signed uploads, stored bytes and live recording sessions; in memory only, never saved.
    DevUploadState uploads;

    DevProfile &profileOf(const QString &accountId);
    DevDocument *findDocument(const QString &accountId, const QString &documentId);

    QJsonObject toJson() const;
    // Missing members read as empty; throws DecodeError for mistyped ones.
    static DevEndpointState fromJson(const QJsonObject &object);
};

} // namespace quillary::dev
