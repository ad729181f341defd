/*
 * Parses a request as a state machine that takes bytes from the front of the caller's buffer and
 * keeps its place between calls, so input may arrive split anywhere. The head is read line by
 * line, then finishHead() picks a fixed body, a chunked body or none. feed() returns HeadComplete
 * once before it goes on to the body, even when there is none, and then Complete. After Complete
 * or Failed it reads nothing more until takeRequest() resets the state.
 */
#include "HttpRequestParser.h"

#include <cctype>

namespace quillary::dev {

namespace {

// Bytes of a chunk size line up to its line feed, extensions included.
constexpr qsizetype kMaxChunkSizeLine = 1024;

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// A blank is not a token character, so a header line such as "Host : x" is refused, as is an empty
// name.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool isTargetText(const QByteArray &text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without the cast. With it they pass.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

bool isFieldValueText(const QByteArray &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the one control character let through. A CR inside a value is refused here, since
        // takeLine() removes just the one before the line feed.
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return false;
        }
    }
    return true;
}

std::optional<qsizetype> parseDecimal(const QByteArray &text)
{
    // Eighteen nines stay below 2^63, so the sum below cannot overflow a 64-bit qsizetype. Leading
    // zeros count as digits, too.
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qsizetype value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qsizetype> parseHex(const QByteArray &text)
{
    // Fifteen hexadecimal digits are 60 bits, which fit a signed 64-bit value.
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 16);
    if (!ok || value < 0) {
        return std::nullopt;
    }
    // toLongLong() is more lenient than a chunk size may be: it takes a leading plus sign, for
    // instance. Requiring a digit in every place refuses such forms.
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return static_cast<qsizetype>(value);
}

} // namespace

// Returns Failed so that callers can record the error and leave in one statement. The state stays
// Failed, which makes later feed() calls return Failed without touching the buffer.
HttpRequestParser::Status HttpRequestParser::fail(int status, const char *code, const char *message)
{
    m_state = State::Failed;
    m_errorStatus = status;
    m_errorCode = QString::fromLatin1(code);
    m_errorMessage = QString::fromLatin1(message);
    return Status::Failed;
}

std::optional<QByteArray> HttpRequestParser::takeLine(QByteArray &buffer)
{
    const qsizetype lf = buffer.indexOf('\n');
    if (lf < 0) {
        return std::nullopt;
    }
    QByteArray line = buffer.left(lf);
    // Head lines are recorded and counted with their line ending: "GET / HTTP/1.1" plus CRLF adds
    // 16 bytes, while the returned line has 14. Chunk size and trailer lines stay out of rawHead.
    if (m_state == State::RequestLine || m_state == State::Headers) {
        m_request.rawHead.append(buffer.constData(), lf + 1);
        m_headBytes += lf + 1;
    }
    buffer.remove(0, lf + 1);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

HttpRequestParser::Status HttpRequestParser::feed(QByteArray &buffer)
{
    // A break leaves just the switch, so the loop goes on with the next state on the bytes already
    // buffered. The returns end it.
    while (true) {
        switch (m_state) {
        case State::RequestLine: {
            if (buffer.indexOf('\n') < 0) {
                // Without this test, a client that never sends a line feed could grow the buffer
                // without end. Exactly maxRequestLine bytes still wait; one more fails. The CR
                // counts as part of the line.
                if (buffer.size() > m_limits.maxRequestLine) {
                    return fail(414, "uri_too_long", "The request line is too long.");
                }
                return Status::NeedMore;
            }
            const qsizetype lineLength = buffer.indexOf('\n');
            if (lineLength > m_limits.maxRequestLine) {
                return fail(414, "uri_too_long", "The request line is too long.");
            }
            const QByteArray line = *takeLine(buffer);
            if (line.isEmpty()) {
                // Blank lines before a request line are tolerated (a client's stray CRLF after a body).
                m_request.rawHead.clear();
                // takeLine() has already counted the blank line, so both records are undone and
                // the head starts at the real request line.
                m_headBytes = 0;
                continue;
            }
            // The line parsers return NeedMore for success, so Failed is the one result to act on.
            if (const Status status = parseRequestLine(line); status == Status::Failed) {
                return status;
            }
            m_state = State::Headers;
            break;
        }
        case State::Headers: {
            const qsizetype lf = buffer.indexOf('\n');
            // A full line that would pass the limit also enters this branch. The buffer then holds
            // at least lf + 1 bytes, so the inner test is sure to fail it, and NeedMore is left
            // for a line still without its line feed. Bytes behind a line that fits do not count
            // against it.
            if (lf < 0 || m_headBytes + lf + 1 > m_limits.maxHeadBytes) {
                if (m_headBytes + buffer.size() > m_limits.maxHeadBytes) {
                    return fail(431, "headers_too_large", "The request header section is too large.");
                }
                return Status::NeedMore;
            }
            const QByteArray line = *takeLine(buffer);
            if (line.isEmpty()) {
                // Returning here lets the caller act between head and body, for instance on
                // expectsContinue().
                return finishHead();
            }
            if (const Status status = parseHeaderLine(line); status == Status::Failed) {
                return status;
            }
            break;
        }
        case State::FixedBody: {
            // Bytes past the body belong to the next request and must stay: with 10 remaining and
            // 25 buffered, 10 move and 15 are left.
            const qsizetype take = std::min(m_remaining, buffer.size());
            m_request.body.append(buffer.constData(), take);
            buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0) {
                return Status::NeedMore;
            }
            m_state = State::Done;
            return Status::Complete;
        }
        case State::ChunkSize: {
            // The same line is refused whether it arrived whole or in pieces.
            const qsizetype lf = buffer.indexOf('\n');
            if ((lf < 0 ? buffer.size() : lf) > kMaxChunkSizeLine) {
                return fail(400, "bad_request", "A chunk size line is too long.");
            }
            if (lf < 0) {
                return Status::NeedMore;
            }
            QByteArray line = *takeLine(buffer);
            // Extensions are dropped: "1a;x=y" is a chunk of 26 bytes.
            const qsizetype semicolon = line.indexOf(';');
            if (semicolon >= 0) {
                line.truncate(semicolon);
            }
            const auto size = parseHex(line.trimmed());
            if (!size) {
                return fail(400, "bad_request", "A chunk size is not a hexadecimal number.");
            }
            // The announced size is checked before its data is read, together with the chunks
            // gathered so far. With a limit of 100 and 60 bytes held, a chunk of 40 passes and one
            // of 41 is refused.
            if (*size > m_limits.maxBodyBytes - m_request.body.size()) {
                return fail(413, "payload_too_large", "The request body is too large.");
            }
            if (*size == 0) {
                m_state = State::Trailers;
            } else {
                m_remaining = *size;
                m_state = State::ChunkData;
            }
            break;
        }
        case State::ChunkData: {
            const qsizetype take = std::min(m_remaining, buffer.size());
            m_request.body.append(buffer.constData(), take);
            buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0) {
                return Status::NeedMore;
            }
            m_state = State::ChunkDataEnd;
            break;
        }
        case State::ChunkDataEnd: {
            // The line break may arrive split. A lone CR is left in the buffer, so the next call
            // can see it together with its line feed.
            if (buffer.startsWith("\r\n")) {
                buffer.remove(0, 2);
            } else if (buffer.startsWith('\n')) {
                buffer.remove(0, 1);
            } else if (buffer.isEmpty() || buffer == "\r") {
                return Status::NeedMore;
            } else {
                return fail(400, "bad_request", "A chunk does not end with a line break.");
            }
            m_state = State::ChunkSize;
            break;
        }
        case State::Trailers: {
            // Trailers count against the head's limit, line breaks included, as header lines do.
            const qsizetype lf = buffer.indexOf('\n');
            if (m_headBytes + (lf < 0 ? buffer.size() : lf + 1) > m_limits.maxHeadBytes) {
                return fail(431, "headers_too_large", "The trailer section is too large.");
            }
            if (lf < 0) {
                return Status::NeedMore;
            }
            // takeLine() does not count in this state, so the line is added here. The count
            // continues from the head: with the default 32768, a head of 300 bytes leaves 32468
            // for trailers.
            m_headBytes += lf + 1;
            const QByteArray line = *takeLine(buffer);
            if (line.isEmpty()) {
                m_state = State::Done;
                return Status::Complete;
            }
            break; // trailer fields are read and dropped
        }
        // A request without a body gets here on the call after HeadComplete, and completes without
        // reading from the buffer.
        case State::Done:
            return Status::Complete;
        case State::Failed:
            return Status::Failed;
        }
    }
}

HttpRequestParser::Status HttpRequestParser::parseRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    // Each single blank splits, so a doubled blank gives four parts and is refused. Requiring a
    // leading "/" turns away absolute URLs and a lone "*", and decodeTarget() relies on it.
    if (parts.size() != 3 || !isToken(parts.at(0)) || !isTargetText(parts.at(1)) || !parts.at(1).startsWith('/')) {
        return fail(400, "bad_request", "The request line is malformed.");
    }
    const QByteArray &version = parts.at(2);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A well-formed but unserved version gets 505, such as "HTTP/2.0"; anything else, such as
        // "HTTP/x", is a 400.
        if (version.startsWith("HTTP/") && version.size() == 8 && std::isdigit(static_cast<unsigned char>(version.at(5)))
            && version.at(6) == '.' && std::isdigit(static_cast<unsigned char>(version.at(7)))) {
            return fail(505, "http_version_not_supported", "Only HTTP/1.0 and HTTP/1.1 are served.");
        }
        return fail(400, "bad_request", "The request line is malformed.");
    }
    m_request.method = parts.at(0);
    m_request.target = parts.at(1);
    m_request.version = version;
    // The first "?" splits: "/a?b?c" has the path "/a" and the query "b?c".
    const qsizetype question = m_request.target.indexOf('?');
    m_request.rawPath = question < 0 ? m_request.target : m_request.target.left(question);
    m_request.rawQuery = question < 0 ? QByteArray() : m_request.target.mid(question + 1);
    m_request.decodeTarget();
    return Status::NeedMore;
}

HttpRequestParser::Status HttpRequestParser::parseHeaderLine(const QByteArray &line)
{
    if (line.startsWith(' ') || line.startsWith('\t')) {
        return fail(400, "bad_request", "Folded header lines are not accepted.");
    }
    const qsizetype colon = line.indexOf(':');
    // Covers both a line without a colon and one that starts with it.
    if (colon <= 0) {
        return fail(400, "bad_request", "A header line has no name.");
    }
    const QByteArray name = line.left(colon);
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (!isToken(name) || !isFieldValueText(value)) {
        return fail(400, "bad_request", "A header line is malformed.");
    }
    // Tested before appending, so with a limit of 100 the 101st field fails.
    if (m_request.headers.size() >= m_limits.maxHeaderCount) {
        return fail(431, "headers_too_large", "The request has too many header fields.");
    }
    m_request.headers.append({name, value});
    return Status::NeedMore;
}

// Decides how the body's end will be found, and sets the state for it. Any doubt about that end is
// refused, because a wrong guess would make body bytes read as the next request.
HttpRequestParser::Status HttpRequestParser::finishHead()
{
    QByteArray transferEncoding;
    std::optional<QByteArray> contentLength;
    for (const auto &[name, value] : m_request.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Repeated fields are joined in order, so "gzip" followed by "chunked" becomes
            // "gzip,chunked" and is refused with 501 below.
            transferEncoding += (transferEncoding.isEmpty() ? "" : ",") + value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Differing lengths are a classic smuggling trick; repeats of one value are harmless.
            if (contentLength && *contentLength != value) {
                return fail(400, "bad_request", "Conflicting Content-Length fields.");
            }
            contentLength = value;
        }
    }
    if (!transferEncoding.isEmpty()) {
        if (contentLength) {
            return fail(400, "bad_request", "Content-Length together with Transfer-Encoding.");
        }
        if (transferEncoding.trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            return fail(501, "not_implemented", "Only the chunked transfer coding is accepted.");
        }
        m_chunked = true;
        m_state = State::ChunkSize;
        return Status::HeadComplete;
    }
    if (contentLength) {
        const auto length = parseDecimal(*contentLength);
        if (!length) {
            return fail(400, "bad_request", "Content-Length is not a number.");
        }
        if (*length > m_limits.maxBodyBytes) {
            return fail(413, "payload_too_large", "The request body is too large.");
        }
        m_remaining = *length;
        m_state = m_remaining > 0 ? State::FixedBody : State::Done;
        return Status::HeadComplete;
    }
    // With neither field the body is empty, and what follows in the buffer is the next request.
    m_state = State::Done;
    return Status::HeadComplete;
}

bool HttpRequestParser::expectsContinue() const
{
    // Ask between HeadComplete and the next feed(), as m_remaining falls to zero while a fixed
    // body is read.
    const bool hasBody = m_chunked || m_remaining > 0;
    const auto expect = m_request.header("Expect");
    return hasBody && expect && expect->compare("100-continue", Qt::CaseInsensitive) == 0;
}

HttpRequest HttpRequestParser::takeRequest()
{
    HttpRequest request = std::move(m_request);
    // A fresh object and cleared counters keep anything of this request from leaking into the
    // next; a leftover m_headBytes would use up part of its head limit. The limits stay as they
    // are.
    m_request = HttpRequest();
    m_state = State::RequestLine;
    m_headBytes = 0;
    m_remaining = 0;
    m_chunked = false;
    return request;
}

} // namespace quillary::dev
