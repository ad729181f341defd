// The development service's request parser: the same requests (or the same refusal) whether
// the bytes arrive whole or cut into pieces, and a request written again from what was read
// reads the same.

#include "FuzzChecks.h"

#include "devservice/HttpRequestParser.h"

namespace quillary::fuzz {

namespace {

// Small limits, so that short inputs reach every one of them.
constexpr dev::HttpLimits kSmallLimits{.maxRequestLine = 256, .maxHeadBytes = 1024, .maxHeaderCount = 16, .maxBodyBytes = 4096};

struct ParseOutcome {
    QList<dev::HttpRequest> requests;
    int failedStatus = 0;
    QString failedCode;
};

bool sameRequest(const dev::HttpRequest &a, const dev::HttpRequest &b)
{
    return a.method == b.method && a.target == b.target && a.rawPath == b.rawPath && a.rawQuery == b.rawQuery
        && a.version == b.version && a.headers == b.headers && a.body == b.body && a.rawHead == b.rawHead
        && a.pathSegments == b.pathSegments && a.queryItems == b.queryItems;
}

bool sameOutcome(const ParseOutcome &a, const ParseOutcome &b)
{
    return a.failedStatus == b.failedStatus && a.failedCode == b.failedCode
        && std::equal(a.requests.begin(), a.requests.end(), b.requests.begin(), b.requests.end(), sameRequest);
}

QString describedOutcome(const ParseOutcome &outcome)
{
    QString text = QStringLiteral("%1 requests").arg(outcome.requests.size());
    for (const dev::HttpRequest &request : outcome.requests) {
        text += QStringLiteral("\n  ") + printable(request.rawHead) + QStringLiteral(" body ") + printable(request.body);
    }
    if (outcome.failedStatus != 0) {
        text += QStringLiteral("\n  refused %1 %2").arg(outcome.failedStatus).arg(outcome.failedCode);
    }
    return text;
}

// Runs the parser over what the buffer holds, as a connection does after each read.
void parseBuffered(dev::HttpRequestParser &parser, QByteArray &buffer, ParseOutcome &outcome)
{
    while (outcome.failedStatus == 0) {
        switch (parser.feed(buffer)) {
        case dev::HttpRequestParser::Status::HeadComplete:
            break;
        case dev::HttpRequestParser::Status::Complete:
            outcome.requests.append(parser.takeRequest());
            break;
        case dev::HttpRequestParser::Status::Failed:
            outcome.failedStatus = parser.errorStatus();
            outcome.failedCode = parser.errorCode();
            return;
        case dev::HttpRequestParser::Status::NeedMore:
            return;
        }
    }
}

// Reads of the given sizes (the last one repeats). A rewritten request may be a little
// longer than the one read (a blank after each colon, CRLF for LF), so it is read with the
// service's own limits.
ParseOutcome parseInReads(const QByteArray &bytes, const QList<qsizetype> &sizes, dev::HttpLimits limits = kSmallLimits)
{
    dev::HttpRequestParser parser(limits);
    ParseOutcome outcome;
    QByteArray buffer;
    qsizetype at = 0;
    qsizetype read = 0;
    while (at < bytes.size() && outcome.failedStatus == 0) {
        const qsizetype size = std::min(std::max<qsizetype>(1, sizes[std::min(read, sizes.size() - 1)]), bytes.size() - at);
        buffer.append(bytes.constData() + at, size);
        at += size;
        ++read;
        parseBuffered(parser, buffer, outcome);
    }
    return outcome;
}

bool isFramingHeader(const QByteArray &name)
{
    return name.compare("Content-Length", Qt::CaseInsensitive) == 0 || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
}

// The fields other than the body's framing, which a rewrite replaces.
dev::HttpHeaders unframedFields(const dev::HttpRequest &request)
{
    dev::HttpHeaders fields;
    for (const auto &field : request.headers) {
        if (!isFramingHeader(field.first)) {
            fields.append(field);
        }
    }
    return fields;
}

// The request as a client would send it again: its line, its fields, its body with a length.
QByteArray rewritten(const dev::HttpRequest &request)
{
    QByteArray bytes = request.method + ' ' + request.target + ' ' + request.version + "\r\n";
    for (const auto &[name, value] : unframedFields(request)) {
        bytes += name + ": " + value + "\r\n";
    }
    if (!request.body.isEmpty()) {
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    }
    return bytes + "\r\n" + request.body;
}

} // namespace

std::optional<QString> checkHttpRequests(const QByteArray &bytes)
{
    const ParseOutcome whole = parseInReads(bytes, {bytes.size()});
    QList<qsizetype> steered;
    for (const char c : bytes) {
        steered.append(static_cast<unsigned char>(c) % 13 + 1);
    }
    const QList<QList<qsizetype>> cuttings{{1}, {5}, steered.isEmpty() ? QList<qsizetype>{1} : steered};
    for (const QList<qsizetype> &sizes : cuttings) {
        const ParseOutcome cut = parseInReads(bytes, sizes);
        if (!sameOutcome(whole, cut)) {
            return QStringLiteral("whole: %1\nin reads of %2: %3").arg(describedOutcome(whole)).arg(sizes.first()).arg(describedOutcome(cut));
        }
    }
    for (const dev::HttpRequest &request : whole.requests) {
        const ParseOutcome again = parseInReads(rewritten(request), {1 << 20}, dev::HttpLimits{});
        const auto differs = [&request](const dev::HttpRequest &other) {
            return other.method != request.method || other.target != request.target || other.version != request.version
                || unframedFields(other) != unframedFields(request) || other.body != request.body
                || other.pathSegments != request.pathSegments || other.queryItems != request.queryItems;
        };
        if (again.failedStatus != 0 || again.requests.size() != 1 || differs(again.requests.first())) {
            return QStringLiteral("a request read and written again reads differently:\n%1\n%2")
                .arg(printable(rewritten(request)), describedOutcome(again));
        }
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
