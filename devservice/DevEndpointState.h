#pragma once

#include <QJsonObject>
#include <QString>

#include <map>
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
};

struct DevMemory {
    QString id;
    QString accountId;
    QString content;
    QString kind;
    QString source;
};

// What the endpoint routes keep beyond items and folders: profiles, memories and the answers
// already given to idempotent requests, so that a repeated key gets the first result.
struct DevEndpointState {
    static constexpr int MemoryBankSize = 50;

    std::map<QString, DevProfile> profiles; // by account id
    std::vector<DevMemory> memories;
    // "<account id> <idempotency key>" -> {"status": n, "body": {...}}
    std::map<QString, QJsonObject> idempotentAnswers;

    DevProfile &profileOf(const QString &accountId);

    QJsonObject toJson() const;
    // Missing members read as empty; throws DecodeError for mistyped ones.
    static DevEndpointState fromJson(const QJsonObject &object);
};

} // namespace quillary::dev
