#pragma once

#include "devservice/DevLiveRelay.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "recording/LiveRecordingStudio.h"
#include "recording/SampleAudioCapture.h"
#include "store/LibraryStore.h"

#include "support/EndWork.h"
#include "support/ServiceClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillary::test {

// The relay's certificate trusted on top of the system's, as a development run trusts it.
inline QSslConfiguration devRelayTrust()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = config.caCertificates();
    trusted.append(QSslCertificate::fromPath(dev::DevLiveRelay::certificatePath()));
    config.setCaCertificates(trusted);
    return config;
}

// A studio against the development service (in-process, signed in), recording generated audio
// into a folder of the test's own.
class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_service.start());
        m_service.signInDemo();
    }

    // A fetched source is written to the store after its caller has it: that write, and the
    // task it resumes, end before the store goes.
    void TearDown() override { endRequestsAndStoreWork(&api(), api().endpointServices().store); }

    // Seconds of a 440 Hz tone at 48 kHz stereo, fed at `pace` times real time.
    LiveRecordingStudio::Options options(double seconds = 2.0, double pace = 8.0)
    {
        LiveRecordingStudio::Options options;
        options.draftRoot = root();
        options.authorizeMicrophone = []() -> QCoro::Task<void> { co_return; };
        options.capture = [this, seconds, pace]() -> std::unique_ptr<AudioCapture> {
            const CaptureFormat format{48000, 2};
            auto capture = std::make_unique<SampleAudioCapture>(SampleAudioCapture::tone(format, seconds, 440, 0.3), format, pace);
            m_capture = capture.get();
            return capture;
        };
        options.relayTrust = devRelayTrust();
        options.clock = clock;
        return options;
    }

    std::unique_ptr<LiveRecordingStudio> makeStudio(LiveRecordingStudio::Options options)
    {
        return std::make_unique<LiveRecordingStudio>(&m_service.client(), std::move(options));
    }

    QString root() const { return m_folder.path() + QStringLiteral("/sessions-") + QString::number(m_rootIndex); }
    // Later studios keep their sessions in a folder of their own.
    void nextRoot() { ++m_rootIndex; }
    QString sessionFolder(const QString &id) const { return root() + QLatin1Char('/') + id; }
    QStringList sessions() const { return QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    bool captureDone() const { return m_capture && m_capture->isDone(); }
    dev::DevService &service() { return m_service.service(); }
    APIClient &api() { return m_service.client(); }
    dev::DevLiveRelay &relay() { return m_service.service().liveRelay(); }

    Clock *clock = nullptr;

private:
    QTemporaryDir m_folder;
    NotificationBus m_bus;
    ServiceClient m_service{m_bus};
    SampleAudioCapture *m_capture = nullptr;
    int m_rootIndex = 0;
};

} // namespace quillary::test
