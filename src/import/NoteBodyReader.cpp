#include "import/NoteBodyReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace quillary::AppleNotesProto {

DecodeError::DecodeError(const QString &text)
    : std::runtime_error(text.toStdString())
    , message(text)
{
}

namespace {

struct WireCursor {
    QByteArrayView bytes;
    qsizetype position = 0;

    bool atEnd() const { return position >= bytes.size(); }
    qsizetype remaining() const { return bytes.size() - position; }

    quint64 varint()
    {
        quint64 value = 0;
        // At most 11 bytes; bits that would land at 64 or above are dropped.
        for (int index = 0; index < 11; ++index) {
            if (atEnd())
                throw DecodeError(QStringLiteral("varint past end of buffer"));
            const auto byte = static_cast<quint8>(bytes[position++]);
            const int shift = 7 * index;
            if (shift < 64)
                value |= quint64(byte & 0x7F) << shift;
            if (byte < 0x80)
                return value;
        }
        throw DecodeError(QStringLiteral("varint too long"));
    }

    QByteArrayView take(qsizetype count, const char *error)
    {
        if (count > remaining())
            throw DecodeError(QString::fromLatin1(error));
        const QByteArrayView payload = bytes.sliced(position, count);
        position += count;
        return payload;
    }
};

bool varintIsOne(const Message &message, quint64 field)
{
    const auto value = varintField(message, field);
    return value && *value == 1;
}

} // namespace

namespace {

// Reads the next field at the cursor; throws DecodeError.
RawField readField(WireCursor &cursor, quint64 &field)
{
    const quint64 key = cursor.varint();
    field = key >> 3;
    const int wire = int(key & 0x7);
    RawField occurrence;
    occurrence.wire = wire;
    switch (wire) {
    case 0:
        occurrence.varint = cursor.varint();
        break;
    case 1:
        occurrence.bytes = cursor.take(8, "fixed64 past end");
        break;
    case 5:
        occurrence.bytes = cursor.take(4, "fixed32 past end");
        break;
    case 2: {
        const quint64 length = cursor.varint();
        if (length > quint64(cursor.remaining()))
            throw DecodeError(QStringLiteral("length-delimited past end"));
        occurrence.bytes = cursor.take(qsizetype(length), "length-delimited past end");
        break;
    }
    default:
        throw DecodeError(QStringLiteral("unsupported wire type %1 (field %2)").arg(wire).arg(field));
    }
    return occurrence;
}

// The first occurrence of each wanted field, after checking that the whole message reads:
// what readProtoFields and the lookups give, without building the map. Runs are many and
// small, so this is the note reader's hot path.
// Hands every field of the message to `onField` in order; false when any part of it does not
// read (the fields handed over before that are then to be ignored).
template <typename OnField>
bool forEachField(QByteArrayView bytes, OnField &&onField)
{
    try {
        WireCursor cursor{bytes};
        while (!cursor.atEnd()) {
            quint64 field = 0;
            const RawField occurrence = readField(cursor, field);
            onField(field, occurrence);
        }
    } catch (const DecodeError &) {
        return false;
    }
    return true;
}

template <std::size_t N>
bool firstFields(QByteArrayView bytes, const std::array<quint64, N> &wanted, std::array<std::optional<RawField>, N> &found)
{
    return forEachField(bytes, [&](quint64 field, const RawField &occurrence) {
        for (std::size_t index = 0; index < N; ++index) {
            if (wanted[index] == field && !found[index])
                found[index] = occurrence;
        }
    });
}

bool isVarintOne(const std::optional<RawField> &field)
{
    return field && field->varint == 1u;
}

std::optional<QString> stringOf(const std::optional<RawField> &field)
{
    if (!field || !field->bytes)
        return std::nullopt;
    return QString::fromUtf8(*field->bytes);
}

// decodeAttributeRun on the run's bytes; false when the run does not read.
bool decodeRunBytes(QByteArrayView bytes, AttributeRun &decoded)
{
    std::array<std::optional<RawField>, 8> run;
    if (!firstFields(bytes, std::array<quint64, 8>{1, 2, 3, 5, 6, 7, 9, 12}, run))
        return false;
    decoded.length = run[0] ? qint64(run[0]->varint.value_or(0)) : 0;
    std::array<std::optional<RawField>, 4> paragraph;
    const bool hasParagraph = run[1] && run[1]->bytes && firstFields(*run[1]->bytes, std::array<quint64, 4>{1, 4, 5, 8}, paragraph);
    if (hasParagraph) {
        if (paragraph[0] && paragraph[0]->varint)
            decoded.styleType = qint64(*paragraph[0]->varint);
        decoded.indentAmount = paragraph[1] ? qint64(paragraph[1]->varint.value_or(0)) : 0;
        decoded.blockQuote = isVarintOne(paragraph[3]);
        std::array<std::optional<RawField>, 1> checklist;
        if (paragraph[2] && paragraph[2]->bytes && firstFields(*paragraph[2]->bytes, std::array<quint64, 1>{2}, checklist))
            decoded.checklistDone = isVarintOne(checklist[0]);
    }
    const quint64 hints = run[3] ? run[3]->varint.value_or(0) : 0;
    decoded.bold = hints & 0x1;
    decoded.italic = hints & 0x2;
    decoded.underlined = isVarintOne(run[4]);
    decoded.strikethrough = isVarintOne(run[5]);
    decoded.link = stringOf(run[6]);
    std::array<std::optional<RawField>, 2> attachment;
    if (run[7] && run[7]->bytes && firstFields(*run[7]->bytes, std::array<quint64, 2>{1, 2}, attachment))
        decoded.attachment = Attachment{stringOf(attachment[0]), stringOf(attachment[1])};
    if (decoded.styleType == 4) {
        decoded.monospaced = true;
    } else {
        std::array<std::optional<RawField>, 1> font;
        if (run[2] && run[2]->bytes && firstFields(*run[2]->bytes, std::array<quint64, 1>{1}, font)) {
            const QString name = stringOf(font[0]).value_or(QString()).toLower();
            decoded.monospaced = name.contains(QLatin1String("menlo")) || name.contains(QLatin1String("monaco"))
                || name.contains(QLatin1String("courier"));
        }
    }
    return true;
}

} // namespace

Message readProtoFields(QByteArrayView bytes)
{
    Message message;
    WireCursor cursor{bytes};
    while (!cursor.atEnd()) {
        quint64 field = 0;
        RawField occurrence = readField(cursor, field);
        message[field].push_back(occurrence);
    }
    return message;
}

std::optional<Message> messageField(const Message &message, quint64 field)
{
    const auto found = message.find(field);
    if (found == message.end() || found->second.empty() || !found->second.front().bytes)
        return std::nullopt;
    try {
        return readProtoFields(*found->second.front().bytes);
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

std::optional<QString> stringField(const Message &message, quint64 field)
{
    const auto found = message.find(field);
    if (found == message.end() || found->second.empty() || !found->second.front().bytes)
        return std::nullopt;
    // fromUtf8 puts U+FFFD in place of every invalid sequence.
    return QString::fromUtf8(*found->second.front().bytes);
}

std::optional<quint64> varintField(const Message &message, quint64 field)
{
    const auto found = message.find(field);
    if (found == message.end() || found->second.empty())
        return std::nullopt;
    return found->second.front().varint;
}

std::vector<Message> messagesField(const Message &message, quint64 field)
{
    std::vector<Message> parsed;
    const auto found = message.find(field);
    if (found == message.end())
        return parsed;
    for (const RawField &occurrence : found->second) {
        if (!occurrence.bytes)
            continue;
        try {
            parsed.push_back(readProtoFields(*occurrence.bytes));
        } catch (const DecodeError &) {
            // A run that does not parse is left out; the others stay in order.
        }
    }
    return parsed;
}

namespace {

// Where the note's text and runs sit in an inflated body, making the same lookups as
// readProtoFields and messageField would (each message must read whole, the first occurrence
// of a field counts) without building a map per message: a large note has thousands of runs.
// The runs' payloads go to `runs` when given. Nothing when the body does not read as a note.
std::optional<QByteArrayView> locateNote(QByteArrayView body, std::vector<QByteArrayView> *runs)
{
    qsizetype runCount = 0;
    std::array<std::optional<RawField>, 1> document;
    if (!firstFields(body, std::array<quint64, 1>{2}, document) || !document[0] || !document[0]->bytes)
        return std::nullopt;
    std::array<std::optional<RawField>, 1> note;
    if (!firstFields(*document[0]->bytes, std::array<quint64, 1>{3}, note) || !note[0] || !note[0]->bytes)
        return std::nullopt;
    std::optional<RawField> text;
    const bool noteReads = forEachField(*note[0]->bytes, [&](quint64 field, const RawField &occurrence) {
        if (field == 2 && !text) {
            text = occurrence;
        } else if (field == 5 && occurrence.bytes && ++runCount <= kMaximumRuns && runs) {
            runs->push_back(*occurrence.bytes);
        }
    });
    if (!noteReads || !text || !text->bytes || runCount > kMaximumRuns)
        return std::nullopt;
    return *text->bytes;
}

} // namespace

std::optional<NoteBody> decodeNoteBody(QByteArrayView body, qsizetype maximumTextBytes)
{
    std::vector<QByteArrayView> runs;
    const std::optional<QByteArrayView> text = locateNote(body, &runs);
    if (!text || text->size() > maximumTextBytes)
        return std::nullopt;
    NoteBody decoded;
    // fromUtf8 puts U+FFFD in place of every invalid sequence.
    decoded.text = QString::fromUtf8(*text);
    decoded.runs.reserve(qsizetype(runs.size()));
    for (const QByteArrayView bytes : runs) {
        // A run that does not read is left out; the others stay in order.
        if (!decodeRunBytes(bytes, decoded.runs.emplaceBack()))
            decoded.runs.removeLast();
    }
    return decoded;
}

bool readsAsNoteBody(QByteArrayView body)
{
    return locateNote(body, nullptr).has_value();
}

AttributeRun decodeAttributeRun(const Message &run)
{
    AttributeRun decoded;
    const auto paragraph = messageField(run, 2);
    const auto font = messageField(run, 3);
    const auto attachment = messageField(run, 12);
    const auto checklist = paragraph ? messageField(*paragraph, 5) : std::nullopt;

    decoded.length = qint64(varintField(run, 1).value_or(0));
    if (paragraph) {
        if (const auto style = varintField(*paragraph, 1))
            decoded.styleType = qint64(*style);
        decoded.indentAmount = qint64(varintField(*paragraph, 4).value_or(0));
        decoded.blockQuote = varintIsOne(*paragraph, 8);
    }
    if (checklist)
        decoded.checklistDone = varintIsOne(*checklist, 2);
    const quint64 hints = varintField(run, 5).value_or(0);
    decoded.bold = hints & 0x1;
    decoded.italic = hints & 0x2;
    decoded.underlined = varintIsOne(run, 6);
    decoded.strikethrough = varintIsOne(run, 7);
    decoded.link = stringField(run, 9);
    if (attachment)
        decoded.attachment = Attachment{stringField(*attachment, 1), stringField(*attachment, 2)};
    if (decoded.styleType == 4) {
        decoded.monospaced = true;
    } else if (font) {
        const QString name = stringField(*font, 1).value_or(QString()).toLower();
        decoded.monospaced = name.contains(QLatin1String("menlo")) || name.contains(QLatin1String("monaco"))
            || name.contains(QLatin1String("courier"));
    }
    return decoded;
}

namespace {

// inflateRaw writing straight into `inflated` (its capacity reused), sized from `expected`
// (the size the gzip trailer states, which a damaged file may get wrong) and grown as needed,
// never to more than one byte past the limit.
bool inflateRawInto(QByteArrayView deflate, qsizetype limit, qsizetype expected, QByteArray &inflated,
                    bool *overLimit = nullptr)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    struct EndStream {
        z_stream *stream;
        ~EndStream() { inflateEnd(stream); }
    } endStream{&stream};

    constexpr qsizetype chunk = 65536;
    limit = std::max<qsizetype>(limit, 0);
    // One byte more than the limit tells "past the limit" from "exactly the limit"; a body of
    // exactly the expected size ends in one call with a byte of room to spare.
    const qsizetype ceiling = limit < std::numeric_limits<qsizetype>::max() ? limit + 1 : limit;
    inflated.resize(std::min(expected > 0 ? expected + 1 : chunk, ceiling));
    qsizetype total = 0;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflate.data()));
    stream.avail_in = uInt(deflate.size());
    for (;;) {
        if (total == inflated.size())
            inflated.resize(std::min(total + std::max(total, chunk), ceiling));
        const qsizetype room = std::min<qsizetype>(inflated.size() - total, std::numeric_limits<uInt>::max());
        stream.next_out = reinterpret_cast<Bytef *>(inflated.data() + total);
        stream.avail_out = uInt(room);
        const int status = inflate(&stream, Z_FINISH);
        const qsizetype produced = room - qsizetype(stream.avail_out);
        total += produced;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return false;
        if (total > limit) {
            if (overLimit)
                *overLimit = true;
            return false;
        }
        if (status == Z_STREAM_END || (produced == 0 && stream.avail_in == 0)) {
            inflated.truncate(total);
            return true;
        }
        if (produced == 0 && status == Z_BUF_ERROR)
            return false;
    }
}

} // namespace

bool gunzipNoteBodyInto(QByteArrayView gzip, QByteArray &inflated, qsizetype limit, bool *overLimit)
{
    if (overLimit)
        *overLimit = false;
    const qsizetype n = gzip.size();
    const auto byte = [&](qsizetype index) { return static_cast<quint8>(gzip[index]); };
    if (n < 19 || byte(0) != 0x1F || byte(1) != 0x8B || byte(2) != 8)
        return false;
    const quint8 flags = byte(3);
    qsizetype p = 10;
    if (flags & 0x04)
        p = 12 + (qsizetype(byte(10)) | (qsizetype(byte(11)) << 8));
    for (const quint8 zeroTerminated : {quint8(0x08), quint8(0x10)}) {
        if (!(flags & zeroTerminated))
            continue;
        while (p < n && byte(p) != 0)
            ++p;
        ++p;
    }
    if (flags & 0x02)
        p += 2;
    if (p >= n - 8)
        return false;
    // The 8-byte trailer (CRC-32 and length) is not checked; the length only sizes the output,
    // and DEFLATE expands at most about 1032 to 1, so a larger stated size is not believed.
    const qsizetype stated = qsizetype(byte(n - 4)) | (qsizetype(byte(n - 3)) << 8) | (qsizetype(byte(n - 2)) << 16)
        | (qsizetype(byte(n - 1)) << 24);
    const QByteArrayView deflate = gzip.sliced(p, n - 8 - p);
    return inflateRawInto(deflate, limit, std::min(stated, deflate.size() * 1032), inflated, overLimit);
}

std::optional<QByteArray> gunzipNoteBody(QByteArrayView gzip, qsizetype limit)
{
    QByteArray inflated;
    if (!gunzipNoteBodyInto(gzip, inflated, limit))
        return std::nullopt;
    return inflated;
}

std::optional<QByteArray> inflateRaw(QByteArrayView deflate, qsizetype limit)
{
    QByteArray inflated;
    if (!inflateRawInto(deflate, limit, 0, inflated))
        return std::nullopt;
    return inflated;
}

} // namespace quillary::AppleNotesProto
