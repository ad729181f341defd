#pragma once

#include "api/QuotaRefusals.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillary {

// One event of the create-document stream.
struct CreateDocEvent {
    enum class Kind {
        delta,        // text: the next piece of the document, to be appended
        refused,      // text: why the writer declined
        done,         // text: the id of the finished document
        errorMessage, // text: a failure to show
        cap,          // capError
        usageLimited, // usageRefusal
    };

    Kind kind = Kind::delta;
    QString text;
    std::optional<CapError> capError;
    std::optional<UsageRefusal> usageRefusal;

    static CreateDocEvent delta(QString text) { return {Kind::delta, std::move(text), {}, {}}; }
    static CreateDocEvent refused(QString message) { return {Kind::refused, std::move(message), {}, {}}; }
    static CreateDocEvent done(QString outputId) { return {Kind::done, std::move(outputId), {}, {}}; }
    static CreateDocEvent errorMessage(QString text) { return {Kind::errorMessage, std::move(text), {}, {}}; }
    static CreateDocEvent cap(CapError refusal) { return {Kind::cap, {}, std::move(refusal), {}}; }
    static CreateDocEvent usageLimited(UsageRefusal refusal) { return {Kind::usageLimited, {}, {}, std::move(refusal)}; }

    bool operator==(const CreateDocEvent &) const = default;
};

// What one "data: " line of the create-document stream carries.
struct CreateDocFrame {
    QString kind;
    std::optional<QString> text;
    std::optional<QString> message;
    std::optional<QString> outputId;

    // None for a line that is no "data: " line or whose payload does not decode (not a JSON
    // object, no string "kind", a member of the wrong type).
    static std::optional<CreateDocFrame> fromLine(QByteArrayView line);
};

// What a frame means to the reader: at most one event, and whether reading stops.
struct CreateDocStep {
    std::optional<CreateDocEvent> event;
    bool ends = false;
};
CreateDocStep interpretFrame(const CreateDocFrame &frame);

} // namespace quillary
