/*
 * Turns a route's answer calls into calls on the connection, guarded by m_state: Pending leads to
 * Streaming, Finished, Dropped or Upgraded, and Streaming to Finished or Dropped. Methods that
 * change the state do so before they call the connection, so a call that comes back finds the new
 * state. The cut, reset and stall settings are applied along the way.
 */
#include "HttpExchange.h"

#include "HttpConnection.h"

namespace quillary::dev {

HttpExchange::HttpExchange(HttpRequest request, HttpConnection *connection)
    : m_request(std::move(request))
    , m_connection(connection)
{
}

bool HttpExchange::isConnected() const
{
    return !m_connection.isNull() && (m_state == State::Pending || m_state == State::Streaming);
}

void HttpExchange::respond(const HttpResponse &response)
{
    if (m_state != State::Pending) {
        return;
    }
    // A negative cut sends nothing; zero or more goes on to sendWhole(). The drop needs the state
    // still Pending, or dropConnection() would ignore it.
    if (m_answerCut && *m_answerCut < 0) {
        dropConnection();
        return;
    }
    m_state = State::Finished;
    if (m_connection) {
        m_connection->sendWhole(this, response);
    }
}

void HttpExchange::beginStream(int status, const HttpHeaders &headers)
{
    if (m_state != State::Pending) {
        return;
    }
    if (m_answerCut) {
        dropConnection();
        return;
    }
    m_state = State::Streaming;
    if (m_connection) {
        m_connection->sendStreamHead(this, status, headers);
    }
    // A limit of zero resets right after the head, even if the route never writes.
    if (m_streamBytesLeft && *m_streamBytesLeft == 0) {
        resetConnection();
    }
}

void HttpExchange::write(const QByteArray &chunk)
{
    if (m_state != State::Streaming || !m_connection || m_stalled) {
        return;
    }
    // With 10 bytes left, a chunk of 6 passes and leaves 4; a chunk of 5 then stalls the stream,
    // and later chunks are held back even if they would fit.
    if (m_stallBytesLeft) {
        if (chunk.size() > *m_stallBytesLeft) {
            m_stalled = true;
            return;
        }
        *m_stallBytesLeft -= chunk.size();
    }
    if (!m_streamBytesLeft) {
        m_connection->sendStreamChunk(this, chunk);
        return;
    }
    // With 10 left, a chunk of 10 goes out whole before the reset; of a chunk of 12, the code
    // below sends the first 10 bytes.
    if (*m_streamBytesLeft >= chunk.size()) {
        m_connection->sendStreamChunk(this, chunk);
        *m_streamBytesLeft -= chunk.size();
        if (*m_streamBytesLeft == 0) {
            resetConnection();
        }
        return;
    }
    // The reset lands inside this chunk, as it would on a peer that crashed mid-write.
    m_connection->sendStreamChunkStart(this, chunk, *m_streamBytesLeft);
    m_streamBytesLeft = 0;
    resetConnection();
}

void HttpExchange::end()
{
    if (m_state != State::Streaming || m_stallBytesLeft) {
        // A stalled answer never ends.
        return;
    }
    if (m_streamBytesLeft) {
        resetConnection(); // the cut comes before the end, whatever the length
        return;
    }
    m_state = State::Finished;
    if (m_connection) {
        m_connection->sendStreamEnd(this);
    }
}

void HttpExchange::dropConnection()
{
    if (m_state != State::Pending && m_state != State::Streaming) {
        return;
    }
    // Set first, so that a detach() during or after the call emits no clientGone().
    m_state = State::Dropped;
    if (m_connection) {
        m_connection->dropFor(this);
    }
}

void HttpExchange::resetConnection()
{
    if (m_state != State::Streaming) {
        return;
    }
    m_state = State::Dropped;
    if (m_connection) {
        m_connection->resetFor(this);
    }
}

QTcpSocket *HttpExchange::takeSocketForUpgrade()
{
    if (m_state != State::Pending || !m_connection) {
        return nullptr;
    }
    m_state = State::Upgraded;
    return m_connection->releaseSocket(this);
}

void HttpExchange::detach()
{
    // Cleared before the signal, so its receivers already see isConnected() as false.
    m_connection = nullptr;
    if (m_state == State::Pending || m_state == State::Streaming) {
        m_state = State::Dropped;
        Q_EMIT clientGone();
    }
}

} // namespace quillary::dev
