#include "RequestLog.h"

#include "platform/Iso8601.h"

#include <QJsonArray>

namespace quillary::dev {

QJsonObject LoggedRequest::toJson() const
{
    QJsonArray headerList;
    for (const auto &[name, value] : headers) {
        headerList.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    }
    return QJsonObject{
        {QStringLiteral("sequence"), static_cast<qint64>(sequence)},
        {QStringLiteral("connection_id"), static_cast<qint64>(connectionId)},
        {QStringLiteral("method"), QString::fromLatin1(method)},
        {QStringLiteral("path"), QString::fromUtf8(rawPath)},
        {QStringLiteral("query"), QString::fromUtf8(rawQuery)},
        {QStringLiteral("headers"), headerList},
        {QStringLiteral("body"), QString::fromUtf8(body)},
        {QStringLiteral("received_at"), Iso8601::formatWithFraction(receivedAt)},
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
    entry.body = request.body;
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
