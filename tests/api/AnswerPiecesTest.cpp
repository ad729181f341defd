#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "api/TransportError.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace quillary;
using quillary::test::runTask;

namespace {

// A service that sends the head of a 200 answer at once and its body only as the test says.
class SlowService {
public:
    static constexpr int kChunks = 5;
    static constexpr int kChunkBytes = 1000;

    SlowService()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QTcpSocket::readyRead, m_peer, [this] {
                m_peer->readAll();
                if (!m_headSent) {
                    m_headSent = true;
                    m_peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(kChunks * kChunkBytes) + "\r\n\r\n");
                }
            });
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void sendChunk() { m_peer->write(QByteArray(kChunkBytes, 'x')); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
    bool m_headSent = false;
};

struct Client {
    explicit Client(const QString &baseUrl)
        : jar(test::testHome() + "/cookies-" + QString::number(QRandomGenerator::global()->generate()))
        , bundle({{BundleInfo::kBaseURL, baseUrl}, {BundleInfo::kShortVersion, QStringLiteral("2.4.1")}, {BundleInfo::kBuild, QStringLiteral("812")}})
    {
        manager.setCookieJar(&jar);
        jar.setParent(nullptr);
        client = std::make_unique<APIClient>(&manager, &jar, &bus, &bundle, &clock);
    }
    ~Client() { manager.setCookieJar(nullptr); }

    QNetworkAccessManager manager;
    CookieJar jar;
    NotificationBus bus;
    BundleInfo bundle;
    ManualClock clock;
    std::unique_ptr<APIClient> client;
};

} // namespace

// An answer read a piece at a time, as fast as its reader gets through them, may take longer
// than the request's timeout as a whole: the timeout counts from the piece taken last, so an
// answer that keeps coming is read to its end and one that stalls for longer is cut.
TEST(AnswerPiecesTest, TheTimeoutCountsFromThePieceTakenLast)
{
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalling" : "coming steadily");
        SlowService service;
        Client client(service.baseUrl());
        APIRequest request;
        request.method = QStringLiteral("GET");
        request.path = QStringLiteral("/api/long");
        request.timeout = 1.0;
        std::unique_ptr<AnswerPieces> answer = runTask(client.client->openRequest(request));
        ASSERT_NE(answer, nullptr);
        qsizetype taken = 0;
        bool cut = false;
        for (int chunk = 0; chunk < SlowService::kChunks; ++chunk) {
            // 0.7 s between pieces, 3.5 s in all; the stalling answer waits 1.1 s before its last.
            client.clock.advance(stall && chunk == SlowService::kChunks - 1 ? 1100 : 700);
            service.sendChunk();
            try {
                qsizetype chunkTaken = 0;
                while (chunkTaken < SlowService::kChunkBytes) {
                    const QByteArray piece = runTask(answer->next());
                    ASSERT_FALSE(piece.isEmpty());
                    chunkTaken += piece.size();
                }
                taken += chunkTaken;
            } catch (const TransportError &) {
                cut = true;
                break;
            }
        }
        EXPECT_EQ(cut, stall);
        if (!stall) {
            EXPECT_EQ(taken, SlowService::kChunks * SlowService::kChunkBytes);
            EXPECT_TRUE(runTask(answer->next()).isEmpty()) << "the end of the answer";
        }
    }
}
