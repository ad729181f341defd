#include "api/SyncPages.h"

#include "platform/QuillaryError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillary;

namespace {

QJsonObject row(const QString &id)
{
    return {{"userItemId", id}, {"contentId", "c-" + id}, {"createdAt", "2024-05-01T10:00:00Z"},
            {"title", "Title of " + id}, {"url", "urn:manual:note"}, {"platform", "manual"}};
}

QJsonObject element(const QString &id, const QString &text)
{
    return {{"id", id},
            {"row", row(id)},
            {"outputs", QJsonArray{QJsonObject{{"id", id + "-doc"}, {"contentMd", text}}}},
            {"source", QJsonObject{{"transcript", text + " (source)"}, {"revision", 3}}}};
}

// Text that holds every character that means something outside a string.
const QString kAwkward = QStringLiteral("{\"a\": [1, 2]}, ] } \\\" \\\\ \u00e9\u4e2d\U0001F600 \t\n,:");

// An answer as the service writes it (names in order: deferred, items, missing), with the offset
// just past each element's closing brace.
struct Answer {
    QByteArray bytes;
    QList<qsizetype> elementEnds;
};

Answer answerOf(const QList<QJsonObject> &elements, const QByteArray &namesBefore = "\"deferred\": [\"d1\"], ",
                const QByteArray &namesAfter = ", \"missing\": [\"m1\", \"m2\"]")
{
    Answer answer;
    answer.bytes = "{" + namesBefore + "\"items\": [ ";
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            answer.bytes += ", ";
        }
        answer.bytes += QJsonDocument(elements.at(i)).toJson(QJsonDocument::Compact);
        answer.elementEnds.append(answer.bytes.size());
    }
    answer.bytes += " ]" + namesAfter + "}\n";
    return answer;
}

void expectSameItem(const SyncItemsResponse::Item &got, const QJsonObject &sent)
{
    const SyncItemsResponse::Item expected = SyncItemsResponse::itemFromJson(sent);
    EXPECT_EQ(got.id, expected.id);
    EXPECT_EQ(got.row.userItemId, expected.row.userItemId);
    ASSERT_EQ(got.outputs.size(), 1);
    EXPECT_EQ(got.outputs.front().contentMd, expected.outputs.front().contentMd);
    EXPECT_EQ(got.source, expected.source);
}

// However the answer is cut into pieces, each item comes out with the piece that completes it
// (never later, so the answer is never held whole) and equal to what the whole answer decodes to.
TEST(SyncItemsReader, HandsOutEachItemWithThePieceThatCompletesIt)
{
    const QList<QJsonObject> elements{element("one", kAwkward), element("two", kAwkward.repeated(300)),
                                      element("three", QString())};
    const Answer answer = answerOf(elements);
    for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(4096), answer.bytes.size()}) {
        SCOPED_TRACE(pieceSize);
        SyncItemsReader reader;
        QList<SyncItemsResponse::Item> items;
        for (qsizetype at = 0; at < answer.bytes.size(); at += pieceSize) {
            const qsizetype end = std::min(at + pieceSize, answer.bytes.size());
            const qsizetype before = items.size();
            items.append(reader.take(QByteArrayView(answer.bytes).sliced(at, end - at)));
            for (qsizetype i = before; i < items.size(); ++i) {
                EXPECT_GT(answer.elementEnds.at(i), at) << "item " << i << " came out late";
                EXPECT_LE(answer.elementEnds.at(i), end);
            }
            const auto complete = std::count_if(answer.elementEnds.begin(), answer.elementEnds.end(),
                                                [end](qsizetype elementEnd) { return elementEnd <= end; });
            EXPECT_EQ(items.size(), complete) << "after byte " << end;
        }
        const SyncItemsResponse rest = reader.finish();
        EXPECT_TRUE(rest.items.isEmpty());
        EXPECT_EQ(rest.deferred, QStringList{"d1"});
        EXPECT_EQ(rest.missing, (QStringList{"m1", "m2"}));
        ASSERT_EQ(items.size(), elements.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            expectSameItem(items.at(i), elements.at(i));
        }
    }
}

TEST(SyncItemsReader, ReadsTheNamesInAnyOrderAndAnEmptyList)
{
    const Answer first = answerOf({element("one", "x")}, "", ", \"missing\": [], \"deferred\": [\"d\"]");
    SyncItemsReader reader;
    const QList<SyncItemsResponse::Item> items = reader.take(first.bytes);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(reader.finish().deferred, QStringList{"d"});

    SyncItemsReader empty;
    EXPECT_TRUE(empty.take("{\"deferred\":[],\"items\":[],\"missing\":[]}").isEmpty());
    EXPECT_TRUE(empty.finish().items.isEmpty());
}

// What fromJson refuses, the reader refuses too, by the time the answer ends.
TEST(SyncItemsReader, RefusesWhatIsNotAWholeWellFormedAnswer)
{
    const Answer answer = answerOf({element("one", "x")});
    const QByteArray &good = answer.bytes;
    const QByteArray cases[] = {
        good.left(good.size() - 3),                                   // cut short
        good.left(answer.elementEnds.front()),                        // cut inside the list
        good + "{}",                                                  // more after the answer
        "[" + good + "]",                                             // not an object
        "{\"deferred\":[],\"items\":[1],\"missing\":[]}",             // an element that is no object
        "{\"deferred\":[],\"items\":[{\"id\":\"x\"}],\"missing\":[]}", // an element without its row
        "{\"deferred\":[],\"items\":[{\"id\":}],\"missing\":[]}",      // an element that is no JSON
        "{\"items\":[],\"missing\":[]}",                              // no deferred list
        "{\"deferred\":[],\"items\":{},\"missing\":[]}",              // items not a list
        "",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.left(120).toStdString());
        SyncItemsReader reader;
        EXPECT_THROW(
            {
                reader.take(bytes);
                reader.finish();
            },
            DecodeError);
    }
}

} // namespace
