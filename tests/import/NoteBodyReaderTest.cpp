// The note body reader: the wire reader's errors, the lookups, the note and its runs, gzip.

#include "NotesFixture.h"

#include "import/NoteBodyReader.h"

#include <gtest/gtest.h>

using namespace quillary::AppleNotesProto;
using namespace quillary::test::notes;

namespace {

// Takes the note body reader through its layers: splitting bytes into fields, looking fields up by
// number and type, decoding a note with its runs, and unwrapping gzip. The wire tests spell their
// input in hex so that tags and lengths can be read off, while the later ones mostly build it with
// ProtoWriter, noteBody and gzipMember. A field split that fails throws DecodeError; a note or
// gzip member that cannot be read comes back as no value instead. The tests share no state and
// need no order.
QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so inputs can be spaced by field. A
    // mistyped character vanishes the same way and shifts the digits after it.
    return QByteArray::fromHex(QByteArray(text));
}

// Turns a throw into text a table can compare. Bytes that parse give "(no error)", which no row
// expects, so an error that fails to come up fails its row.
QString readError(const QByteArray &bytes)
{
    try {
        (void)readProtoFields(bytes);
    } catch (const DecodeError &error) {
        return error.message;
    }
    return QStringLiteral("(no error)");
}

TEST(NoteProtoWire, ErrorsHaveTheirTexts)
{
    // A tag is the field number times 8 plus the wire type: 3B is 59, field 7 with type 3, and F7
    // 01 is 247, field 30 with type 7. The two long lengths are 2^64-1 and 2^63-1, which would
    // turn negative or overflow if the reader converted them to a signed size or added them to its
    // position before checking.
    const struct {
        const char *bytes;
        const char *error;
    } cases[] = {
        {"08", "varint past end of buffer"},
        {"0880", "varint past end of buffer"},
        {"80", "varint past end of buffer"},
        {"08FFFFFFFFFFFFFFFFFFFFFF", "varint too long"},
        {"090102030405", "fixed64 past end"},
        {"0D0102", "fixed32 past end"},
        {"0A0501", "length-delimited past end"},
        {"0AFFFFFFFFFFFFFFFFFF01", "length-delimited past end"},
        {"0AFFFFFFFFFFFFFFFF7F", "length-delimited past end"},
        {"3B", "unsupported wire type 3 (field 7)"},
        {"0C", "unsupported wire type 4 (field 1)"},
        {"0E", "unsupported wire type 6 (field 1)"},
        {"0800F701", "unsupported wire type 7 (field 30)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readError(hex(c.bytes)), QString::fromLatin1(c.error)) << c.bytes;
}

TEST(NoteProtoWire, ReadsEveryWireTypeInOrder)
{
    // 96 01 is 22 + 1 * 128 = 150. Field 1 comes three times, with other fields between, to show
    // that occurrences are gathered under one number in input order; the message's size of 4
    // therefore counts distinct numbers, not the six fields read.
    const QByteArray bytes = hex("08 96 01  11 0102030405060708  1A 00  25 0A0B0C0D  08 01  "
                                 "08 FFFFFFFFFFFFFFFFFFFF 01");
    const Message message = readProtoFields(bytes);
    ASSERT_EQ(message.size(), 4u);
    ASSERT_EQ(message.at(1).size(), 3u);
    EXPECT_EQ(message.at(1)[0].varint, 150u);
    EXPECT_EQ(message.at(1)[1].varint, 1u);
    // Eleven bytes carry 77 bits, and those past the 64th are dropped without an error. The same
    // length with the last byte also asking for more is the "varint too long" case above.
    EXPECT_EQ(message.at(1)[2].varint, ~quint64(0)); // ten 0xFF then 0x01: every bit set
    EXPECT_EQ(message.at(2)[0].wire, 1);
    // A fixed64 stays as its eight bytes in wire order and is not made a number, so its varint is
    // unset.
    EXPECT_EQ(message.at(2)[0].bytes->toByteArray(), hex("0102030405060708"));
    EXPECT_FALSE(message.at(2)[0].varint);
    // A field of length zero is present with empty bytes, which differs from an absent field.
    EXPECT_EQ(message.at(3)[0].bytes->size(), 0);
    EXPECT_EQ(message.at(3)[0].wire, 2);
    EXPECT_EQ(message.at(4)[0].bytes->toByteArray(), hex("0A0B0C0D"));
    // No bytes at all is a valid message without fields, not an error.
    EXPECT_TRUE(readProtoFields(QByteArray()).empty());
}

TEST(NoteProtoWire, Lookups)
{
    // field 1 varint 5 twice; field 2 string "ab" then "cd"; field 3 a message {1: 7};
    // field 4 a fixed32; field 5 two messages, the middle occurrence does not parse.
    const QByteArray bytes = hex("0805 0806 12026162 12026364 1A020807 25C3A92828 "
                                 "2A020801 2A01FF 2A020802 3202FFFE");
    // Field 6 serves two rows. Its bytes FF FE are both invalid in UTF-8, giving two replacement
    // characters, and read as a message they are a varint that never ends.
    const Message message = readProtoFields(bytes);
    const struct {
        const char *what;
        bool matches;
    } cases[] = {
        {"varint uses the first occurrence", varintField(message, 1) == 5u},
        {"varint of a length-delimited field is nothing", !varintField(message, 2)},
        {"varint of an absent field is nothing", !varintField(message, 9)},
        {"string uses the first occurrence", stringField(message, 2) == QStringLiteral("ab")},
        {"string of a varint is nothing", !stringField(message, 1)},
        {"string of a fixed32 reads its bytes", stringField(message, 4).has_value()},
        {"invalid UTF-8 becomes U+FFFD", stringField(message, 6) == QString(2, QChar(0xFFFD))},
        {"message parses the first occurrence", varintField(messageField(message, 3).value_or(Message{}), 1) == 7u},
        {"message of a varint is nothing", !messageField(message, 1)},
        {"message that does not parse is nothing", !messageField(message, 6)},
        {"messages leaves out what does not parse", messagesField(message, 5).size() == 2},
        {"messages of an absent field is empty", messagesField(message, 9).empty()},
    };
    // The lookups ran while the table was built, so a failure shows just a false value and the
    // row's wording has to tell which lookup it was.
    for (const auto &c : cases)
        EXPECT_TRUE(c.matches) << c.what;
    const auto runs = messagesField(message, 5);
    // The count of 2 does not say which occurrence was left out. Reading 2 here shows that the
    // last one moved up into the place of the unparsable middle one.
    EXPECT_EQ(varintField(runs.at(1), 1), 2u);
}

TEST(NoteProtoBody, ReadsTheSmallestHeadingNote)
{
    // From the outside in: 12 0E is the document of 14 bytes, 1A 0C the note of 12, 12 02 the text
    // "Hi", and 2A 06 a run. In the run, 08 02 is the length 2 and 12 02 a paragraph whose 08 00
    // is style 0.
    const auto body = decodeNoteBody(hex("120E1A0C120248692A0608021202 0800"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text, QStringLiteral("Hi"));
    ASSERT_EQ(body->runs.size(), 1);
    AttributeRun expected;
    expected.length = 2;
    // Style 0 is a real style, the heading; a run without a readable paragraph has -1.
    expected.styleType = 0;
    EXPECT_EQ(body->runs.first(), expected);
}

TEST(NoteProtoBody, UnreadableBodiesYieldNothing)
{
    // These two are sound by themselves, so in the group rows the added 3B alone makes the body
    // unreadable, even though the text stands before it. Those rows append to a copy,
    // ProtoWriter(note), to keep the shared writers unchanged for the others.
    const ProtoWriter note = ProtoWriter().string(2, QStringLiteral("text"));
    const ProtoWriter document = ProtoWriter().message(3, note);
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"not a message", hex("0AFF")},
        {"no document", ProtoWriter().varint(1, 1).data()},
        {"document is a varint", ProtoWriter().varint(2, 1).data()},
        {"no note", ProtoWriter().message(2, ProtoWriter().varint(1, 1)).data()},
        {"note does not parse", ProtoWriter().message(2, ProtoWriter().bytes(3, hex("0AFF"))).data()},
        {"no text", ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter().varint(1, 1))).data()},
        {"a group in the outer message", ProtoWriter().message(2, document).raw(hex("3B")).data()},
        {"a group in the document", ProtoWriter().message(2, ProtoWriter(document).raw(hex("3B"))).data()},
        {"a group in the note",
         ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter(note).raw(hex("3B")))).data()},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(decodeNoteBody(c.body)) << c.what;
}

TEST(NoteProtoBody, FirstDocumentWinsAndBadRunsAreLeftOut)
{
    const ProtoWriter first = ProtoWriter().message(3, ProtoWriter().string(2, QStringLiteral("first")));
    const ProtoWriter second = ProtoWriter().message(3, ProtoWriter().string(2, QStringLiteral("second")));
    // Common protobuf parsers merge a repeated single message; this reader takes the first
    // occurrence, as its lookups do.
    EXPECT_EQ(decodeNoteBody(ProtoWriter().message(2, first).message(2, second).data())->text, QStringLiteral("first"));

    // Damage costs as little as possible: a fault in a run loses that run, a fault in its
    // paragraph loses the style but keeps the length, and neither loses the note.
    ProtoWriter note;
    note.string(2, QStringLiteral("abc"));
    note.message(5, ProtoWriter().varint(1, 1));
    note.bytes(5, hex("0801 3B"));                                  // a group: this run is dropped
    note.message(5, ProtoWriter().varint(1, 2).bytes(2, hex("3B"))); // paragraph unreadable: defaults
    const auto body = decodeNoteBody(ProtoWriter().message(2, ProtoWriter().message(3, note)).data());
    ASSERT_TRUE(body);
    ASSERT_EQ(body->runs.size(), 2);
    EXPECT_EQ(body->runs[0].length, 1);
    EXPECT_EQ(body->runs[1].length, 2);
    EXPECT_EQ(body->runs[1].styleType, -1);
    EXPECT_FALSE(body->runs[1].checklistDone);
}

TEST(NoteProtoBody, AttributeRunFields)
{
    // The length -99 stands for a body that did not decode or has a run count other than one; no
    // expected run has it, so the row fails instead of reading a missing run.
    const auto decode = [](const RunSpec &spec) {
        const auto body = decodeNoteBody(noteBody(QStringLiteral("x"), {spec}));
        return body && body->runs.size() == 1 ? body->runs.first() : AttributeRun{.length = -99};
    };
    // Starts from a default run of length 1, so each row states just what its spec should change,
    // and a row with an empty change expects the defaults.
    const auto run = [](auto change) {
        AttributeRun expected;
        expected.length = 1;
        change(expected);
        return expected;
    };
    // Hints are bits, 1 for bold and 2 for italic, so 3 sets both. Monospaced comes from either
    // the font's name or style 4, which is why the code row passes Helvetica, a font that does not
    // set it by itself.
    const struct {
        const char *what;
        RunSpec spec;
        AttributeRun expected;
    } cases[] = {
        {"no paragraph", {.length = 1}, run([](AttributeRun &) {})},
        {"style and indent", {.length = 1, .style = 102, .indent = 2},
         run([](AttributeRun &r) { r.styleType = 102; r.indentAmount = 2; })},
        {"checklist done", {.length = 1, .style = 103, .checklistDone = true},
         run([](AttributeRun &r) { r.styleType = 103; r.checklistDone = true; })},
        {"checklist open", {.length = 1, .style = 103, .checklistDone = false},
         run([](AttributeRun &r) { r.styleType = 103; r.checklistDone = false; })},
        {"block quote", {.length = 1, .style = 3, .quote = true},
         run([](AttributeRun &r) { r.styleType = 3; r.blockQuote = true; })},
        {"hints 3", {.length = 1, .hints = 3}, run([](AttributeRun &r) { r.bold = r.italic = true; })},
        {"hints 2", {.length = 1, .hints = 2}, run([](AttributeRun &r) { r.italic = true; })},
        {"underlined and struck", {.length = 1, .underlined = true, .struck = true},
         run([](AttributeRun &r) { r.underlined = r.strikethrough = true; })},
        {"link", {.length = 1, .link = QStringLiteral("https://a.example")},
         run([](AttributeRun &r) { r.link = QStringLiteral("https://a.example"); })},
        {"Menlo", {.length = 1, .font = QStringLiteral("Menlo-Regular")}, run([](AttributeRun &r) { r.monospaced = true; })},
        {"Courier", {.length = 1, .font = QStringLiteral("CourierNewPSMT")}, run([](AttributeRun &r) { r.monospaced = true; })},
        {"Helvetica", {.length = 1, .font = QStringLiteral("Helvetica")}, run([](AttributeRun &) {})},
        {"code style", {.length = 1, .style = 4, .font = QStringLiteral("Helvetica")},
         run([](AttributeRun &r) { r.styleType = 4; r.monospaced = true; })},
        {"attachment", {.length = 1, .attachmentType = QStringLiteral("public.jpeg")},
         run([](AttributeRun &r) {
             // The spec gives just the type; the identifier is the one the fixture writes, so the
             // two must change together.
             r.attachment = Attachment{QStringLiteral("ATTACHMENT-ID"), QStringLiteral("public.jpeg")};
         })},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.spec), c.expected) << c.what;

    // A checklist message without field 2 is not done; a value of 2 where 1 is meant is false.
    ProtoWriter paragraph = ProtoWriter().varint(1, 103).message(5, ProtoWriter().bytes(1, "id")).varint(8, 2);
    // Decoded straight from hand-built fields, without a note around them, so that the flags can
    // carry a 2. A flag holds for exactly 1, not for any nonzero value.
    const AttributeRun checklist = decodeAttributeRun(readProtoFields(
        ProtoWriter().varint(1, 1).message(2, paragraph).varint(6, 2).varint(7, 2).data()));
    EXPECT_EQ(checklist.checklistDone, false);
    EXPECT_FALSE(checklist.blockQuote);
    EXPECT_FALSE(checklist.underlined);
    EXPECT_FALSE(checklist.strikethrough);
}

TEST(NoteProtoGzip, UnwrapsOrYieldsNothing)
{
    const QByteArray payload = noteBody(QStringLiteral("Hello there"));
    const QByteArray member = gzipMember(payload);
    // Writing to the copy detaches it from the shared data, so member itself stays intact for the
    // other rows.
    QByteArray corrupt = member;
    // A gzip header without optional parts is ten bytes, so index 10 is the first deflate byte.
    // Its second and third lowest bits give the block type, and FF sets both.
    corrupt[10] = char(0xFF); // a reserved block type
    QByteArray notDeflate = member;
    // The third byte of the header names the compression method, and 8 is deflate.
    notDeflate[2] = 7;
    const struct {
        const char *what;
        QByteArray bytes;
        // Tells a refused member, nullopt, from one that unwraps to nothing. A ten-byte header and
        // an eight-byte trailer leave no room for data in 18 bytes, which are refused; the last
        // row has 19 and gives an empty body.
        std::optional<QByteArray> expected;
    } cases[] = {
        {"a plain member", member, payload},
        {"a member with a file name", gzipMember(payload, "note.bin"), payload},
        {"not gzip", payload, std::nullopt},
        {"18 bytes", member.first(18), std::nullopt},
        {"method other than deflate", notDeflate, std::nullopt},
        {"corrupt deflate data", corrupt, std::nullopt},
        {"header only", member.first(10) + QByteArray(9, 0), QByteArray()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gunzipNoteBody(c.bytes), c.expected) << c.what;
}

TEST(NoteProtoGzip, AnInflatedBodyPastTheCapIsUndecodable)
{
    const QByteArray payload(300000, 'a'); // deflates to a few hundred bytes
    const QByteArray member = gzipMember(payload);
    // Keeps the test honest: the member is far smaller than the caps below, so a refusal can come
    // only from the inflated size.
    EXPECT_LT(member.size(), 2000);
    // The cap is inclusive: 300000 bytes pass at 300000 and fail at 299999, with no value rather
    // than a shortened body.
    EXPECT_EQ(gunzipNoteBody(member, 300000), payload);
    EXPECT_FALSE(gunzipNoteBody(member, 299999));
    EXPECT_FALSE(gunzipNoteBody(member, 65536));
}

} // namespace
