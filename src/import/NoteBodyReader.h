#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillary::AppleNotesProto {

// A minimal reader of the protobuf wire format, enough for an Apple note's body. Pure
// functions: any thread. The body comes from a file the user picked, so every failure is
// contained: a bad body yields nothing, a bad run is left out.

// One field occurrence as it stood in the message. Payloads are views into the bytes given to
// readProtoFields, which must outlive the parsed message.
struct RawField {
    int wire = 0;
    std::optional<quint64> varint;          // wire type 0
    std::optional<QByteArrayView> bytes;    // wire types 1 (8 bytes), 5 (4 bytes) and 2
};

// Field number to that field's occurrences, in the order they appear.
using Message = std::map<quint64, std::vector<RawField>>;

struct DecodeError : std::runtime_error {
    explicit DecodeError(const QString &message);
    QString message;
};

struct Attachment {
    std::optional<QString> identifier;
    std::optional<QString> typeUti;
    friend bool operator==(const Attachment &, const Attachment &) = default;
};

// The attributes of one span of a note's text; length counts UTF-16 code units.
struct AttributeRun {
    qint64 length = 0;
    qint64 styleType = -1;
    qint64 indentAmount = 0;
    std::optional<bool> checklistDone;
    bool blockQuote = false;
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool strikethrough = false;
    std::optional<QString> link;
    bool monospaced = false;
    std::optional<Attachment> attachment;
    friend bool operator==(const AttributeRun &, const AttributeRun &) = default;
};

struct NoteBody {
    QString text;
    QVector<AttributeRun> runs;
};

// The largest inflated body we accept. Bodies are text and styling only (attachments live
// elsewhere), so anything larger is a corrupt or hostile file and counts as undecodable.
inline constexpr qsizetype kMaximumInflatedBodyBytes = 64 * 1024 * 1024;

// Splits bytes into their raw fields; throws DecodeError.
[[nodiscard]] Message readProtoFields(QByteArrayView bytes);

// Lookups by field number. All but messagesField look at the first occurrence only.
[[nodiscard]] std::optional<Message> messageField(const Message &message, quint64 field);
[[nodiscard]] std::optional<QString> stringField(const Message &message, quint64 field);
[[nodiscard]] std::optional<quint64> varintField(const Message &message, quint64 field);
[[nodiscard]] std::vector<Message> messagesField(const Message &message, quint64 field);

// The inflated body to the note's text and runs; nothing when it does not read as a note,
// holds more than kMaximumRuns runs, or its text is longer than `maximumTextBytes` (as UTF-8),
// which is checked before the text is decoded.
[[nodiscard]] std::optional<NoteBody> decodeNoteBody(QByteArrayView body,
                                                     qsizetype maximumTextBytes = kMaximumInflatedBodyBytes);
[[nodiscard]] AttributeRun decodeAttributeRun(const Message &run);
// Whether decodeNoteBody would yield a note, without decoding the text or the runs.
[[nodiscard]] bool readsAsNoteBody(QByteArrayView body);

// The most attribute runs a body may hold. A run costs a few bytes stored and far more
// decoded, so a body of nothing but runs is refused whole rather than decoded.
inline constexpr qsizetype kMaximumRuns = 256 * 1024;

// Unwraps one gzip member (RFC 1952) and inflates it; nothing when it is not one, when the
// deflate data is corrupt, or when it inflates past `limit` bytes.
[[nodiscard]] std::optional<QByteArray> gunzipNoteBody(QByteArrayView gzip,
                                                       qsizetype limit = kMaximumInflatedBodyBytes);
// The same into `inflated`, whose capacity is reused: a reader of many bodies keeps one
// buffer rather than touching fresh memory for each. False where the above yields nothing;
// then `overLimit`, when given, tells whether it was only for the limit.
[[nodiscard]] bool gunzipNoteBodyInto(QByteArrayView gzip, QByteArray &inflated,
                                      qsizetype limit = kMaximumInflatedBodyBytes, bool *overLimit = nullptr);
// Inflates raw DEFLATE data (RFC 1951, no framing), with the same limit.
[[nodiscard]] std::optional<QByteArray> inflateRaw(QByteArrayView deflate,
                                                   qsizetype limit = kMaximumInflatedBodyBytes);

} // namespace quillary::AppleNotesProto
