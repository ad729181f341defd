#include "RequestLog.h"

#include "platform/Iso8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cctype>
#include <vector>

namespace quillary::dev {

namespace {

const QByteArray kRedacted = QByteArrayLiteral("[redacted]");

// Whether a name's value may be logged as sent. The log keeps values only for names known to
// be harmless: ids, kinds, counts, states of work, the wire's enumerations and flags, times,
// time zones, order and paging, and the library's own words (titles, text, folders); every
// other value, whatever it may be called, is redacted.
// A name is judged by its words (split at "-", "_", ".", blanks and case changes, in any
// case): each word must be on the list below, so "challengeId" and "user_item_id" are kept and
// "sessionId", "resetLink" and "accesstoken" (one word that is not on it) are not. A few whole
// names whose words alone would not pass (an idempotency key only names a request) are listed as
// they stand.
bool isHarmlessName(const QString &name)
{
    static const QRegularExpression wordBreak(QStringLiteral("[-_ .]+|(?<=[a-z0-9])(?=[A-Z])"));
    static const QSet<QString> wholeNames = {
        QStringLiteral("idempotencykey"),
    };
    static const QSet<QString> words = {
        // ids and what they name
        QStringLiteral("id"), QStringLiteral("ids"), QStringLiteral("uuid"), QStringLiteral("account"), QStringLiteral("user"),
        QStringLiteral("client"), QStringLiteral("item"), QStringLiteral("items"), QStringLiteral("folder"), QStringLiteral("folders"),
        QStringLiteral("note"), QStringLiteral("notes"), QStringLiteral("doc"), QStringLiteral("output"), QStringLiteral("outputs"),
        QStringLiteral("conversation"), QStringLiteral("conversations"), QStringLiteral("action"), QStringLiteral("interrupt"),
        QStringLiteral("challenge"), QStringLiteral("operation"), QStringLiteral("parent"), QStringLiteral("external"),
        QStringLiteral("saved"), QStringLiteral("run"), QStringLiteral("runs"), QStringLiteral("bot"), QStringLiteral("research"),
        QStringLiteral("draft"), QStringLiteral("attachment"), QStringLiteral("attachments"), QStringLiteral("memory"),
        QStringLiteral("memories"), QStringLiteral("share"), QStringLiteral("shares"), QStringLiteral("threads"),
        // kinds, counts, states and versions
        QStringLiteral("kind"), QStringLiteral("type"), QStringLiteral("mime"), QStringLiteral("count"), QStringLiteral("total"),
        QStringLiteral("size"), QStringLiteral("chars"), QStringLiteral("status"), QStringLiteral("outcome"), QStringLiteral("step"),
        QStringLiteral("seq"), QStringLiteral("revision"), QStringLiteral("version"), QStringLiteral("base"), QStringLiteral("role"),
        QStringLiteral("roles"), QStringLiteral("pinned"), QStringLiteral("trash"), QStringLiteral("permanent"),
        QStringLiteral("overwrite"), QStringLiteral("undoable"), QStringLiteral("confirm"), QStringLiteral("approve"),
        QStringLiteral("choice"), QStringLiteral("remove"), QStringLiteral("inline"), QStringLiteral("auto"),
        QStringLiteral("transform"), QStringLiteral("finalize"), QStringLiteral("transcribe"), QStringLiteral("recorded"),
        QStringLiteral("in"), QStringLiteral("kb"), QStringLiteral("surface"), QStringLiteral("adapt"), QStringLiteral("match"),
        // the wire's enumerations and flags: which conversations, which writer, what is switched on
        QStringLiteral("scope"), QStringLiteral("writer"), QStringLiteral("intent"), QStringLiteral("web"),
        QStringLiteral("enabled"),
        // times, order and paging
        QStringLiteral("created"), QStringLiteral("updated"), QStringLiteral("modified"), QStringLiteral("edited"),
        QStringLiteral("started"), QStringLiteral("at"), QStringLiteral("time"), QStringLiteral("loss"), QStringLiteral("dates"),
        QStringLiteral("tz"), QStringLiteral("timezone"), QStringLiteral("zone"),
        QStringLiteral("start"), QStringLiteral("limit"), QStringLiteral("offset"), QStringLiteral("after"), QStringLiteral("before"),
        QStringLiteral("cursor"), QStringLiteral("page"), QStringLiteral("sort"), QStringLiteral("order"), QStringLiteral("all"),
        // what the library holds and the profile says
        QStringLiteral("title"), QStringLiteral("custom"), QStringLiteral("name"), QStringLiteral("filename"), QStringLiteral("email"),
        QStringLiteral("text"), QStringLiteral("content"), QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("transcript"),
        QStringLiteral("speaker"), QStringLiteral("label"), QStringLiteral("message"), QStringLiteral("messages"),
        QStringLiteral("question"), QStringLiteral("prompt"), QStringLiteral("q"), QStringLiteral("polls"), QStringLiteral("goals"),
        QStringLiteral("friction"), QStringLiteral("concerns"), QStringLiteral("expertise"), QStringLiteral("occupation"),
        QStringLiteral("events"),
        // ordinary request headers
        QStringLiteral("x"), QStringLiteral("quillary"), QStringLiteral("accept"), QStringLiteral("encoding"),
        QStringLiteral("language"), QStringLiteral("agent"), QStringLiteral("host"), QStringLiteral("connection"),
        QStringLiteral("origin"), QStringLiteral("length"), QStringLiteral("range"), QStringLiteral("expect"),
        QStringLiteral("transfer"), QStringLiteral("cache"), QStringLiteral("control"), QStringLiteral("sec"),
        QStringLiteral("fetch"), QStringLiteral("site"), QStringLiteral("mode"), QStringLiteral("dest"), QStringLiteral("upgrade"),
    };
    static const QRegularExpression separators(QStringLiteral("[-_ .]"));
    const QString whole = name.toLower().remove(separators);
    if (wholeNames.contains(whole)) {
        return true;
    }
    const QStringList parts = name.split(wordBreak, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return false;
    }
    for (const QString &part : parts) {
        if (!words.contains(part.toLower())) {
            return false;
        }
    }
    return true;
}

// Values under names that are not harmless become "[redacted]"; names stay, and objects and
// arrays are walked (an array's values go by the name of the member that holds it; a bare value
// has no name). A null tells nothing.
QJsonValue redactJson(const QJsonValue &value, bool harmless)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = redactJson(it.value(), isHarmlessName(it.key()));
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            *it = redactJson(*it, harmless);
        }
        return array;
    }
    return harmless || value.isNull() ? value : QJsonValue(QString::fromLatin1(kRedacted));
}

// "a=1&b=2" with the values of names not known harmless replaced; names and order stay.
QByteArray redactPairs(const QByteArray &pairs)
{
    QByteArrayList parts = pairs.split('&');
    for (QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        const QByteArray name = equals < 0 ? part : part.left(equals);
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(name).replace('+', ' ')));
        if (equals >= 0 && !isHarmlessName(decoded)) {
            part = name + '=' + kRedacted;
        }
    }
    return parts.join('&');
}

// "a=1; b=2": every cookie's value is a secret; the names tell which cookies were sent.
QByteArray redactCookies(const QByteArray &header)
{
    QByteArrayList parts = header.split(';');
    for (QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        part = (equals < 0 ? part : part.left(equals)) + '=' + kRedacted;
    }
    return parts.join(';');
}

// A body that opens as a JSON object or array does.
bool looksLikeJson(const QByteArray &body)
{
    const QByteArray start = body.left(64).trimmed();
    return start.startsWith('{') || start.startsWith('[');
}

// Reads a JSON string token from `at` (its opening quote); the position after its closing quote,
// or size when the head ends inside it. False when it holds what JSON does not allow (a raw
// control character, an unknown escape).
bool scanString(const QByteArray &head, qsizetype at, qsizetype *end)
{
    static const QByteArray simpleEscapes = QByteArrayLiteral("\"\\/bfnrt");
    const qsizetype size = head.size();
    qsizetype i = at + 1;
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(head.at(i));
        if (c == '"') {
            *end = i + 1;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c == '\\') {
            if (i + 1 >= size) {
                break;
            }
            const char escaped = head.at(i + 1);
            if (escaped == 'u') {
                for (qsizetype h = i + 2; h < std::min(i + 6, size); ++h) {
                    if (!std::isxdigit(static_cast<unsigned char>(head.at(h)))) {
                        return false;
                    }
                }
                i += 6;
                continue;
            }
            if (!simpleEscapes.contains(escaped)) {
                return false;
            }
            i += 2;
            continue;
        }
        ++i;
    }
    *end = size;
    return true;
}

// Whether a bare token is a JSON number or literal, or, when the cut ends it, the start of one.
bool isBareValue(const QByteArray &token, bool cutShort)
{
    for (const char *literal : {"true", "false", "null"}) {
        const QByteArray word(literal);
        if (token == word || (cutShort && word.startsWith(token))) {
            return true;
        }
    }
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    static const QRegularExpression numberStart(QStringLiteral("^-?((0|[1-9][0-9]*)(\\.[0-9]*)?([eE][+-]?[0-9]*)?)?$"));
    return (cutShort ? numberStart : number).match(QString::fromLatin1(token)).hasMatch();
}

// The head of a JSON body that the log cut short, which no parser reads: walked token by token
// as a JSON reader would, every value goes by its name as in a whole body (redactJson), and
// what the cut leaves open stays open. A head that is not the start of well-formed JSON cannot
// tell names from values (a value where a name belongs would be kept as a name), so it is
// redacted whole.
QByteArray redactJsonHead(const QByteArray &head)
{
    // What the reader accepts next.
    enum class Expect { Value, NameOrClose, Name, Colon, CommaOrClose, Nothing };
    struct Frame {
        bool object;
        bool harmless; // an array's values go by the name of the member that holds it
    };
    std::vector<Frame> frames;
    Expect expect = Expect::Value;
    bool memberHarmless = false; // the name of the object member whose value comes next
    const auto valueHarmless = [&] {
        return !frames.empty() && (frames.back().object ? memberHarmless : frames.back().harmless);
    };
    // After a value: the container's next member or its end, or nothing after the whole.
    const auto afterValue = [&] { expect = frames.empty() ? Expect::Nothing : Expect::CommaOrClose; };
    QByteArray out;
    out.reserve(head.size());
    const qsizetype size = head.size();
    qsizetype at = 0;
    while (at < size) {
        const char c = head.at(at);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            out += c;
            ++at;
            continue;
        }
        if (c == '{' || c == '[') {
            if (expect != Expect::Value) {
                return kRedacted;
            }
            frames.push_back({c == '{', valueHarmless()});
            expect = c == '{' ? Expect::NameOrClose : Expect::Value;
            // An empty array closes at once.
            if (c == '[') {
                qsizetype next = at + 1;
                while (next < size && std::isspace(static_cast<unsigned char>(head.at(next)))) {
                    ++next;
                }
                if (next < size && head.at(next) == ']') {
                    expect = Expect::CommaOrClose;
                }
            }
        } else if (c == '}' || c == ']') {
            const bool closesObject = c == '}';
            const bool allowed = !frames.empty() && frames.back().object == closesObject
                && (expect == Expect::CommaOrClose || (closesObject && expect == Expect::NameOrClose));
            if (!allowed) {
                return kRedacted;
            }
            frames.pop_back();
            afterValue();
        } else if (c == ',') {
            if (expect != Expect::CommaOrClose) {
                return kRedacted;
            }
            expect = frames.back().object ? Expect::Name : Expect::Value;
        } else if (c == ':') {
            if (expect != Expect::Colon) {
                return kRedacted;
            }
            expect = Expect::Value;
        } else {
            qsizetype end = at + 1;
            if (c == '"') {
                if (!scanString(head, at, &end)) {
                    return kRedacted;
                }
            } else {
                static const QByteArray delimiters = QByteArrayLiteral(",:{}[]\" \t\r\n");
                while (end < size && !delimiters.contains(head.at(end))) {
                    ++end;
                }
            }
            const QByteArray token = head.mid(at, end - at);
            const bool cutShort = end == size;
            at = end;
            if (expect == Expect::Name || expect == Expect::NameOrClose) {
                if (c != '"') {
                    return kRedacted;
                }
                // A name cut short reads as no name.
                const QJsonArray wrapped = QJsonDocument::fromJson('[' + token + ']').array();
                memberHarmless = !wrapped.isEmpty() && isHarmlessName(wrapped.first().toString());
                out += token;
                expect = Expect::Colon;
                continue;
            }
            if (expect != Expect::Value || (c != '"' && !isBareValue(token, cutShort))) {
                return kRedacted;
            }
            static const QByteArray redactedString = QByteArrayLiteral("\"[redacted]\"");
            out += valueHarmless() || token == "null" ? token : redactedString;
            afterValue();
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

QByteArray redactBody(const QByteArray &body, const std::optional<QByteArray> &contentType, bool cut)
{
    if (body.isEmpty()) {
        return body;
    }
    if (cut && looksLikeJson(body)) {
        return redactJsonHead(body);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue clean = redactJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), false);
        return clean.isObject() ? QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact);
    }
    if (contentType && contentType->trimmed().toLower().startsWith("application/x-www-form-urlencoded")) {
        return redactPairs(body);
    }
    // Unreadable JSON, plain text and uploads cannot be cleaned field by field.
    return kRedacted;
}

// Upload paths carry the permission to store bytes.
QByteArray redactPath(const QByteArray &rawPath)
{
    static const QByteArray uploads = QByteArrayLiteral("/storage/uploads/");
    return rawPath.startsWith(uploads) ? uploads + kRedacted : rawPath;
}

} // namespace

LoggedRequest LoggedRequest::redacted() const
{
    LoggedRequest clean = *this;
    for (auto &[name, value] : clean.headers) {
        const QString headerName = QString::fromLatin1(name);
        if (headerName.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) {
            value = redactCookies(value);
        } else if (!isHarmlessName(headerName)) {
            value = kRedacted;
        }
    }
    clean.rawPath = redactPath(rawPath);
    clean.rawQuery = redactPairs(rawQuery);
    clean.target = target.contains('?') ? clean.rawPath + '?' + clean.rawQuery : clean.rawPath;
    clean.body = redactBody(body, header("Content-Type"), bodyCut());
    return clean;
}

QJsonObject LoggedRequest::toJson() const
{
    const LoggedRequest clean = redacted();
    QJsonArray headerList;
    for (const auto &[name, value] : clean.headers) {
        headerList.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    }
    return QJsonObject{
        {QStringLiteral("sequence"), static_cast<qint64>(clean.sequence)},
        {QStringLiteral("connection_id"), static_cast<qint64>(clean.connectionId)},
        {QStringLiteral("method"), QString::fromLatin1(clean.method)},
        {QStringLiteral("path"), QString::fromUtf8(clean.rawPath)},
        {QStringLiteral("query"), QString::fromUtf8(clean.rawQuery)},
        {QStringLiteral("headers"), headerList},
        {QStringLiteral("body"), QString::fromUtf8(clean.body)},
        {QStringLiteral("body_size"), static_cast<qint64>(bodySize < 0 ? body.size() : bodySize)},
        {QStringLiteral("body_cut"), bodyCut()},
        {QStringLiteral("received_at"), Iso8601::formatWithFraction(clean.receivedAt)},
    };
}

void RequestLog::append(const HttpRequest &request, const QDateTime &receivedAt)
{
    LoggedRequest entry;
    entry.sequence = m_nextSequence++;
    entry.connectionId = request.connectionId;
    entry.method = request.method;
    entry.target = request.target;
    entry.rawPath = request.rawPath;
    entry.rawQuery = request.rawQuery;
    entry.headers = request.headers;
    entry.bodySize = request.body.size();
    // A copy of the head only: the entry must not share, and so keep alive, the whole body.
    entry.body = request.body.size() > m_bodyLimit ? QByteArray(request.body.constData(), m_bodyLimit) : request.body;
    entry.receivedAt = receivedAt;
    m_entries.push_back(std::move(entry));
    while (static_cast<int>(m_entries.size()) > m_capacity) {
        m_entries.pop_front();
    }
}

QList<LoggedRequest> RequestLog::entries() const
{
    return QList<LoggedRequest>(m_entries.begin(), m_entries.end());
}

QList<LoggedRequest> RequestLog::matching(const QByteArray &method, const QByteArray &rawPath) const
{
    QList<LoggedRequest> result;
    for (const LoggedRequest &entry : m_entries) {
        if ((method.isEmpty() || entry.method == method) && entry.rawPath == rawPath) {
            result.append(entry);
        }
    }
    return result;
}

std::optional<LoggedRequest> RequestLog::last() const
{
    if (m_entries.empty()) {
        return std::nullopt;
    }
    return m_entries.back();
}

} // namespace quillary::dev
