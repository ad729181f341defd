#include "platform/JsonByteReader.h"
#include "platform/JsonReader.h"
#include "platform/JsonStringHead.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

using namespace quillary;

TEST(JsonReader, SnakeCaseConversionFollowsTheServiceDecoder)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"user_item_id", "userItemId"},
        {"userItemId", "userItemId"},   // no inner underscore: left as it is
        {"url", "url"},
        {"_private_key", "_privateKey"}, // leading underscores kept
        {"trailing_", "trailing_"},      // one word: left as it is
        {"a__b", "aB"},                  // empty words vanish
        {"USER_ID", "userId"},           // first word lowered, later words capitalised
        {"saved_item_ID", "savedItemId"},
        {"___", "___"},
        {"", ""},
    };
    for (const auto &[wire, field] : cases) {
        EXPECT_EQ(convertFromSnakeCase(wire), field) << wire.toStdString();
    }
    // The byte reader's comparison of a wire key with a field is the same rule, every key
    // against every field.
    for (const auto &[wire, unused] : cases) {
        const QByteArray key = wire.toLatin1();
        for (const auto &[other, field] : cases) {
            const QByteArray name = field.toLatin1();
            EXPECT_EQ(JsonByteReader::keyReadsAs(key, QLatin1StringView(name)), convertFromSnakeCase(wire) == field)
                << key.constData() << " as " << name.constData();
        }
    }
}

TEST(JsonReader, RequiredOptionalAndLenientFields)
{
    const QJsonObject object = parseJsonObject(R"({
        "user_item_id": "abc", "count": 3, "ratio": 0.5, "frac": 2.5, "flag": true,
        "nothing": null, "created_at": "2026-03-05T12:00:00.250Z", "bad_date": "2026-03-05",
        "nested": {"a": 1}, "list": [1, 2], "numeric_text": "7"
    })");
    const JsonReader r(object);
    EXPECT_EQ(r.requireString("userItemId"), "abc");
    EXPECT_EQ(r.requireInt("count"), 3);
    EXPECT_DOUBLE_EQ(r.requireDouble("ratio"), 0.5);
    EXPECT_TRUE(r.requireBool("flag"));
    EXPECT_EQ(r.requireObject("nested").value("a").toInt(), 1);
    EXPECT_EQ(r.requireArray("list").size(), 2);
    EXPECT_EQ(r.requireDate("createdAt"), QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0, 250), Qt::UTC));

    EXPECT_THROW(r.requireString("missing"), DecodeError);
    EXPECT_THROW(r.requireString("nothing"), DecodeError);
    EXPECT_THROW(r.requireString("count"), DecodeError);
    EXPECT_THROW(r.requireInt("frac"), DecodeError);
    EXPECT_THROW(r.requireInt("numericText"), DecodeError);
    EXPECT_THROW(r.requireDate("badDate"), DecodeError);

    EXPECT_EQ(r.optString("missing"), std::nullopt);
    EXPECT_EQ(r.optString("nothing"), std::nullopt);
    EXPECT_THROW(r.optString("count"), DecodeError);

    EXPECT_EQ(r.lenientInt("numericText"), std::nullopt);
    EXPECT_EQ(r.lenientString("count"), std::nullopt);
    EXPECT_EQ(r.lenientInt("count"), 3);
}

TEST(JsonReader, MalformedBodiesFailCleanly)
{
    for (const QByteArray &bytes : {QByteArray(""), QByteArray("{"), QByteArray("[1]"), QByteArray("null"),
                                   QByteArray("<html>"), QByteArray("{\"a\":1}trailing")}) {
        EXPECT_THROW(parseJsonObject(bytes), DecodeError) << bytes.constData();
        EXPECT_EQ(jsonObjectIfAny(bytes), std::nullopt) << bytes.constData();
    }
    EXPECT_THROW(parseJsonArray("{}"), DecodeError);
}

// Long strings with escapes (a transcript with a line break on every line) are read apart from
// Qt's parser, which copies them a character at a time: the object read is the one Qt reads,
// wherever they sit, and a body Qt refuses is still refused.
TEST(JsonReader, LongEscapedStringsReadAsQtReadsThem)
{
    const QByteArray line = "Ana: we talked \\\"about\\\" the river\\\\soil \\u00e9t\\u00C9 \\ud83d\\ude00 \\ud800 caf\xc3\xa9 \xf0\x9f\x8c\xb1\\t/\\/\\b\\f\\r\\n";
    const QByteArray longText = line.repeated(2000);
    const QByteArray plain = QByteArray("x").repeated(70000);
    const QList<QByteArray> bodies = {
        "{\"transcript\":\"" + longText + "\",\"auto_transform\":true,\"revision\":3}",
        "{\"outputs\":[{\"id\":\"a\",\"content_md\":\"" + longText + "\"},{\"id\":\"b\",\"content_md\":\"short\\n\"},"
        "{\"id\":\"c\",\"nested\":{\"deep\":[\"" + longText + "\",1,null]}}]}",
        "{\"" + longText + "\":1,\"plain\":\"" + plain + "\"}",
        "{ \"a\" : \"" + longText + "\" , \"b\" : \"" + longText + "\" }",
    };
    for (const QByteArray &body : bodies) {
        QJsonParseError error{};
        const QJsonObject expected = QJsonDocument::fromJson(body, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << body.left(80).constData();
        EXPECT_EQ(parseJsonObject(body), expected) << body.left(80).constData();
    }
    const QList<QByteArray> refused = {
        "{\"t\":\"" + longText + "\\q\"}",                 // an unknown escape
        "{\"t\":\"" + longText + "\\u12\"}",               // a short \u escape
        "{\"t\":\"" + longText + "\xc3\x28\"}",            // bad UTF-8
        "{\"t\":\"" + longText + "\",}",                   // bad structure after it
        "{\"t\":\"" + longText,                            // never closed
    };
    for (const QByteArray &body : refused) {
        QJsonParseError error{};
        const bool qtReads = QJsonDocument::fromJson(body, &error).isObject() && error.error == QJsonParseError::NoError;
        if (qtReads)
            EXPECT_EQ(parseJsonObject(body), QJsonDocument::fromJson(body).object());
        else
            EXPECT_THROW(parseJsonObject(body), DecodeError) << body.right(40).constData();
    }
}

// The start of one field's string read straight from the bytes is the start of the string Qt's
// parser reads, however the cut falls (inside an escape's run, a multi-byte character, a
// surrogate pair); a text whose top level is not plainly one object with that field once, or
// whose start Qt would read otherwise or refuse, gives none.
TEST(JsonReader, AStringFieldsStartIsTheStartQtReads)
{
    const QByteArray line = "Ana: we \\\"talked\\\" \\\\ \\u00e9t\\u00C9 \\ud83d\\ude00 caf\xc3\xa9 \xf0\x9f\x8c\xb1\\t/\\/\\r\\n";
    const QByteArray text = line.repeated(300);
    const QList<QByteArray> bodies = {
        "{\"auto_transform\":false,\"revision\":3,\"transcript\":\"" + text + "\",\"transcription_status\":\"done\"}",
        " { \"transcript\" : \"" + text + "\" , \"transcript_blocks\" : [ ] , \"x\" : {\"transcript\":\"no\",\"a\":[1,\"]}\"]} } ",
        "{\"a\":[{\"b\":\"}\\\"\"}],\"transcriptBlocks\":null,\"transcript\":\"" + text + "\"}",
    };
    for (const QByteArray &body : bodies) {
        const QString whole = QJsonDocument::fromJson(body).object().value(QStringLiteral("transcript")).toString();
        ASSERT_FALSE(whole.isEmpty()) << body.left(60).constData();
        for (const qsizetype chars : {qsizetype(1), qsizetype(5), qsizetype(17), qsizetype(18), qsizetype(19),
                                      qsizetype(33), qsizetype(1000), qsizetype(4001), whole.size(), whole.size() + 10}) {
            EXPECT_EQ(jsonStringFieldHead(body, QStringLiteral("transcript"), chars, {QStringLiteral("transcriptBlocks")}),
                      whole.left(chars))
                << chars << " " << body.left(60).constData();
        }
    }
    const QList<QByteArray> none = {
        "{\"transcript\":\"a\",\"transcript\":\"b\"}",               // twice
        "{\"transcript\":\"a\",\"transcript_blocks\":[],\"transcriptBlocks\":[1]}", // blocks, by the key rule
        "{\"transcript\":\"a\",\"transcript_blocks\":[{\"start\":1}]}", // blocks are shown instead
        "{\"transcript\":\"a\",\"transcriptBlocks\":false}",
        "{\"transcript\":null}",
        "{\"transcript\":7}",
        "{\"other\":\"a\"}",
        "{\"trans\\u0063ript\":\"a\"}",                              // an escaped key
        "{\"\xEF\xBB\xBFtranscript\":\"a\"}",                         // a key opening with a byte-order mark
        "[\"transcript\",\"a\"]",
        "{\"transcript\":\"a\"",                                     // never closed
        "{\"transcript\":\"a\"}x",                                   // more after it
        "{\"transcript\":\"a\",}",
        "{\"transcript\":\"a",
        "{\"transcript\":\"a\\q\"}",                                 // an unknown escape
        "{\"transcript\":\"a\\u12\"}",
        "{\"transcript\":\"a\xc3\x28\"}",                            // bad UTF-8
        "{\"transcript\":\"a\tb\"}",                                 // a raw control character
        "{\"x\":[1,2,\"transcript\":\"a\"}",
        "{\"x\":[1},\"transcript\":\"a\"}",                         // brackets that do not pair
        "",
    };
    for (const QByteArray &body : none)
        EXPECT_EQ(jsonStringFieldHead(body, QStringLiteral("transcript"), 100, {QStringLiteral("transcriptBlocks")}), std::nullopt)
            << body.constData();
    // Past the start nothing is judged: that is the full parse's work.
    EXPECT_EQ(jsonStringFieldHead("{\"transcript\":\"abc\\q\"}", QStringLiteral("transcript"), 3), QStringLiteral("abc"));
}

// A string field taken out whole: the rest, read by Qt's parser, is the object without that
// string, and the string is the one Qt reads. A string Qt reads otherwise than the one pass
// would (a lenient escape, a raw control character) or refuses is left to Qt's parser.
TEST(JsonReader, AStringFieldTakenWholeIsTheStringQtReads)
{
    const QByteArray line = "Ana: we \\\"talked\\\" \\\\ \\u00e9t\\u00C9 \\ud83d\\ude00 \\ud800 caf\xc3\xa9 \xf0\x9f\x8c\xb1\\t/\\/\\r\\n";
    const QByteArray text = line.repeated(300);
    const QList<QByteArray> bodies = {
        "{\"auto_transform\":false,\"revision\":3,\"transcript\":\"" + text + "\",\"transcription_status\":\"done\"}",
        " { \"transcript\" : \"" + text + "\" , \"transcript_blocks\" : [{\"start\":1,\"text\":\"a\"}] } ",
        "{\"transcript\":\"\"}",
    };
    for (const QByteArray &body : bodies) {
        QJsonObject expected = QJsonDocument::fromJson(body).object();
        const QString whole = expected.value(QStringLiteral("transcript")).toString();
        expected.insert(QStringLiteral("transcript"), QString());
        const std::optional<JsonTakenString> taken = takeJsonStringField(body, QStringLiteral("transcript"));
        ASSERT_TRUE(taken.has_value()) << body.left(60).constData();
        EXPECT_EQ(taken->value, whole);
        QJsonParseError error{};
        EXPECT_EQ(QJsonDocument::fromJson(taken->rest, &error).object(), expected) << taken->rest.left(80).constData();
        EXPECT_EQ(error.error, QJsonParseError::NoError);
    }
    for (const QByteArray &body : {QByteArray("{\"transcript\":\"a\\qb\"}"), QByteArray("{\"transcript\":\"a\x01" "b\"}"),
                                   QByteArray("{\"transcript\":\"a\\u12G4b\"}"), QByteArray("{\"transcript\":\"a\xc3(b\"}"),
                                   QByteArray("{\"transcript\":\"a\",\"transcript\":\"b\"}")})
        EXPECT_EQ(takeJsonStringField(body, QStringLiteral("transcript")).has_value(), false) << body.constData();
}

// A byte-order mark inside a string: Qt's parser drops one that opens a string without escapes
// and keeps every other (after an escape, in the middle, or opening a string that has escapes).
// The fast readers read it the same, in a short string, a long one and a start cut at any length.
TEST(JsonReader, AByteOrderMarkInAStringReadsAsQtReadsIt)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray pad = QByteArray("x").repeated(40000);
    const QList<QByteArray> strings = {
        "a\\n" + bom + "hi", bom + "hi", bom + "\\nhi", bom + "h\\u0069", bom + bom + "b", "\\t" + bom + bom, "a" + bom + "\\u0041" + bom,
        "\xC3\xA9" + bom + "z", "\\n" + bom + pad + bom + "\\n", pad + "\\n" + bom, bom + pad + "\\r", bom + pad,
    };
    for (const QByteArray &string : strings) {
        const QByteArray body = "{\"revision\":3,\"transcript\":\"" + string + "\"}";
        QJsonParseError error{};
        const QJsonObject expected = QJsonDocument::fromJson(body, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << body.left(60).constData();
        const QString whole = expected.value(QStringLiteral("transcript")).toString();
        EXPECT_EQ(parseJsonObject(body), expected) << body.left(60).constData();
        const std::optional<JsonTakenString> taken = takeJsonStringField(body, QStringLiteral("transcript"));
        ASSERT_TRUE(taken.has_value()) << body.left(60).constData();
        EXPECT_EQ(taken->value, whole) << body.left(60).constData();
        for (const qsizetype chars : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(4), qsizetype(40001), whole.size()}) {
            EXPECT_EQ(jsonStringFieldHead(body, QStringLiteral("transcript"), chars), whole.left(chars))
                << chars << " " << body.left(60).constData();
        }
    }
}

TEST(JsonReader, IntegralNumbers)
{
    EXPECT_EQ(integralNumber(QJsonValue(42)), 42);
    EXPECT_EQ(integralNumber(QJsonValue(3.0)), 3);
    EXPECT_EQ(integralNumber(QJsonValue(2.9)), std::nullopt);
    EXPECT_EQ(integralNumber(QJsonValue(QStringLiteral("4"))), std::nullopt);
    EXPECT_EQ(integralNumber(QJsonValue(1e300)), std::nullopt);
    EXPECT_EQ(integralNumber(parseJsonObject("{\"n\":9007199254740993}").value("n")), 9007199254740993LL);
}

// Objects with the same keys share one worked-out layout; values must still come from each
// object, a first spelling must win over a later one that converts to the same field, and more
// key sequences than the layouts kept must not mix them up.
TEST(JsonReader, ObjectsWithTheSameKeysReadTheirOwnValues)
{
    for (int round = 0; round < 3; ++round) {
        for (int kind = 0; kind < 12; ++kind) {
            const QString extra = QStringLiteral("extra_%1").arg(kind);
            for (int value = 0; value < 3; ++value) {
                QJsonObject object{{"user_item_id", QStringLiteral("id-%1-%2").arg(kind).arg(value)},
                                   {extra, kind * 100 + value}};
                const JsonReader r(object);
                ASSERT_EQ(r.requireString("userItemId"), QStringLiteral("id-%1-%2").arg(kind).arg(value));
                ASSERT_EQ(r.requireInt(convertFromSnakeCase(extra)), kind * 100 + value);
                ASSERT_FALSE(r.has(QStringLiteral("extra%1").arg(kind + 1)));
            }
        }
    }
    // Both spellings of one field: the first key in the object's (sorted) order wins, each time.
    for (int i = 0; i < 3; ++i) {
        const JsonReader r(parseJsonObject(QStringLiteral(R"({"item_id": "snake%1", "itemId": "camel%1"})").arg(i).toUtf8()));
        EXPECT_EQ(r.requireString("itemId"), QStringLiteral("camel%1").arg(i));
    }
}
