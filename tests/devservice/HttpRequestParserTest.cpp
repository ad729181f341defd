/*
 * Drives the request parser directly, without sockets, to check that its results depend on the
 * bytes and not on how they were cut. A helper appends pieces to a buffer, calls feed until the
 * parser needs more or fails, and takes each completed request before feeding on. The tests then
 * compare the requests taken, or the last status and the parser's error status, with fixed
 * expectations. A parser serves one connection's byte stream in order, so the runs share none.
 */
#include "devservice/HttpRequestParser.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace quillary::test {

namespace {

using Parser = dev::HttpRequestParser;

// Feeds the bytes in pieces of the given size and collects every request that completes.
QList<dev::HttpRequest> parseInPieces(const QByteArray &bytes, qsizetype pieceSize, Parser::Status *lastStatus = nullptr,
                                      Parser *withParser = nullptr)
{
    // The caller passes its own parser when it needs other limits or wants to read errorStatus()
    // after the run.
    Parser ownParser;
    Parser &parser = withParser ? *withParser : ownParser;
    QList<dev::HttpRequest> requests;
    QByteArray buffer;
    Parser::Status status = Parser::Status::NeedMore;
    // Nothing here trims the buffer, so feed has to remove what it has consumed; the rest stays in
    // front of the next piece.
    for (qsizetype pos = 0; pos < bytes.size(); pos += pieceSize) {
        buffer += bytes.mid(pos, pieceSize);
        // One piece can finish several requests, so feeding goes on until the parser asks for more
        // bytes or fails. A completed request is taken first, which readies the parser for the
        // next.
        while (true) {
            status = parser.feed(buffer);
            if (status == Parser::Status::Complete) {
                requests.append(parser.takeRequest());
                continue;
            }
            // HeadComplete is only a stop on the way: the body may already be in the buffer, so
            // feed is called again without adding bytes.
            if (status != Parser::Status::HeadComplete) {
                break;
            }
        }
        // Stopping here keeps Failed as the last status; later pieces are not offered to a failed
        // parser.
        if (status == Parser::Status::Failed) {
            break;
        }
    }
    if (lastStatus) {
        *lastStatus = status;
    }
    return requests;
}

} // namespace

TEST(HttpRequestParserTest, RequestsSplitAnywhereParseTheSame)
{
    // Three requests back to back: a blank line ahead of a chunked POST with a chunk extension and
    // a trailer, an HTTP/1.0 PUT with bare line feeds, and a minimal GET.
    const QByteArray bytes =
        "\r\nPOST /api/items/a%2Fb/notes?q=a+b&empty=&flag HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nTrailer: 1\r\n\r\n"
        "PUT /upload HTTP/1.0\nContent-Length: 4\n\nbody"
        "GET / HTTP/1.1\r\n\r\n";
    // Size 1 cuts between every two bytes, inside each CRLF too; the full size hands over all
    // three requests at once.
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), bytes.size()}) {
        const QList<dev::HttpRequest> requests = parseInPieces(bytes, piece);
        ASSERT_EQ(requests.size(), 3) << "piece size " << piece;
        const dev::HttpRequest &first = requests.at(0);
        EXPECT_EQ(first.method, "POST");
        EXPECT_EQ(first.rawPath, "/api/items/a%2Fb/notes");
        // The path is split at its slashes before decoding, so %2F ends up inside one segment:
        // four segments, not five.
        EXPECT_EQ(first.pathSegments, QStringList({QStringLiteral("api"), QStringLiteral("items"), QStringLiteral("a/b"), QStringLiteral("notes")}));
        EXPECT_EQ(first.query(QStringLiteral("q")), QStringLiteral("a b"));
        EXPECT_EQ(first.query(QStringLiteral("empty")), QString());
        EXPECT_TRUE(first.hasQuery(QStringLiteral("flag")));
        EXPECT_FALSE(first.hasQuery(QStringLiteral("missing")));
        EXPECT_EQ(first.body, "hello world");
        EXPECT_TRUE(first.rawHead.startsWith("POST /api/items/"));
        // The raw head runs from the method to the closing blank line, without the blank line that
        // came before the request.
        EXPECT_TRUE(first.rawHead.endsWith("chunked\r\n\r\n"));
        EXPECT_EQ(requests.at(1).version, "HTTP/1.0");
        EXPECT_EQ(requests.at(1).body, "body");
        EXPECT_FALSE(requests.at(1).wantsKeepAlive());
        EXPECT_EQ(requests.at(2).rawPath, "/");
        EXPECT_TRUE(requests.at(2).wantsKeepAlive());
    }
}

TEST(HttpRequestParserTest, CookiesAreReadFromEveryCookieHeader)
{
    const QList<dev::HttpRequest> requests =
        parseInPieces("GET / HTTP/1.1\r\nCookie: a=1; quillary_session=abc\r\ncookie: b=2\r\n\r\n", 1000);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().cookie("quillary_session"), QByteArray("abc"));
    EXPECT_EQ(requests.first().cookie("b"), QByteArray("2"));
    // Names must match whole: "quillary" is only the beginning of "quillary_session" and finds
    // nothing.
    EXPECT_FALSE(requests.first().cookie("quillary").has_value());
}

TEST(HttpRequestParserTest, ChunkedBodiesAreHeldToTheBodyLimit)
{
    // The first chunk's 5 bytes fit the limit of 8, but 5 + 4 = 9 do not. The second chunk's data
    // is not in the buffer, so its size line alone must be enough to refuse it.
    dev::HttpLimits limits;
    limits.maxBodyBytes = 8;
    Parser parser(limits);
    QByteArray buffer = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n4\r\n";
    EXPECT_EQ(parser.feed(buffer), Parser::Status::HeadComplete);
    EXPECT_EQ(parser.feed(buffer), Parser::Status::Failed);
    EXPECT_EQ(parser.errorStatus(), 413);
}

TEST(HttpRequestParserTest, LimitsHoldTheSameHoweverTheBytesArrive)
{
    dev::HttpLimits limits;
    limits.maxHeadBytes = 256;
    const QByteArray head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk size line of the given length up to its line feed.
    const auto sizeLine = [](qsizetype length) { return "5;" + QByteArray(length - 3, 'x') + "\r\nhello\r\n0\r\n\r\n"; };
    // One trailer line of the given length, its CRLF included.
    const auto trailer = [](qsizetype length) { return "0\r\nT: " + QByteArray(length - 5, 'y') + "\r\n\r\n"; };
    // What the head leaves of its limit once the closing blank line is counted.
    const qsizetype trailerRoom = limits.maxHeadBytes - head.size() - 2;
    // The head is 47 bytes, which leaves 256 - 47 - 2 = 207 for trailers; 208 must fail with 431.
    // A size line of 1024 counts its carriage return but not its line feed: "5;", 1021 fillers and
    // the return.
    const struct {
        const char *name;
        QByteArray body;
        int failure; // 0: the request is read
    } cases[] = {
        {"chunk size line at the limit", sizeLine(1024), 0},
        {"chunk size line over the limit", sizeLine(1025), 400},
        {"trailers filling the head limit", trailer(trailerRoom), 0},
        {"trailers one byte over the head limit", trailer(trailerRoom + 1), 431},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = head + c.body;
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), qsizetype(100), bytes.size()}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            // A fresh parser for each run, since a failure or a half-read request would carry over
            // into the next.
            Parser parser(limits);
            Parser::Status last = Parser::Status::NeedMore;
            const QList<dev::HttpRequest> requests = parseInPieces(bytes, piece, &last, &parser);
            if (c.failure == 0) {
                EXPECT_EQ(requests.size(), 1);
            } else {
                EXPECT_TRUE(requests.isEmpty());
                EXPECT_EQ(last, Parser::Status::Failed);
                EXPECT_EQ(parser.errorStatus(), c.failure);
            }
        }
    }
}

} // namespace quillary::test
