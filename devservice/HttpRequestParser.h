#pragma once

#include "HttpRequest.h"

namespace quillary::dev {

// Size limits that keep a hostile or broken client from growing the server without bound.
struct HttpLimits {
    qsizetype maxRequestLine = 8 * 1024;         // over it: 414
    qsizetype maxHeadBytes = 32 * 1024;          // request line and header section; over it: 431
    int maxHeaderCount = 100;                    // over it: 431
    qsizetype maxBodyBytes = 64 * 1024 * 1024;   // declared or de-chunked body; over it: 413

    // The server's connections, not the parser, keep these.
    // Request bytes held across all connections until their answers are done; a connection
    // whose next bytes would pass it gets 503 and is closed.
    qsizetype maxHeldBytesTotal = 256 * 1024 * 1024;
    qint64 headerTimeoutMs = 30 * 1000;          // first byte of a request to the end of its head; then 408
    qint64 bodyTimeoutMs = 30 * 1000;            // longest pause within a body; then 408
    qint64 idleTimeoutMs = 120 * 1000;           // no request begun and none being answered; then closed
};

// Reads HTTP/1.x requests incrementally from the bytes of one connection. Bytes of a
// following (pipelined) request stay in the buffer for the next round.
class HttpRequestParser {
public:
    enum class Status {
        NeedMore,      // every byte so far was consumed; wait for more
        HeadComplete,  // the header section was just read; call feed() again for the body
        Complete,      // a whole request is ready in takeRequest()
        Failed,        // the input is not acceptable; see errorStatus()/errorCode()
    };

    explicit HttpRequestParser(HttpLimits limits = {}) : m_limits(limits) {}
    const HttpLimits &limits() const { return m_limits; }

    // Consumes bytes from the front of buffer.
    Status feed(QByteArray &buffer);

    // The parsed request; resets the parser for the next one.
    HttpRequest takeRequest();
    // The head of the request being read (valid from HeadComplete on).
    const HttpRequest &current() const { return m_request; }
    // True when the head asked for "Expect: 100-continue" and a body follows.
    bool expectsContinue() const;

    int errorStatus() const { return m_errorStatus; }
    QString errorCode() const { return m_errorCode; }
    QString errorMessage() const { return m_errorMessage; }

private:
    enum class State { RequestLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

    Status fail(int status, const char *code, const char *message);
    // Takes one line ending in LF (a preceding CR is dropped); none when no full line is buffered.
    std::optional<QByteArray> takeLine(QByteArray &buffer);
    Status parseRequestLine(const QByteArray &line);
    Status parseHeaderLine(const QByteArray &line);
    Status finishHead();

    HttpLimits m_limits;
    State m_state = State::RequestLine;
    HttpRequest m_request;
    qsizetype m_headBytes = 0;
    qsizetype m_remaining = 0; // bytes left of the fixed body or of the current chunk
    bool m_chunked = false;
    int m_errorStatus = 0;
    QString m_errorCode;
    QString m_errorMessage;
};

} // namespace quillary::dev
