#pragma once

// The sign-up pages over an in-process development service, for the page tests with and without
// the bot check's web page.
#include "account/NativeSignupAccountView.h"
#include "account/NativeSignupChallengeView.h"
#include "account/NativeSignupEmailView.h"
#include "account/NativeSignupPageState.h"
#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupPageBuilders.h"

#include "app/ModelFixture.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/UiShots.h"
#include "api/MeUsage.h"
#include "devservice/DevService.h"
#include "media/WebPageFactory.h"
#include "support/OwnXServer.h"

#include <QFile>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace quillary::test {

class SignupPages : public ModelTest {
protected:
    std::unique_ptr<NativeSignupCoordinatorV2> coordinatorV2()
    {
        return std::make_unique<NativeSignupCoordinatorV2>(
            NativeSignupDraftStoreV2(m_dir.filePath(QStringLiteral("Signup/draft-v2.json"))),
            NativeSignupCoordinatorV2::Operations::through(client()), m_clock);
    }
    void setStep(NativeSignupCoordinatorV2 &coordinator, OnboardingProgressV2::Step step, const QString &name)
    {
        NativeSignupDraftV2 draft = coordinator.draft();
        draft.progress.step = step;
        draft.progress.name = name;
        coordinator.setDraft(draft);
    }
};

// A bot check that a test answers by hand.
struct FakeChallenge {
    SignupChallengeResult report;
    int made = 0;
    SignupChallengeFactory factory()
    {
        return [this](SignupChallengeResult result, QWidget *parent) {
            report = std::move(result);
            ++made;
            return new QWidget(parent);
        };
    }
};

class SignupEmailStep : public SignupPages {
protected:
    NativeSignupEmailModel *makeModel()
    {
        m_draft.progress.name = QStringLiteral("Ada");
        NativeSignupEmailModel::Host host;
        host.draft = [this] { return m_draft; };
        host.setDraft = [this](const NativeSignupDraft &draft) { m_draft = draft; };
        host.persist = [this] {
            if (persistFails) {
                throw std::runtime_error("disk full");
            }
            ++persisted;
        };
        host.verified = [this](CancelToken) { return verifiedTask(); };
        return new NativeSignupEmailModel(client(), m_clock, host);
    }
    QCoro::Task<void> verifiedTask()
    {
        ++verified;
        co_return;
    }
    QString lastCode() const
    {
        const auto &outbox = const_cast<SignupEmailStep *>(this)->service().state().signup.outbox;
        return outbox.empty() ? QString() : outbox.back().code;
    }

    NativeSignupDraft m_draft;
    bool persistFails = false;
    int persisted = 0;
    int verified = 0;
};

} // namespace quillary::test
